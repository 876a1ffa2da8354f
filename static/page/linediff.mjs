// Differences between two texts, line by line: as a unified diff to read, and as edits a newer text can take.

const linesOf = (text) => (text === "" ? [] : text.replace(/\n$/, "").split("\n"));

// The edits that make `b` of `a`: [{at, del: [lines], add: [lines]}], `at` counting lines of `a`.
// The common head and tail are cut off first, so a small edit in a long text costs little.
export function lineEdits(a, b) {
  const x = linesOf(a), y = linesOf(b);
  let head = 0;
  while (head < x.length && head < y.length && x[head] === y[head]) head++;
  let tail = 0;
  while (tail < x.length - head && tail < y.length - head && x[x.length - 1 - tail] === y[y.length - 1 - tail]) tail++;
  const xs = x.slice(head, x.length - tail), ys = y.slice(head, y.length - tail);
  // Longest common subsequence of what is left, from the end, so the walk below goes forward.
  const n = xs.length, m = ys.length;
  const lcs = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) lcs[i][j] = xs[i] === ys[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
  }
  const edits = [];
  let i = 0, j = 0, cur = null;
  const flush = () => { if (cur) edits.push(cur); cur = null; };
  while (i < n || j < m) {
    if (i < n && j < m && xs[i] === ys[j]) { flush(); i++; j++; continue; }
    if (!cur) cur = { at: head + i, del: [], add: [] };
    // Removed lines come before the added ones, as diff writes them.
    if (i < n && (j >= m || lcs[i + 1][j] >= lcs[i][j + 1])) cur.del.push(xs[i++]);
    else cur.add.push(ys[j++]);
  }
  flush();
  return edits;
}

// The edits that make `b` of `a`, each carrying the line before it where it only adds lines, so
// they apply without `a` at hand (applyEdits with a null base).
export function portableEdits(a, b) {
  const x = linesOf(a);
  return lineEdits(a, b).map((e) => (e.del.length || e.at === 0 ? e : Object.assign({ before: x[e.at - 1] }, e)));
}

// The lines of a unified diff of `a` to `b` with `context` lines around each change.
export function unifiedDiff(a, b, context) {
  const ctx = context === undefined ? 2 : context;
  const x = linesOf(a), edits = lineEdits(a, b), out = [];
  let k = 0, shift = 0;
  while (k < edits.length) {
    // Edits closer than twice the context share a hunk.
    let last = k;
    while (last + 1 < edits.length && edits[last + 1].at - (edits[last].at + edits[last].del.length) <= 2 * ctx) last++;
    const start = Math.max(0, edits[k].at - ctx);
    const end = Math.min(x.length, edits[last].at + edits[last].del.length + ctx);
    const body = [];
    let pos = start, shiftIn = shift;
    for (let e = k; e <= last; e++) {
      for (; pos < edits[e].at; pos++) body.push(" " + x[pos]);
      edits[e].del.forEach((l) => body.push("-" + l));
      edits[e].add.forEach((l) => body.push("+" + l));
      pos += edits[e].del.length;
      shift += edits[e].add.length - edits[e].del.length;
    }
    for (; pos < end; pos++) body.push(" " + x[pos]);
    const oldLen = end - start, newLen = oldLen + shift - shiftIn;
    const range = (from, len) => (len === 1 ? String(from) : from + "," + len);
    out.push("@@ -" + range(oldLen ? start + 1 : start, oldLen) + " +" + range(newLen ? start + 1 + shiftIn : start + shiftIn, newLen) + " @@", ...body);
    k = last + 1;
  }
  return out;
}

// `edits` (made on `base`) applied to `text`, a newer version of it: each edit lands where the
// lines it removes stand, nearest its old place. Returns {text, failed: [edits that found no place]}.
export function applyEdits(base, edits, text) {
  const b = base === null ? [] : linesOf(base), lines = linesOf(text);
  const out = [];
  let from = 0, failed = [];
  for (const e of edits) {
    // Where the edit's old lines (or, for a pure insertion, the line before it) stand now.
    const probe = e.del.length ? e.del : e.at > 0 ? [e.before !== undefined ? e.before : b[e.at - 1]] : [];
    const offset = e.del.length ? 0 : probe.length;
    let found = -1;
    if (!probe.length) found = from === 0 ? 0 : -1;
    else {
      let best = Infinity;
      for (let p = from; p + probe.length <= lines.length; p++) {
        if (probe.every((l, q) => lines[p + q] === l) && Math.abs(p + offset - e.at) < best) { best = Math.abs(p + offset - e.at); found = p; }
      }
    }
    if (found < 0) { failed.push(e); continue; }
    const at = found + offset;
    out.push(...lines.slice(from, at), ...e.add);
    from = at + e.del.length;
  }
  out.push(...lines.slice(from));
  return { text: out.length ? out.join("\n") + "\n" : "", failed: failed };
}

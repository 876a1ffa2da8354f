// Problems and checks: what the page sees itself, the server's verdict, and the YAML and data dictionary of valid values.
import { isBig, toJSON } from "./json.mjs";
import { isObj, has, pointer, dotted, withoutBody, show } from "./values.mjs";
import { DEBOUNCE_MS, state } from "./state.mjs";
import { deref, kindOf, humanize, unionInfo, pickOption } from "./schema.mjs";
import { outgoing, masked } from "./secrets.mjs";
import { $, form, el } from "./dom.mjs";
import { post } from "./api.mjs";
import { focusIn } from "./form.mjs";
import { markChanges } from "./changes.mjs";
import { updateSave } from "./save.mjs";

export function localProblems() {
  const out = [];
  const walk = (raw, value, path, depth) => {
    const s = deref(raw);
    if (depth > 64) return;
    const kind = kindOf(s);
    if (kind === "object" && isObj(value)) {
      const props = s.properties || {};
      for (const key of Array.isArray(s.required) ? s.required : []) {
        if (has(props, key) && !has(value, key)) out.push({ loc: path.concat([key]), msg: "Field required" });
      }
      for (const key of Object.keys(props)) if (has(value, key)) walk(props[key], value[key], path.concat([key]), depth + 1);
    } else if (kind === "array" && Array.isArray(value)) {
      const seen = new Set();
      value.forEach((item, i) => {
        const k = toJSON(item);
        if (s.uniqueItems === true && seen.has(k)) out.push({ loc: path.concat([i]), msg: "Duplicate: each value may appear only once" });
        seen.add(k);
        walk(s.items || {}, item, path.concat([i]), depth + 1);
      });
    } else if (kind === "dict" && isObj(value)) {
      for (const key of Object.keys(value)) walk(s.additionalProperties, value[key], path.concat([key]), depth + 1);
    } else if (kind === "union" && value !== undefined) {
      const opt = pickOption(unionInfo(s), value, path);
      if (opt && !opt.isNull) walk(opt.raw, value, path, depth + 1);
    }
  };
  walk(state.root, state.data, [], 0);
  for (const [control, e] of state.boxErrors) {
    if (control.isConnected) out.push({ loc: e.loc, msg: e.msg, at: control });
    else state.boxErrors.delete(control); // rebuilt from the values, so the refused text is gone
  }
  return out;
}
// Server problems and the page's own, each once: two locations that land on
// the same control (with and without a union member's tag) are one problem.
function mergeProblems(local, server) {
  const seen = new Set(), out = [], byPath = fieldsByPath();
  for (const e of server.concat(local)) {
    const where = e && e.at ? { path: e.loc, skipped: ["key"] } : locate(e && e.loc, byPath);
    const key = JSON.stringify([pointer(where.path), where.skipped, e && e.msg]);
    if (!seen.has(key)) { seen.add(key); out.push(e); }
  }
  return out;
}

// ---- checking, YAML, data dictionary ----
export function setBusy(on) {
  const v = on ? "true" : "false";
  $("summary").setAttribute("aria-busy", v);
  $("yaml-preview").setAttribute("aria-busy", v);
  $("data-dict-preview").setAttribute("aria-busy", v);
  updateSave();
}

export function changed() {
  $("json-preview").textContent = state.data === undefined ? "" : toJSON(masked(state.data), 2);
  markChanges();
  if (state.text.shown) return; // the text view checks its text itself
  setBusy(true);
  // What the page sees itself is shown at once, but only when it is news:
  // the server's answer follows and would otherwise flicker with it.
  const local = localProblems();
  const localKey = JSON.stringify(local);
  if (local.length && localKey !== state.localKey) showProblems(local);
  state.localKey = localKey;
  clearTimeout(state.timer);
  state.timer = setTimeout(runChecks, DEBOUNCE_MS);
}

function clearErrors() {
  form.querySelectorAll(".field-error:not(.local)").forEach((e) => e.remove());
  form.querySelectorAll(".has-error").forEach((w) => w.classList.remove("has-error"));
  [form, ...form.querySelectorAll("[data-error-ids]")].filter((c) => c.dataset.errorIds !== undefined).forEach((c) => {
    c.removeAttribute("aria-invalid");
    const keep = (c.getAttribute("aria-describedby") || "").split(" ")
      .filter((x) => x && !c.dataset.errorIds.split(" ").includes(x));
    if (keep.length) c.setAttribute("aria-describedby", keep.join(" ")); else c.removeAttribute("aria-describedby");
    delete c.dataset.errorIds;
  });
  for (const c of state.boxErrors.keys()) c.setAttribute("aria-invalid", "true");
}

// Walk the error location through the rendered fields. Right below a
// discriminated union the location names the member's tag, which wins over
// a field of the same name; other parts that name no field are skipped.
function locate(loc, byPath) {
  let path = [], wrapper = form, tagNext = false;
  const skipped = [];
  for (const part of withoutBody(loc)) {
    if (tagNext && wrapper.dataset.tag === String(part)) { tagNext = false; continue; }
    const cand = path.concat([part]);
    const w = byPath.get(pointer(cand));
    tagNext = false;
    if (w) { path = cand; wrapper = w; tagNext = w.dataset.tag !== undefined; continue; }
    skipped.push(String(part));
  }
  return { path: path, wrapper: wrapper, skipped: skipped };
}
export function fieldsByPath() {
  const byPath = new Map();
  form.querySelectorAll("[data-path]").forEach((w) => byPath.set(w.dataset.path, w));
  return byPath;
}

// A field's own controls: the boxes of a row, a section's choice of union member or the group.
export function ownControls(wrapper) {
  if (wrapper === form) return [form];
  if (wrapper.tagName === "FIELDSET") {
    const sel = wrapper.querySelector(":scope > .union-head > select");
    return sel ? [sel] : [wrapper];
  }
  return Array.from(wrapper.querySelectorAll(":scope > .control-col :is(input, select, textarea)"));
}
// Who carries a problem: a section's (a model validator across its fields) is described on the
// group and on every box in it, which a screen reader then reads as invalid too; a problem of
// the whole configuration stays on the form.
function errorControls(wrapper) {
  const own = ownControls(wrapper);
  if (wrapper === form || wrapper.tagName !== "FIELDSET") return own;
  const boxes = wrapper.querySelectorAll(":is(input:not([readonly]):not(.picker), select, textarea:not([readonly]))");
  return Array.from(new Set([wrapper, ...own, ...boxes]));
}

function markError(where, id, text) {
  const slot = where.wrapper === form ? form.querySelector(":scope > .errors")
    : where.wrapper.querySelector(":scope > .errors, :scope > .control-col > .errors");
  if (slot) slot.append(el("p", { class: "field-error", id: id, "data-for": pointer(where.path) }, text));
  where.wrapper.classList.add("has-error");
  for (const c of errorControls(where.wrapper)) {
    if (c.matches("input, select, textarea")) c.setAttribute("aria-invalid", "true");
    c.dataset.errorIds = ((c.dataset.errorIds || "") + " " + id).trim();
    c.setAttribute("aria-describedby", ((c.getAttribute("aria-describedby") || "") + " " + id).trim());
  }
}
function jumpTo(loc) {
  return () => {
    const w = locate(loc, fieldsByPath()).wrapper; // fields may have been rebuilt since
    w.scrollIntoView({ block: "center", behavior: "smooth" });
    focusIn(w);
  };
}

function showErrors(detail) {
  clearErrors();
  const list = $("error-list");
  // The summary is a live region: rebuild it only when it would read differently.
  const key = JSON.stringify(detail.map((e) => [e && e.loc, e && e.msg]));
  const rebuild = key !== state.summaryKey;
  state.summaryKey = key;
  if (rebuild) list.replaceChildren();
  const byPath = fieldsByPath();
  detail.forEach((err, n) => {
    const loc = err && err.loc;
    const msg = (err && typeof err.msg === "string" && err.msg) || "Invalid value";
    // A box that refused its text shows the message itself.
    if (!(err && err.at)) {
      const where = locate(loc, byPath);
      markError(where, "err-" + n, where.skipped.length ? where.skipped.join(" › ") + ": " + msg : msg);
    }
    const go = err && err.at ? () => { err.at.scrollIntoView({ block: "center", behavior: "smooth" }); err.at.focus(); } : jumpTo(loc);
    const jump = el("button", { type: "button", class: "link", onclick: go }, el("code", null, dotted(withoutBody(loc))));
    if (rebuild) list.append(el("li", null, jump, " — " + msg));
  });
}
function showProblems(detail) {
  showErrors(detail);
  const n = detail.length;
  setSummary("invalid", n === 1 ? "1 problem to fix:" : n + " problems to fix:", n);
}

export function setSummary(kind, text, count) {
  const sum = $("summary");
  sum.dataset.state = kind;
  $("valid-state").hidden = kind !== "valid";
  $("status-text").hidden = kind === "valid";
  $("status-text").textContent = text || "";
  $("error-list").hidden = kind !== "invalid";
  state.valid = kind === "valid";
  const bar = $("mobile-bar");
  bar.dataset.state = kind;
  $("bar-problems").textContent = kind === "valid" ? "✓ Valid"
    : kind === "invalid" ? (count === 1 ? "1 problem" : (count || "Some") + " problems") : "Not checked";
  updateSave();
}

function setYaml(kind, text) {
  const pre = $("yaml-preview");
  pre.dataset.state = kind;
  pre.textContent = text;
  state.yaml = kind === "ok" ? text : "";
  $("btn-copy").disabled = kind !== "ok";
  $("btn-download").disabled = kind !== "ok";
}

export function errorText(res) {
  const d = res.body && res.body.detail;
  if (Array.isArray(d)) {
    return d.map((e) => "• " + dotted(withoutBody(e.loc)) + ": " + (e.msg || "invalid")).join("\n");
  }
  if (typeof d === "string") return d;
  // Say what came back: a bare status tells the user nothing (least of all "HTTP 200").
  const said = typeof res.body === "string" ? res.body.replace(/\s+/g, " ").trim().slice(0, 120) : "";
  if (res.ok) return "the server's answer was not what the page expects" + (said ? " (" + said + ")" : res.body === null ? " (it was empty)" : "");
  return "the server answered HTTP " + res.status + (said ? ": " + said : "");
}

// The check could not be made: say why in the summary (unless it stands) and in both previews.
function checkFailed(summary, why) {
  if (summary !== null) setSummary("error", summary);
  setYaml("error", "The YAML could not be produced: " + why);
  setDict("error", null, "The data dictionary could not be produced: " + why);
  setBusy(false);
}
export function notValid(problems) {
  const n = problems.length;
  const what = n === 1 ? "1 problem" : n + " problems";
  showErrors(problems);
  setSummary("invalid", n ? what + " to fix:" : "The values are not valid.", n);
  setYaml("invalid", "The current values are not valid, so there is no YAML to show yet.\n" +
    "Fix the " + (n ? what : "problems") + " listed above and the preview will update.");
  setDict("invalid", null, "The current values are not valid; fix them to see the data dictionary.");
  setBusy(false);
}

async function runChecks() {
  if (state.text.shown) return;
  const seq = ++state.seq;
  const snapshot = outgoing(state.data);
  const stale = () => seq !== state.seq;
  const local = localProblems();
  let res;
  try {
    res = await post("validate/", snapshot === undefined ? {} : snapshot);
  } catch (e) {
    if (!stale()) checkFailed("Could not reach the server to check the values.", "the server did not answer.");
    return;
  }
  if (stale()) return;
  if (!res.ok || !isObj(res.body) || typeof res.body.result !== "boolean") {
    checkFailed("The check failed: " + errorText(res), "the check failed.");
    return;
  }
  const server = !res.body.result && Array.isArray(res.body.detail) ? res.body.detail : [];
  if (!res.body.result || local.length) { notValid(mergeProblems(local, server)); return; }
  showErrors([]);
  setSummary("valid", "");
  $("summary").setAttribute("aria-busy", "false");
  await showOutputs(snapshot, stale);
}
// Valid values: their YAML and their data dictionary.
async function showOutputs(snapshot, stale) {
  let y, d;
  try {
    [y, d] = await Promise.all([
      post("yaml/?comment=true&indent=2&by_alias=true", snapshot),
      post("data-dict/", snapshot),
    ]);
  } catch (e) {
    if (!stale()) checkFailed(null, "the server did not answer.");
    return;
  }
  if (stale()) return;
  if (y.ok && isObj(y.body) && typeof y.body.yaml === "string") setYaml("ok", y.body.yaml);
  else if (y.status === 422) setYaml("invalid", "The server did not accept these values:\n" + errorText(y));
  else setYaml("error", "The YAML could not be produced: " + errorText(y));
  if (d.ok && isObj(d.body)) setDict("ok", d.body, "");
  else setDict(d.status === 422 ? "invalid" : "error", null, "The data dictionary could not be produced: " + errorText(d));
  setBusy(false);
}


// A dict of flat records is a table with one column per field; any other
// dict is a key/value table with nested values written as JSON.
function setDict(kind, data, message) {
  const box = $("data-dict-preview");
  box.dataset.state = kind;
  if (kind !== "ok") { box.replaceChildren(el("p", { class: "empty-note" }, message)); return; }
  const keys = Object.keys(data);
  const scalar = (v) => v === null || typeof v !== "object" || isBig(v);
  if (!keys.length) { box.replaceChildren(el("p", { class: "empty-note" }, "Empty.")); return; }
  const records = keys.every((k) => isObj(data[k]) && Object.values(data[k]).every(scalar));
  const cols = [];
  if (records) keys.forEach((k) => Object.keys(data[k]).forEach((c) => { if (!cols.includes(c)) cols.push(c); }));
  const head = el("tr", null, el("th", { scope: "col" }, "Key"),
    records ? cols.map((c) => el("th", { scope: "col" }, humanize(c))) : el("th", { scope: "col" }, "Value"));
  const tb = el("tbody");
  keys.forEach((k) => tb.append(el("tr", null, el("th", { scope: "row" }, el("code", null, k)),
    records ? cols.map((c) => el("td", null, show(data[k][c]))) : el("td", null, show(data[k])))));
  box.replaceChildren(el("table", { class: "dict" }, el("thead", null, head), tb));
}

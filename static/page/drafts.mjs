// Drafts: unsaved edits kept by the server or the browser, and offered back.
import { parseJSON, toJSON } from "./json.mjs";
import { isObj, has, put, clone, getIn, dotted } from "./values.mjs";
import { state } from "./state.mjs";
import { eachSecret, withoutSecrets, carrySecrets, secretTexts } from "./secrets.mjs";
import { portableEdits, applyEdits } from "./linediff.mjs";
import { $, form, el } from "./dom.mjs";
import { api } from "./api.mjs";
import { focusIn } from "./form.mjs";
import { dirty, replaceData, fieldAt, typedIntoText } from "./history.mjs";
import { changesBetween, mergeChanges } from "./draftmerge.mjs";
import { setFileStatus } from "./files.mjs";

// A draft belongs to the file it was made on (its path), and to the version of the file it
// started from, as the changes the user made: restored over a newer version, only those apply.
// The editing command keeps it on the server, beside the user's other state: a browser keeps
// its storage per address, and a run on another port would never see it. Elsewhere, and where
// the server cannot keep it, the browser keeps it.
const draftKey = () => "tavrin-draft:" + (state.root.title || "") + (state.file ? ":" + state.file.path : "");
const drafts = { server: false, pending: undefined, sending: false };
export function keepDraft(record) {
  if (drafts.server) { drafts.pending = record; sendDraft(); return; }
  try {
    if (record) localStorage.setItem(draftKey(), JSON.stringify(record));
    else localStorage.removeItem(draftKey());
  } catch (e) { /* storage may be full or switched off: the draft is a convenience */ }
}
// One request at a time, always with the newest draft; a page being closed sends what is left.
async function sendDraft(closing) {
  if (drafts.pending === undefined || (drafts.sending && !closing)) return;
  const record = drafts.pending;
  drafts.pending = undefined;
  drafts.sending = true;
  const init = closing ? { keepalive: true } : {};
  try {
    if (record) {
      await api("draft/", Object.assign(init, {
        method: "PUT",
        headers: { "Content-Type": "application/json", Accept: "application/json" },
        body: JSON.stringify({ data: record.data, version: record.version }),
      }));
    } else await api("draft/", Object.assign(init, { method: "DELETE" }));
  } catch (e) { /* the draft is a convenience; the next edit sends it again */ }
  drafts.sending = false;
  if (!closing) sendDraft();
}
window.addEventListener("pagehide", () => sendDraft(true));
// A draft keeps no secret: storage on disk or in the browser is no place for one.
export const draftOf = (snapshot) => (snapshot === "" ? "" : toJSON(withoutSecrets(parseJSON(snapshot))));
const valuesOf = (snapshot) => (snapshot === "" ? undefined : withoutSecrets(parseJSON(snapshot)));
// The user's own changes since the file (or the defaults) were loaded, values typed in the text
// view included; with the version of the file they were made on.
export function ownDraft() {
  if (!dirty()) return null;
  const t = state.text;
  const mine = t.shown && t.data !== null && $("yaml-text").value !== t.source ? withoutSecrets(t.data) : valuesOf(state.history.current);
  const changes = changesBetween(valuesOf(state.baseline), mine);
  const text = textEdits();
  if (!changes.length && !text) return null;
  const draft = { at: Date.now(), version: state.file ? state.file.version : null, changes: changes };
  if (text) draft.text = text;
  return draft;
}
// What was typed into the file's own text (a comment, a blank line) lives only there: it is kept
// as line edits of the file's text. Where a changed line holds a secret, the values alone are kept.
function textEdits() {
  const t = state.text;
  if (!state.file || typeof state.file.text !== "string" || t.source === null) return null;
  const typed = t.shown ? $("yaml-text").value : typedIntoText() ? t.source : null;
  if (typed === null || typed === state.file.text) return null;
  const edits = portableEdits(state.file.text, typed);
  const secrets = [state.baseline === "" ? null : parseJSON(state.baseline), state.data, t.data].flatMap((v) => [...secretTexts(v)]);
  const lines = edits.flatMap((e) => e.del.concat(e.add, e.before === undefined ? [] : [e.before]));
  if (lines.some((l) => secrets.some((x) => l.includes(x)))) return null;
  return edits.length ? edits : null;
}
// A draft still offered stays beside the newer edits, never under them.
export function storeDraft() {
  const list = (state.draft || []).concat([ownDraft()].filter(Boolean));
  keepDraft(list.length ? { at: Date.now(), data: toJSON({ "~drafts": list }), version: state.file ? state.file.version : null } : null);
}
async function readDraft() {
  if (state.file) {
    const res = await api("draft/").catch(() => null);
    drafts.server = !!(res && res.ok && isObj(res.body) && has(res.body, "draft"));
    if (drafts.server) return res.body.draft;
  }
  try { return JSON.parse(localStorage.getItem(draftKey()) || "null"); } catch (e) { return null; }
}
export async function offerDraft() { showDraft(await readDraft()); }
// The drafts a kept record holds; one kept by an older page is the values as a whole.
function draftsIn(kept) {
  let data;
  try { data = parseJSON(kept.data); } catch (e) { return []; }
  if (isObj(data) && Array.isArray(data["~drafts"])) return data["~drafts"].filter((d) => isObj(d) && Array.isArray(d.changes));
  return [{ at: kept.at, version: kept.version, changes: changesBetween(valuesOf(state.baseline), withoutSecrets(data)) }];
}
// Every draft's changes merged into `values`, in the order they were made.
function mergeAll(values, list) {
  let data = values;
  const conflicts = [];
  for (const d of list) {
    const got = mergeChanges(data, d.changes);
    data = got.data;
    conflicts.push(...got.conflicts);
  }
  return { data: data, conflicts: conflicts };
}
export function showDraft(kept) {
  if (!isObj(kept) && !Array.isArray(kept)) return;
  const list = Array.isArray(kept) ? kept : typeof kept.data === "string" ? draftsIn(kept) : [];
  const merged = mergeAll(valuesOf(state.baseline), list);
  const typed = list.some((d) => Array.isArray(d.text) && d.text.length);
  if (!list.length || (!merged.conflicts.length && !typed && toJSON(merged.data) === draftOf(state.baseline))) return;
  state.draft = list;
  const at = Math.max(...list.map((d) => (typeof d.at === "number" ? d.at : 0)));
  const when = at ? " (" + new Date(at).toLocaleString() + ")" : "";
  const older = state.file && list.some((d) => typeof d.version === "string" && d.version !== state.file.version);
  $("draft-text").textContent = older
    ? "Unsaved edits from an earlier visit" + when + " were made on an older version of " + state.file.path +
      "; restoring them applies only your changes to what it holds now" +
      (merged.conflicts.length ? ", and shows the " + (merged.conflicts.length === 1 ? "value" : merged.conflicts.length + " values") + " changed on both sides for you to choose." : ".")
    : "Unsaved edits from an earlier visit" + when + (drafts.server ? " were kept for " + state.file.path + "." : " were kept in this browser.");
  $("draft-banner").hidden = false;
}
function closeDraft() {
  state.draft = null;
  $("draft-banner").hidden = true;
}
$("btn-restore-draft").addEventListener("click", () => {
  const list = state.draft;
  closeDraft();
  if (!list) return;
  const merged = mergeAll(state.data === undefined ? undefined : parseJSON(state.history.current), list);
  // Secrets were left out of the draft: they keep the values they have here.
  const draft = merged.data;
  const carried = state.data === undefined ? 0 : carrySecrets(state.data, draft, (v) => v === undefined || v === null);
  replaceData(draft);
  restoreText(list);
  showConflicts(merged.conflicts);
  let secrets = 0;
  eachSecret(state.data, () => secrets++);
  if (secrets) {
    setFileStatus("Restored the unsaved edits. Secrets are never kept in a draft: " +
      (carried ? "they keep their current values; type them again if you had changed them." : "type them again."));
  }
  focusIn(form.querySelector(".conflict-note") || form);
});
$("btn-discard-draft").addEventListener("click", () => {
  closeDraft();
  storeDraft();
});

// Typed text comes back into the file's text as it is now (a three-way merge by lines): where the
// lines an edit changed are still there it applies, and Save and the text view carry the form's
// values into that text. An edit whose lines changed on disk is shown, not guessed at.
function restoreText(list) {
  const t = state.text;
  const edits = list.flatMap((d) => (Array.isArray(d.text) ? [d.text] : []));
  if (!edits.length || !state.file || typeof state.file.text !== "string") return;
  let text = state.file.text;
  const failed = [];
  for (const e of edits) {
    const got = applyEdits(null, e, text);
    text = got.text;
    failed.push(...got.failed);
  }
  t.source = text;
  t.values = null; // the values go into the text when it is next shown or saved
  if (failed.length) showTextConflict(failed);
  storeDraft();
}
function showTextConflict(failed) {
  const lines = failed.flatMap((e) => e.del.map((l) => "- " + l).concat(e.add.map((l) => "+ " + l)));
  const note = el("div", { class: "conflict-note", role: "group", "aria-label": "Text edits that changed on both sides" },
    el("p", null, "Changed on both sides: these lines you typed in the text were changed in the file too, so they were not put back. Type them again in \u201cEdit as YAML\u201d where they still belong:"),
    el("pre", null, lines.join("\n")),
    el("button", { type: "button", class: "small", onclick: () => note.replaceWith(el("p", { class: "status-note" }, "Left the file's text as it is.")) }, "Done"));
  const slot = form.querySelector(":scope > .errors");
  if (slot) slot.append(note);
}

// A value changed both in the draft and in the file is shown at its field with both values;
// the file's stays until the user picks theirs.
const shown = (v) => (v === undefined ? "(not set)" : typeof v === "string" ? JSON.stringify(v) : toJSON(v));
function showConflicts(conflicts) {
  for (const c of conflicts) {
    const w = fieldAt(c.path) || form;
    const slot = w === form ? form.querySelector(":scope > .errors") : w.querySelector(":scope > .errors, :scope > .control-col > .errors");
    if (!slot) continue;
    const note = el("div", { class: "conflict-note", role: "group", "aria-label": "Changed on both sides: " + dotted(c.path) },
      el("p", null, "Changed on both sides: " + dotted(c.path) + " is " + shown(c.theirs) + " in the file, " + shown(c.mine) + " in your draft."));
    const done = (text) => { note.replaceWith(el("p", { class: "status-note" }, text)); };
    note.append(
      el("button", { type: "button", class: "small", onclick: () => done("Kept the file's value.") }, "Keep the file's"),
      el("button", { type: "button", class: "small", onclick: () => {
        const data = parseJSON(state.history.current);
        const parent = c.path.length ? getIn(data, c.path.slice(0, -1)) : null;
        if (!c.path.length) replaceData(clone(c.mine));
        else if (parent !== null && typeof parent === "object") {
          if (c.mine === undefined && !Array.isArray(parent)) delete parent[c.path[c.path.length - 1]];
          else put(parent, c.path[c.path.length - 1], clone(c.mine));
          replaceData(data);
        }
      } }, "Use mine"));
    slot.append(note);
  }
}

// Edits: every change goes through here, with undo and redo.
import { parseJSON, toJSON } from "./json.mjs";
import { pointer } from "./values.mjs";
import { COALESCE_MS, HISTORY_MAX, state } from "./state.mjs";
import { differences } from "./diff.mjs";
import { $, form } from "./dom.mjs";
import { rerender, rememberFocusOf, restoreFocus, renderForm } from "./form.mjs";
import { changed } from "./checks.mjs";
import { storeDraft } from "./drafts.mjs";
import { textBox, showView } from "./text_view.mjs";

export const snapshotOf = () => (state.data === undefined ? "" : toJSON(state.data));
// Typed text not yet carried to the form is unsaved work too, and so is text typed into the
// file's own text (a comment, say) that the file does not hold yet.
export const dirty = () => state.history.current !== state.baseline
  || (state.text.shown && state.text.source !== null && $("yaml-text").value !== state.text.source)
  || typedIntoText();
export const typedIntoText = () => !!state.file && typeof state.file.text === "string" && state.text.source !== null
  && state.text.source !== state.file.text;

// Every edit goes through here. Keystrokes in one box close together make
// one undo step; source names that box. An event that changed nothing (the
// change event after typing) leaves the page alone: a click that caused it
// must still reach its button.
export function edited(source) {
  const h = state.history;
  const now = snapshotOf();
  if (now === h.current) return;
  const t = Date.now();
  if (!(source && source === h.source && t - h.at < COALESCE_MS)) {
    h.past.push(h.current);
    if (h.past.length > HISTORY_MAX) h.past.shift();
  }
  h.future = [];
  h.current = now;
  h.source = source || null;
  h.at = t;
  storeDraft();
  updateHistory();
  changed();
}
export function startHistory() {
  state.history = { past: [], future: [], current: snapshotOf(), source: null, at: 0 };
  state.baseline = state.history.current;
  updateHistory();
}
function travel(from, to) {
  const h = state.history;
  if (!from.length) return;
  const active = document.activeElement;
  const inForm = !!active && form.contains(active);
  letGoOfFocus();
  const before = state.data;
  to.push(h.current);
  h.current = from.pop();
  h.source = null;
  state.data = h.current === "" ? undefined : parseJSON(h.current);
  state.altCache.clear();
  rebuildChanged(before, inForm ? active : null);
  storeDraft();
  updateHistory();
  changed();
}
// Only the fields whose values differ are built again, so a step on a big form
// costs what it changed. Focus goes back to where it was, or to the same place
// inside a field that was rebuilt.
function rebuildChanged(before, active) {
  const outer = [];
  for (const path of differences(before, state.data, { ordered: true })) {
    const w = fieldAt(path);
    if (!w) {
      const at = rememberFocusOf(form, active);
      renderForm();
      restoreFocus(form, at);
      return;
    }
    if (!outer.some((o) => o.contains(w))) outer.push(w);
  }
  for (const w of outer.filter((w) => !outer.some((o) => o !== w && o.contains(w)))) {
    const at = active && w.contains(active) ? rememberFocusOf(w, active) : -1;
    restoreFocus(rerender(w), at);
  }
  if (active && active.isConnected) active.focus({ preventScroll: true });
}
// The rendered field of a path, or of the nearest enclosing one; null for the whole form.
// Many paths are looked up in a map of every field made once.
export function fieldAt(path, byPath) {
  for (let n = path.length; n > 0; n--) {
    const p = pointer(path.slice(0, n));
    const w = byPath ? byPath.get(p) : form.querySelector('[data-path="' + CSS.escape(p) + '"]');
    if (w) return w;
  }
  return null;
}
// A box being typed in reports its last change when it loses focus; let it
// do so while its path still means the values it was built for.
export function letGoOfFocus() {
  const active = document.activeElement;
  if (active && form.contains(active)) active.blur();
}
// The text view has the text box's own undo; the form's history waits for the form.
const undo = () => state.text.shown || travel(state.history.past, state.history.future);
const redo = () => state.text.shown || travel(state.history.future, state.history.past);
export function updateHistory() {
  $("btn-undo").disabled = state.text.shown || !state.history.past.length;
  $("btn-redo").disabled = state.text.shown || !state.history.future.length;
}
// New values from outside the form (a file, an example, a draft): one undo step.
export function replaceData(data) {
  letGoOfFocus();
  // New values (a file, an example) are shown in the form.
  if (state.text.shown) { state.text.shown = false; showView(); }
  takeValues(data);
}
// The form rebuilt on new values, as one undo step.
export function takeValues(data) {
  state.data = data;
  state.choice.clear();
  state.altCache.clear();
  $("load-error").hidden = true;
  renderForm();
  edited();
  changed(); // the form was rebuilt even when the values are the same
}

window.addEventListener("beforeunload", (ev) => {
  if (!dirty()) return;
  ev.preventDefault();
  ev.returnValue = "";
});
$("btn-undo").addEventListener("click", undo);
$("btn-redo").addEventListener("click", redo);
document.addEventListener("keydown", (ev) => {
  if (!(ev.ctrlKey || ev.metaKey) || ev.altKey || ev.target === $("filter") || ev.target === textBox) return;
  const k = ev.key.toLowerCase();
  if (k !== "z" && k !== "y") return;
  ev.preventDefault();
  if (k === "y" || ev.shiftKey) redo(); else undo();
});

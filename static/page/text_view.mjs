// The text view: the configuration as YAML text, checked as it is typed, saved as typed.
import { parseJSON, YAML_NUMBERS, toJSON } from "./json.mjs";
import { isObj, clone } from "./values.mjs";
import { DEBOUNCE_MS, state } from "./state.mjs";
import { same } from "./diff.mjs";
import { MASK, outgoing, carrySecrets } from "./secrets.mjs";
import { $, form, el } from "./dom.mjs";
import { send, post } from "./api.mjs";
import { renderForm } from "./form.mjs";
import { setBusy, changed, setSummary, errorText } from "./checks.mjs";
import { snapshotOf, letGoOfFocus, updateHistory, replaceData, takeValues } from "./history.mjs";
import { storeDraft } from "./drafts.mjs";
import { markChanges } from "./changes.mjs";
import { setFileStatus } from "./files.mjs";
import { updateSave, fileQuery, saveFailed } from "./save.mjs";

// Under the editing command the text is the file's own, comments and all; edits
// made in the form meanwhile are written into it in place. Elsewhere it starts
// as the commented YAML of the current values.
export const textBox = $("yaml-text");
function setTextNote(text) { $("text-note").textContent = text; }
export async function textForForm() {
  const t = state.text;
  if (t.source !== null && t.values === snapshotOf()) return { text: t.source };
  if (state.file && t.source !== null) {
    // What Save would write: the file's text, edited where the values changed.
    const res = await post("file/text/", { text: t.source, data: state.data === undefined ? {} : outgoing(state.data) }).catch(() => null);
    if (res && res.ok && isObj(res.body) && typeof res.body.text === "string") return { text: res.body.text };
  }
  if (state.valid && state.yaml) {
    return { text: state.yaml, note: state.file ? "The file's own text could not take the form's edits in place: this is the YAML the model writes." : "" };
  }
  // Values that are not valid have no commented YAML; JSON is YAML too.
  return { text: toJSON(state.data === undefined ? {} : outgoing(state.data), 2, YAML_NUMBERS) + "\n",
    note: "The current values are not valid, so they are shown as JSON, which YAML reads as well." };
}
async function showTextView() {
  letGoOfFocus();
  const got = await textForForm();
  const t = state.text;
  t.source = got.text;
  t.values = snapshotOf();
  textBox.value = got.text;
  setTextNote(got.note || (state.file ? "The text of " + state.file.path + ", as Save writes it."
    : "The commented YAML of the current values: what you type here goes to the form when you switch back."));
  t.shown = true;
  showView();
  textBox.focus();
  textBox.setSelectionRange(0, 0);
  await checkText();
}
export function showView() {
  const on = state.text.shown;
  form.hidden = on;
  $("text-view").hidden = !on;
  document.querySelector(".filter-row").hidden = on;
  $("btn-view").textContent = on ? "Edit as form" : "Edit as YAML";
  $("btn-view").setAttribute("aria-pressed", on ? "true" : "false");
  updateHistory();
  updateSave();
}
// Back to the form with what the text reads as; text whose syntax fails keeps the view.
async function showFormView() {
  const t = state.text;
  clearTimeout(t.timer);
  await checkText();
  if (t.checkable && t.data === null) {
    $("view-note").textContent = "Fix the YAML syntax first: the form cannot show text that does not read.";
    return;
  }
  $("view-note").textContent = "";
  t.shown = false;
  showView();
  // The text shows a typed secret as the mask (the router's YAML masks it): the typed one stays.
  const before = parseJSON(t.values);
  const read = t.checkable ? clone(t.data) : null;
  if (read !== null && before !== undefined) carrySecrets(before, read, (v) => v === MASK);
  if (t.checkable && !same(before, read)) {
    replaceData(read);
    setFileStatus(state.file ? "The values of the text are in the form; Save writes them to " + state.file.path + "." : "");
  } else {
    renderForm();
    changed();
  }
  // What was typed (comments, blank lines) is the text from now on: the form's edits go into it.
  if (t.checkable) t.source = textBox.value;
  t.values = snapshotOf();
  updateSave();
  $("btn-view").focus();
}
$("btn-view").addEventListener("click", () => (state.text.shown ? showFormView() : showTextView()));

// Live check of the typed text: YAML errors at line:column, the model's at their key's line.
textBox.addEventListener("input", () => {
  const t = state.text;
  t.valid = false;
  setBusy(true);
  clearTimeout(t.timer);
  t.timer = setTimeout(checkText, DEBOUNCE_MS);
});
async function checkText() {
  const t = state.text, text = textBox.value, seq = ++t.seq;
  clearTimeout(t.timer);
  setBusy(true);
  let res;
  try { res = await post("check-yaml/", { yaml: text }); } catch (e) { res = null; }
  if (seq !== t.seq) return;
  if (res && res.status === 404) {
    // Only the editing command reads YAML for the page: here the text is for reading and copying.
    t.checkable = false;
    textBox.readOnly = true;
    setTextNote("Editing YAML text needs the page served by the \u201ctavrin edit\u201d command; here it shows the YAML of the current values.");
    t.data = state.data;
    t.valid = state.valid;
    setBusy(false);
    return;
  }
  if (!res || !res.ok || !isObj(res.body) || !Array.isArray(res.body.problems)) {
    t.valid = false;
    setSummary("error", res ? "The text could not be checked: " + errorText(res) : "Could not reach the server to check the text.");
    setBusy(false);
    return;
  }
  t.data = res.body.data === undefined ? null : res.body.data;
  t.valid = res.body.valid === true;
  showTextProblems(res.body.problems);
  setBusy(false);
  // Typed text is unsaved work: kept as a draft as it is checked.
  if (t.shown) storeDraft();
}
function lineStart(text, line) {
  let at = 0;
  for (let n = 1; n < line; n++) {
    const nl = text.indexOf("\n", at);
    if (nl < 0) break;
    at = nl + 1;
  }
  return at;
}
function goToLine(line, column) {
  const at = lineStart(textBox.value, line) + Math.max(0, column - 1);
  textBox.focus();
  textBox.setSelectionRange(at, at);
}
function showTextProblems(problems) {
  const list = $("text-problems"), summary = $("error-list");
  const errors = problems.filter((p) => !p.hint);
  const items = () => problems.map((p) => {
    const where = p.line ? p.line + ":" + p.column : "";
    const what = (Array.isArray(p.loc) && p.loc.length ? p.loc.join(".") + ": " : "") + p.msg;
    const go = el("button", { type: "button", class: "link", onclick: () => goToLine(p.line || 1, p.column || 1) },
      el("code", null, where ? "line " + where : "the text"));
    return el("li", { class: p.hint ? "hint" : null, "data-line": p.line || null }, go, " — " + (p.warning ? "warning: " : p.hint ? "hint: " : "") + what);
  });
  list.replaceChildren(...items());
  state.summaryKey = null;
  summary.replaceChildren(...items());
  const n = errors.length;
  // The box itself says it is invalid, described by its first problem.
  const first = n ? list.children[problems.indexOf(errors[0])] : null;
  if (first) first.id = "text-problem-first";
  textBox.setAttribute("aria-describedby", first ? "text-problem-first text-note" : "text-note");
  if (n) textBox.setAttribute("aria-invalid", "true"); else textBox.removeAttribute("aria-invalid");
  if (n) setSummary("invalid", (n === 1 ? "1 problem" : n + " problems") + " in the text:", n);
  else setSummary("valid", "");
}
// The typed text once checked, or null (said in the status line) while it has problems.
export async function typedText() {
  await checkText();
  if (!state.text.valid) { setFileStatus("Not saved: the text has problems to fix first."); return null; }
  return textBox.value;
}
export async function saveText(text) {
  const res = await send("PUT", "file/text/" + fileQuery(), { yaml: text });
  if (res.ok) {
    if (isObj(res.body) && typeof res.body.version === "string") state.file.version = res.body.version;
    const t = state.text;
    t.source = text;
    state.file.text = text;
    if (t.shown) takeValues(clone(t.data)); // the hidden form follows the saved text
    t.values = snapshotOf();
    state.baseline = state.history.current;
    storeDraft();
    markChanges();
    setFileStatus("Saved " + state.file.path + ".");
  } else if (res.status === 422 && Array.isArray(res.body && res.body.detail)) {
    showTextProblems(res.body.detail);
    setFileStatus("Not saved: the server found problems in the text.");
  } else {
    saveFailed(res); // a file changed on disk meanwhile is never overwritten
  }
  return res.ok;
}

// Saving the served file: reviewing the change, writing it, and meeting a change on disk.
import { parseJSON, toJSON } from "./json.mjs";
import { isObj } from "./values.mjs";
import { state } from "./state.mjs";
import { outgoing, secretTexts, hideSecrets } from "./secrets.mjs";
import { $, el } from "./dom.mjs";
import { api } from "./api.mjs";
import { localProblems, errorText, notValid } from "./checks.mjs";
import { snapshotOf, dirty, replaceData, typedIntoText } from "./history.mjs";
import { ownDraft, storeDraft, showDraft } from "./drafts.mjs";
import { markChanges } from "./changes.mjs";
import { saveText, typedText, textForForm } from "./text_view.mjs";
import { unifiedDiff } from "./linediff.mjs";
import { setFileStatus, loadError } from "./files.mjs";

// Save is offered for valid values that differ from the file. It first shows what the
// server would change in the file, as lines removed and added, and writes on confirmation;
// the file's version goes with both, so a file changed on disk meanwhile is never overwritten.
export function updateSave() {
  const busy = $("summary").getAttribute("aria-busy") === "true";
  $("btn-save").disabled = !state.file || !state.valid || busy || !dirty() || !!state.saving;
  // On a phone the bar at the bottom has Save too.
  $("bar-save").hidden = !state.file;
  $("bar-save").disabled = $("btn-save").disabled;
}
export const fileQuery = (extra) => {
  const q = new URLSearchParams(extra || {});
  if (state.file && typeof state.file.version === "string") q.set("version", state.file.version);
  const s = q.toString();
  return s ? "?" + s : "";
};
// A snapshot of the values as a save sends it.
const sentText = (snapshot) => (snapshot === "" ? "{}" : toJSON(outgoing(parseJSON(snapshot))));
function showDiff(lines) {
  const pre = $("review-diff");
  pre.textContent = "";
  const secrets = secretTexts(state.data);
  if (state.baseline !== "") for (const t of secretTexts(parseJSON(state.baseline))) secrets.add(t);
  for (const line of hideSecrets(lines, secrets)) {
    if (line.startsWith("---") || line.startsWith("+++")) continue;
    const cls = line.startsWith("-") ? "diff-del" : line.startsWith("+") ? "diff-add" : line.startsWith("@@") ? "diff-at" : "";
    pre.appendChild(el("span", { class: cls || null, text: line + "\n" }));
  }
}
// Every write is shown first, from the form and from the text view alike: focus goes to the
// lines, so that no Enter writes what was not read; Escape closes it unwritten.
function openReview(lines, pending) {
  state.saving = pending;
  showDiff(lines);
  $("save-review").hidden = false;
  $("review-diff").focus();
}
function closeReview() {
  $("save-review").hidden = true;
  state.saving = null;
  updateSave();
}
function conflict(detail) {
  state.conflict = detail;
  $("conflict-text").textContent = (detail.message || "The file changed on disk") +
    ". Nothing was written. Reload it to see what it holds now; your edits stay here as a draft.";
  $("conflict-banner").hidden = false;
  setFileStatus("Not saved: " + state.file.path + " changed on disk.");
}
// A failed request, said in the status line; true when it was handled.
export function saveFailed(res) {
  if (res.status === 409 && isObj(res.body) && isObj(res.body.detail)) { conflict(res.body.detail); return true; }
  if (res.status === 422 && isObj(res.body) && Array.isArray(res.body.detail)) {
    notValid(res.body.detail);
    setFileStatus("Not saved: the server found problems in the values.");
    return true;
  }
  setFileStatus("Not saved: " + errorText(res));
  return false;
}
async function writeFile(snapshot, rewrite) {
  let res;
  try {
    res = await api("file/" + fileQuery(rewrite ? { rewrite: "true" } : null), {
      method: "PUT", headers: { "Content-Type": "application/json", Accept: "application/json" }, body: sentText(snapshot),
    });
  } catch (e) {
    setFileStatus("Not saved: the server did not answer.");
    return;
  }
  if (res.ok) {
    if (isObj(res.body) && typeof res.body.version === "string") state.file.version = res.body.version;
    await readFileText();
    state.baseline = snapshot;
    storeDraft();
    markChanges();
    setFileStatus(isObj(res.body) && res.body.changed === false
      ? "Nothing to save: " + state.file.path + " already holds these values."
      : "Saved " + state.file.path + ".");
    return;
  }
  if (!saveFailed(res) && res.status === 422 && typeof res.body.detail === "string" &&
      window.confirm(res.body.detail + "\n\nWrite the whole file anew instead? Its comments and layout are not kept.")) {
    await writeFile(snapshot, true);
  }
}
// The file's text as it is after a save, for the text view and the review of its next save.
async function readFileText() {
  const res = await api("file/").catch(() => null);
  if (res && res.ok && isObj(res.body) && res.body.version === state.file.version && typeof res.body.text === "string") {
    // The text view was the file's text: it is the saved one now, in step with the saved values.
    if (state.text.source === state.file.text) { state.text.source = res.body.text; state.text.values = snapshotOf(); }
    state.file.text = res.body.text;
  }
}
async function saveFile() {
  if (state.saving || !state.valid || (!state.text.shown && localProblems().length)) { updateSave(); return; }
  if (state.text.shown) {
    // The text is saved as typed, after the review of the lines it changes in the file.
    state.saving = { text: null };
    updateSave();
    const text = await typedText().catch(() => null);
    const lines = text === null ? [] : unifiedDiff(state.file.text || "", text);
    if (lines.length) { openReview(lines, { text: text }); return; }
    if (text !== null) {
      try { await saveText(text); } catch (e) { setFileStatus("Not saved: the server did not answer."); }
    }
    closeReview();
    afterSave();
    return;
  }
  const snapshot = snapshotOf();
  state.saving = { snapshot: snapshot };
  updateSave();
  if (typedIntoText()) {
    // The text typed in the text view (its comments too), with the form's edits written in.
    const got = await textForForm().catch(() => null);
    if (got && !got.note) {
      const lines = unifiedDiff(state.file.text, got.text);
      if (lines.length) { openReview(lines, { text: got.text }); return; }
    }
  }
  let res;
  try {
    res = await api("file/diff/" + fileQuery(), {
      method: "POST", headers: { "Content-Type": "application/json", Accept: "application/json" }, body: sentText(snapshot),
    });
  } catch (e) {
    setFileStatus("Not saved: the server did not answer.");
    closeReview();
    return;
  }
  if (res.status === 404 || res.status === 405) {
    // A server without previews: write at once.
    await writeFile(snapshot, false);
    closeReview();
    afterSave();
    return;
  }
  if (!res.ok || !isObj(res.body) || !Array.isArray(res.body.diff)) {
    saveFailed(res);
    closeReview();
    afterSave();
    return;
  }
  if (!res.body.changed) {
    await writeFile(snapshot, false);
    closeReview();
    afterSave();
    return;
  }
  openReview(res.body.diff, { snapshot: snapshot });
}
$("btn-save").addEventListener("click", saveFile);
$("bar-save").addEventListener("click", saveFile);
$("btn-confirm-save").addEventListener("click", async () => {
  const pending = state.saving;
  $("save-review").hidden = true;
  try {
    if (pending && typeof pending.text === "string") await saveText(pending.text);
    else if (pending) await writeFile(pending.snapshot, false);
  } catch (e) { setFileStatus("Not saved: the server did not answer."); }
  closeReview();
  afterSave();
});
// Focus never drops to the page after a save: it goes back to Save, or, when there is nothing
// left to save, to the line that says what happened.
function afterSave() {
  const active = document.activeElement;
  if (active && active !== document.body && active.isConnected && !active.disabled && active.offsetParent !== null) return;
  if (!$("btn-save").disabled) { $("btn-save").focus(); return; }
  $("file-status").tabIndex = -1;
  $("file-status").focus();
}
function cancelReview() {
  closeReview();
  setFileStatus("Not saved.");
  $("btn-save").focus();
}
$("btn-cancel-save").addEventListener("click", cancelReview);
$("save-review").addEventListener("keydown", (ev) => {
  if (ev.key !== "Escape") return;
  ev.preventDefault();
  cancelReview();
});
// The file as it is now becomes the form's values; the user's edits are kept as a draft made
// on the older version, and offered back.
$("btn-reload-file").addEventListener("click", () => {
  const detail = state.conflict || {};
  const mine = ownDraft();
  $("conflict-banner").hidden = true;
  state.conflict = null;
  if (detail.data === null || detail.data === undefined) {
    loadError(detail.error ? "The file on disk cannot be read: " + detail.error : "The file on disk is empty.");
    return;
  }
  state.file.version = typeof detail.version === "string" ? detail.version : state.file.version;
  if (typeof detail.text === "string") state.file.text = state.text.source = detail.text;
  // The edits are offered before the form changes, so no draft is made over them.
  state.draft = mine ? [mine] : null;
  replaceData(detail.data);
  // "modified" and Save are against the file as it is now.
  state.baseline = state.history.current;
  state.text.values = state.history.current;
  storeDraft();
  markChanges();
  updateSave();
  if (mine) showDraft([mine]);
  setFileStatus("Reloaded " + state.file.path + ".");
});

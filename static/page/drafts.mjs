// Drafts: unsaved edits kept by the server or the browser, and offered back.
import { parseJSON, toJSON } from "./json.mjs";
import { isObj, has } from "./values.mjs";
import { state } from "./state.mjs";
import { eachSecret, withoutSecrets, carrySecrets } from "./secrets.mjs";
import { $, form } from "./dom.mjs";
import { api } from "./api.mjs";
import { focusIn } from "./form.mjs";
import { dirty, replaceData } from "./history.mjs";
import { setFileStatus } from "./files.mjs";

// A draft belongs to the file it was made on (its path), and to the version of the file it
// started from: one made on an older version is offered with that said, never restored alone.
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
export function storeDraft() {
  keepDraft(dirty() ? { at: Date.now(), data: draftOf(state.history.current), version: state.file ? state.file.version : null } : null);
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
export function showDraft(kept) {
  if (!isObj(kept) || typeof kept.data !== "string" || kept.data === draftOf(state.baseline)) return;
  state.draft = kept.data;
  const when = typeof kept.at === "number" ? " (" + new Date(kept.at).toLocaleString() + ")" : "";
  const older = state.file && typeof kept.version === "string" && kept.version !== state.file.version;
  $("draft-text").textContent = older
    ? "Unsaved edits from an earlier visit" + when + " were made on an older version of " + state.file.path +
      "; restoring them replaces the values it holds now."
    : "Unsaved edits from an earlier visit" + when + (drafts.server ? " were kept for " + state.file.path + "." : " were kept in this browser.");
  $("draft-banner").hidden = false;
}
function closeDraft() {
  state.draft = null;
  $("draft-banner").hidden = true;
}
$("btn-restore-draft").addEventListener("click", () => {
  const text = state.draft;
  closeDraft();
  if (text) {
    // Secrets were left out of the draft: they keep the values they have here.
    const draft = parseJSON(text);
    const carried = state.data === undefined ? 0 : carrySecrets(state.data, draft, (v) => v === undefined || v === null);
    replaceData(draft);
    let secrets = 0;
    eachSecret(state.data, () => secrets++);
    if (secrets) {
      setFileStatus("Restored the unsaved edits. Secrets are never kept in a draft: " +
        (carried ? "they keep their current values; type them again if you had changed them." : "type them again."));
    }
  }
  focusIn(form);
});
$("btn-discard-draft").addEventListener("click", () => {
  closeDraft();
  storeDraft();
});

// Files: opening one from disk, and the status line of the served file.
import { parseJSON } from "./json.mjs";
import { isObj, has } from "./values.mjs";
import { state } from "./state.mjs";
import { deref, kindOf } from "./schema.mjs";
import { $ } from "./dom.mjs";
import { post } from "./api.mjs";
import { errorText } from "./checks.mjs";
import { replaceData } from "./history.mjs";

export const setFileStatus = (text) => { $("file-status").textContent = text; };
export function loadError(text) {
  const b = $("load-error");
  b.textContent = text;
  b.hidden = false;
}
async function readFile(file) {
  const text = await file.text();
  if (!/\.ya?ml$/i.test(file.name)) {
    try { return { data: parseJSON(text) }; } catch (e) {
      if (/\.json$/i.test(file.name)) return { error: file.name + " is not valid JSON: " + e.message };
    }
  }
  const res = await post("parse-yaml/", { yaml: text });
  if (res.status === 404) {
    return { error: "Opening YAML files needs the page served by the \u201ctavrin edit\u201d command. JSON files open anywhere." };
  }
  if (!res.ok || !isObj(res.body) || !has(res.body, "data")) return { error: "Could not read " + file.name + ": " + errorText(res) };
  return { data: res.body.data };
}
async function openFile(file) {
  let got;
  try { got = await readFile(file); } catch (e) { got = { error: "Could not read " + file.name + ": " + (e && e.message ? e.message : e) }; }
  if (!got.error && kindOf(deref(state.root)) === "object" && !isObj(got.data)) {
    got = { error: file.name + " does not hold a mapping of settings." };
  }
  if (got.error) { loadError(got.error); return; }
  replaceData(got.data);
  setFileStatus("Opened " + file.name + (state.file ? "; Save writes it to " + state.file.path + "." : "."));
}
$("file-input").addEventListener("change", (ev) => {
  const f = ev.target.files && ev.target.files[0];
  ev.target.value = "";
  if (f) openFile(f);
});
document.addEventListener("dragover", (ev) => {
  if (!ev.dataTransfer || !Array.from(ev.dataTransfer.types || []).includes("Files")) return;
  ev.preventDefault();
  document.body.classList.add("dropping");
});
document.addEventListener("dragleave", (ev) => { if (!ev.relatedTarget) document.body.classList.remove("dropping"); });
document.addEventListener("drop", (ev) => {
  document.body.classList.remove("dropping");
  const f = ev.dataTransfer && ev.dataTransfer.files && ev.dataTransfer.files[0];
  if (!f) return;
  ev.preventDefault();
  openFile(f);
});

// Starting the page: the schema, the served file or the defaults, and the example buttons.
import { isObj, has, clone } from "./values.mjs";
import { state } from "./state.mjs";
import { makeDefault, blankRequired } from "./schema.mjs";
import { $, form } from "./dom.mjs";
import { api } from "./api.mjs";
import { renderForm } from "./form.mjs";
import { setBusy, changed, setSummary, errorText } from "./checks.mjs";
import { startHistory, replaceData } from "./history.mjs";
import { offerDraft } from "./drafts.mjs";
import { setFileStatus, loadError } from "./files.mjs";

async function defaultValues(pending) {
  const res = await (pending || api("mock/?default=true")).catch(() => ({ ok: false, status: 0, body: null }));
  if (res.ok && isObj(res.body)) return blankRequired(state.root, res.body);
  loadError("Could not load the default values (" + errorText(res) + "); starting from the schema's defaults.");
  return blankRequired(state.root, makeDefault(state.root));
}
async function exampleButton(button, load) {
  button.disabled = true;
  form.setAttribute("aria-busy", "true");
  try {
    replaceData(await load());
  } catch (e) {
    loadError("Could not load the example: " + (e && e.message ? e.message : e));
  } finally {
    button.disabled = false;
    form.setAttribute("aria-busy", "false");
  }
}
// Both replace every value: said first, naming the served file whose values they replace.
const replacing = () => (state.file ? "the values of " + state.file.path + " (nothing is written until you save)" : "all values");
$("btn-defaults").addEventListener("click", (ev) => {
  if (!window.confirm("Replace " + replacing() + " with the defaults? Required values without a default are cleared.")) return;
  exampleButton(ev.currentTarget, defaultValues);
});
$("btn-random").addEventListener("click", (ev) => {
  // Without a file the values are only an example anyway, and undo brings them back.
  if (state.file && !window.confirm("Replace " + replacing() + " with a random example?")) return;
  exampleButton(ev.currentTarget, async () => {
    const res = await api("mock/?default=false");
    if (!res.ok || !isObj(res.body)) throw new Error(errorText(res));
    return res.body;
  });
});

function cannotStart(text) {
  loadError(text);
  setSummary("error", "The form could not be loaded.");
  setBusy(false);
}
function showModel(root) {
  const title = typeof root.title === "string" && root.title ? root.title : "Configuration";
  $("model-title").textContent = title;
  document.title = title + " — configuration";
  $("model-description").textContent = typeof root.description === "string" ? root.description : "";
  $("model-description").hidden = !root.description;
}
// The server says in the page whether it serves a file: where none is, none is asked for.
const SERVES_FILE = document.querySelector('meta[name="tavrin-file"]').content === "served";
// A served file is where editing starts; otherwise the defaults are.
async function firstValues(file, defaults) {
  if (!file) return defaultValues(defaults);
  if (file.status === 400 && isObj(file.body) && typeof file.body.detail === "string") {
    // The served file does not parse: say where, and save nothing over it.
    loadError("The served file cannot be read: " + file.body.detail +
      ". Mend it in an editor and reload this page; the form shows the defaults meanwhile and Save is off.");
    return defaultValues(defaults);
  }
  if (!(file.ok && isObj(file.body) && has(file.body, "data"))) return defaultValues(defaults);
  state.file = { path: String(file.body.path), version: typeof file.body.version === "string" ? file.body.version : null,
    text: typeof file.body.text === "string" ? file.body.text : null };
  if (typeof file.body.text === "string") {
    state.text.source = file.body.text;
    state.text.data = clone(file.body.data); // the form fills in defaults; the text does not have them
  }
  $("btn-save").hidden = false;
  setFileStatus("Editing " + state.file.path + ".");
  return file.body.data;
}
async function start() {
  let schema, file;
  // The defaults are asked for at once too; a served file makes them unneeded.
  const defaults = api("mock/?default=true");
  defaults.catch(() => null);
  try {
    [schema, file] = await Promise.all([api("schema/?by_alias=true"), SERVES_FILE ? api("file/") : null]);
  } catch (e) {
    cannotStart("Could not reach the server: " + (e && e.message ? e.message : e));
    return;
  }
  if (!schema.ok || !isObj(schema.body)) { cannotStart("Could not load the schema: " + errorText(schema)); return; }
  state.root = schema.body;
  showModel(state.root);
  state.data = await firstValues(file, defaults);
  renderForm();
  startHistory();
  // The file's text is in step with the form as first built.
  if (state.text.source !== null) state.text.values = state.history.current;
  // Known before the first edit: where drafts are kept.
  await offerDraft();
  form.setAttribute("aria-busy", "false");
  form.dataset.ready = "true";
  performance.mark("form-ready");
  changed();
}


start();

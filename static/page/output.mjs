// The output panel: the phone bar, copying and downloading, and the format tabs.
import { isObj } from "./values.mjs";
import { state } from "./state.mjs";
import { outgoing } from "./secrets.mjs";
import { $, el } from "./dom.mjs";
import { api, post } from "./api.mjs";
import { textBox } from "./text_view.mjs";

$("bar-problems").addEventListener("click", () => {
  $("summary").scrollIntoView({ block: "start" });
  const first = $("error-list").querySelector("button");
  if (first && !$("error-list").hidden) first.focus();
});
$("bar-output").addEventListener("click", () => {
  selectTab($("tab-yaml"));
  $("panel-yaml").scrollIntoView({ block: "start" });
  $("yaml-preview").focus({ preventScroll: true });
});

// ---- copy / download ----
async function copyText(text, statusEl) {
  let ok = false;
  try {
    if (navigator.clipboard && window.isSecureContext) { await navigator.clipboard.writeText(text); ok = true; }
  } catch (e) { ok = false; }
  if (!ok) {
    const ta = el("textarea", { "aria-hidden": "true", style: "position:fixed;left:-9999px;top:0" });
    ta.value = text;
    document.body.append(ta);
    ta.select();
    try { ok = document.execCommand("copy"); } catch (e) { ok = false; }
    ta.remove();
  }
  statusEl.textContent = ok ? "Copied." : "Copy failed; select the text and copy it by hand.";
  setTimeout(() => { statusEl.textContent = ""; }, 2500);
}
$("btn-copy").addEventListener("click", () => copyText(state.yaml, $("copy-status")));
$("btn-copy-json").addEventListener("click", () => copyText($("json-preview").textContent, $("copy-json-status")));
// Under the editing command, the file's own text with the edits written in (as Save would),
// or the text view's text as typed; elsewhere the commented YAML of the values.
async function downloadText() {
  if (state.file && state.text.shown) return textBox.value;
  if (state.file) {
    const disk = await api("file/").catch(() => null);
    if (disk && disk.ok && isObj(disk.body) && typeof disk.body.text === "string") {
      const res = await post("file/text/", { text: disk.body.text, data: state.data === undefined ? {} : outgoing(state.data) }).catch(() => null);
      if (res && res.ok && isObj(res.body) && typeof res.body.text === "string") return res.body.text;
    }
  }
  return state.yaml;
}
$("btn-download").addEventListener("click", async () => {
  const got = await downloadText();
  const text = got.endsWith("\n") ? got : got + "\n";
  const url = URL.createObjectURL(new Blob([text], { type: "application/yaml" }));
  const a = el("a", { href: url, download: "config.yaml", hidden: true });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
});

// ---- tabs (arrow keys move between them) ----
const tabs = Array.from(document.querySelectorAll('[role="tab"]'));
function selectTab(t) {
  for (const o of tabs) {
    const on = o === t;
    o.setAttribute("aria-selected", on ? "true" : "false");
    o.tabIndex = on ? 0 : -1;
    $(o.getAttribute("aria-controls")).hidden = !on;
  }
}
tabs.forEach((t, i) => {
  t.addEventListener("click", () => selectTab(t));
  t.addEventListener("keydown", (ev) => {
    let j = null;
    if (ev.key === "ArrowRight") j = (i + 1) % tabs.length;
    else if (ev.key === "ArrowLeft") j = (i - 1 + tabs.length) % tabs.length;
    else if (ev.key === "Home") j = 0;
    else if (ev.key === "End") j = tabs.length - 1;
    if (j === null) return;
    ev.preventDefault();
    selectTab(tabs[j]);
    tabs[j].focus();
  });
});

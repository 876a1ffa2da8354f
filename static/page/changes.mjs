// What changed since the file (or the defaults): fields marked "modified" and counted.
import { parseJSON } from "./json.mjs";
import { state } from "./state.mjs";
import { differences } from "./diff.mjs";
import { $, form, el, newId } from "./dom.mjs";
import { fieldsByPath, ownControls } from "./checks.mjs";
import { fieldAt } from "./history.mjs";
import { applyFilter } from "./filter.mjs";

// Every field whose value differs is marked "modified"; the fields where a
// difference starts are counted and are what "Show what changed" shows.
const marked = new Set();
let baseFor = null, baseValues;
export function markChanges() {
  if (baseFor !== state.baseline) { baseFor = state.baseline; baseValues = baseFor === "" ? undefined : parseJSON(baseFor); }
  const here = new Set(), within = new Set();
  const paths = differences(baseValues, state.data, {});
  const byPath = paths.length > 16 ? fieldsByPath() : null;
  for (const path of paths) {
    const w = fieldAt(path, byPath);
    if (!w) { here.add(form); continue; }
    here.add(w);
    for (let a = w.parentElement.closest(".field"); a && !within.has(a); a = a.parentElement.closest(".field")) within.add(a);
  }
  here.delete(form);
  for (const w of marked) if (!here.has(w) && !within.has(w)) { unmark(w); marked.delete(w); }
  for (const w of here) mark(w, "here");
  for (const w of within) if (!here.has(w)) mark(w, "within");
  const n = here.size;
  $("changed-count").textContent = n === 0 ? "No changes" : n === 1 ? "1 change" : n + " changes";
  if ($("filter-changed").checked) applyFilter();
}
// The badge is part of the field's description, so a screen reader says "modified" with it.
function mark(w, how) {
  marked.add(w);
  if (w.dataset.changed === how) return;
  const had = w.dataset.changed;
  w.dataset.changed = how;
  if (had) return;
  const where = w.querySelector(w.tagName === "FIELDSET" ? ":scope > legend" : ":scope > .label-col");
  if (!where) return;
  const badge = el("span", { class: "badge modified", id: newId("m") }, "modified");
  where.append(badge);
  for (const c of ownControls(w)) c.setAttribute("aria-describedby", ((c.getAttribute("aria-describedby") || "") + " " + badge.id).trim());
}
function unmark(w) {
  delete w.dataset.changed;
  const badge = w.querySelector(":scope > legend > .badge.modified, :scope > .label-col > .badge.modified");
  if (!badge) return;
  badge.remove();
  for (const c of ownControls(w)) {
    const ids = (c.getAttribute("aria-describedby") || "").split(" ").filter((x) => x && x !== badge.id);
    if (ids.length) c.setAttribute("aria-describedby", ids.join(" ")); else c.removeAttribute("aria-describedby");
  }
}
$("filter-changed").addEventListener("change", () => applyFilter());

// Filtering the form's fields by name, description, key or value, and by what changed.
import { getAt } from "./values.mjs";
import { $, form } from "./dom.mjs";
import { fieldMatches } from "./query.mjs";

const pathOf = (w) => (w.dataset.path === "" ? [] : w.dataset.path.split("/").map((k) => k.replace(/~1/g, "/").replace(/~0/g, "~")));
function matches(w, q) {
  const path = pathOf(w);
  const shown = !w.classList.contains("section") && !w.dataset.secret;
  return fieldMatches({ search: w.dataset.search, path: path, value: shown ? getAt(path) : undefined, shown: shown }, q);
}
// A field shows when it matches (and, with "Show what changed", a difference
// starts there), when a section around it matches, or when something inside it does.
export function applyFilter() {
  const q = $("filter").value.trim().toLowerCase();
  const onlyChanged = $("filter-changed").checked;
  const fields = Array.from(form.querySelectorAll(".field[data-search]"));
  form.classList.toggle("filtering", q !== "" || onlyChanged);
  if (!q && !onlyChanged) {
    fields.forEach((w) => w.classList.remove("filter-hidden"));
    $("filter-status").textContent = "";
    return;
  }
  // The field being typed in stays while the filter follows the edits.
  const typing = document.activeElement && form.contains(document.activeElement) ? document.activeElement.closest(".field") : null;
  const hits = new Set(fields.filter((w) => (!onlyChanged || w.dataset.changed === "here" || w === typing) && (!q || matches(w, q))));
  const keep = new Set(hits);
  for (const h of hits) {
    for (let a = h.parentElement.closest(".field"); a && !keep.has(a); a = a.parentElement.closest(".field")) keep.add(a);
  }
  for (const w of fields) {
    let show = keep.has(w);
    for (let a = w.parentElement.closest(".field"); !show && a; a = a.parentElement.closest(".field")) show = hits.has(a);
    w.classList.toggle("filter-hidden", !show);
  }
  $("filter-status").textContent = hits.size === 1 ? "1 field matches" : hits.size + " fields match";
}
$("filter").addEventListener("input", applyFilter);

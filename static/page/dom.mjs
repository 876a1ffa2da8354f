// Making elements from text (never from markup) and finding the page's own.
import { state } from "./state.mjs";

// Everything that comes from the server or from a file is put into the page
// with createElement/textContent only, so titles, descriptions, keys and
// values can never become markup.
export const $ = (id) => document.getElementById(id);
export const form = $("config-form");

// ---- small DOM helper (text only, never markup) ----
export function el(tag, attrs) {
  const e = document.createElement(tag);
  if (attrs) {
    for (const k of Object.keys(attrs)) {
      const v = attrs[k];
      if (v === null || v === undefined || v === false) continue;
      if (k === "class") e.className = v;
      else if (k === "text") e.textContent = String(v);
      else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
      else e.setAttribute(k, v === true ? "" : String(v));
    }
  }
  for (let i = 2; i < arguments.length; i++) append(e, arguments[i]);
  return e;
}
export function append(parent, c) {
  if (c === null || c === undefined || c === false) return;
  if (Array.isArray(c)) { c.forEach((x) => append(parent, x)); return; }
  parent.append(c instanceof Node ? c : document.createTextNode(String(c)));
}
export const newId = (p) => (p || "f") + "-" + (++state.ids);

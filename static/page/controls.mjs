// The form's input controls for single values, and the page's own complaints about what a box holds.
import { parseJSON, toJSON } from "./json.mjs";
import { clone, pointer, getAt, setAt, unsetAt, show, numberFrom } from "./values.mjs";
import { state } from "./state.mjs";
import { same } from "./diff.mjs";
import { MASK, isSecret } from "./secrets.mjs";
import { el, newId } from "./dom.mjs";
import { edited } from "./history.mjs";

// o: {control, note, loc, msg}: show or clear the page's own complaint about what a box holds.
export function boxError(o) {
  o.note.textContent = o.msg || "";
  o.note.hidden = !o.msg;
  const ids = (o.control.getAttribute("aria-describedby") || "").split(" ").filter((x) => x && x !== o.note.id);
  if (o.msg) ids.push(o.note.id);
  if (ids.length) o.control.setAttribute("aria-describedby", ids.join(" ")); else o.control.removeAttribute("aria-describedby");
  if (o.msg) {
    o.control.setAttribute("aria-invalid", "true");
    state.boxErrors.set(o.control, { loc: o.loc, msg: o.msg });
  } else {
    o.control.removeAttribute("aria-invalid");
    state.boxErrors.delete(o.control);
  }
}

function ariaCommon(input, o) {
  if (o.describedBy) input.setAttribute("aria-describedby", o.describedBy);
  if (o.required && !o.readOnly) input.setAttribute("aria-required", "true");
}
// A control taken out of the page (by undo, say) may still report a change
// as it goes; its path may no longer mean the same value, so that is ignored.
export const live = (handler) => (ev) => { if (ev.target.isConnected) handler(ev); };
// Typed text is kept as the value even when it is not valid yet, so the
// server's message appears next to the field instead of the text being lost.
function storeTyped(o, text, value) {
  if (o.required && text.trim() === "") unsetAt(o.path); else setAt(o.path, value);
  edited(pointer(o.path));
}

// o: {kind, s, path, id, describedBy, readOnly, required, title}
export function scalarControl(o) {
  const value = getAt(o.path);
  if (o.readOnly || o.kind === "null") return readOnlyControl(o, value);
  if (o.kind === "const" || o.kind === "enum") return choiceControl(o, value);
  if (o.kind === "boolean") return booleanControl(o, value);
  if (o.kind === "integer" || o.kind === "number") return numberControl(o, value);
  if (o.kind === "string") return stringControl(o, value);
  return jsonControl(o, value);
}
function readOnlyControl(o, value) {
  const input = el("input", { type: "text", id: o.id, readonly: true, "aria-readonly": "true",
    value: o.kind === "null" ? "null" : show(value) });
  ariaCommon(input, { describedBy: o.describedBy });
  return input;
}
function choiceControl(o, value) {
  const choices = o.kind === "const" ? [o.s.const] : o.s.enum;
  const sel = el("select", { id: o.id });
  ariaCommon(sel, o);
  const found = choices.findIndex((c) => same(c, value));
  if (found < 0) {
    sel.append(el("option", { value: "current" }, value === undefined ? "Choose…" : "(not allowed) " + show(value)));
  }
  choices.forEach((c, i) => sel.append(el("option", { value: String(i), selected: i === found }, show(c))));
  sel.addEventListener("change", live(() => {
    if (sel.value === "current") return;
    setAt(o.path, clone(choices[Number(sel.value)]));
    edited();
  }));
  return sel;
}
function booleanControl(o, value) {
  const cb = el("input", { type: "checkbox", id: o.id });
  cb.checked = value === true;
  cb.indeterminate = value === undefined;
  ariaCommon(cb, o);
  cb.addEventListener("change", live(() => { setAt(o.path, cb.checked); edited(); }));
  return cb;
}
function numberControl(o, value) {
  const input = el("input", { type: "text", id: o.id, inputmode: o.kind === "integer" ? "numeric" : "decimal",
    autocomplete: "off", spellcheck: "false", value: show(value) });
  ariaCommon(input, o);
  const upd = live(() => {
    const n = numberFrom(input.value);
    storeTyped(o, input.value, n === null ? input.value : n);
  });
  input.addEventListener("input", upd);
  input.addEventListener("change", upd);
  return input;
}
function stringControl(o, value) {
  const secret = isSecret(o.s);
  const multi = !secret && typeof value === "string" && value.includes("\n");
  const input = multi
    ? el("textarea", { id: o.id, rows: 4, spellcheck: "false" })
    : el("input", { type: secret ? "password" : "text", id: o.id, autocomplete: secret ? "new-password" : "off", spellcheck: "false" });
  // The mask is no value: the box stays empty until one is typed.
  if (secret && value === MASK) input.placeholder = "hidden: type a new value to change it";
  else input.value = typeof value === "string" ? value : show(value);
  ariaCommon(input, o);
  const store = () => storeTyped(o, input.value, input.value);
  input.addEventListener("input", live(store));
  input.addEventListener("change", live(store));
  const picker = multi ? null : datePicker(input, o, store);
  return picker ? el("div", { class: "picker-row" }, input, picker) : input;
}

// Dates and times get the browser's picker beside a text box that still
// takes anything pydantic takes (time zones, fractions, timestamps).
const PICKERS = {
  date: { type: "date", read: /^(\d{4}-\d{2}-\d{2})/, label: "pick a date" },
  "date-time": { type: "datetime-local", read: /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}(?::\d{2})?)/, label: "pick a date and time" },
  time: { type: "time", read: /^(\d{2}:\d{2}(?::\d{2})?)/, label: "pick a time" },
};
const ZONE_RE = /(?:Z|[+-]\d{2}:?\d{2})$/i;
function datePicker(input, o, onPick) {
  const kind = PICKERS[o.s.format];
  if (!kind) return null;
  const picker = el("input", { type: kind.type, class: "picker", "aria-label": o.title + ": " + kind.label,
    step: kind.type === "date" ? null : "1" });
  const sync = () => {
    const m = kind.read.exec(input.value.trim());
    picker.value = m ? m.slice(1).filter(Boolean).join("T") : "";
  };
  sync();
  input.addEventListener("input", sync);
  picker.addEventListener("input", live(() => {
    if (!picker.value) return;
    const zone = kind.type === "date" ? null : ZONE_RE.exec(input.value.trim());
    input.value = picker.value + (zone ? zone[0] : "");
    onPick();
  }));
  return picker;
}

// Anything the form has no widget for is edited as JSON.
function jsonControl(o, value) {
  const ta = el("textarea", { id: o.id, class: "json", rows: 4, spellcheck: "false" });
  ta.value = value === undefined ? "" : toJSON(value, 2);
  ariaCommon(ta, o);
  const note = el("p", { class: "field-error local", id: newId("e"), hidden: true, "data-for": pointer(o.path) });
  ta.addEventListener("input", live(() => {
    let v;
    try { v = ta.value.trim() === "" ? null : parseJSON(ta.value); } catch (e) {
      boxError({ control: ta, note: note, loc: o.path, msg: "Not valid JSON." });
      return;
    }
    boxError({ control: ta, note: note, loc: o.path, msg: null });
    if (o.required && v === null && ta.value.trim() === "") unsetAt(o.path); else setAt(o.path, v);
    edited(pointer(o.path));
  }));
  return el("div", null, ta, note);
}

// Lists, tuples and mappings in the form: entries added, moved, duplicated, removed and renamed.
import { isObj, has, put, clone, pointer, getAt, setAt } from "./values.mjs";
import { state } from "./state.mjs";
import { makeDefault } from "./schema.mjs";
import { el, newId } from "./dom.mjs";
import { rerender, rememberFocus, restoreFocus, focusIn, wrapperOf, renderField } from "./form.mjs";
import { boxError, live } from "./controls.mjs";
import { changed } from "./checks.mjs";
import { edited } from "./history.mjs";

// The entries of a list or mapping: {path, title, box}, the box marked with the path.
function entriesOf(view) {
  const path = view.ctx.path;
  return { path: path, title: view.title, box: el("div", { class: "list", "data-list-for": pointer(path) }) };
}
function listItems(wrapper, path) {
  const p = pointer(path);
  const box = Array.from(wrapper.querySelectorAll(".list")).find((l) => l.dataset.listFor === p);
  return box ? Array.from(box.children).filter((c) => c.classList.contains("item")) : [];
}
// Change the entries, rebuild their field and put focus where the next key
// press is expected: focus(items, fresh) picks the control.
function changeEntries(list, change, focus) {
  change(getAt(list.path));
  const fresh = rerender(wrapperOf(list.box));
  const target = focus(listItems(fresh, list.path), fresh);
  if (target) target.focus();
  edited();
}
// o: {index, label, drop}
function removeButton(list, o) {
  return el("button", {
    type: "button", class: "small remove", "aria-label": "Remove " + o.label + " from " + list.title,
    onclick: () => changeEntries(list, o.drop, (items, fresh) => {
      const next = items[Math.min(o.index, items.length - 1)];
      return next ? next.querySelector(".remove") : fresh.querySelector(".add");
    }),
  }, "Remove");
}
// o: {what, add, focus}
function addButton(list, o) {
  return el("div", { class: "list-actions" }, el("button", {
    type: "button", class: "small add", "aria-label": "Add " + o.what + " to " + list.title,
    onclick: () => changeEntries(list, o.add, o.focus),
  }, "Add " + o.what.replace(/^an? /, "")));
}

// o: {index, count, unique}; a set offers no duplicating.
function itemActions(list, o) {
  const i = o.index, name = "item " + (i + 1);
  const button = (b) => el("button", {
    type: "button", class: "small " + b.cls, "aria-label": b.label + " " + name + " of " + list.title,
    onclick: b.onclick, disabled: b.disabled,
  }, b.text);
  // The moved item keeps focus on the same button, or at the end of the list on the move
  // back: never on Remove, where the next Enter would delete it.
  const move = (to, cls, back) => () => changeEntries(list, (arr) => arr.splice(to, 0, arr.splice(i, 1)[0]), (items) => {
    const row = items[to];
    return row && (row.querySelector("button." + cls + ":not([disabled])") || row.querySelector("button." + back + ":not([disabled])")
      || row.querySelector("input, select, textarea"));
  });
  const duplicate = () => changeEntries(list, (arr) => arr.splice(i + 1, 0, clone(arr[i])),
    (items) => items[i + 1] && items[i + 1].querySelector("button.duplicate"));
  return el("div", { class: "item-actions" },
    button({ cls: "up", text: "↑", label: "Move up", onclick: move(i - 1, "up", "down"), disabled: i === 0 }),
    button({ cls: "down", text: "↓", label: "Move down", onclick: move(i + 1, "down", "up"), disabled: i === o.count - 1 }),
    o.unique ? null : button({ cls: "duplicate", text: "Duplicate", label: "Duplicate", onclick: duplicate }),
    removeButton(list, { index: i, label: name, drop: (arr) => arr.splice(i, 1) }));
}

export function renderArray(s, view) {
  let v = getAt(view.ctx.path);
  if (!Array.isArray(v)) { v = []; setAt(view.ctx.path, v); }
  const itemSchema = s.items || {};
  const list = entriesOf(view);
  v.forEach((_, i) => {
    const field = renderField({ raw: itemSchema, path: list.path.concat([i]), label: "Item " + (i + 1), readOnly: view.readOnly });
    const row = el("div", { class: "item" }, field);
    if (!view.readOnly) row.append(itemActions(list, { index: i, count: v.length, unique: s.uniqueItems === true }));
    list.box.append(row);
  });
  if (!v.length) list.box.append(el("p", { class: "empty-note" }, "No items."));
  if (!view.readOnly) {
    list.box.append(addButton(list, {
      what: "an item",
      add: (arr) => arr.push(makeDefault(itemSchema)),
      focus: (items) => { focusIn(items[items.length - 1]); return null; },
    }));
  }
  return list.box;
}

export function renderTuple(s, view) {
  let v = getAt(view.ctx.path);
  if (!Array.isArray(v)) { v = makeDefault(s); setAt(view.ctx.path, v); }
  const list = entriesOf(view);
  s.prefixItems.forEach((item, i) => {
    if (v.length <= i) v.push(makeDefault(item));
    list.box.append(el("div", { class: "item" }, renderField({
      raw: item, path: list.path.concat([i]), label: "Item " + (i + 1), readOnly: view.readOnly, required: true,
    })));
  });
  return list.box;
}

export function renderDict(s, view) {
  let v = getAt(view.ctx.path);
  if (!isObj(v)) { v = {}; setAt(view.ctx.path, v); }
  const list = entriesOf(view);
  Object.keys(v).forEach((key, i) => {
    const row = el("div", { class: "item" }, dictEntry({ schema: s, view: view, key: key, index: i }));
    if (!view.readOnly) row.append(removeButton(list, { index: i, label: "entry " + key, drop: (obj) => { delete obj[key]; } }));
    list.box.append(row);
  });
  if (!Object.keys(v).length) list.box.append(el("p", { class: "empty-note" }, "No entries."));
  if (!view.readOnly) list.box.append(addButton(list, { what: "an entry", add: addEntry(s), focus: focusNewKey }));
  return list.box;
}
const addEntry = (s) => (obj) => {
  let n = Object.keys(obj).length + 1, key = "key" + n;
  while (has(obj, key)) key = "key" + (++n);
  put(obj, key, makeDefault(s.additionalProperties));
};
function focusNewKey(items) {
  const last = items[items.length - 1];
  const input = last && last.querySelector("input");
  if (input) { input.focus(); input.select(); }
  return null;
}
// o: {schema, view, key, index}
function dictEntry(o) {
  const path = o.view.ctx.path;
  const id = newId("k");
  const error = el("p", { class: "field-error local", id: newId("e"), hidden: true, "data-for": pointer(path.concat([o.key])) });
  const input = el("input", { type: "text", id: id, value: o.key, autocomplete: "off", spellcheck: "false",
    readonly: o.view.readOnly });
  input.addEventListener("change", live(() => renameKey({ path: path, key: o.key, input: input, error: error })));
  return el("div", { class: "dict-entry" },
    el("div", { class: "key-row" }, el("label", { for: id }, "Key", el("span", { class: "sr-only" }, " of entry " + (o.index + 1) + " in " + o.view.title)),
      el("div", null, input, error)),
    renderField({ raw: o.schema.additionalProperties, path: path.concat([o.key]), label: "Value",
      whose: "of " + o.key + " in " + o.view.title, entryKey: o.key, readOnly: o.view.readOnly }));
}
// o: {path, key, input, error}: the mapping, the key as it was, its box and its message.
function renameKey(o) {
  const nk = o.input.value;
  const obj = getAt(o.path);
  const refused = nk === o.key ? null : nk === "" ? "A key cannot be empty." : has(obj, nk) ? "This key is already used." : null;
  // A refused key keeps the entry under its old key, and the page is not valid until the box is mended.
  const was = state.boxErrors.has(o.input);
  boxError({ control: o.input, note: o.error, loc: o.path.concat([o.key]), msg: refused });
  if (refused || nk === o.key) {
    if (refused || was) changed();
    return;
  }
  // A new mapping, so the renamed entry keeps its place.
  const renamed = {};
  for (const k of Object.keys(obj)) put(renamed, k === o.key ? nk : k, obj[k]);
  setAt(o.path, renamed);
  edited();
  // The change event comes before the key press that caused it has moved
  // focus; rebuild afterwards and keep focus where it went.
  const wrapper = wrapperOf(o.input);
  setTimeout(() => {
    if (!wrapper.isConnected) return;
    const at = rememberFocus(wrapper);
    restoreFocus(rerender(wrapper), at);
  }, 0);
}

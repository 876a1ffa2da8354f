// The form view: fields, sections and rows built from the schema, and rebuilt in place.
import { isObj, has, put, clone, pointer, getAt, setAt, show } from "./values.mjs";
import { state } from "./state.mjs";
import { deref, kindOf, isSection, humanize, fieldHint, unionInfo, pickOption, makeDefault, optionDefault } from "./schema.mjs";
import { isSecret } from "./secrets.mjs";
import { form, el, append, newId } from "./dom.mjs";
import { live, scalarControl } from "./controls.mjs";
import { renderArray, renderTuple, renderDict } from "./lists.mjs";
import { edited } from "./history.mjs";
import { applyFilter } from "./filter.mjs";

const builders = new WeakMap(); // wrapper -> () => fresh wrapper
const FOCUSABLE = "input:not([type=hidden]), select, textarea, button";

export function rerender(wrapper) {
  const build = builders.get(wrapper);
  if (!build) return wrapper;
  const fresh = build();
  wrapper.replaceWith(fresh);
  if (form.classList.contains("filtering")) applyFilter();
  return fresh;
}
// Focus is remembered as a position among the controls of a wrapper, which
// survives rebuilding the wrapper from the same values.
export function rememberFocus(wrapper) {
  return rememberFocusOf(wrapper, document.activeElement);
}
export function rememberFocusOf(wrapper, active) {
  if (!active || !wrapper.contains(active)) return -1;
  return Array.from(wrapper.querySelectorAll(FOCUSABLE)).indexOf(active);
}
export function restoreFocus(wrapper, index) {
  if (index < 0) return;
  const controls = wrapper.querySelectorAll(FOCUSABLE);
  const c = controls[Math.min(index, controls.length - 1)];
  if (c) c.focus();
}
export function focusIn(w) {
  if (!w) return;
  const c = w.querySelector(":is(input:not([readonly]), select:not([disabled]), textarea:not([readonly]), button:not([disabled])):not([tabindex=\"-1\"])");
  if (c) c.focus();
}
export const wrapperOf = (node) => node.closest("[data-path]");

// What a field shows, worked out once: ctx is {raw, path, label, whose, entryKey, required, readOnly, keyName}.
function fieldView(ctx) {
  const s = deref(ctx.raw);
  const kind = kindOf(s);
  // A referenced model's title names a section well; for a referenced enum
  // or alias the field's own name reads better than the type's.
  const ownTitle = s.title && !(s.title === s["x-def-title"] && kind !== "object") ? s.title : null;
  const title = ctx.label || ownTitle || humanize(ctx.path[ctx.path.length - 1]);
  const info = kind === "union" ? unionInfo(s) : null;
  const sectioned = info ? info.options.some((o) => !o.isNull && isSection(kindOf(o.schema))) : isSection(kind);
  return { ctx: ctx, s: s, kind: kind, title: title, info: info, sectioned: sectioned,
    readOnly: !!(ctx.readOnly || s.readOnly) };
}
function describe(view) {
  const s = view.s, id = newId("d"), descs = [];
  if (s.description) descs.push(el("p", { class: "desc", id: id }, s.description));
  if (s["x-def-description"] && s["x-def-description"] !== s.description) {
    descs.push(el("p", { class: "desc", id: descs.length ? null : id }, s["x-def-description"]));
  }
  return { descs: descs, describedBy: descs.length ? id : null };
}
function labelBits(view) {
  const required = view.ctx.required;
  const badges = [];
  if (view.readOnly) badges.push(el("span", { class: "badge" }, "read-only"));
  if (view.s.deprecated) badges.push(el("span", { class: "badge" }, "deprecated"));
  return {
    req: required ? el("span", { class: "req", title: "required", "aria-hidden": "true" }, "*") : null,
    reqSr: required ? el("span", { class: "sr-only" }, " (required)") : null,
    keyTag: view.ctx.keyName !== undefined ? el("code", { class: "key" }, view.ctx.keyName) : null,
    // A mapping's entries all read "Key" and "Value": a screen reader is told whose.
    whose: view.ctx.whose ? el("span", { class: "sr-only" }, " " + view.ctx.whose) : null,
    badges: badges,
  };
}
function fieldAttrs(view, extraClass) {
  const ctx = view.ctx;
  const search = [ctx.keyName, ctx.entryKey, view.title, view.s.description, view.s["x-def-description"]]
    .filter((x) => typeof x === "string").join("\n").toLowerCase();
  return {
    class: "field" + (view.sectioned ? " section" : "") + (extraClass || ""),
    "data-path": pointer(ctx.path),
    "data-kind": view.kind,
    "data-required": ctx.required ? "true" : "false",
    "data-search": search,
    "data-secret": view.kind === "string" && isSecret(view.s) ? "true" : null,
  };
}
// Reset is out of the Tab order (one stop per field is enough): a pointer clicks it, and the
// keyboard reaches it from inside the field with RESET_KEYS.
export const RESET_KEYS = "Alt+Shift+R";
function resetButton(view) {
  if (view.readOnly || !("default" in view.s)) return null;
  return el("button", {
    type: "button", class: "small reset", tabindex: "-1", "aria-keyshortcuts": RESET_KEYS,
    "aria-label": "Reset " + view.title + " to its default",
    onclick: (ev) => {
      setAt(view.ctx.path, clone(view.s.default));
      state.choice.delete(pointer(view.ctx.path));
      focusIn(rerender(wrapperOf(ev.currentTarget)));
      edited();
    },
  }, "Reset");
}
// The nearest field around the focus that can be reset, reset.
document.addEventListener("keydown", (ev) => {
  if (!(ev.altKey && ev.shiftKey && !ev.ctrlKey && !ev.metaKey && ev.code === "KeyR")) return;
  for (let w = document.activeElement && form.contains(document.activeElement) ? document.activeElement.closest(".field") : null;
    w; w = w.parentElement.closest(".field")) {
    const button = w.querySelector(":scope > legend > button.reset, :scope > .label-col > button.reset");
    if (button) { ev.preventDefault(); button.click(); return; }
  }
});

export function renderField(ctx) {
  const view = fieldView(ctx);
  const wrapper = view.sectioned ? renderSection(view) : renderRow(view);
  if (view.info && view.info.prop) {
    const v = getAt(ctx.path);
    if (isObj(v) && v[view.info.prop] !== undefined) wrapper.setAttribute("data-tag", show(v[view.info.prop]));
  }
  builders.set(wrapper, () => renderField(ctx));
  return wrapper;
}

function renderSection(view) {
  const { ctx, s, kind, title } = view;
  const d = describe(view);
  const bits = labelBits(view);
  const defTitle = s["x-def-title"];
  if (defTitle && defTitle !== title && kind === "object") bits.badges.push(el("span", { class: "badge" }, defTitle));
  const collapsed = state.collapsed.has(pointer(ctx.path));
  const toggle = el("button", { type: "button", class: "small toggle" });
  // The group is named by its title alone, not by every button in the legend.
  const titleId = newId("t");
  const legend = el("legend", null, toggle, el("span", { class: "section-title", id: titleId }, title, bits.whose, bits.reqSr),
    bits.req, bits.keyTag, bits.badges, resetButton(view));
  const wrapper = el("fieldset", fieldAttrs(view, collapsed ? " collapsed" : ""), legend, d.descs, el("div", { class: "errors" }));
  wrapper.setAttribute("aria-labelledby", titleId);
  showFolded(toggle, title, collapsed);
  toggle.addEventListener("click", () => fold(wrapper, toggle, title));
  if (d.describedBy) wrapper.setAttribute("aria-describedby", d.describedBy);
  if (kind === "union") renderUnion({ container: wrapper, view: view, sectioned: true });
  else wrapper.append(renderComplex(kind, s, { ctx: ctx, title: title, readOnly: view.readOnly }));
  return wrapper;
}
function showFolded(toggle, title, collapsed) {
  toggle.textContent = collapsed ? "▸" : "▾";
  toggle.setAttribute("aria-expanded", collapsed ? "false" : "true");
  toggle.setAttribute("aria-label", (collapsed ? "Expand " : "Collapse ") + title);
}
function fold(wrapper, toggle, title) {
  const p = wrapper.dataset.path;
  const collapsed = !state.collapsed.has(p);
  if (collapsed) state.collapsed.add(p); else state.collapsed.delete(p);
  wrapper.classList.toggle("collapsed", collapsed);
  showFolded(toggle, title, collapsed);
}

function renderRow(view) {
  const { ctx, s, kind, title } = view;
  const id = newId("f");
  const d = describe(view);
  const bits = labelBits(view);
  const labelCol = el("div", { class: "label-col" },
    el("label", { for: id }, title, bits.whose, bits.req, bits.reqSr), bits.keyTag, bits.badges, resetButton(view));
  const controlCol = el("div", { class: "control-col" });
  const wrapper = el("div", fieldAttrs(view), labelCol, controlCol);
  if (kind === "union") {
    renderUnion({ container: controlCol, view: view, sectioned: false, selectId: id, describedBy: d.describedBy });
  } else {
    controlCol.append(scalarControl({ kind: kind, s: s, path: ctx.path, id: id, describedBy: d.describedBy,
      readOnly: view.readOnly, required: ctx.required, title: title }));
    const hint = fieldHint(s, view.readOnly);
    if (hint) controlCol.append(el("p", { class: "hint" }, hint));
  }
  append(controlCol, [d.descs, el("div", { class: "errors" })]);
  return wrapper;
}

// view: {ctx, title, readOnly}
function renderComplex(kind, s, view) {
  if (kind === "object") return renderObject({ schema: s, path: view.ctx.path, readOnly: view.readOnly });
  if (kind === "array") return renderArray(s, view);
  if (kind === "tuple") return renderTuple(s, view);
  if (kind === "dict") return renderDict(s, view);
  return el("p", { class: "empty-note" }, "Unsupported value");
}

// o: {schema, path, readOnly, lockedProp}
function renderObject(o) {
  let v = getAt(o.path);
  if (!isObj(v)) { v = makeDefault(o.schema); if (!isObj(v)) v = {}; setAt(o.path, v); }
  const props = o.schema.properties || {};
  const required = new Set(Array.isArray(o.schema.required) ? o.schema.required : []);
  const box = el("div", { class: "fields" });
  for (const key of Object.keys(props)) {
    if (!has(v, key) && !required.has(key)) put(v, key, makeDefault(props[key]));
    box.append(renderField({
      raw: props[key], path: o.path.concat([key]), required: required.has(key),
      readOnly: o.readOnly || key === o.lockedProp, keyName: key,
    }));
  }
  if (!Object.keys(props).length) box.append(el("p", { class: "empty-note" }, "No settings."));
  return box;
}

// o: {container, view, sectioned, selectId, describedBy}
function renderUnion(o) {
  const { ctx, info, readOnly } = o.view;
  const current = pickOption(info, getAt(ctx.path), ctx.path);
  const sel = unionChooser(o, current);
  const body = unionBody(o, current);
  if (o.sectioned) {
    const head = el("div", { class: "union-head" }, el("label", { for: sel.id }, "Type"), sel);
    o.container.append(head, body);
    if (current && current.isNull) o.container.append(el("p", { class: "none-note" }, "Not set."));
  } else {
    o.container.append(el("div", { class: "inline-union" }, sel, body));
    const hint = current && !current.isNull ? fieldHint(current.schema, readOnly) : "";
    if (hint) o.container.append(el("p", { class: "hint" }, hint));
  }
}
function unionChooser(o, current) {
  const { ctx, info, title, readOnly } = o.view;
  const sel = el("select", { id: o.selectId || newId("u"), class: "union-choice", disabled: readOnly });
  if (!o.sectioned) sel.setAttribute("aria-label", title + ": kind of value");
  if (o.describedBy) sel.setAttribute("aria-describedby", o.describedBy);
  for (const opt of info.options) sel.append(el("option", { value: opt.key, selected: opt === current }, opt.label));
  const p = pointer(ctx.path);
  if (current) state.choice.set(p, current.key);
  sel.addEventListener("change", live(() => {
    const next = info.options.find((x) => x.key === sel.value);
    if (!next) return;
    const prev = state.choice.get(p);
    if (prev !== undefined) state.altCache.set(p + "\u0000" + prev, clone(getAt(ctx.path)));
    const cached = state.altCache.get(p + "\u0000" + next.key);
    setAt(ctx.path, cached !== undefined ? cached : optionDefault(info, next));
    state.choice.set(p, next.key);
    const fresh = rerender(wrapperOf(sel));
    const again = fresh.querySelector("select.union-choice");
    if (again) again.focus();
    edited();
  }));
  return sel;
}
function unionBody(o, current) {
  const { ctx, info, title, readOnly } = o.view;
  const body = el("div", { class: "union-body" });
  if (!current || current.isNull) return body;
  const k = kindOf(current.schema);
  if (k === "object") {
    const od = current.schema.description || current.schema["x-def-description"];
    if (od) body.append(el("p", { class: "desc" }, od));
    body.append(renderObject({ schema: current.schema, path: ctx.path, readOnly: readOnly, lockedProp: info.prop }));
  } else if (isSection(k) && k !== "union") {
    body.append(renderComplex(k, current.schema, { ctx: ctx, title: title, readOnly: readOnly }));
  } else {
    const input = scalarControl({ kind: k, s: current.schema, path: ctx.path, id: newId("f"),
      describedBy: o.describedBy, readOnly: readOnly, required: ctx.required, title: title });
    const target = input.matches("input, select, textarea") ? input : input.querySelector("input, textarea");
    if (target) target.setAttribute("aria-label", title + " value");
    body.append(input);
  }
  return body;
}

export function renderForm() {
  const s = deref(state.root);
  let content;
  if (kindOf(s) === "object") {
    content = renderObject({ schema: s, path: [], readOnly: !!s.readOnly });
  } else {
    // Not a plain model: show the root as one field.
    content = el("div", { class: "fields" }, renderField({ raw: state.root, path: [], label: s.title || "Value" }));
    content.firstChild.removeAttribute("data-path");
  }
  form.replaceChildren(el("div", { class: "errors" }), content);
  builders.set(form, null);
  applyFilter();
}

form.addEventListener("submit", (ev) => ev.preventDefault());

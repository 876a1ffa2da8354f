// The JSON schema read for the form: references, kinds, labels, hints, unions and the values a schema starts from.
import { isBig } from "./json.mjs";
import { isObj, has, put, putOrDrop, clone, pointer, show } from "./values.mjs";
import { state } from "./state.mjs";
import { same } from "./diff.mjs";
import { isSecret } from "./secrets.mjs";

function lookup(ref) {
  if (typeof ref !== "string" || !ref.startsWith("#")) return {};
  const parts = ref.slice(1).split("/").filter((p) => p !== "");
  let cur = state.root;
  for (const raw of parts) {
    const p = raw.replace(/~1/g, "/").replace(/~0/g, "~");
    if (!isObj(cur) || !has(cur, p)) return {};
    cur = cur[p];
  }
  return isObj(cur) ? cur : {};
}
// Follow $ref and single-item allOf; keywords next to the reference win, but
// the referenced model's own title/description are kept for the section.
export function deref(s) {
  let out = isObj(s) ? s : {};
  for (let guard = 0; guard < 32; guard++) {
    if (typeof out.$ref === "string") {
      const target = lookup(out.$ref);
      const rest = Object.assign({}, out);
      delete rest.$ref;
      out = Object.assign({}, target, rest, {
        "x-def-title": target.title, "x-def-description": target.description, "x-ref": out.$ref,
      });
      continue;
    }
    if (Array.isArray(out.allOf) && out.allOf.length === 1) {
      const rest = Object.assign({}, out);
      delete rest.allOf;
      const inner = deref(out.allOf[0]);
      out = Object.assign({}, inner, rest);
      continue;
    }
    if (Array.isArray(out.type) && !out.anyOf && !out.oneOf) {
      const rest = Object.assign({}, out);
      delete rest.type;
      rest.anyOf = out.type.map((t) => ({ type: t }));
      out = rest;
      continue;
    }
    break;
  }
  return out;
}
export function kindOf(s) {
  if (Array.isArray(s.anyOf) || Array.isArray(s.oneOf)) return "union";
  if ("const" in s) return "const";
  if (Array.isArray(s.enum)) return "enum";
  switch (s.type) {
    case "object":
      if (isObj(s.properties)) return "object";
      if (isObj(s.additionalProperties)) return "dict";
      return "json";
    case "array":
      if (Array.isArray(s.prefixItems)) return "tuple";
      return "array";
    case "string": case "integer": case "number": case "boolean": case "null":
      return s.type;
  }
  if (isObj(s.properties)) return "object";
  return "json";
}
const COMPLEX = new Set(["object", "array", "dict", "tuple", "union", "json"]);
export const isSection = (kind) => COMPLEX.has(kind) && kind !== "json";
export function humanize(key) {
  const s = String(key).replace(/[_-]+/g, " ").trim();
  return s ? s.charAt(0).toUpperCase() + s.slice(1) : String(key);
}
export function typeLabel(s) {
  const k = kindOf(s);
  if (s["x-def-title"]) return s["x-def-title"];
  if (k === "array") return "list of " + typeLabel(deref(s.items || {}));
  if (k === "dict") return "mapping to " + typeLabel(deref(s.additionalProperties));
  if (k === "tuple") return "tuple";
  if (k === "const") return show(s.const);
  if (k === "enum") return s.title || "choice";
  if (k === "object") return s.title || "object";
  if (k === "json") return "any value";
  if (k === "string") return typeof s.format === "string" && s.format !== "password" ? s.format : "text";
  return k;
}
export function constraintHint(s) {
  const bits = [];
  if (typeof s.minimum === "number") bits.push("≥ " + s.minimum);
  if (typeof s.exclusiveMinimum === "number") bits.push("> " + s.exclusiveMinimum);
  if (typeof s.maximum === "number") bits.push("≤ " + s.maximum);
  if (typeof s.exclusiveMaximum === "number") bits.push("< " + s.exclusiveMaximum);
  if (typeof s.multipleOf === "number") bits.push("multiple of " + s.multipleOf);
  if (typeof s.minLength === "number") bits.push("at least " + s.minLength + " characters");
  if (typeof s.maxLength === "number") bits.push("at most " + s.maxLength + " characters");
  if (typeof s.pattern === "string") bits.push("pattern " + s.pattern);
  if (typeof s.minItems === "number" && s.type === "array") bits.push("at least " + s.minItems + " items");
  if (typeof s.maxItems === "number" && s.type === "array") bits.push("at most " + s.maxItems + " items");
  if (s.uniqueItems === true) bits.push("each value once");
  if (typeof s.format === "string" && s.format !== "password") bits.push(s.format);
  return bits.join(", ");
}
export function fieldHint(s, readOnly) {
  if (readOnly) return "";
  const bits = [constraintHint(s)];
  if ("default" in s) bits.push("default: " + (s.default === null ? "none" : isSecret(s) ? "hidden" : show(s.default) || "empty"));
  return bits.filter(Boolean).join(" · ");
}

// Unions become a list of options; Optional[A | B] is flattened into
// none/A/B so that one select covers it.
function flatOptions(s) {
  const options = [];
  let disc = isObj(s.discriminator) ? s.discriminator : null;
  function add(alt) {
    const a = deref(alt);
    if (Array.isArray(a.anyOf) || Array.isArray(a.oneOf)) {
      if (isObj(a.discriminator) && !disc) disc = a.discriminator;
      (a.oneOf || a.anyOf).forEach(add);
      return;
    }
    options.push({ raw: alt, schema: a, isNull: a.type === "null" });
  }
  (s.oneOf || s.anyOf).forEach(add);
  return { options: options, disc: disc };
}
// One option per tag value: a member that takes several tags is offered once for each.
function tagOptions(options, disc, prop) {
  const mapping = isObj(disc.mapping) ? disc.mapping : null;
  const out = [];
  for (const o of options) {
    if (o.isNull) { out.push(o); continue; }
    let tags = [];
    if (mapping && isObj(o.raw) && typeof o.raw.$ref === "string") {
      tags = Object.keys(mapping).filter((k) => mapping[k] === o.raw.$ref);
    }
    if (!tags.length) {
      const p = deref((o.schema.properties || {})[prop] || {});
      if ("const" in p) tags = [p.const];
      else if (Array.isArray(p.enum)) tags = p.enum.slice();
    }
    if (!tags.length) tags = [undefined];
    for (const t of tags) out.push(Object.assign({}, o, { tag: t }));
  }
  return out;
}
export function unionInfo(s) {
  const flat = flatOptions(s);
  const prop = flat.disc && typeof flat.disc.propertyName === "string" ? flat.disc.propertyName : null;
  const out = prop ? tagOptions(flat.options, flat.disc, prop) : flat.options;
  out.forEach((o, i) => {
    if (o.isNull) { o.key = ""; o.label = "none"; return; }
    const title = o.schema.title || o.schema["x-def-title"];
    if (prop && o.tag !== undefined) {
      o.key = String(o.tag);
      o.label = title && title !== String(o.tag) ? String(o.tag) + " — " + title : String(o.tag);
    } else {
      o.key = String(i);
      o.label = typeLabel(o.schema);
    }
  });
  return { options: out, prop: prop, nullable: out.some((o) => o.isNull) };
}

function matchScore(s, v) {
  const k = kindOf(s);
  switch (k) {
    case "null": return v === null ? 10 : -1;
    case "const": return same(v, s.const) ? 12 : -1;
    case "enum": return s.enum.some((e) => same(e, v)) ? 11 : -1;
    case "boolean": return typeof v === "boolean" ? 10 : -1;
    case "integer": return Number.isInteger(v) || isBig(v) ? 10 : -1;
    case "number": return typeof v === "number" || isBig(v) ? 9 : -1;
    case "string": return typeof v === "string" ? 10 : -1;
    case "array": case "tuple": return Array.isArray(v) ? 10 : -1;
    case "dict": return isObj(v) ? 5 : -1;
    case "object": {
      if (!isObj(v)) return -1;
      const props = s.properties || {};
      let score = 5;
      for (const key of Object.keys(v)) {
        if (!has(props, key)) { score -= 1; continue; }
        score += 1;
        const p = deref(props[key]);
        if ("const" in p) score += same(p.const, v[key]) ? 5 : -20;
      }
      for (const r of s.required || []) if (!has(v, r)) score -= 2;
      return score;
    }
    case "union": return Math.max(-1, ...unionInfo(s).options.map((o) => matchScore(o.schema, v)));
    default: return 0;
  }
}
export function pickOption(info, value, path) {
  const opts = info.options;
  if (!opts.length) return null;
  if (value === null) {
    const n = opts.find((o) => o.isNull);
    if (n) return n;
  }
  if (info.prop && isObj(value)) {
    const hit = opts.find((o) => !o.isNull && o.tag !== undefined && same(o.tag, value[info.prop]));
    if (hit) return hit;
  }
  // Keep the user's last pick while what they typed does not fit it yet.
  const prev = state.choice.get(pointer(path));
  const prevOpt = opts.find((o) => o.key === prev);
  if (prevOpt && !prevOpt.isNull && value !== null) {
    if (value === undefined) return prevOpt;
    const sc = matchScore(prevOpt.schema, value);
    const k = kindOf(prevOpt.schema);
    if (sc >= 0 || ((k === "integer" || k === "number") && typeof value === "string")) return prevOpt;
  }
  // A value still to be given starts as the first kind that is not "none".
  if (value === undefined) return opts.find((o) => !o.isNull) || opts[0];
  let best = null, bestScore = -Infinity;
  for (const o of opts) {
    const sc = matchScore(o.schema, value);
    if (sc > bestScore) { best = o; bestScore = sc; }
  }
  return best;
}

export function makeDefault(raw, depth) {
  depth = depth || 0;
  const s = deref(raw);
  if ("default" in s) return clone(s.default);
  if ("const" in s) return clone(s.const);
  if (Array.isArray(s.enum) && s.enum.length) return clone(s.enum[0]);
  if (depth > 12) return null;
  switch (kindOf(s)) {
    case "union": {
      const info = unionInfo(s);
      if (info.nullable) return null;
      return info.options.length ? optionDefault(info, info.options[0], depth + 1) : null;
    }
    case "object": {
      const o = {};
      const required = new Set(Array.isArray(s.required) ? s.required : []);
      for (const k of Object.keys(s.properties)) {
        // A required value without a default is the user's to give: left out, it shows as missing.
        if (required.has(k) && needsUser(s.properties[k])) continue;
        put(o, k, makeDefault(s.properties[k], depth + 1));
      }
      return o;
    }
    case "dict": return {};
    case "tuple": return s.prefixItems.map((x) => makeDefault(x, depth + 1));
    case "array": {
      const out = [];
      for (let i = 0; i < (s.minItems || 0); i++) out.push(makeDefault(s.items || {}, depth + 1));
      return out;
    }
    case "string": return "";
    case "integer": case "number": {
      if (typeof s.minimum === "number") return s.minimum;
      if (typeof s.exclusiveMinimum === "number") return s.exclusiveMinimum + 1;
      if (typeof s.maximum === "number" && s.maximum < 0) return s.maximum;
      return 0;
    }
    case "boolean": return false;
    default: return null;
  }
}
function needsUser(raw) {
  const p = deref(raw);
  return !("default" in p) && !("const" in p) && !COMPLEX.has(kindOf(p));
}
export function optionDefault(info, opt, depth) {
  if (opt.isNull) return null;
  const v = makeDefault(opt.raw, depth || 0);
  if (info.prop && opt.tag !== undefined && isObj(v)) put(v, info.prop, clone(opt.tag));
  return v;
}

// A required value has no default: the user gives it. Containers start
// empty, a union starts as its first kind, anything else is left out.
export function blankRequired(raw, value, depth) {
  const s = deref(raw);
  depth = depth || 0;
  if (depth > 32 || kindOf(s) !== "object" || !isObj(value)) return value;
  const props = s.properties || {};
  for (const key of Array.isArray(s.required) ? s.required : []) {
    if (!has(props, key)) continue;
    const p = deref(props[key]);
    const kind = kindOf(p);
    if (kind === "object") blankRequired(p, value[key], depth + 1);
    else if (kind === "array") put(value, key, []);
    else if (kind === "dict") put(value, key, {});
    else if (kind === "tuple") put(value, key, makeDefault(p));
    else if (kind === "union") putOrDrop(value, key, unionStart(p, depth));
    else delete value[key];
  }
  return value;
}
// A union of sections starts as its first member, with that member's own
// required values left to the user; any other union starts unset.
function unionStart(s, depth) {
  const info = unionInfo(s);
  const first = info.options.find((o) => !o.isNull);
  if (!first || !isSection(kindOf(first.schema))) return undefined;
  return blankRequired(first.raw, optionDefault(info, first), depth + 1);
}

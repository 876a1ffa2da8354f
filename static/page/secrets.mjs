// Secrets: shown as dots, never sent as the mask, never kept in a draft, hidden in the review of a save.
import { isBig } from "./json.mjs";
import { isObj, has, put, clone, getIn } from "./values.mjs";
import { state } from "./state.mjs";
import { deref, kindOf, unionInfo, pickOption } from "./schema.mjs";

// pydantic writes a secret it only prints as the mask; a value that is the mask was never typed
// and must not reach a file. The file's own values (under the editing command) go back unchanged.
export const MASK = "**********";
export const isSecret = (s) => s.format === "password" || s.writeOnly === true;
// visit(parent, key, value, path, inObject) for every secret text of `data`, found by the schema.
export function eachSecret(data, visit) {
  const walk = (raw, parent, key, path, inObject, depth) => {
    const value = parent[key];
    if (value === undefined || value === null || depth > 64) return;
    const s = deref(raw);
    const kind = kindOf(s);
    if (kind === "string" && isSecret(s)) {
      if (typeof value === "string") visit(parent, key, value, path, inObject);
    } else if (kind === "object" && isObj(value)) {
      const props = s.properties || {};
      for (const k of Object.keys(props)) if (has(value, k)) walk(props[k], value, k, path.concat([k]), true, depth + 1);
    } else if ((kind === "array" || kind === "tuple") && Array.isArray(value)) {
      value.forEach((_, i) => walk(kind === "tuple" ? s.prefixItems[i] || {} : s.items || {}, value, i, path.concat([i]), false, depth + 1));
    } else if (kind === "dict" && isObj(value)) {
      for (const k of Object.keys(value)) walk(s.additionalProperties, value, k, path.concat([k]), false, depth + 1);
    } else if (kind === "union") {
      const opt = pickOption(unionInfo(s), value, path);
      if (opt && !opt.isNull) walk(opt.raw, parent, key, path, inObject, depth + 1);
    }
  };
  const box = { data: data };
  if (state.root) walk(state.root, box, "data", [], false, 0);
  return box.data;
}
// What is sent: a secret that is only the mask is left out, so the model's default or the
// file's value stands (a required one is then reported missing, for the user to type).
export const outgoing = (data) => eachSecret(clone(data), (parent, key, v, path, inObject) => {
  if (v === MASK && inObject) delete parent[key];
});
// What is shown as text (the JSON tab): every secret as the mask.
export const masked = (data) => eachSecret(clone(data), (parent, key, v) => { if (v !== "") put(parent, key, MASK); });
// What a draft keeps: no secret at all, as a setting left out (or, in a list or mapping, null).
export const withoutSecrets = (data) => eachSecret(clone(data), (parent, key, v, path, inObject) => {
  if (inObject) delete parent[key]; else put(parent, key, null);
});
export const secretTexts = (data) => {
  const out = new Set();
  eachSecret(data, (parent, key, v) => { if (v !== "" && v !== MASK) out.add(v); });
  return out;
};
// Secrets of `from` put into `into` where `into` lacks them (`lacks(value)`): the text view
// reads the mask where a secret was typed, and a draft has none. Returns how many were put.
export function carrySecrets(from, into, lacks) {
  let carried = 0;
  eachSecret(from, (parent, key, v, path) => {
    const target = getIn(into, path.slice(0, -1));
    if (path.length && target !== null && typeof target === "object" && !isBig(target) && lacks(getIn(into, path))) {
      put(target, path[path.length - 1], v);
      carried++;
    }
  });
  return carried;
}
// The review of a save prints no secret: a line holding one, old or new, shows it hidden.
const escapeRe = (t) => t.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
export function hideSecrets(lines, secrets) {
  const forms = [];
  for (const t of secrets) {
    // As YAML writes it: quoted either way, or plain where it stands as a whole value.
    forms.push(new RegExp(escapeRe("'" + t.replace(/'/g, "''") + "'")), new RegExp(escapeRe(JSON.stringify(t))));
    forms.push(new RegExp("(?<=(?:^|[:\\-\\[{,?])\\s*)" + escapeRe(t) + "(?=\\s*(?:[,\\]}]|#.*)?$|\\s*[,\\]}])"));
  }
  return lines.map((line) => {
    if (/^(---|\+\+\+|@@)/.test(line)) return line;
    let body = line.slice(1);
    for (const re of forms) body = body.replace(new RegExp(re.source, "g"), "\u2022\u2022\u2022\u2022 (secret, hidden)");
    return line[0] + body;
  });
}

// Values of the configuration: plain-object helpers, JSON pointers, reading and writing at a path, numbers typed as text.
import { BIG, isBig, parseJSON, YAML_NUMBERS, toJSON } from "./json.mjs";
import { state } from "./state.mjs";

export const isObj = (v) => v !== null && typeof v === "object" && !Array.isArray(v) && !isBig(v);
export const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
// Assignment would treat a key "__proto__" as the prototype; a defined property is just a key.
export const put = (o, k, v) => Object.defineProperty(o, k, { value: v, writable: true, enumerable: true, configurable: true });
export const putOrDrop = (o, k, v) => (v === undefined ? delete o[k] : put(o, k, v));
export const clone = (v) => (v === undefined ? undefined : parseJSON(toJSON(v)));
export const pointer = (path) => path.map((k) => String(k).replace(/~/g, "~0").replace(/\//g, "~1")).join("/");
export const dotted = (path) => (path.length ? path.map(String).join(".") : "(whole configuration)");
// pydantic names a union member by the validators wrapped around it,
// function-after[_node_validator(), Job] (once per validator): the page names the class.
const memberName = (part) => {
  let name = part, m;
  while (typeof name === "string" && (m = /^function-[a-z]*\[[^\[\]]*?\(\), ([\s\S]*)\]$/.exec(name))) name = m[1];
  return name;
};
export const withoutBody = (loc) => (Array.isArray(loc) ? loc.filter((x, i) => !(i === 0 && x === "body")).map(memberName) : []);

export const getAt = (path) => getIn(state.data, path);
export function getIn(root, path) {
  let cur = root;
  for (const k of path) {
    if (cur === null || typeof cur !== "object" || isBig(cur) || !has(cur, k)) return undefined;
    cur = cur[k];
  }
  return cur;
}
export function setAt(path, value) {
  if (!path.length) { state.data = value; return; }
  let cur = state.data;
  for (let i = 0; i < path.length - 1; i++) cur = cur[path[i]];
  put(cur, path[path.length - 1], value);
}
// An emptied required value is left out, so it is reported as missing.
export function unsetAt(path) {
  if (!path.length) { state.data = undefined; return; }
  const parent = getAt(path.slice(0, -1));
  if (isObj(parent)) delete parent[path[path.length - 1]];
  else setAt(path, null);
}
export function show(v) {
  if (v === undefined || v === null) return "";
  if (typeof v === "string") return v;
  if (isBig(v)) return v.rawJSON;
  if (typeof v === "object") return toJSON(v);
  if (typeof v === "number" && !Number.isFinite(v)) return YAML_NUMBERS[String(v)];
  return String(v);
}
const NUM_RE = /^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/;
// YAML's spellings (.inf, -.inf, .nan) and Python's (inf, -infinity, nan), in any case.
const INF_RE = /^([-+]?)\.?inf(inity)?$/i, NAN_RE = /^[-+]?\.?nan$/i;
// Integers beyond 2^53 stay exact text; anything else that is no number gives null.
export function numberFrom(text) {
  const t = text.trim();
  const inf = INF_RE.exec(t);
  if (inf) return inf[1] === "-" ? -Infinity : Infinity;
  if (NAN_RE.test(t)) return NaN;
  if (/^[-+]?\d+$/.test(t)) {
    const n = Number(t);
    if (Number.isSafeInteger(n)) return n;
    const digits = BigInt(t).toString();
    return BIG ? JSON.rawJSON(digits) : digits;
  }
  return NUM_RE.test(t) ? Number(t) : null;
}

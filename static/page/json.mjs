// JSON as the server writes it: big integers kept digit for digit, infinities and NaN spelled as Python's json spells them.

export const BIG = typeof JSON.rawJSON === "function" && typeof JSON.isRawJSON === "function";
export const isBig = (v) => BIG && JSON.isRawJSON(v);
function keepBig(key, value, ctx) {
  if (typeof value === "number" && !Number.isSafeInteger(value) && ctx && /^-?\d+$/.test(ctx.source)) {
    return JSON.rawJSON(ctx.source);
  }
  return value;
}
// Without raw JSON a big integer is kept as its digits in a string, which
// pydantic still reads as an integer.
const BIG_LITERAL = /"(?:[^"\\]|\\.)*"|(?<![\d.eE+])-?\d{16,}(?![\d.eE])/g;
const quoteBig = (m) => (m[0] === '"' || Number.isSafeInteger(Number(m)) ? m : '"' + m + '"');
// Infinities and NaN, which JSON cannot spell, come as Python's json writes them (Infinity,
// -Infinity, NaN) and go back the same way: JSON.parse and JSON.stringify know none of them, so
// they cross as strings that carry a mark no value holds.
const NONFINITE = "~nonfinite-" + Math.random().toString(36).slice(2) + ":";
const NONFINITE_LITERAL = /"(?:[^"\\]|\\.)*"|-?Infinity|NaN/g;
const NONFINITE_MARKED = new RegExp('"' + NONFINITE + '(-?Infinity|NaN)"', "g");
const markNonFinite = (m) => (m[0] === '"' ? m : '"' + NONFINITE + m + '"');
const reviveNonFinite = (v) => (typeof v === "string" && v.startsWith(NONFINITE) ? Number(v.slice(NONFINITE.length)) : v);
export function parseJSON(text) {
  const special = /Infinity|NaN/.test(text);
  if (special) text = text.replace(NONFINITE_LITERAL, markNonFinite);
  if (BIG) return JSON.parse(text, special ? (k, v, ctx) => reviveNonFinite(keepBig(k, v, ctx)) : keepBig);
  return JSON.parse(text.replace(BIG_LITERAL, quoteBig), special ? (k, v) => reviveNonFinite(v) : undefined);
}
// YAML_NUMBERS writes them as YAML does instead, for JSON shown as YAML.
export const YAML_NUMBERS = { Infinity: ".inf", "-Infinity": "-.inf", NaN: ".nan" };
export function toJSON(v, indent, spelling) {
  let marked = false;
  const text = JSON.stringify(v, (k, x) => {
    if (typeof x !== "number" || Number.isFinite(x)) return x;
    marked = true;
    return NONFINITE + String(x);
  }, indent);
  return marked ? text.replace(NONFINITE_MARKED, (m, word) => (spelling ? spelling[word] : word)) : text;
}

// Comparing values: equality as JSON, and the paths at which two values differ.
import { isBig, toJSON } from "./json.mjs";
import { isObj, has } from "./values.mjs";

export const same = (a, b) => toJSON(a) === toJSON(b);
// The paths at which two values differ. Ordered, a mapping whose keys moved or
// changed differs as a whole (its entries are shown in order); otherwise a key
// found on one side only is a difference of its own.
export function differences(a, b, o, path, out) {
  path = path || [];
  out = out || [];
  if (a === b) return out;
  if (isObj(a) && isObj(b)) {
    const ka = Object.keys(a), kb = Object.keys(b);
    if (!o.ordered || (ka.length === kb.length && ka.every((k, i) => k === kb[i]))) {
      for (const k of ka) {
        if (has(b, k)) differences(a[k], b[k], o, path.concat([k]), out); else out.push(path.concat([k]));
      }
      for (const k of kb) if (!has(a, k)) out.push(path.concat([k]));
      return out;
    }
  } else if (Array.isArray(a) && Array.isArray(b) && a.length === b.length) {
    a.forEach((x, i) => differences(x, b[i], o, path.concat([i]), out));
    return out;
  } else if (typeof a !== "object" || typeof b !== "object" || isBig(a) || isBig(b)) {
    if (same(a, b)) return out;
  }
  out.push(path);
  return out;
}

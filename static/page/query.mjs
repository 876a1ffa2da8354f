// What the filter's query matches: a field's words (name, title, description, key), its dotted path, its value.
import { show } from "./values.mjs";

// `field`: {search (its words, lower case), path, value, shown (false for sections and secrets)};
// `q`: the query, trimmed and in lower case. A query with a dot is a path too: "server.port"
// finds the field at that path, and "server." everything in that section.
export function fieldMatches(field, q) {
  if (field.search.includes(q)) return true;
  if (q.includes(".") && field.path.map(String).join(".").toLowerCase().includes(q)) return true;
  return field.shown && field.value !== undefined && show(field.value).toLowerCase().includes(q);
}

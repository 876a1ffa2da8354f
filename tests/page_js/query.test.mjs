// The filter's query under Node: words, dotted paths and values.
import assert from "node:assert/strict";
import { test } from "node:test";

import { fieldMatches } from "../../static/page/query.mjs";

const port = { search: "port\nport\nthe port to listen on", path: ["server", "port"], value: 9000, shown: true };
const secret = { search: "token\ntoken", path: ["api", "token"], value: undefined, shown: false };
const item = { search: "name", path: ["jobs", 0, "name"], value: "nightly", shown: true };

const cases = [
  [port, "port", true], [port, "listen", true], [port, "9000", true],
  [port, "server.port", true], [port, "server.", true], [port, "er.po", true],
  [port, "server.host", false], [port, "server port", false],
  [secret, "api.token", true], [secret, "hunter2", false],
  [item, "jobs.0.name", true], [item, "jobs.1", false], [item, "night", true],
];
for (const [field, q, expected] of cases) {
  test(`${field.path.join(".")} ${expected ? "matches" : "does not match"} ${JSON.stringify(q)}`, () => {
    assert.equal(fieldMatches(field, q), expected);
  });
}

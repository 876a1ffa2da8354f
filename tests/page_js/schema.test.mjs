// The page's schema helpers, differences and secrets under Node, on a schema as pydantic writes it.
import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";

import { differences, same } from "../../static/page/diff.mjs";
import {
  blankRequired, constraintHint, deref, kindOf, makeDefault, pickOption, typeLabel, unionInfo,
} from "../../static/page/schema.mjs";
import { hideSecrets, MASK, masked, outgoing, withoutSecrets } from "../../static/page/secrets.mjs";
import { state } from "../../static/page/state.mjs";

const root = {
  title: "Service",
  type: "object",
  required: ["name", "auth", "storage"],
  properties: {
    name: { type: "string", title: "Name" },
    port: { type: "integer", default: 8080, minimum: 1, maximum: 65535, title: "Port" },
    ratio: { anyOf: [{ type: "number", exclusiveMinimum: 0 }, { type: "null" }], default: null },
    password: { type: "string", format: "password", writeOnly: true, default: "" },
    tags: { type: "array", items: { type: "string" }, minItems: 2, uniqueItems: true },
    limits: { type: "object", additionalProperties: { type: "integer" } },
    auth: {
      discriminator: { propertyName: "kind", mapping: { token: "#/$defs/Token", basic: "#/$defs/Basic" } },
      oneOf: [{ $ref: "#/$defs/Token" }, { $ref: "#/$defs/Basic" }],
    },
    storage: { $ref: "#/$defs/Disk", description: "Where data goes" },
  },
  $defs: {
    Token: { title: "Token", type: "object", properties: { kind: { const: "token" }, token: { type: "string", format: "password" } } },
    Basic: { title: "Basic", type: "object", required: ["user"], properties: { kind: { const: "basic" }, user: { type: "string" } } },
    Disk: { title: "Disk", description: "A local disk", type: "object", required: ["path"], properties: { path: { type: "string" } } },
  },
};

beforeEach(() => {
  state.root = root;
  state.choice = new Map();
});

test("deref follows a reference; keywords beside it win, the model's title stays for the section", () => {
  const s = deref(root.properties.storage);
  assert.equal(s.type, "object");
  assert.equal(s.description, "Where data goes");
  assert.equal(s["x-def-title"], "Disk");
  assert.equal(s["x-def-description"], "A local disk");
  assert.equal(s["x-ref"], "#/$defs/Disk");
  assert.deepEqual(deref({ $ref: "#/$defs/Missing" }), { "x-def-title": undefined, "x-def-description": undefined, "x-ref": "#/$defs/Missing" });
  // A reference to itself ends instead of looping.
  state.root = { $defs: { Loop: { $ref: "#/$defs/Loop" } } };
  assert.equal(typeof deref({ $ref: "#/$defs/Loop" }), "object");
});

test("kinds and labels", () => {
  const p = root.properties;
  assert.deepEqual([p.name, p.port, p.ratio, p.tags, p.limits, p.auth, p.storage].map((s) => kindOf(deref(s))),
    ["string", "integer", "union", "array", "dict", "union", "object"]);
  assert.equal(kindOf({ type: ["string", "null"] }), "json");
  assert.equal(kindOf(deref({ type: ["string", "null"] })), "union");
  assert.equal(typeLabel(deref(p.tags)), "list of text");
  assert.equal(typeLabel(deref(p.limits)), "mapping to integer");
  assert.equal(constraintHint(p.port), "≥ 1, ≤ 65535");
  assert.equal(constraintHint(p.tags), "at least 2 items, each value once");
});

test("a discriminated union offers one option per tag and picks by the tag", () => {
  const info = unionInfo(deref(root.properties.auth));
  assert.equal(info.prop, "kind");
  assert.deepEqual(info.options.map((o) => [o.key, o.label]), [["token", "token — Token"], ["basic", "basic — Basic"]]);
  assert.equal(pickOption(info, { kind: "basic", user: "x" }, ["auth"]).key, "basic");
  assert.equal(pickOption(info, undefined, ["auth"]).key, "token");
  const optional = unionInfo(deref(root.properties.ratio));
  assert.equal(optional.nullable, true);
  assert.equal(pickOption(optional, null, ["ratio"]).isNull, true);
  assert.equal(pickOption(optional, 0.5, ["ratio"]).label, "number");
  // The user's last pick stays while what they type does not fit it yet.
  state.choice.set("ratio", optional.options.find((o) => !o.isNull).key);
  assert.equal(pickOption(optional, "0.", ["ratio"]).label, "number");
});

test("starting values: defaults, and required values without one left to the user", () => {
  const start = blankRequired(root, makeDefault(root));
  assert.deepEqual(start, {
    port: 8080, ratio: null, password: "", tags: ["", ""], limits: {},
    auth: { kind: "token", token: "" }, storage: {},
  });
});

test("differences: ordered, a mapping whose keys moved differs as a whole", () => {
  const a = { x: 1, y: { p: [1, 2], q: "s" }, z: NaN };
  const b = { x: 1, y: { q: "t", p: [1, 3] }, z: NaN, w: null };
  assert.deepEqual(differences(a, b, {}), [["y", "p", 1], ["y", "q"], ["w"]]);
  assert.deepEqual(differences(a, b, { ordered: true }), [[]]);
  assert.deepEqual(differences(a, { x: 2, y: { q: "s", p: [1, 2] }, z: NaN }, { ordered: true }), [["x"], ["y"]]);
  assert.deepEqual(differences([1, 2], [1, 2, 3], {}), [[]]);
  assert.deepEqual(differences(undefined, { a: 1 }, {}), [[]]);
  assert.deepEqual(differences({ a: 1 }, { a: 1 }, {}), []);
  assert.ok(same(-Infinity, -Infinity));
  assert.ok(!same(0, "0"));
});

test("secrets: the mask is never sent, a draft keeps none, the review hides them", () => {
  const data = { name: "svc", password: MASK, auth: { kind: "token", token: "s3cret" }, storage: { path: "/p" } };
  assert.deepEqual(outgoing(data), { name: "svc", auth: { kind: "token", token: "s3cret" }, storage: { path: "/p" } });
  assert.equal(masked(data).auth.token, MASK);
  assert.deepEqual(withoutSecrets(data), { name: "svc", auth: { kind: "token" }, storage: { path: "/p" } });
  assert.equal(data.auth.token, "s3cret", "the helpers work on copies");
  const lines = ["--- a", "+++ b", "@@ -1 +1 @@", "-  token: s3cret", "+  token: 'it''s'", "+  name: s3cret-not", " note: \"s3cret\""];
  assert.deepEqual(hideSecrets(lines, new Set(["s3cret", "it's"])), [
    "--- a", "+++ b", "@@ -1 +1 @@",
    "-  token: •••• (secret, hidden)", "+  token: •••• (secret, hidden)", "+  name: s3cret-not", " note: •••• (secret, hidden)",
  ]);
});

// The page's value helpers under Node: JSON as the server writes it, numbers typed as text, paths.
import assert from "node:assert/strict";
import { test } from "node:test";

import { BIG, parseJSON, toJSON, YAML_NUMBERS } from "../../static/page/json.mjs";
import { dotted, getIn, numberFrom, pointer, put, show, withoutBody } from "../../static/page/values.mjs";

test("non-finite numbers cross as Python's json spells them, and only outside strings", () => {
  const text = '{"a": Infinity, "b": -Infinity, "c": NaN, "d": "Infinity and NaN", "e": [1.5, -Infinity]}';
  const v = parseJSON(text);
  assert.equal(v.a, Infinity);
  assert.equal(v.b, -Infinity);
  assert.ok(Number.isNaN(v.c));
  assert.equal(v.d, "Infinity and NaN");
  assert.deepEqual(v.e, [1.5, -Infinity]);
  assert.equal(toJSON(v), '{"a":Infinity,"b":-Infinity,"c":NaN,"d":"Infinity and NaN","e":[1.5,-Infinity]}');
  assert.equal(toJSON([Infinity, -Infinity, NaN], undefined, YAML_NUMBERS), "[.inf,-.inf,.nan]");
});

test("integers beyond 2^53 keep every digit", () => {
  const v = parseJSON('{"big": 12345678901234567890, "small": 12, "text": "12345678901234567890", "float": 1.5e300}');
  assert.equal(show(v.big), "12345678901234567890");
  assert.equal(v.small, 12);
  assert.equal(v.text, "12345678901234567890");
  assert.equal(v.float, 1.5e300);
  // Without raw JSON the digits travel as a string, which pydantic reads as an integer.
  if (!BIG) assert.equal(toJSON(v.big), '"12345678901234567890"');
});

const typed = [
  ["42", 42], [" -7 ", -7], ["+3", 3], ["1.5", 1.5], [".5", 0.5], ["1e3", 1000], ["2.5E-1", 0.25],
  [".inf", Infinity], ["-.inf", -Infinity], ["+.Inf", Infinity], ["inf", Infinity], ["-Infinity", -Infinity],
  ["INFINITY", Infinity], [".nan", NaN], ["NaN", NaN], ["-nan", NaN],
  ["", null], ["abc", null], ["1,5", null], ["0x10", null], ["infinite", null], ["1e", null], ["..5", null],
];
for (const [text, expected] of typed) {
  test(`numberFrom(${JSON.stringify(text)})`, () => {
    const got = numberFrom(text);
    if (Number.isNaN(expected)) assert.ok(Number.isNaN(got));
    else assert.equal(got, expected);
  });
}

test("numberFrom keeps an integer beyond 2^53 exact", () => {
  assert.equal(show(numberFrom("-98765432109876543210")), "-98765432109876543210");
  assert.equal(show(numberFrom("007")), "7");
});

test("paths: JSON pointers escape ~ and /, dotted names, and pydantic's locations", () => {
  assert.equal(pointer(["a/b", "c~d", 0]), "a~1b/c~0d/0");
  assert.equal(dotted(["server", "port"]), "server.port");
  assert.equal(dotted([]), "(whole configuration)");
  assert.deepEqual(withoutBody(["body", "jobs", 0, "function-after[_node_validator(), function-after[check(), Job]]", "name"]),
    ["jobs", 0, "Job", "name"]);
  assert.deepEqual(withoutBody(["jobs", "body"]), ["jobs", "body"]);
});

test("a key named __proto__ is a key like any other", () => {
  const o = {};
  put(o, "__proto__", { polluted: true });
  assert.equal(Object.getPrototypeOf(o), Object.prototype);
  assert.deepEqual(Object.keys(o), ["__proto__"]);
  assert.deepEqual(getIn(o, ["__proto__", "polluted"]), true);
  assert.equal(getIn({ a: 1 }, ["toString"]), undefined);
  assert.equal(getIn({ a: [10, 20] }, ["a", 1]), 20);
  assert.equal(getIn({ a: "text" }, ["a", "length"]), undefined);
});

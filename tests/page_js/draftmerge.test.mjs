// Drafts as changes under Node: what the user changed, and how it meets a file changed since.
import assert from "node:assert/strict";
import { test } from "node:test";

import { changesBetween, mergeChanges } from "../../static/page/draftmerge.mjs";

const base = { name: "orders", server: { host: "a", port: 9000 }, tags: ["x"], extra: { k: 1 } };

test("the changes name each path with its value before and after", () => {
  const mine = { name: "orders", server: { host: "a", port: 9001 }, tags: ["x", "y"], extra: {}, added: true };
  assert.deepEqual(changesBetween(base, mine), [
    { path: ["server", "port"], from: 9000, to: 9001 },
    { path: ["tags"], from: ["x"], to: ["x", "y"] },
    { path: ["extra", "k"], from: 1 },
    { path: ["added"], to: true },
  ]);
  assert.deepEqual(changesBetween(base, base), []);
});

const mine = { name: "orders", server: { host: "a", port: 9001 }, tags: ["x"], extra: {}, added: true };
const cases = [
  ["another field changed on disk is kept", { ...base, name: "billing" },
    { ...mine, name: "billing" }, []],
  ["the same change on both sides is no conflict", { ...base, server: { host: "a", port: 9001 } }, mine, []],
  ["a value changed on both sides is a conflict, theirs kept", { ...base, server: { host: "a", port: 7000 } },
    { ...mine, server: { host: "a", port: 7000 } }, [{ path: ["server", "port"], mine: 9001, theirs: 7000 }]],
  ["a section removed on disk conflicts with a change inside it", { name: "orders", tags: ["x"], extra: { k: 1 } },
    { name: "orders", tags: ["x"], extra: {}, added: true }, [{ path: ["server", "port"], mine: 9001, theirs: undefined }]],
  ["a key I removed that they changed is a conflict", { ...base, extra: { k: 2 } },
    { ...mine, extra: { k: 2 } }, [{ path: ["extra", "k"], mine: undefined, theirs: 2 }]],
];
for (const [what, theirs, expected, conflicts] of cases) {
  test(what, () => {
    const got = mergeChanges(theirs, changesBetween(base, mine));
    assert.deepEqual(got.data, expected);
    assert.deepEqual(got.conflicts, conflicts);
  });
}

test("the merge leaves the newer values it was given alone", () => {
  const theirs = structuredClone(base);
  mergeChanges(theirs, changesBetween(base, mine));
  assert.deepEqual(theirs, base);
});

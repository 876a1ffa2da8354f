// Line differences under Node: the unified diff a review shows, and edits carried to a newer text.
import assert from "node:assert/strict";
import { test } from "node:test";

import { applyEdits, lineEdits, portableEdits, unifiedDiff } from "../../static/page/linediff.mjs";

const FILE = "# head\nname: orders\nserver:\n  # keep\n  port: 9000\nlevel: info\nextra: 1\n";

test("a unified diff with two lines of context, removed lines first", () => {
  assert.deepEqual(unifiedDiff(FILE, FILE.replace("9000", "9001")),
    ["@@ -3,5 +3,5 @@", " server:", "   # keep", "-  port: 9000", "+  port: 9001", " level: info", " extra: 1"]);
  assert.deepEqual(unifiedDiff("a\nb\n", "c\n"), ["@@ -1,2 +1 @@", "-a", "-b", "+c"]);
  assert.deepEqual(unifiedDiff("", "x\n"), ["@@ -0,0 +1 @@", "+x"]);
  assert.deepEqual(unifiedDiff(FILE, FILE), []);
});

test("changes far apart are hunks of their own, near ones share one", () => {
  const long = Array.from({ length: 20 }, (_, i) => "k" + i + ": " + i).join("\n") + "\n";
  const far = long.replace("k1: 1", "k1: x").replace("k18: 18", "k18: y");
  assert.equal(unifiedDiff(long, far).filter((l) => l.startsWith("@@")).length, 2);
  const near = long.replace("k1: 1", "k1: x").replace("k4: 4", "k4: y");
  assert.equal(unifiedDiff(long, near).filter((l) => l.startsWith("@@")).length, 1);
});

test("edits made on an old text land in a newer one where their lines stand", () => {
  const mine = FILE.replace("# head\n", "# head\n# my note\n").replace("level: info", "level: debug");
  // Theirs moved everything down a line and changed another value.
  const theirs = "# new top\n" + FILE.replace("extra: 1", "extra: 2");
  const got = applyEdits(FILE, lineEdits(FILE, mine), theirs);
  assert.deepEqual(got.failed, []);
  assert.equal(got.text, "# new top\n# head\n# my note\nname: orders\nserver:\n  # keep\n  port: 9000\nlevel: debug\nextra: 2\n");
});

test("an edit whose lines are gone from the newer text is reported, not guessed", () => {
  const mine = FILE.replace("level: info", "level: debug");
  const theirs = FILE.replace("level: info", "level: warning");
  const got = applyEdits(FILE, lineEdits(FILE, mine), theirs);
  assert.equal(got.failed.length, 1);
  assert.equal(got.text, theirs);
});

test("edits kept without their old text apply as well, an added comment after the line it followed", () => {
  const mine = FILE.replace("  port: 9000\n", "  port: 9000\n  # my note\n").replace("name: orders", "name: mine");
  const theirs = "# new top\n" + FILE.replace("extra: 1", "extra: 2");
  const kept = JSON.parse(JSON.stringify(portableEdits(FILE, mine)));
  assert.deepEqual(applyEdits(null, kept, theirs), applyEdits(FILE, lineEdits(FILE, mine), theirs));
  assert.equal(applyEdits(null, kept, theirs).text,
    "# new top\n# head\nname: mine\nserver:\n  # keep\n  port: 9000\n  # my note\nlevel: info\nextra: 2\n");
  // The line it followed is gone: reported, not put somewhere else.
  assert.equal(applyEdits(null, kept, theirs.replace("  port: 9000\n", "")).failed.length, 1);
});

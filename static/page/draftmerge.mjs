// A draft as the user's own changes (path, value before, value after) and their three-way merge into newer values.
import { isObj, put, clone, getIn } from "./values.mjs";
import { differences, same } from "./diff.mjs";

// The changes that make `mine` of `base`: [{path, from, to}], `from` or `to` left out where the
// value is absent on that side. A list whose length changed is one change as a whole.
export function changesBetween(base, mine) {
  return differences(base, mine, {}).map((path) => {
    const c = { path: path };
    const from = getIn(base, path), to = getIn(mine, path);
    if (from !== undefined) c.from = clone(from);
    if (to !== undefined) c.to = clone(to);
    return c;
  });
}

// `changes` applied to `theirs` (newer values): a change applies where `theirs` still holds its
// `from` (or already holds its `to`); where both sides changed the value, it is a conflict
// {path, mine, theirs} and `theirs` is kept there for the user to choose.
export function mergeChanges(theirs, changes) {
  let data = clone(theirs);
  const conflicts = [];
  for (const c of changes) {
    const now = getIn(data, c.path);
    if (same(now, c.to)) continue;
    const parent = c.path.length ? getIn(data, c.path.slice(0, -1)) : null;
    const settable = !c.path.length || isObj(parent) || (Array.isArray(parent) && c.to !== undefined);
    if (!same(now, c.from) || !settable) { conflicts.push({ path: c.path, mine: c.to, theirs: now }); continue; }
    if (!c.path.length) { data = clone(c.to); continue; }
    const key = c.path[c.path.length - 1];
    if (c.to === undefined) delete parent[key]; else put(parent, key, clone(c.to));
  }
  return { data: data, conflicts: conflicts };
}

// The page's state: the schema, the values and everything the views keep between events.

export const DEBOUNCE_MS = 300;
export const COALESCE_MS = 1500; // keystrokes in one box this close together are one undo step
export const HISTORY_MAX = 200;

export const state = {
  root: null,          // the JSON schema, keyed by alias as the YAML file is
  data: {},            // current values: the single source of truth
  seq: 0,              // newest check; stale answers are dropped
  timer: null,
  yaml: "",
  valid: false,
  summaryKey: null,
  localKey: "[]",      // the page's own problems last shown
  boxErrors: new Map(),// control -> {loc, msg}: text the page could not take (a used key, broken JSON)
  choice: new Map(),   // path -> option key last picked in a union
  altCache: new Map(), // path+option -> values kept while another option is shown
  collapsed: new Set(),// paths of folded sections
  ids: 0,
  file: null,          // {path, version, text} when the server edits a file
  saving: false,       // a save is on its way
  // The text view: its text, the form's values (JSON) it was last in step with, what it
  // reads as (null while its syntax fails), whether it is a valid configuration.
  text: { shown: false, source: null, values: null, data: null, valid: false, timer: null, seq: 0, checkable: true },
  baseline: "",        // JSON of the values last loaded or saved
  history: { past: [], future: [], current: "", source: null, at: 0 },
  draft: null,         // a draft from an earlier visit, while it is offered
};

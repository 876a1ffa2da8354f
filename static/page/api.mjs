// Requests to the page's router: relative addresses, the edit run's token, JSON both ways.
import { parseJSON, toJSON } from "./json.mjs";

// Relative URLs only, so the router works under any prefix. If the page was
// reached without its trailing slash, resolve against "<last segment>/".
const BASE = (function () {
  const p = location.pathname;
  if (p.endsWith("/")) return "";
  const last = p.slice(p.lastIndexOf("/") + 1);
  return last.includes(".") ? "" : encodeURIComponent(decodeURIComponent(last)) + "/";
})();

// The token of a "tavrin edit" run comes in the address it printed; kept for this tab, it goes
// with every request, so the page's requests need no token in their own addresses. Once kept,
// it leaves the address bar and the history; a reload gets it back from this tab's storage.
const TOKEN = (function () {
  const given = new URLSearchParams(location.search).get("token");
  try {
    if (given) {
      sessionStorage.setItem("tavrin-token", given);
      const url = new URL(location.href);
      url.searchParams.delete("token");
      history.replaceState(history.state, "", url.pathname + url.search + url.hash);
    }
    return given || sessionStorage.getItem("tavrin-token") || "";
  } catch (e) { return given || ""; }
})();

export async function api(path, opts) {
  const init = Object.assign({ cache: "no-store", headers: { Accept: "application/json" } }, opts || {});
  if (TOKEN) init.headers = Object.assign({ Authorization: "Token " + TOKEN }, init.headers);
  const res = await fetch(BASE + path, init);
  const text = await res.text();
  let body = null;
  try { body = text ? parseJSON(text) : null; } catch (e) { body = text; }
  return { ok: res.ok, status: res.status, body: body };
}
export function send(method, path, data) {
  return api(path, {
    method: method,
    headers: { "Content-Type": "application/json", Accept: "application/json" },
    body: toJSON(data),
  });
}
export const post = (path, data) => send("POST", path, data);

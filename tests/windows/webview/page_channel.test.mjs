// The Windows page channel (src/platform/win32/webview/page_channel.js) inside the page API script,
// embedded as the build embeds it, run against a stand-in of the web view's channel: what a
// document takes back from the native side.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import test from "node:test";
import vm from "node:vm";
import { webcrypto } from "node:crypto";

const scripts = "src/platform";
const pageApi = readFileSync(`${scripts}/scripts/page_api.js`, "utf8");
const channelPart = readFileSync(`${scripts}/win32/webview/page_channel.js`, "utf8");
const embedded = pageApi.replace("/* CHANNEL */", channelPart);

// One document: its window, what it posted, and a way to hand it a message as the web view would.
function documentWithChannel() {
  const posted = [];
  const listeners = [];
  const window = {
    chrome: {
      webview: {
        postMessage(text) {
          posted.push(text);
        },
        addEventListener(type, listener) {
          if (type === "message") listeners.push(listener);
        },
      },
    },
  };
  window.top = window;
  const context = vm.createContext({ window, crypto: webcrypto, setTimeout, Promise, JSON, Map, Uint8Array });
  vm.runInContext(embedded, context);
  const receive = (data) => listeners.forEach((listener) => listener({ data }));
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  return { api: window.moonharbor, posted, receive, settle };
}

// "<token>:<id>:<call text>" split into its parts.
function sent(text) {
  const match = /^([0-9a-f]{32}):(\d+):(.*)$/s.exec(text);
  assert.ok(match, `not a numbered call: ${text}`);
  return { token: match[1], id: Number(match[2]), call: JSON.parse(match[3]) };
}

test("each document sends its own random token with every call", () => {
  // If this fails, two documents could share a token, or the native side could not answer a call.
  const first = documentWithChannel();
  const second = documentWithChannel();
  first.api.invoke("get_auto_update_capability");
  first.api.invoke("open_system_browser", { url: "https://x.example/" });
  second.api.invoke("get_auto_update_capability");
  const [a, b] = first.posted.map(sent);
  const [c] = second.posted.map(sent);
  assert.equal(a.token, b.token);
  assert.notEqual(a.token, c.token);
  assert.deepEqual([a.id, b.id, c.id], [1, 2, 1]);
  assert.deepEqual(b.call, { kind: "invoke", name: "open_system_browser", args: { url: "https://x.example/" } });
});

test("replies and events are taken only with the document's own token", async () => {
  // If this fails, a reply meant for the document before a reload settles the next document's
  // call of the same number, or its events reach the next document's handlers.
  const page = documentWithChannel();
  const outcomes = [];
  page.api.invoke("get_auto_update_capability").then((value) => outcomes.push(["resolved", value]),
    (error) => outcomes.push(["rejected", error]));
  const { token, id } = sent(page.posted[0]);
  const other = token.replace(/^./, token[0] === "0" ? "1" : "0");
  const rows = [
    { why: "another document's reply", message: { mh: "reply", token: other, id, ok: true, value: "old" } },
    { why: "a reply without a token", message: { mh: "reply", id, ok: false, error: "old" } },
    { why: "the document's own reply", message: { mh: "reply", token, id, ok: true, value: "new" } },
  ];
  for (const row of rows) {
    page.receive(row.message);
    await page.settle();
  }
  assert.deepEqual(outcomes, [["resolved", "new"]]);

  const events = [];
  const listening = page.api.listen("qm-desktop-update", (event) => events.push(event.payload));
  const listen = sent(page.posted[1]);
  page.receive({ mh: "reply", token, id: listen.id, ok: true, value: null });
  await listening;
  page.receive({ mh: "event", token: other, event: "qm-desktop-update", payload: "old" });
  page.receive({ mh: "event", event: "qm-desktop-update", payload: "none" });
  page.receive({ mh: "event", token, event: "qm-desktop-update", payload: "new" });
  assert.deepEqual(events, ["new"]);
});

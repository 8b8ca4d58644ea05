// What a screen reader and a keyboard user get from the launcher: live regions and names, where
// the focus goes when one pane replaces another, break points in addresses, and the decoration
// pausing while nobody looks at the window.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { healthy, answer } from "./harness.mjs";
import { ORIGIN, launcher, lockedHealth } from "./one_gateway.mjs";

const POLL_URL = ORIGIN + "/auth/ticket/poll";
const focused = (page) => {
  const element = page.document.activeElement;
  if (!element || element === page.document.body) return "body";
  return element.id || element.tagName.toLowerCase() + ":" + element.textContent.trim();
};
const paused = (page) => page.document.documentElement.classList.contains("motion-paused");

describe("live regions and names", () => {
  test("the status header, alerts, banner and update status are live regions of their kind", async () => {
    // Broken if a screen reader is not told of a new server state, an alert or an update's progress.
    const page = await launcher({ start: false });
    const REGIONS = [
      // On the tag itself: the engine leaves a flex row's text out of the row's own node.
      ["statusTagText", "status", []],
      ["terminalStrip", "status", ["termServerUrl", "termGatewayState", "termCoreState"]],
      ["alertBox", "alert", ["alertTitle", "alertBody"]],
      ["updateBanner", "status", ["updateTitle", "updateBody"]],
      ["autoUpdateStatusText", "status", []],
    ];
    const before = REGIONS.map(([id]) => page.$(id));
    await page.start();
    for (const [[id, role, inside], element] of REGIONS.map((region, i) => [region, before[i]])) {
      // The page writes into the regions it had at load: a region made anew is not announced.
      assert.equal(page.$(id), element, `#${id} kept`);
      assert.equal(element.getAttribute("role"), role, `#${id}`);
      for (const child of inside) assert.ok(element.contains(page.$(child)), `#${child} inside #${id}`);
    }
    assert.equal(page.$("statusDot").getAttribute("aria-hidden"), "true");
    // Said by the progress bar's value text; read twice otherwise.
    assert.equal(page.$("autoUpdatePercentText").closest("[aria-hidden]").getAttribute("aria-hidden"), "true");
    for (const prompt of page.document.querySelectorAll("#terminalStrip .dim")) {
      assert.equal(prompt.getAttribute("aria-hidden"), "true");
    }
    page.close();
  });

  test("the progress bar is named and says its percent and sizes as its value", async () => {
    // Broken if the bar is read as a bare number, or its value text lags behind the line below it.
    const page = await launcher();
    const track = page.$("autoUpdateTrack");
    assert.equal(track.getAttribute("role"), "progressbar");
    assert.equal(track.getAttribute("aria-label"), "Tiến độ cập nhật");
    const CASES = [
      [{ percent: 2 }, "2", "2%, Đang xử lý..."],
      [{ percent: 42.4, downloadedBytes: 1572864, totalBytes: 10485760 }, "42", "42%, 1.5 / 10.0 MB"],
      [{ percent: 0, isError: true }, "0", "0%, Gián đoạn"],
      [{ percent: 0, isError: true, refused: true }, "0", "0%, Đã từ chối"],
    ];
    for (const [progress, now, text] of CASES) {
      page.call("updateAutoProgressUi", progress);
      assert.equal(track.getAttribute("aria-valuenow"), now, JSON.stringify(progress));
      assert.equal(track.getAttribute("aria-valuetext"), text, JSON.stringify(progress));
      assert.equal(text, page.text("autoUpdatePercentText") + ", " + page.text("autoUpdateSizeText"));
    }
    page.close();
  });
});

describe("focus when panes switch", () => {
  test("the first pane of a start leaves the focus alone", async () => {
    // Broken if the launcher opens with a focus ring on a button nobody has reached yet.
    const page = await launcher();
    assert.deepEqual(page.visiblePanes(), ["readyPane"]);
    assert.equal(focused(page), "body");
    page.close();
  });

  // [what happens, the launcher's health reply, steps, the pane then, where the focus is]
  const SWITCHES = [
    ["sign-in starts", healthy(), ["browserLoginBtn"], "ticketPane", "h2:MÃ KHỚP THIẾT BỊ TRÊN TRÌNH DUYỆT"],
    ["sign-in cancelled", healthy(), ["browserLoginBtn", "cancelTicketBtn"], "readyPane", "browserLoginBtn"],
    ["direct entry", healthy(), ["directWebviewBtn"], "autoConnectPane", "cancelAutoBtn"],
    ["entry stopped", healthy(), ["directWebviewBtn", "cancelAutoBtn"], "readyPane", "browserLoginBtn"],
    ["an update starts", healthy(), ["openUpdateBtn"], "autoUpdatePane", "autoUpdateBadge"],
    ["retry while offline (the same pane comes back)", { refuse: true }, ["retryConnectBtn"], "offlinePane", "retryConnectBtn"],
    ["the lock's update", lockedHealth(), ["forceUpdateBtn"], "autoUpdatePane", "autoUpdateBadge"],
    ["back to the lock", lockedHealth(), ["forceUpdateBtn", "autoUpdateBackBtn"], "forceUpdatePane", "h2:BẮT BUỘC CẬP NHẬT ỨNG DỤNG"],
  ];
  for (const [name, health, steps, pane, focus] of SWITCHES) {
    test(`${name}: the focus moves to the new pane`, async () => {
      // Broken if the control a keyboard user pressed vanishes and leaves the focus nowhere.
      const page = await launcher({
        health,
        routes: [[POLL_URL, answer({ status: "pending" })]],
        releases: [answer({ version: "1.2.0" })],
      });
      for (const id of steps) {
        page.$(id).focus();
        await page.click(id);
        await page.advance(5000);
      }
      assert.deepEqual(page.visiblePanes(), [pane]);
      assert.equal(focused(page), focus);
      page.close();
    });
  }

  test("a pane shown again while the focus is in it keeps the focus where it is", async () => {
    // Broken if the focus jumps back to the first button while the user works in the pane.
    const page = await launcher();
    page.$("directWebviewBtn").focus();
    page.call("showOnlyPane", "readyPane");
    assert.equal(focused(page), "directWebviewBtn");
    page.close();
  });

  test("nothing hidden or invisible takes the focus: headings only by script, no other tab stops", async () => {
    // Broken if Tab lands on an element a user cannot see or use.
    const page = await launcher({ start: false });
    const withTabIndex = [...page.document.querySelectorAll("[tabindex]")].map((e) => [e.tagName, e.getAttribute("tabindex")]);
    assert.deepEqual(withTabIndex, [["H2", "-1"], ["H2", "-1"], ["H2", "-1"]]);
    for (const pane of page.document.querySelectorAll(".state-pane")) {
      assert.ok(pane.querySelector("h2, button"), `#${pane.id} has somewhere to put the focus`);
    }
    page.close();
  });
});

describe("addresses", () => {
  // The parts an address is shown in: a break may fall only between two of them.
  const parts = (element) => {
    const out = [""];
    for (const node of element.childNodes) {
      if (node.nodeName === "WBR") out.push("");
      else out[out.length - 1] += node.textContent;
    }
    return out;
  };

  test("break after slashes and dots and before the port, never inside it", async () => {
    // Broken if a narrow card splits "3001" over two lines, or the text a user copies changes.
    const page = await launcher();
    const CASES = [
      ["http://127.0.0.1:3001", ["http://", "127.", "0.", "0.", "1", ":3001"]],
      ["https://gateway.moonharbor.example", ["https://", "gateway.", "moonharbor.", "example"]],
      ["https://gw.example:8443/downloads", ["https://", "gw.", "example", ":8443/", "downloads"]],
      ["READY", ["READY"]],
      ["http://a.example | http://b.example", ["http://", "a.", "example | http://", "b.", "example"]],
    ];
    const element = page.$("termServerUrl");
    for (const [text, expected] of CASES) {
      page.call("setBreakableText", element, text);
      assert.equal(element.textContent, text);
      assert.deepEqual(parts(element), expected, text);
    }
    page.close();
  });

  test("the readout and the alerts carry the break points", async () => {
    // Broken if the status renderings or an alert write addresses as one unbreakable word.
    const page = await launcher({ health: { refuse: true } });
    assert.deepEqual(parts(page.$("termServerUrl")), ["https://", "gw.", "example"]);
    const body = parts(page.$("alertBody"));
    assert.ok(body.length > 1, "alert body has break points");
    assert.ok(body[0].endsWith("(https://"), body[0]);
    assert.equal(page.alert().body.includes("(https://gw.example)"), true);
    page.close();
  });
});

describe("decoration while nobody looks", () => {
  test("pauses when the window loses the focus or is hidden, and goes on when both come back", async () => {
    // Broken if the pulse keeps drawing behind another window, or stays still once the user is back.
    const page = await launcher();
    assert.equal(paused(page), false, "at start");
    const STEPS = [
      [() => page.blur(), true],
      [() => page.focus(), false],
      [() => page.setVisibility("hidden"), true],
      [() => page.setVisibility("visible"), false],
      [() => page.blur(), true],
      [() => page.setVisibility("hidden"), true],
      [() => page.setVisibility("visible"), true],
      [() => page.focus(), false],
    ];
    for (const [index, [step, expected]] of STEPS.entries()) {
      await step();
      assert.equal(paused(page), expected, `step ${index + 1}`);
    }
    page.close();
  });

  test("a window that starts without the focus starts paused", async () => {
    // Broken if a launcher opened behind another window draws until it is first focused and left.
    const page = await launcher({ focused: false });
    assert.equal(paused(page), true);
    await page.focus();
    assert.equal(paused(page), false);
    page.close();
  });
});

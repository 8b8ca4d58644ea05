// In-app update: choosing the path (desktop shell, Android wrapper, download page), the progress
// pane and its texts, the single-run guard and the pane's buttons.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { healthy, answer } from "./harness.mjs";
import { ORIGIN, RELEASES_URL, NOT_FOUND, IPHONE, launcher, lockedHealth } from "./one_gateway.mjs";
import { androidHook, lockHeld, updateRunsAgain } from "./observe.mjs";

const RETRY_HINT = "Bạn có thể thử lại hoặc nhấn Tải thủ công qua trình duyệt.";
const CONNECTING_TEXT = "Đang kết nối máy chủ để tải bản cập nhật chính thức...";
const UP_TO_DATE_TEXT = "Ứng dụng của bạn đã ở phiên bản mới nhất!";
const NO_APK_TEXT = "Chưa tìm thấy tệp APK mới trên máy chủ. Bạn có thể mở trang tải trên trình duyệt.";
const callsOf = (page, name) => page.bridge.calls.filter((c) => c.name === name);
const browserOpens = (page) => callsOf(page, "open_system_browser").map((c) => c.args.url);

function pane(page) {
  return {
    percent: page.text("autoUpdatePercentText"),
    width: page.$("autoUpdateBarFill").style.width,
    valueNow: page.$("autoUpdateTrack").getAttribute("aria-valuenow"),
    size: page.text("autoUpdateSizeText"),
    status: page.text("autoUpdateStatusText"),
    retry: !page.isHidden("autoUpdateRetryBtn"),
    back: !page.isHidden("autoUpdateBackBtn"),
  };
}

// A desktop copy whose update command hangs, on the update pane after the banner button.
async function runningDesktopUpdate(options = {}) {
  const page = await launcher(options);
  await page.click("openUpdateBtn");
  assert.equal(callsOf(page, "perform_desktop_update").length, 1);
  return page;
}

describe("progress", () => {
  test("size texts", async () => {
    // Broken if sizes are shown in the wrong unit or rounding, or a pane with no sizes shows "0.0 MB".
    const page = await launcher();
    const cases = [
      [1572864, 10485760, "1.5 / 10.0 MB"],
      [0, 5242880, "0.0 / 5.0 MB"],
      [2097152, 0, "2.0 MB"],
      [2097152, undefined, "2.0 MB"],
      ["1048576", "2097152", "1.0 / 2.0 MB"],
      [0, 0, ""],
      [undefined, undefined, ""],
      ["", "", ""],
      [-5, 0, ""],
      ["many", "lots", ""],
    ];
    for (const [downloaded, total, expected] of cases) {
      assert.equal(page.call("formatMbPair", downloaded, total), expected, `${downloaded} of ${total}`);
    }
    page.close();
  });

  test("desktop progress events fill the pane, clamped to 0..100", async () => {
    // Broken if an out-of-range or malformed percent breaks the bar or its accessible value.
    const page = await runningDesktopUpdate();
    const cases = [
      [{ percent: 104.6 }, "100"],
      [{ percent: -3 }, "0"],
      [{ percent: "abc" }, "0"],
      [{ percent: null }, "0"],
      [{}, "0"],
      [{ percent: 49.5 }, "50"],
      [{ percent: "37" }, "37"],
      [{ percent: 12.4 }, "12"],
    ];
    for (const [payload, shown] of cases) {
      page.bridge.emit("qm-desktop-update", payload);
      const now = pane(page);
      assert.deepEqual([now.percent, now.width, now.valueNow], [shown + "%", shown + "%", shown], JSON.stringify(payload));
    }
    page.close();
  });

  test("desktop progress shows sizes, keeps the last status on an empty detail, never shows an error", async () => {
    // Broken if progress wipes the status text, or a progress event is shown as a failure.
    const page = await runningDesktopUpdate();
    assert.deepEqual(pane(page), {
      percent: "2%",
      width: "2%",
      valueNow: "2",
      size: "Đang xử lý...",
      status: CONNECTING_TEXT,
      retry: false,
      back: true,
    });
    page.bridge.emit("qm-desktop-update", { state: "downloading", percent: 15, downloadedBytes: 1572864, totalBytes: 10485760, detail: "Đang tải" });
    assert.equal(pane(page).size, "1.5 / 10.0 MB");
    assert.equal(pane(page).status, "Đang tải");
    page.bridge.emit("qm-desktop-update", { state: "error", percent: 15, detail: "" });
    assert.deepEqual([pane(page).size, pane(page).status, pane(page).retry], ["Đang xử lý...", "Đang tải", false]);
    page.close();
  });
});

describe("desktop path", () => {
  test("the update pane names both versions and the command gets the active server", async () => {
    // Broken if the shell updates from another server, or the pane hides what it updates to.
    const page = await runningDesktopUpdate({ releases: [answer({ version: "1.1.9" })] });
    assert.deepEqual(page.visiblePanes(), ["autoUpdatePane"]);
    assert.equal(page.text("autoUpdateVer"), "v1.1.3 -> 1.1.9");
    assert.deepEqual(callsOf(page, "perform_desktop_update").map((c) => c.args.serverUrl), [ORIGIN]);
    page.close();
  });

  test("without a known release the version line shows the running version alone", async () => {
    // Broken if the line reads "v1.1.3 -> " with nothing after it.
    const page = await runningDesktopUpdate();
    assert.equal(page.text("autoUpdateVer"), "v1.1.3");
    page.close();
  });

  test("two quick clicks give one native update", async () => {
    // Broken if an impatient user starts two updates of the same executable.
    const page = await launcher({ health: lockedHealth() });
    page.$("forceUpdateBtn").click();
    page.$("forceUpdateBtn").click();
    await page.settle();
    assert.equal(callsOf(page, "perform_desktop_update").length, 1);
    assert.deepEqual(page.visiblePanes(), ["autoUpdatePane"]);
    page.close();
  });

  test("a start while running only brings the pane back", async () => {
    // Broken if the lock pane's button starts a second run of an update a background check interrupted.
    const page = await runningDesktopUpdate({ releases: [NOT_FOUND, NOT_FOUND, answer({ version: "1.2.0F" })] });
    page.bridge.emit("qm-desktop-update", { percent: 40 });
    await page.call("checkAppUpdateInBackground", ORIGIN);
    assert.deepEqual(page.visiblePanes(), ["forceUpdatePane"]);
    await page.click("forceUpdateBtn");
    assert.deepEqual(page.visiblePanes(), ["autoUpdatePane"]);
    assert.equal(callsOf(page, "perform_desktop_update").length, 1);
    assert.equal(pane(page).percent, "40%", "the running update's progress stays");
    assert.equal(pane(page).back, false, "no way back past the lock");
    assert.equal(page.text("autoUpdateVer"), "v1.1.3 -> 1.2.0F");
    page.close();
  });

  test("one subscription to the progress event for the life of the page", async () => {
    // Broken if every run subscribes again, so each event is shown several times, or none is made.
    let fail = true;
    const subscriptions = [];
    const page = await launcher({
      bridge: {
        commands: {
          perform_desktop_update: () => {
            if (fail) throw "Lỗi tải";
            return new Promise(() => {});
          },
        },
        listen: (event, handler, p) => {
          subscriptions.push(event);
          return p.window.Promise.resolve(() => {});
        },
      },
    });
    assert.deepEqual(subscriptions, []);
    await page.click("openUpdateBtn");
    assert.equal(pane(page).retry, true);
    fail = false;
    await page.click("autoUpdateRetryBtn");
    await page.click("autoUpdateRetryBtn");
    assert.equal(callsOf(page, "perform_desktop_update").length, 2);
    assert.deepEqual(subscriptions, ["qm-desktop-update"]);
    page.close();
  });

  test("a failed subscription is made again by the next start", async () => {
    // Broken if one refused subscription leaves every later update without progress.
    let refuse = true;
    const subscriptions = [];
    const page = await launcher({
      bridge: {
        listen: (event, handler, p) => {
          subscriptions.push(event);
          return refuse ? p.window.Promise.reject("Command event.listen not allowed by ACL") : p.window.Promise.resolve(() => {});
        },
      },
    });
    await page.click("openUpdateBtn");
    assert.equal(pane(page).status, "Command event.listen not allowed by ACL. " + RETRY_HINT);
    assert.equal(callsOf(page, "perform_desktop_update").length, 0);
    refuse = false;
    await page.click("autoUpdateRetryBtn");
    assert.equal(callsOf(page, "perform_desktop_update").length, 1);
    assert.deepEqual(subscriptions, ["qm-desktop-update", "qm-desktop-update"]);
    page.close();
  });

  test("progress arriving after a run ended still lands in the pane", async () => {
    // Broken if the subscription is dropped when the command completes.
    const page = await launcher({ bridge: { commands: { perform_desktop_update: () => ({ updated: true }) } } });
    await page.click("openUpdateBtn");
    page.bridge.emit("qm-desktop-update", { percent: 90, detail: "Đang cài đặt" });
    assert.deepEqual([pane(page).percent, pane(page).status], ["90%", "Đang cài đặt"]);
    assert.equal(await updateRunsAgain(page), true, "the run has ended");
    page.close();
  });

  test("an installed update leaves the pane as the last progress left it", async () => {
    // Broken if a run that handed over to the installer claims the copy is current.
    const page = await launcher({ bridge: { commands: { perform_desktop_update: () => ({ updated: true, version: "1.2.0" }) } } });
    await page.click("openUpdateBtn");
    assert.equal(pane(page).status, CONNECTING_TEXT);
    assert.equal(pane(page).percent, "2%");
    page.close();
  });

  for (const locked of [false, true]) {
    test(`an up-to-date copy ends at 100% with the way back shown${locked ? ", also under the lock" : ""}`, async () => {
      // Broken if a current copy is left on a pane with no way out.
      const page = await launcher({
        health: locked ? lockedHealth() : healthy(),
        bridge: { commands: { perform_desktop_update: () => ({ reason: "up_to_date", updated: false }) } },
      });
      await page.click(locked ? "forceUpdateBtn" : "openUpdateBtn");
      assert.deepEqual(pane(page), {
        percent: "100%",
        width: "100%",
        valueNow: "100",
        size: "Đang xử lý...",
        status: UP_TO_DATE_TEXT,
        retry: false,
        back: true,
      });
      await page.click("autoUpdateBackBtn");
      assert.deepEqual(page.visiblePanes(), [locked ? "forceUpdatePane" : "readyPane"]);
      page.close();
    });
  }

  const failures = [
    ["a rejection with a text", () => Promise.reject("Chữ ký không hợp lệ"), "Chữ ký không hợp lệ. " + RETRY_HINT],
    ["a thrown text", () => {
      throw "Không tải được tệp";
    }, "Không tải được tệp. " + RETRY_HINT],
    ["an error with a message", () => Promise.reject(new Error("disk full")), "disk full. " + RETRY_HINT],
    ["an error without a message", () => Promise.reject({}), "Không thể cài đặt tự động. " + RETRY_HINT],
    ["a rejection with nothing", () => Promise.reject(undefined), "Không thể cài đặt tự động. " + RETRY_HINT],
  ];
  for (const [name, command, status] of failures) {
    for (const locked of [false, true]) {
      test(`${name} ends in the error state${locked ? " under the lock" : ""}`, async () => {
        // Broken if a failed update reads as progress, hides the retry, or offers a way past the lock.
        const page = await launcher({
          health: locked ? lockedHealth() : healthy(),
          bridge: { commands: { perform_desktop_update: command } },
        });
        await page.click(locked ? "forceUpdateBtn" : "openUpdateBtn");
        assert.deepEqual(page.visiblePanes(), ["autoUpdatePane"]);
        assert.deepEqual(pane(page), {
          percent: "0%",
          width: "0%",
          valueNow: "0",
          size: "Gián đoạn",
          status,
          retry: true,
          back: !locked,
        });
        assert.equal(await updateRunsAgain(page, "autoUpdateRetryBtn"), true, "the run has ended");
        page.close();
      });
    }
  }

  test("retry after a failure runs the update again and hides the retry button", async () => {
    // Broken if a failed run leaves the guard set, so the retry only shows the pane.
    let attempts = 0;
    const page = await launcher({
      bridge: {
        commands: {
          perform_desktop_update: () => {
            attempts += 1;
            if (attempts === 1) throw "Mạng lỗi";
            return new Promise(() => {});
          },
        },
      },
    });
    await page.click("openUpdateBtn");
    await page.click("autoUpdateRetryBtn");
    assert.equal(attempts, 2);
    assert.deepEqual([pane(page).status, pane(page).retry, pane(page).percent], [CONNECTING_TEXT, false, "2%"]);
    page.close();
  });

  test("a progress event with a known size keeps it in the error state", async () => {
    // Broken if the error state hides a size the pane already knows.
    const page = await launcher();
    page.call("updateAutoProgressUi", { percent: 0, downloadedBytes: 1048576, totalBytes: 0, isError: true });
    assert.equal(pane(page).size, "1.0 MB");
    assert.equal(pane(page).retry, true);
    page.close();
  });
});

describe("download page instead of an update", () => {
  const unsupported = [
    ["an unsupported desktop copy", { commands: { get_auto_update_capability: () => ({ installKind: "Msi", mode: "desktop", supported: false }) } }],
    ["a capability command that fails", { commands: { get_auto_update_capability: () => Promise.reject("Command not allowed") } }],
    ["a capability that is not an object", { commands: { get_auto_update_capability: () => "yes" } }],
    ["a capability of null", { commands: { get_auto_update_capability: () => null } }],
  ];
  for (const [name, bridge] of unsupported) {
    test(`${name} opens the download page and stays on the ready pane`, async () => {
      // Broken if a copy that cannot update itself shows a pane that never moves.
      const page = await launcher({ bridge, releases: [NOT_FOUND, answer({ version: "1.1.4" })] });
      await page.click("openUpdateBtn");
      assert.deepEqual(browserOpens(page), [ORIGIN + "/downloads"]);
      assert.deepEqual(page.visiblePanes(), ["readyPane"]);
      assert.equal(callsOf(page, "perform_desktop_update").length, 0);
      page.close();
    });
  }

  test("under the lock the lock pane stays", async () => {
    // Broken if an unsupported update lets the user out of the lock.
    const page = await launcher({
      health: lockedHealth(),
      bridge: { commands: { get_auto_update_capability: () => ({ supported: false }) } },
    });
    await page.click("forceUpdateBtn");
    assert.deepEqual(page.visiblePanes(), ["forceUpdatePane"]);
    assert.deepEqual(browserOpens(page), [ORIGIN + "/downloads"]);
    page.close();
  });

  test("from the auto-update route the panes stay as they were", async () => {
    // Broken if a request from the remote application drops the user on the ready pane.
    const page = await launcher({
      query: "auto_update=1",
      bridge: { commands: { get_auto_update_capability: () => ({ supported: false }) } },
    });
    assert.deepEqual(page.visiblePanes(), []);
    assert.deepEqual(browserOpens(page), [ORIGIN + "/downloads"]);
    page.close();
  });

  test("without the shell the download page opens in a new browsing context", async () => {
    // Broken if an ordinary browser gets neither an update nor the download page.
    const page = await launcher({ bridge: false });
    await page.click("openUpdateBtn");
    assert.deepEqual(page.windowOpens, [{ url: ORIGIN + "/downloads", target: "_blank", features: "noopener,noreferrer" }]);
    page.close();
  });

  test("a failing browser opener ends in the update pane's error state", async () => {
    // Broken if a download page that cannot open fails silently.
    const page = await launcher({
      bridge: {
        commands: {
          get_auto_update_capability: () => ({ supported: false }),
          open_system_browser: () => Promise.reject("no handler"),
        },
        openUrl: () => Promise.reject("không mở được"),
      },
    });
    await page.click("openUpdateBtn");
    assert.deepEqual(page.visiblePanes(), ["autoUpdatePane"]);
    assert.equal(pane(page).status, "không mở được. " + RETRY_HINT);
    assert.equal(pane(page).retry, true);
    page.close();
  });

  test("the manual download button opens the release's download page", async () => {
    // Broken if the update pane's download button opens nothing or another server's page.
    const page = await runningDesktopUpdate({ releases: [answer({ version: "1.1.9" })] });
    await page.click("autoUpdateBrowserBtn");
    assert.deepEqual(browserOpens(page), [ORIGIN + "/downloads"]);
    page.close();
  });
});

describe("Android path", () => {
  const assetCases = [
    {
      name: "a relative arm64 URL is joined with the server origin",
      assets: { androidArm64: { url: "/downloads/app-arm64.apk" }, androidArmv7: { url: "" } },
      expected: [ORIGIN + "/downloads/app-arm64.apk", ""],
    },
    {
      name: "only an armv7 URL leaves the first argument empty",
      assets: { androidArmv7: { url: "https://cdn.example/app-v7.apk" } },
      expected: ["", "https://cdn.example/app-v7.apk"],
    },
    {
      name: "both URLs, arm64 first",
      assets: { androidArm64: { url: "downloads/a64.apk" }, androidArmv7: { url: "/downloads/v7.apk" }, windows: { url: "/x.msi" } },
      expected: [ORIGIN + "/downloads/a64.apk", ORIGIN + "/downloads/v7.apk"],
    },
  ];
  for (const { name, assets, expected } of assetCases) {
    test(name, async () => {
      // Broken if the wrapper gets a relative address, the wrong package, or the two swapped.
      let calls;
      const page = await launcher({
        releases: [answer({ version: "1.1.9", assets })],
        before: (p) => {
          calls = androidHook(p);
        },
      });
      await page.click("openUpdateBtn");
      assert.deepEqual(calls, [expected]);
      assert.equal(callsOf(page, "perform_desktop_update").length, 0);
      assert.equal(page.text("autoUpdateVer"), "v1.1.3 -> 1.1.9");
      await page.click("openUpdateBtn");
      assert.equal(calls.length, 1, "the wrapper's run is under way, so a second start only shows the pane");
      page.close();
    });
  }

  test("with no assets known one catalogue request is made first", async () => {
    // Broken if the Android update gives up without asking the server for its packages.
    let calls;
    const page = await launcher({
      releases: [NOT_FOUND, NOT_FOUND, answer({ version: "1.1.9", assets: { androidArm64: { url: "/a.apk" } } })],
      before: (p) => {
        calls = androidHook(p);
      },
    });
    const before = page.net.requestsTo(RELEASES_URL).length;
    await page.click("openUpdateBtn");
    assert.equal(page.net.requestsTo(RELEASES_URL).length, before + 1, "no files were known, so the catalogue is asked");
    assert.deepEqual(calls, [[ORIGIN + "/a.apk", ""]]);
    assert.equal(page.text("autoUpdateVer"), "v1.1.3 -> 1.1.9", "the version learned by the query is shown");
    page.close();
  });

  test("a hanging catalogue is given up after 5000 ms and no package is found", async () => {
    // Broken if the Android update waits forever, or calls the wrapper with no package.
    let calls;
    const page = await launcher({
      releases: [NOT_FOUND, NOT_FOUND, { never: true }],
      before: (p) => {
        calls = androidHook(p);
      },
    });
    await page.click("openUpdateBtn");
    const request = page.net.requestsTo(RELEASES_URL).at(-1);
    assert.equal(pane(page).status, CONNECTING_TEXT);
    await page.advance(5000);
    assert.equal(request.outcome, "aborted");
    assert.equal(request.settledAt - request.at, 5000);
    assert.deepEqual(calls, []);
    assert.deepEqual([pane(page).status, pane(page).percent, pane(page).retry], [NO_APK_TEXT, "0%", true]);
    const asked = page.net.requestsTo(RELEASES_URL).length;
    await page.click("autoUpdateRetryBtn");
    assert.equal(page.net.requestsTo(RELEASES_URL).length, asked + 1, "the run has ended, so a retry runs again");
    page.close();
  });

  test("a falsy return opens the download page and a new start is possible at once", async () => {
    // Broken if a wrapper that declines leaves the user with no download and the guard set.
    let calls;
    const page = await launcher({
      releases: [answer({ version: "1.1.9", assets: { androidArm64: { url: "/a.apk" } } })],
      before: (p) => {
        calls = androidHook(p, false);
      },
    });
    await page.click("openUpdateBtn");
    assert.deepEqual(browserOpens(page), [ORIGIN + "/downloads"]);
    assert.deepEqual([pane(page).status, pane(page).percent], [CONNECTING_TEXT, "2%"]);
    await page.click("openUpdateBtn");
    assert.equal(calls.length, 2, "the run has ended, so a new start runs");
    page.close();
  });

  test("an address that cannot be resolved ends in the error state", async () => {
    // Broken if a malformed package address throws past the update flow.
    const page = await launcher({
      releases: [answer({ version: "1.1.9", assets: { androidArm64: { url: "https://[broken" } } })],
      before: (p) => androidHook(p),
    });
    await page.click("openUpdateBtn");
    assert.equal(pane(page).retry, true);
    assert.ok(pane(page).status.endsWith(" " + RETRY_HINT), pane(page).status);
    assert.deepEqual(page.errors, []);
    page.close();
  });

  test("wrapper events drive the pane and end the run on error or installer launch", async () => {
    // Broken if the wrapper's progress is lost or a finished run blocks the next one.
    let calls;
    const page = await launcher({
      releases: [answer({ version: "1.1.9", assets: { androidArm64: { url: "/a.apk" } } })],
      before: (p) => {
        calls = androidHook(p);
      },
    });
    const send = (detail) => page.window.dispatchEvent(new page.window.CustomEvent("qm-apk-update", { detail }));
    await page.click("openUpdateBtn");
    send({ state: "downloading", percent: 40, downloadedBytes: 1048576, totalBytes: 4194304, detail: "Đang tải APK" });
    assert.deepEqual([pane(page).percent, pane(page).size, pane(page).status, pane(page).retry], ["40%", "1.0 / 4.0 MB", "Đang tải APK", false]);
    await page.click("openUpdateBtn");
    assert.equal(calls.length, 1, "still running: a start only shows the pane");
    assert.equal(pane(page).percent, "40%");
    send({ state: "error", percent: 40, detail: "Không đủ dung lượng" });
    assert.deepEqual([pane(page).percent, pane(page).size, pane(page).status, pane(page).retry], ["0%", "Gián đoạn", "Không đủ dung lượng", true]);
    await page.click("autoUpdateRetryBtn");
    assert.equal(calls.length, 2, "the error ended the run, so the retry runs");
    send({ state: "installer_launched", percent: 100 });
    assert.equal(pane(page).percent, "100%");
    await page.click("openUpdateBtn");
    assert.equal(calls.length, 3, "the installer launch ended the run");
    send(undefined);
    assert.equal(pane(page).percent, "0%");
    page.close();
  });
});

describe("iOS", () => {
  test("any start opens the download page", async () => {
    // Broken if iOS is offered an update its wrapper cannot perform.
    const page = await launcher({ userAgent: IPHONE, before: (p) => androidHook(p) });
    await page.click("openUpdateBtn");
    assert.deepEqual(browserOpens(page), [ORIGIN + "/downloads"]);
    assert.equal(callsOf(page, "get_auto_update_capability").length, 0);
    assert.deepEqual(page.visiblePanes(), ["readyPane"]);
    page.close();
  });

  test("the auto-update route with a forced release only locks", async () => {
    // Broken if iOS opens Safari by itself on a forced release instead of letting the user choose.
    const page = await launcher({ userAgent: IPHONE, query: "auto_update=1", health: lockedHealth() });
    assert.deepEqual(page.visiblePanes(), ["forceUpdatePane"]);
    assert.equal(page.bridge.calls.length, 0);
    await page.click("forceUpdateBtn");
    assert.deepEqual(browserOpens(page), [ORIGIN + "/downloads"]);
    assert.deepEqual(page.visiblePanes(), ["forceUpdatePane"]);
    page.close();
  });
});

describe("the way back", () => {
  test("after a remote-session start with the server reachable the back button enters the server", async () => {
    // Broken if a user sent from the remote application is left on the launcher's ready pane.
    const page = await launcher({ query: "auto_update=1" });
    assert.deepEqual(page.visiblePanes(), ["autoUpdatePane"]);
    assert.equal(callsOf(page, "perform_desktop_update").length, 1);
    await page.click("autoUpdateBackBtn");
    assert.deepEqual(page.navigations.map((n) => n.url), [ORIGIN + "/?app_client=1&app_ver=1.1.3"]);
    assert.deepEqual(page.visiblePanes(), ["autoConnectPane"]);
    page.close();
  });

  test("a retry inherits the remote session", async () => {
    // Broken if a failed remote-session update forgets where the user came from.
    let attempts = 0;
    const page = await launcher({
      query: "auto_update=1",
      bridge: {
        commands: {
          perform_desktop_update: () => {
            attempts += 1;
            return attempts === 1 ? Promise.reject("Lỗi") : new Promise(() => {});
          },
        },
      },
    });
    await page.click("autoUpdateRetryBtn");
    await page.click("autoUpdateBackBtn");
    assert.equal(page.navigations.length, 1);
    page.close();
  });

  test("a start from the banner goes back to the ready pane", async () => {
    // Broken if leaving an update the user started on the launcher enters the server unasked.
    const page = await runningDesktopUpdate();
    await page.click("autoUpdateBackBtn");
    assert.deepEqual(page.visiblePanes(), ["readyPane"]);
    assert.equal(page.navigations.length, 0);
    page.close();
  });

  test("with no server reachable it goes back to the offline pane", async () => {
    // Broken if the way back offers a server that did not answer.
    const page = await launcher({ health: { refuse: true } });
    await page.click("openUpdateBtn");
    assert.deepEqual(page.visiblePanes(), ["autoUpdatePane"]);
    await page.click("autoUpdateBackBtn");
    assert.deepEqual(page.visiblePanes(), ["offlinePane"]);
    page.close();
  });

  test("under the lock the back button returns to the lock pane", async () => {
    // Broken if the update pane is a way around the lock.
    const page = await launcher({ health: lockedHealth() });
    await page.click("forceUpdateBtn");
    assert.equal(pane(page).back, false);
    await page.click("autoUpdateBackBtn");
    assert.deepEqual(page.visiblePanes(), ["forceUpdatePane"]);
    assert.equal(page.navigations.length, 0);
    page.close();
  });

  test("the auto-update route on a forced release locks and starts the update on the desktop", async () => {
    // Broken if a remote demand for an update leaves the desktop user to press the button.
    const page = await launcher({ query: "auto_update=1", health: lockedHealth() });
    assert.deepEqual(page.visiblePanes(), ["autoUpdatePane"]);
    assert.equal(callsOf(page, "perform_desktop_update").length, 1);
    assert.equal(pane(page).back, false);
    assert.equal(await lockHeld(page), true, "the lock holds");
    page.close();
  });
});

describe("failures a retry cannot mend", () => {
  const PORTABLE = "Tải hoặc xác thực chữ ký bản Portable thất bại: ";
  const INSTALLER = "Cài đặt tự động thất bại: ";
  const REFUSED_HINT =
    "Ứng dụng đã từ chối tệp cập nhật này nên thử lại cũng không được. Hãy nhấn Tải thủ công qua trình duyệt để tải bản chính thức.";

  test("which failure texts are permanent", async () => {
    // Broken if a refused file is offered a retry that gives the same refusal, or a passing
    // network fault is told that retrying is no use.
    const page = await launcher();
    const CASES = [
      [PORTABLE + "The signature was created with a different key than the one provided", true],
      [INSTALLER + "The signature was created with a different key than the one provided", true],
      [PORTABLE + "The signature verification failed", true],
      [PORTABLE + "The update was signed for version 1.3.0 but the update endpoint announced version 1.2.0. The endpoint response may have been tampered with to force installing a different release.", true],
      [PORTABLE + "Bản cập nhật được ký cho phiên bản 1.1.0, không mới hơn phiên bản đang chạy 1.1.3; ứng dụng không cài lại bản cũ.", true],
      [INSTALLER + 'Chữ ký số của bản cập nhật không ghi phiên bản (không có trường "version:" trong trusted comment), nên bản cập nhật bị từ chối.', true],
      [PORTABLE + "Invalid Base64 in the update signature", true],
      [PORTABLE + "Failed to decode the update signature: it must be the content of a minisign signature file", true],
      [INSTALLER + "invalid updater binary format", true],
      ["Tệp Portable tải về không hợp lệ.", true],
      [PORTABLE + "`Download request failed with status: 503 Service Unavailable`", false],
      [PORTABLE + "Could not resolve host: gw.example", false],
      [INSTALLER + "failed to create temporary directory", false],
      ["Không thể tải thông tin bản cập nhật: the platform `linux-x86_64` was not found in the response `platforms` object", false],
      ["Không thể cập nhật tệp Portable: một lần cập nhật khác đang thay thế tệp này.", false],
      ["Máy chủ cập nhật không phải là máy chủ chính thức của ứng dụng.", false],
      ["", false],
      // A cause is read from its start: the same words later in a text are no verdict.
      [PORTABLE + "network error after The signature verification failed", false],
    ];
    for (const [text, permanent] of CASES) {
      assert.equal(page.call("isPermanentUpdateFailure", text), permanent, text);
    }
    page.close();
  });

  test("a cause gets its own full stop before the sentence that follows", async () => {
    // Broken if the cause runs into the Vietnamese sentence after it ("...failed Bạn có thể...").
    const page = await launcher();
    const CASES = [
      ["Lỗi: disk full", "Lỗi: disk full. Tiếp."],
      ["Tệp không hợp lệ.", "Tệp không hợp lệ. Tiếp."],
      ["Xong!", "Xong! Tiếp."],
      ["Đang chờ…", "Đang chờ… Tiếp."],
      ["lỗi   ", "lỗi. Tiếp."],
      ["", "Tiếp."],
    ];
    for (const [first, joined] of CASES) assert.equal(page.call("joinSentences", first, "Tiếp."), joined, first);
    page.close();
  });

  for (const locked of [false, true]) {
    test(`a file signed by another key is refused, with the manual download and no retry${locked ? ", under the lock" : ""}`, async () => {
      // Broken if the pane offers a retry that must fail the same way, or hides the way out.
      const cause = PORTABLE + "The signature was created with a different key than the one provided";
      const page = await launcher({
        health: locked ? lockedHealth() : healthy(),
        bridge: { commands: { perform_desktop_update: () => Promise.reject(cause) } },
      });
      await page.click(locked ? "forceUpdateBtn" : "openUpdateBtn");
      assert.deepEqual(pane(page), {
        percent: "0%",
        width: "0%",
        valueNow: "0",
        size: "Đã từ chối",
        status: cause + ". " + REFUSED_HINT,
        retry: false,
        back: !locked,
      });
      assert.equal(page.isHidden("autoUpdateBrowserBtn"), false);
      await page.click("autoUpdateBrowserBtn");
      assert.deepEqual(browserOpens(page), [ORIGIN + "/downloads"]);
      page.close();
    });
  }
});

describe("after an update", () => {
  const ATTEMPT_KEY = "qm_kiln_update_attempt_v1";
  const AUTO_KEY = "qm_kiln_autoconnect_v1";
  const attempt = (from) => JSON.stringify({ from });
  const NOTICE = { shown: true, title: "[CẬP NHẬT THÀNH CÔNG]", body: "Đã cập nhật lên phiên bản v1.1.3.", info: true };

  test("the first start of the new version says so, once", async () => {
    // Broken if a successful update goes unmentioned, or the notice comes back at every start.
    const first = await launcher({ storage: { [ATTEMPT_KEY]: attempt("1.1.2") } });
    assert.deepEqual(first.alert(), NOTICE);
    assert.deepEqual(first.visiblePanes(), ["readyPane"]);
    assert.equal(first.storage.map.has(ATTEMPT_KEY), false);
    const storage = first.storage.dump();
    first.close();
    const second = await launcher({ storage });
    assert.equal(second.alert().shown, false);
    second.close();
  });

  // [stored attempt, notice shown, attempt kept]
  const STARTS = [
    ["the run's own version still runs (the installer may not be done)", attempt("1.1.3"), false, true],
    ["an older version than the run started from", attempt("1.2.0"), false, false],
    ["a value of another shape", "not json", false, true],
    ["an attempt without its starting version", JSON.stringify({ from: "" }), false, true],
  ];
  for (const [name, stored, notice, kept] of STARTS) {
    test(`no notice when ${name}`, async () => {
      // Broken if the notice claims an update that did not happen.
      const page = await launcher({ storage: { [ATTEMPT_KEY]: stored } });
      assert.equal(page.alert().shown, notice);
      assert.equal(page.storage.map.has(ATTEMPT_KEY), kept);
      page.close();
    });
  }

  test("a run records the version it started from; a failure or a current copy forgets it", async () => {
    // Broken if the next start cannot tell that an update installed, or mistakes a failed run for one.
    const OUTCOMES = [
      ["a run under way", () => new Promise(() => {}), attempt("1.1.3")],
      ["a failed run", () => Promise.reject("Lỗi mạng"), undefined],
      ["a current copy", () => ({ reason: "up_to_date", updated: false }), undefined],
    ];
    for (const [name, command, stored] of OUTCOMES) {
      const page = await launcher({
        releases: [answer({ version: "1.2.0" })],
        bridge: { commands: { perform_desktop_update: command } },
      });
      await page.click("openUpdateBtn");
      assert.equal(page.storage.dump()[ATTEMPT_KEY], stored, name);
      page.close();
    }
  });

  test("automatic entry waits with the notice in view, and can still be stopped", async () => {
    // Broken if the start after an update enters at once (the notice is never seen), or the wait
    // cannot be cancelled.
    const storage = { [ATTEMPT_KEY]: attempt("1.1.2"), [AUTO_KEY]: ORIGIN };
    const page = await launcher({ storage });
    assert.deepEqual(page.visiblePanes(), ["autoConnectPane"]);
    assert.deepEqual(page.alert(), NOTICE);
    assert.equal(page.navigations.length, 0);
    await page.advance(3000);
    assert.equal(page.navigations.length, 1);
    assert.ok(page.navigations[0].url.startsWith(ORIGIN + "/?app_client=1"), page.navigations[0].url);
    page.close();

    const stopped = await launcher({ storage });
    await stopped.click("cancelAutoBtn");
    await stopped.advance(10000);
    assert.equal(stopped.navigations.length, 0);
    assert.deepEqual(stopped.visiblePanes(), ["readyPane"]);
    stopped.close();
  });

  test("without a notice automatic entry starts at once", async () => {
    // Broken if every returning user waits before entering.
    const page = await launcher({ storage: { [AUTO_KEY]: ORIGIN } });
    assert.equal(page.navigations.length, 1);
    page.close();
  });
});

// Release check and the forced-update lock: the version rules, the catalogue queries before entry
// and in the background, the lock pane and what the lock refuses.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { healthy, answer } from "./harness.mjs";
import { ORIGIN, RELEASES_URL, IPHONE, launcher, lockedHealth } from "./one_gateway.mjs";
import { apkUpdateStart, browserOpens, lockHeld, startSignIn, updateVersionLine } from "./observe.mjs";

// The lock probe leaves a locked page as it was.
async function assertLocked(page, versionLine) {
  assert.deepEqual(page.visiblePanes(), ["forceUpdatePane"]);
  assert.equal(page.text("forceUpdateVer"), versionLine);
  assert.equal(page.status().dot, "pulse-dot err");
  assert.equal(page.status().tag, "UPDATE // REQUIRED");
  assert.equal(page.alert().shown, false);
  assert.equal(page.isHidden("updateBanner"), true);
  assert.equal(await lockHeld(page), true, "the lock holds");
}

const pollRequests = (page) => page.net.requestsTo(ORIGIN + "/auth/ticket/poll");

describe("version rules", () => {
  let page;
  before(async () => {
    page = await launcher();
  });
  after(() => page.close());

  test("numeric versions", () => {
    // Broken if suffixes, a leading v or blanks change the numbers, or non-versions get numbers.
    const cases = [
      ["1.2.3", [1, 2, 3]],
      [" v1.2.3 ", [1, 2, 3]],
      ["V10.20.30", [10, 20, 30]],
      ["1.2.3F", [1, 2, 3]],
      ["1.2.3-beta", [1, 2, 3]],
      ["1.2.3.9", [1, 2, 3]],
      ["01.002.3", [1, 2, 3]],
      ["vv1.2.3", null],
      ["1.2", null],
      ["latest", null],
      ["", null],
      [null, null],
      [undefined, null],
      ["1..2.3", null],
      [" 1.2.x", null],
    ];
    for (const [text, expected] of cases) {
      const parsed = page.call("parseSemver", text);
      assert.deepEqual(parsed === null ? null : [...parsed], expected, String(text));
    }
  });

  test("the forced version tag", () => {
    // Broken if a release is locked or let through on the wrong spelling of its tag.
    const forced = ["v1.1.0F", "1.2.0-f", "1.2.0_F", "1.2.0.f", "1.2.0F-hotfix", "1.2.0F", " 1.2.0f ", "1.2.0F.1", "1.2.0f+b", "1.2.0Fé"];
    const notForced = [
      "1.2.0Final",
      "1.2.0F1",
      "1.2.0 F",
      "V1.2.0F",
      "1.2.0.4F",
      "1.2.0",
      "1.2.0-F_",
      "1.2.0--F",
      "latest",
      "",
      null,
    ];
    for (const text of forced) assert.equal(page.call("isForcedVersion", text), true, String(text));
    for (const text of notForced) assert.equal(page.call("isForcedVersion", text), false, String(text));
  });

  test("newer than", () => {
    // Broken if versions are compared as text, or suffixes make a release newer.
    const cases = [
      ["1.1.10", "1.1.3", true],
      ["1.1.3", "1.1.10", false],
      ["1.10.0", "1.9.9", true],
      ["2.0.0", "1.99.99", true],
      ["1.2.0", "1.1.3", true],
      ["v1.2.0F", "1.1.3", true],
      ["V1.2.0F", "1.1.3", true],
      ["1.1.3F", "1.1.3", false],
      ["1.2.0F", "1.2.0", false],
      ["1.1.3", "1.1.3", false],
      ["1.1.2", "1.1.3", false],
      ["0.9.9", "1.1.3", false],
      ["latest", "1.1.3", false],
      ["1.2.0", "latest", false],
      ["", "1.1.3", false],
      [undefined, "1.1.3", false],
    ];
    for (const [remote, current, expected] of cases) {
      assert.equal(page.call("isNewerVersion", remote, current), expected, `${remote} vs ${current}`);
    }
  });
});

describe("entry check", () => {
  test("a health reply with a newer forced release locks without asking the catalogue", async () => {
    // Broken if the lock waits for a catalogue request the health reply made unnecessary.
    const page = await launcher({ health: lockedHealth("1.2.0", true), storage: { qm_kiln_autoconnect_v1: ORIGIN } });
    await assertLocked(page, "v1.1.3 -> 1.2.0");
    assert.equal(page.net.requestsTo(RELEASES_URL).length, 0);
    assert.equal(page.navigations.length, 0, "auto-connect does not enter a locked server");
    assert.equal(
      page.text("forceUpdateDesc"),
      "Phiên bản hiện tại (v1.1.3) bắt buộc phải cập nhật lên 1.2.0. Nhấn nút bên dưới để tự động tải và nâng cấp trực tiếp mà không cần gỡ cài đặt.",
    );
    await page.click("forceUpdateBrowserBtn");
    assert.deepEqual(browserOpens(page), [ORIGIN + "/downloads"], "the release's download page");
    assert.equal(await updateVersionLine(page), "v1.1.3 -> 1.2.0", "the release is known");
    page.close();
  });

  const catalogueCases = [
    { name: "v1.2.0F without forceUpdate", body: { version: "v1.2.0F" }, locked: "v1.1.3 -> v1.2.0F" },
    { name: "1.2.0 with forceUpdate", body: { version: "1.2.0", forceUpdate: true }, locked: "v1.1.3 -> 1.2.0" },
    { name: "1.1.3F, forced but not newer", body: { version: "1.1.3F", forceUpdate: true }, locked: null },
    { name: "V1.2.0F, newer but not forced", body: { version: "V1.2.0F" }, locked: null },
    { name: "1.1.10 not forced", body: { version: "1.1.10" }, locked: null },
    { name: "latest", body: { version: "latest", forceUpdate: true }, locked: null },
  ];
  for (const { name, body, locked } of catalogueCases) {
    test(`catalogue before entry: ${name}`, async () => {
      // Broken if the lock rests on anything but a newer release that is forced.
      const page = await launcher({ releases: [answer(body), { status: 404, body: {} }] });
      const [first] = page.net.requestsTo(RELEASES_URL);
      assert.equal(first.method, "GET");
      assert.equal(first.cache, "no-store");
      if (locked) await assertLocked(page, locked);
      else assert.deepEqual(page.visiblePanes(), ["readyPane"]);
      assert.equal(await updateVersionLine(page), "v1.1.3 -> " + body.version, "the release is known");
      if (!locked) assert.equal(await lockHeld(page), false, "no lock");
      page.close();
    });
  }

  test("a hanging catalogue holds the entry for 2500 ms at most", async () => {
    // Broken if a slow catalogue keeps a returning user out, or entry does not wait for it at all.
    const page = await launcher({
      releases: [{ never: true }, { status: 404, body: {} }],
      storage: { qm_kiln_autoconnect_v1: ORIGIN },
    });
    const [request] = page.net.requestsTo(RELEASES_URL);
    await page.advance(2499 - page.now() + request.at);
    assert.deepEqual(page.visiblePanes(), []);
    assert.equal(page.navigations.length, 0);
    await page.advance(1);
    assert.equal(request.outcome, "aborted");
    assert.equal(request.settledAt - request.at, 2500);
    assert.deepEqual(page.navigations.map((n) => n.url), [ORIGIN + "/?app_client=1&app_ver=1.1.3"]);
    page.close();
  });

  const silentFailures = [
    ["a 500 status", { status: 500, body: { version: "1.2.0", forceUpdate: true } }],
    ["a body that is not JSON", { status: 200, body: "<html>" }],
    ["a refused connection", { refuse: true }],
    ["a catalogue without version", { status: 200, body: { forceUpdate: true, assets: { androidArm64: { url: "/a.apk" } } } }],
  ];
  for (const [name, plan] of silentFailures) {
    test(`before entry, ${name} gives no release information`, async () => {
      // Broken if a failing catalogue locks, shows an error, or keeps assets of a release it did not name.
      const page = await launcher({ releases: [plan, { status: 404, body: {} }] });
      assert.deepEqual(page.visiblePanes(), ["readyPane"]);
      assert.equal(page.alert().shown, false);
      const start = await apkUpdateStart(page, RELEASES_URL);
      assert.deepEqual(start.handed, [], "no release files were kept");
      assert.equal(start.catalogueAsked, 1, "so the Android start asks the catalogue");
      assert.equal(await updateVersionLine(page), "v1.1.3", "no release is known");
      page.close();
    });
  }

  test("the summary query keeps the catalogue's assets and asks only official servers", async () => {
    // Broken if the Android path loses the assets, or the query reaches a server outside the list.
    const assets = { androidArm64: { url: "/downloads/app.apk" } };
    const page = await launcher({ releases: [answer({ version: "1.1.4", assets })] });
    const before = page.net.requests.length;
    assert.equal(await page.call("fetchReleaseSummaryBeforeEnter", "https://evil.example", 2500), null);
    await page.call("checkAppUpdateInBackground", "https://evil.example");
    assert.equal(page.net.requests.length, before);
    const start = await apkUpdateStart(page, RELEASES_URL);
    assert.deepEqual(start.handed, [[ORIGIN + "/downloads/app.apk", ""]], "the kept files");
    assert.equal(start.catalogueAsked, 0, "known files need no second request");
    page.close();
  });
});

describe("background check", () => {
  test("runs after the ready pane with a 5000 ms limit", async () => {
    // Broken if a hanging catalogue is never abandoned, or the ready pane does not ask at all.
    const page = await launcher({ releases: [{ status: 404, body: {} }, { never: true }] });
    const background = page.net.requestsTo(RELEASES_URL)[1];
    assert.ok(background, "a background request follows the ready pane");
    assert.equal(background.cache, "no-store");
    await page.advance(5000);
    assert.equal(background.outcome, "aborted");
    assert.equal(background.settledAt - background.at, 5000);
    assert.deepEqual(page.visiblePanes(), ["readyPane"]);
    page.close();
  });

  test("a newer release that is not forced shows the banner above the ready pane", async () => {
    // Broken if the banner misses the newer version or replaces the pane.
    const page = await launcher({ releases: [{ status: 404, body: {} }, answer({ version: "1.1.10" })] });
    assert.equal(page.isHidden("updateBanner"), false);
    assert.equal(page.text("updateTitle"), "[CẬP NHẬT MỚI // 1.1.10]");
    assert.equal(page.text("updateBody"), "Bạn đang dùng v1.1.3. Đã có bản 1.1.10 mới hơn.");
    assert.deepEqual(page.visiblePanes(), ["readyPane"]);
    await page.click("autoUpdateBrowserBtn");
    assert.deepEqual(browserOpens(page), [ORIGIN + "/downloads"], "the release's download page");
    page.close();
  });

  test("a newer forced release found in the background locks and stops a running sign-in", async () => {
    // Broken if a user waiting for sign-in slips past a forced release published meanwhile.
    const page = await launcher({
      releases: [{ status: 404, body: {} }, { status: 404, body: {} }, answer({ version: "1.2.0-f" })],
      routes: [[ORIGIN + "/auth/ticket/poll", answer({ status: "pending" })]],
    });
    await startSignIn(page);
    await page.advance(1500);
    assert.equal(pollRequests(page).length, 1, "the sign-in polls");
    await page.call("checkAppUpdateInBackground", ORIGIN);
    await assertLocked(page, "v1.1.3 -> 1.2.0-f");
    const polls = pollRequests(page).length;
    await page.advance(4500);
    assert.equal(pollRequests(page).length, polls);
    page.close();
  });

  for (const [name, body] of [["latest", { version: "latest" }], ["an empty object", {}], ["null", null]]) {
    test(`a catalogue answering ${name} lifts the lock when the page becomes visible`, async () => {
      // Broken if a withdrawn forced release keeps the user locked out until a restart.
      const page = await launcher({ health: lockedHealth(), releases: [answer(body)] });
      await assertLocked(page, "v1.1.3 -> 1.2.0");
      await page.setVisibility("hidden");
      await page.setVisibility("visible");
      assert.deepEqual(page.visiblePanes(), ["readyPane"]);
      assert.equal(page.isHidden("updateBanner"), true);
      assert.equal(await lockHeld(page), false, "the lock is lifted");
      page.close();
    });
  }

  test("a lock lifted while the update pane shows keeps the update pane", async () => {
    // Broken if the lift pulls the user out of an update in progress.
    const page = await launcher({ health: lockedHealth(), releases: [answer({ version: "1.1.3" })] });
    await page.click("forceUpdateBtn");
    assert.deepEqual(page.visiblePanes(), ["autoUpdatePane"]);
    await page.call("checkAppUpdateInBackground", ORIGIN);
    assert.deepEqual(page.visiblePanes(), ["autoUpdatePane"]);
    assert.equal(await lockHeld(page), false, "the lock is lifted");
    page.close();
  });

  test("a newer release that is no longer forced lifts the lock but keeps the pane and shows the banner", async () => {
    // Broken if a release that stopped being forced still refuses entry.
    const page = await launcher({ health: lockedHealth(), releases: [answer({ version: "1.2.0" })] });
    await page.call("checkAppUpdateInBackground", ORIGIN);
    assert.deepEqual(page.visiblePanes(), ["forceUpdatePane"]);
    assert.equal(page.isHidden("updateBanner"), false);
    assert.equal(page.text("updateTitle"), "[CẬP NHẬT MỚI // 1.2.0]");
    assert.equal(await lockHeld(page), false, "the lock is lifted");
    page.close();
  });

  const keptOutcomes = [
    ["a 503 status", { status: 503, body: { version: "latest" } }],
    ["a body that is not JSON", { status: 200, body: "{" }],
    ["a refused connection", { refuse: true }],
  ];
  for (const [name, plan] of keptOutcomes) {
    test(`${name} keeps the lock`, async () => {
      // Broken if a failing catalogue is taken for one that withdrew the forced release.
      const page = await launcher({ health: lockedHealth(), releases: [plan] });
      await page.call("checkAppUpdateInBackground", ORIGIN);
      await assertLocked(page, "v1.1.3 -> 1.2.0");
      page.close();
    });
  }

  test("a background check without a newer release hides an earlier banner", async () => {
    // Broken if the banner announces a release the server no longer lists.
    const page = await launcher({ releases: [{ status: 404, body: {} }, answer({ version: "1.1.4" }), answer({ version: "1.1.3" })] });
    assert.equal(page.isHidden("updateBanner"), false);
    await page.setVisibility("visible");
    assert.equal(page.isHidden("updateBanner"), true);
    assert.deepEqual(page.visiblePanes(), ["readyPane"]);
    page.close();
  });

  test("assets are kept even when the catalogue names no version", async () => {
    // Broken if the Android path cannot find its package after a catalogue without a version.
    const assets = { androidArmv7: { url: "https://cdn.example/v7.apk" } };
    const page = await launcher({ releases: [{ status: 404, body: {} }, answer({ assets })] });
    const start = await apkUpdateStart(page, RELEASES_URL);
    assert.deepEqual(start.handed, [["", "https://cdn.example/v7.apk"]], "the kept files");
    assert.equal(start.catalogueAsked, 0, "known files need no second request");
    page.close();
  });
});

describe("the lock pane", () => {
  test("direct entry and sign-in show the lock pane instead", async () => {
    // Broken if the lock can be walked around with the ready pane's buttons.
    const page = await launcher({ health: lockedHealth() });
    await page.click("directWebviewBtn");
    assert.deepEqual(page.visiblePanes(), ["forceUpdatePane"]);
    assert.equal(page.navigations.length, 0);
    assert.equal(page.storage.dump().qm_kiln_autoconnect_v1, ORIGIN, "the choice is remembered");
    await page.click("browserLoginBtn");
    await page.click("offlineBrowserLoginBtn");
    assert.deepEqual(page.visiblePanes(), ["forceUpdatePane"]);
    assert.equal(page.bridge.calls.filter((c) => c.name === "open_system_browser").length, 0);
    await page.advance(4500);
    assert.equal(pollRequests(page).length, 0, "no sign-in polls");
    page.close();
  });

  test("the manual download opens the locked server's download page", async () => {
    // Broken if the download button opens nothing, or a page other than the server's own.
    const page = await launcher({ health: lockedHealth() });
    await page.click("forceUpdateBrowserBtn");
    const opens = page.bridge.calls.filter((c) => c.name === "open_system_browser");
    assert.deepEqual(opens.map((c) => c.args.url), [ORIGIN + "/downloads"]);
    page.close();
  });

  test("the manual download before any release is known opens the active server's download page", async () => {
    // Broken if the button does nothing while no release has been seen.
    const page = await launcher();
    await page.click("forceUpdateBrowserBtn");
    const opens = page.bridge.calls.filter((c) => c.name === "open_system_browser");
    assert.deepEqual(opens.map((c) => c.args.url), [ORIGIN + "/downloads"]);
    page.close();
  });

  test("the re-check clears the lock when the server no longer reports a forced release", async () => {
    // Broken if an updated server cannot release the user without a restart.
    const page = await launcher({ health: lockedHealth() });
    page.net.health(ORIGIN, healthy());
    await page.click("recheckForceUpdateBtn");
    await page.advance(3000);
    assert.deepEqual(page.visiblePanes(), ["readyPane"]);
    assert.equal(await lockHeld(page), false, "the lock is lifted");
    page.close();
  });

  test("on iOS the description names the brand and the pane offers Safari only", async () => {
    // Broken if iOS users are offered an in-place update their device cannot do.
    const page = await launcher({ health: lockedHealth("v1.2.0F", false), userAgent: IPHONE });
    assert.equal(
      page.text("forceUpdateDesc"),
      "Phiên bản hiện tại (v1.1.3) bắt buộc phải cập nhật lên v1.2.0F để tiếp tục sử dụng Moonharbor.",
    );
    assert.equal(page.text("forceUpdateBtn"), "Mở Safari tải bản mới nhất");
    assert.equal(page.isHidden("forceUpdateBrowserBtn"), true);
    page.close();
  });
});

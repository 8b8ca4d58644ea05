// Bad input at the edges a deployment, a gateway or the web view's storage controls: odd setting
// types, storage that throws, and gateway replies of the wrong shape or size. Each must end on a
// state the launcher describes in its own words, with no exception escaping the page.
import { test, describe, after } from "node:test";
import assert from "node:assert/strict";
import { createPage, healthy, answer } from "./harness.mjs";
import { apkUpdateStart, lockHeld, startSignIn, updateVersionLine } from "./observe.mjs";

const A = "https://a.example";
const B = "https://b.example";
const HEALTH = "/gateway/health";
const RELEASES = "/downloads/api/releases";
const POLL = "/auth/ticket/poll";
const NOT_FOUND = { status: 404, body: {} };
const UNREACHABLE_TITLE = "[ERR // SERVER_UNREACHABLE]";
const DEFAULT_DENIED_TEXT =
  "Xác thực trên trình duyệt không thành công. Hãy kiểm tra trên trình duyệt và thử lại.";

// Rejections nobody handles would otherwise only show up as a crash of the whole file.
const unhandled = [];
const onUnhandled = (reason) => unhandled.push(reason);
process.on("unhandledRejection", onUnhandled);
after(() => process.off("unhandledRejection", onUnhandled));

function assertNothingEscaped(page, name) {
  assert.deepEqual(page.errors.map((e) => String(e.message || e)), [], `${name}: page errors`);
  assert.deepEqual(unhandled.splice(0).map(String), [], `${name}: unhandled rejections`);
}

const withoutPrototype = () => Object.create(null);
const throwingText = () => ({
  toString() {
    throw new Error("no text form");
  },
});

// Nesting far deeper than any real reply, and a body of several megabytes.
const deeplyNested = (depth) => "[".repeat(depth) + "]".repeat(depth);
const HUGE_TEXT = "x".repeat(8 * 1024 * 1024);

describe("deployment settings of odd types", () => {
  const cases = [
    { name: "default as a number", settings: { __QM_DEFAULT_SERVER_URL__: 42 }, official: ["https://0.0.0.42"] },
    { name: "default as an object", settings: { __QM_DEFAULT_SERVER_URL__: {} }, official: [] },
    { name: "default as an object without prototype", settings: { __QM_DEFAULT_SERVER_URL__: withoutPrototype() }, official: [] },
    { name: "default whose text form throws", settings: { __QM_DEFAULT_SERVER_URL__: throwingText() }, official: [] },
    { name: "default as garbage text", settings: { __QM_DEFAULT_SERVER_URL__: "%%%###" }, official: [] },
    { name: "default of null means the built-in one", settings: { __QM_DEFAULT_SERVER_URL__: null }, official: ["http://localhost:3000"] },
    {
      name: "a one-entry list as default reads as its text",
      settings: { __QM_DEFAULT_SERVER_URL__: [A] },
      official: [A],
    },
    {
      name: "fallback list with items that are not texts",
      settings: {
        __QM_DEFAULT_SERVER_URL__: A,
        __QM_FALLBACK_SERVER_URLS__: [42, null, undefined, {}, withoutPrototype(), throwingText(), ["b.example"], [["b.example"]], B],
      },
      official: [A, "https://0.0.0.42", B],
    },
    { name: "fallbacks as an object", settings: { __QM_DEFAULT_SERVER_URL__: A, __QM_FALLBACK_SERVER_URLS__: {} }, official: [A] },
    {
      name: "fallbacks as an object without prototype",
      settings: { __QM_DEFAULT_SERVER_URL__: A, __QM_FALLBACK_SERVER_URLS__: withoutPrototype() },
      official: [A],
    },
    { name: "fallbacks as a number", settings: { __QM_DEFAULT_SERVER_URL__: A, __QM_FALLBACK_SERVER_URLS__: 7 }, official: [A, "https://0.0.0.7"] },
    {
      name: "brand and version as numbers",
      settings: { __QM_DEFAULT_SERVER_URL__: A, __QM_BRAND_NAME__: 42, __QM_CLIENT_VERSION__: 2 },
      official: [A],
      brand: "42",
      version: "2",
    },
    {
      name: "brand and version as lists",
      settings: { __QM_DEFAULT_SERVER_URL__: A, __QM_BRAND_NAME__: [" Kiln "], __QM_CLIENT_VERSION__: ["1", "2", "0"] },
      official: [A],
      brand: "Kiln",
      version: "1,2,0",
    },
    {
      name: "brand and version without a text form",
      settings: { __QM_DEFAULT_SERVER_URL__: A, __QM_BRAND_NAME__: withoutPrototype(), __QM_CLIENT_VERSION__: throwingText() },
      official: [A],
      brand: "Quillmarket",
      version: "1.1.3",
    },
    {
      name: "brand and version as booleans",
      settings: { __QM_DEFAULT_SERVER_URL__: A, __QM_BRAND_NAME__: false, __QM_CLIENT_VERSION__: true },
      official: [A],
      brand: "false",
      version: "true",
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      // Broken: an odd setting would stop the page script before the card shows any outcome.
      const page = await createPage({ settings: c.settings });
      await page.advance(5000);
      assertNothingEscaped(page, c.name);
      assert.deepEqual(Array.from(page.exported("OFFICIAL_SERVER_URLS")), c.official, c.name);
      // Every request is refused here: the check ends offline, naming what it tried.
      assert.deepEqual(page.visiblePanes(), ["offlinePane"], c.name);
      assert.equal(page.status().tag, "OFFLINE // UNREACHABLE", c.name);
      assert.equal(page.alert().title, UNREACHABLE_TITLE, c.name);
      assert.deepEqual(
        page.net.requests.map((r) => r.url),
        c.official.map((origin) => origin + HEALTH),
        c.name,
      );
      const brand = c.brand ?? "Quillmarket";
      const version = c.version ?? "1.1.3";
      assert.equal(page.document.title, brand, c.name);
      assert.equal(page.text("brandHeading"), brand, c.name);
      assert.equal(page.text("versionBadge"), "LOCKED // v" + version, c.name);
      page.close();
    });
  }

  test("a list given as the default is not read as a list of servers", async () => {
    // Broken: a deployment that put its whole list in the default would trust and probe each entry.
    const page = await createPage({ settings: { __QM_DEFAULT_SERVER_URL__: [A, B] } });
    await page.advance(5000);
    assertNothingEscaped(page, "list default");
    const official = Array.from(page.exported("OFFICIAL_SERVER_URLS"));
    assert.ok(!official.includes(A) && !official.includes(B), String(official));
    assert.deepEqual(page.visiblePanes(), ["offlinePane"]);
    page.close();
  });

  test("a default without a text form leaves the fallback as the primary, which is no backup", async () => {
    // Broken: a broken default would keep the healthy fallback from being entered normally.
    const page = await createPage({
      settings: { __QM_DEFAULT_SERVER_URL__: withoutPrototype(), __QM_FALLBACK_SERVER_URLS__: [B] },
      routes: [[B + HEALTH, healthy()], [B + RELEASES, NOT_FOUND]],
    });
    assertNothingEscaped(page, "fallback primary");
    assert.deepEqual(page.visiblePanes(), ["readyPane"]);
    assert.equal(page.status().tag, "GATEWAY // ONLINE");
    assert.equal(page.alert().shown, false);
    page.close();
  });

  const nothingOfficial = [
    ["settings without a text form", { __QM_DEFAULT_SERVER_URL__: {}, __QM_FALLBACK_SERVER_URLS__: [null, {}] }],
    ["an empty deployment", { __QM_DEFAULT_SERVER_URL__: "   ", __QM_FALLBACK_SERVER_URLS__: "" }],
    ["an unparsable deployment", { __QM_DEFAULT_SERVER_URL__: "%%%###", __QM_FALLBACK_SERVER_URLS__: ["http://[::", "https://a b"] }],
  ];
  for (const [name, settings] of nothingOfficial) {
    test(`${name}: no official server, so no request and no sign-in attempt`, async () => {
      // Broken: with nothing trusted the launcher would probe something anyway, never settle, or
      // show the ticket pane and poll the launcher's own origin for two minutes.
      const page = await createPage({ settings });
      await page.advance(5000);
      assertNothingEscaped(page, name);
      assert.deepEqual(Array.from(page.exported("OFFICIAL_SERVER_URLS")), [], name);
      assert.deepEqual(page.net.requests, [], name);
      assert.deepEqual(page.visiblePanes(), ["offlinePane"], name);
      const unreachable = page.alert();
      assert.equal(unreachable.title, UNREACHABLE_TITLE, name);
      await page.click("offlineBrowserLoginBtn");
      for (let i = 0; i < 20; i += 1) {
        await new Promise((resolve) => setImmediate(resolve));
        await page.settle();
        assert.deepEqual(page.visiblePanes(), ["offlinePane"], `${name}: no ticket pane`);
      }
      await page.advance(10000);
      assertNothingEscaped(page, name);
      assert.deepEqual(page.net.requests, [], `${name}: nothing polled, so no poll interval runs`);
      assert.deepEqual(page.alert(), unreachable, `${name}: the alert stays`);
      assert.deepEqual(page.visiblePanes(), ["offlinePane"], name);
      assert.deepEqual(page.bridge.calls.filter((c) => c.name === "open_system_browser"), [], `${name}: nothing opened`);
      assert.deepEqual(page.windowOpens, [], name);
      page.close();
    });
  }

  test("an odd version reaches the server encoded as a URI component", async () => {
    // Broken: a version text with separators would break the direct-entry query.
    const page = await createPage({
      settings: { __QM_DEFAULT_SERVER_URL__: A, __QM_CLIENT_VERSION__: ["1", "2 &x"] },
      routes: [[A + HEALTH, healthy()], [A + RELEASES, NOT_FOUND]],
    });
    await page.click("directWebviewBtn");
    assertNothingEscaped(page, "version encoding");
    assert.deepEqual(page.navigations.map((n) => n.url), [A + "/?app_client=1&app_ver=1%2C2%20%26x"]);
    page.close();
  });
});

describe("storage that throws", () => {
  const failures = [
    ["every call throws", "throw"],
    ["the storage itself is out of reach", "inaccessible"],
    ["writes throw", ["setItem"]],
    ["removals throw", ["removeItem"]],
    ["reads throw", ["getItem"]],
  ];
  for (const [name, failure] of failures) {
    test(`${name}: signed-out route, direct entry and sign-in still work`, async () => {
      // Broken: a storage failure would keep the user out or leave a stuck pane.
      const routes = [[A + HEALTH, healthy()], [A + RELEASES, NOT_FOUND], [A + POLL, answer({ status: "ready" })]];
      const signedOut = await createPage({
        settings: { __QM_DEFAULT_SERVER_URL__: A },
        query: "logged_out=1",
        storage: { qm_kiln_autoconnect_v1: A, qm_kiln_healthy_server_v1: A },
        storageFailure: failure,
        routes,
      });
      assertNothingEscaped(signedOut, name);
      assert.deepEqual(signedOut.visiblePanes(), ["readyPane"], name);
      assert.equal(signedOut.alert().title, "[LOGGED_OUT]", name);
      assert.equal(signedOut.navigations.length, 0, `${name}: no automatic entry after signing out`);
      await signedOut.click("directWebviewBtn");
      assertNothingEscaped(signedOut, name);
      assert.deepEqual(signedOut.navigations.map((n) => n.url), [A + "/?app_client=1&app_ver=1.1.3"], name);
      signedOut.close();

      const signIn = await createPage({ settings: { __QM_DEFAULT_SERVER_URL__: A }, storageFailure: failure, routes });
      await startSignIn(signIn);
      await signIn.advance(1500);
      assertNothingEscaped(signIn, name);
      assert.equal(signIn.navigations.filter((n) => n.url.includes("/auth/ticket/consume")).length, 1, name);
      signIn.close();
    });
  }
});

// One official server; the catalogue answers 404 unless a case says otherwise.
async function launcherWith({ health = healthy(), releases = [NOT_FOUND], poll, ...options } = {}) {
  const routes = [[A + HEALTH, health], [A + RELEASES, ...releases]];
  if (poll) routes.push([A + POLL, ...poll]);
  const page = await createPage({ settings: { __QM_DEFAULT_SERVER_URL__: A }, routes, ...options });
  await page.advance(3000);
  return page;
}

describe("health replies of the wrong shape", () => {
  const offline = { pane: "offlinePane", tag: "OFFLINE // UNREACHABLE", alert: UNREACHABLE_TITLE };
  const online = (core) => ({ pane: "readyPane", tag: "GATEWAY // ONLINE", core, alert: null });
  const cases = [
    ["gateway as a list", { gateway: ["ok"] }, offline],
    ["gateway as true", { gateway: true }, offline],
    ["gateway as an object", { gateway: { ok: "ok" } }, offline],
    ["gateway ok nested one level down", { health: { gateway: "ok" } }, offline],
    ["HTML with a success status", "<!doctype html><h1>It works</h1>", offline],
    ["JSON null", "null", offline],
    ["JSON number", "5", offline],
    ["a JSON list holding a healthy reply", '[{"gateway":"ok"}]', offline],
    ["gateway ok only under __proto__", '{"__proto__":{"gateway":"ok"}}', offline],
    ["deeply nested JSON", deeplyNested(100000), offline],
    ["a body cut off in the middle", '{"gateway":"ok","ok":tr', offline],
    ["a huge body that is not JSON", HUGE_TEXT, offline],
    ["a huge healthy reply", { gateway: "ok", ok: true, padding: HUGE_TEXT }, online("READY")],
    ["deep nesting beside a healthy reply", `{"gateway":"ok","ok":true,"x":${deeplyNested(100000)}}`, online("READY")],
    ["ok and the registration flag as texts", { gateway: "ok", ok: "true", registrationCodeEnabled: "true" }, online("STARTING_OR_MAINTENANCE")],
    ["ok as a number", { gateway: "ok", ok: 1 }, online("STARTING_OR_MAINTENANCE")],
  ];
  for (const [name, body, expected] of cases) {
    test(name, async () => {
      // Broken: a malformed health reply would pass for a healthy gateway, or throw past the check.
      const page = await launcherWith({ health: answer(body) });
      assertNothingEscaped(page, name);
      assert.deepEqual(page.visiblePanes(), [expected.pane], name);
      assert.equal(page.status().tag, expected.tag, name);
      if (expected.core) assert.equal(page.status().core, expected.core, name);
      assert.equal(page.alert().shown ? page.alert().title : null, expected.alert, name);
      assert.equal(page.isHidden("appRegCodeGroup"), true, `${name}: only true shows the registration field`);
      page.close();
    });
  }

  const summaries = [
    ["a release summary given as a text", "9.0.0"],
    ["a release summary of null", null],
    ["a release summary given as a number", 9],
  ];
  for (const [name, latestRelease] of summaries) {
    test(`${name} sends the launcher to the catalogue`, async () => {
      // Broken: a summary that is not an object would be read as a release, or stop the check.
      const page = await launcherWith({
        health: healthy({ latestRelease }),
        releases: [answer({ version: "9.0.0", forceUpdate: true }), NOT_FOUND],
      });
      assertNothingEscaped(page, name);
      assert.ok(page.net.requestsTo(A + RELEASES).length >= 1, `${name}: catalogue asked`);
      assert.deepEqual(page.visiblePanes(), ["forceUpdatePane"], `${name}: the catalogue's forced release locks`);
      page.close();
    });
  }

  const versions = [
    ["a number", 12],
    ["an object", { major: 9 }],
    ["true", true],
    ["a version with garbage only", "v.v.v"],
  ];
  for (const [name, version] of versions) {
    test(`a forced summary whose version is ${name} does not lock`, async () => {
      // Broken: a version that is no version would lock every user out.
      const page = await launcherWith({ health: healthy({ latestRelease: { version, forceUpdate: true } }) });
      assertNothingEscaped(page, name);
      assert.deepEqual(page.visiblePanes(), ["readyPane"], name);
      assert.equal(page.isHidden("updateBanner"), true, name);
      assert.equal(await lockHeld(page), false, `${name}: no lock`);
      page.close();
    });
  }
});

describe("release catalogues of the wrong shape", () => {
  const cases = [
    ["version as a number", { version: 12, forceUpdate: true }],
    ["version as an object", { version: { major: 9 }, forceUpdate: true }],
    ["version as null", { version: null, forceUpdate: true }],
    ["a JSON text", '"9.0.0"'],
    ["a JSON number", "9"],
    ["JSON null", "null"],
    ["a JSON list", '[{"version":"9.0.0","forceUpdate":true}]'],
    ["a release only under __proto__", '{"__proto__":{"version":"9.0.0","forceUpdate":true}}'],
    ["HTML with a success status", "<!doctype html><p>downloads</p>"],
    ["an empty body", ""],
    ["deeply nested JSON", deeplyNested(100000)],
    ["a huge body that is not JSON", HUGE_TEXT],
  ];
  for (const [name, body] of cases) {
    test(`${name}: no release information before entry or in the background`, async () => {
      // Broken: garbage from the catalogue would lock, show a banner, or throw past the check.
      const page = await launcherWith({ health: healthy(), releases: [answer(body)] });
      await page.setVisibility("hidden");
      await page.setVisibility("visible");
      await page.advance(100);
      assertNothingEscaped(page, name);
      assert.ok(page.net.requestsTo(A + RELEASES).length >= 2, `${name}: asked before entry and again`);
      assert.deepEqual(page.visiblePanes(), ["readyPane"], name);
      assert.equal(page.isHidden("updateBanner"), true, name);
      assert.equal(page.alert().shown, false, name);
      const start = await apkUpdateStart(page, A + RELEASES);
      assert.deepEqual(start.handed, [], `${name}: no release files kept`);
      assert.equal(start.catalogueAsked, 1, `${name}: so the Android start asks the catalogue`);
      assertNothingEscaped(page, name);
      assert.equal(await lockHeld(page), false, `${name}: no lock`);
      page.close();
    });
  }

  const assetCases = [
    ["a text", "androidArm64"],
    ["a list", [{ url: "/a.apk" }]],
    ["null", null],
  ];
  for (const [name, assets] of assetCases) {
    test(`assets given as ${name} are not kept`, async () => {
      // Broken: the Android path would read package addresses out of something that is no object.
      const page = await launcherWith({ health: healthy(), releases: [answer({ version: "1.1.4", assets })] });
      assertNothingEscaped(page, name);
      assert.deepEqual(page.visiblePanes(), ["readyPane"], name);
      const start = await apkUpdateStart(page, A + RELEASES);
      assert.deepEqual(start.handed, [], `${name}: no release files kept`);
      assert.equal(start.catalogueAsked, 1, `${name}: so the Android start asks the catalogue`);
      page.close();
    });
  }
});

describe("versions without a text form", () => {
  // JSON cannot carry a function, so a member named toString (or valueOf) that is a plain value
  // leaves the parsed object with no text form at all: String() on it throws.
  const untextable = [
    ["toString as a number", '{"toString":1}'],
    ["toString and valueOf as objects", '{"toString":{},"valueOf":[]}'],
  ];
  const releaseOf = (version) => `{"version":${version},"forceUpdate":true,"assets":{}}`;
  const where = [
    ["the health reply's summary", (v) => ({ health: answer(`{"gateway":"ok","ok":true,"latestRelease":${releaseOf(v)}}`) })],
    ["the catalogue before entry and in the background", (v) => ({ releases: [answer(releaseOf(v))] })],
  ];
  for (const [form, version] of untextable) {
    for (const [place, options] of where) {
      test(`${form} in ${place} counts as no version`, async () => {
        // Broken: the check stopped with an unhandled rejection, online but with no pane.
        const page = await launcherWith(options(version));
        await page.setVisibility("hidden");
        await page.setVisibility("visible");
        await page.advance(100);
        const name = `${form} / ${place}`;
        assertNothingEscaped(page, name);
        assert.equal(page.status().tag, "GATEWAY // ONLINE", name);
        assert.deepEqual(page.visiblePanes(), ["readyPane"], name);
        assert.equal(page.isHidden("updateBanner"), true, name);
        assert.equal(await updateVersionLine(page), "v1.1.3", `${name}: no release is known`);
        assertNothingEscaped(page, name);
        assert.equal(await lockHeld(page), false, `${name}: no lock`);
        page.close();
      });
    }

    test(`${form} in a background answer lifts an earlier banner`, async () => {
      // Broken: the background check threw instead of treating the release as having no version.
      const page = await launcherWith({ releases: [NOT_FOUND, answer({ version: "1.2.0" }), answer(releaseOf(version))] });
      assert.equal(page.isHidden("updateBanner"), false, form);
      await page.setVisibility("hidden");
      await page.setVisibility("visible");
      await page.advance(100);
      assertNothingEscaped(page, form);
      assert.equal(page.isHidden("updateBanner"), true, form);
      assert.deepEqual(page.visiblePanes(), ["readyPane"], form);
      page.close();
    });
  }
});

describe("poll replies of the wrong shape", () => {
  async function signingIn(poll) {
    const page = await launcherWith({ poll: [...poll, answer({ status: "ready" })] });
    await startSignIn(page);
    assert.deepEqual(page.visiblePanes(), ["ticketPane"], "the attempt waits for the browser side");
    return page;
  }

  const ignored = [
    ["status as an object", { status: {} }],
    ["status as a list", { status: ["ready"] }],
    ["status in other letter case", { status: "READY" }],
    ["status as true", { status: true }],
    ["a JSON text", '"ready"'],
    ["JSON null", "null"],
    ["a JSON list", '[{"status":"ready"}]'],
    ["ready only under __proto__", '{"__proto__":{"status":"ready"}}'],
    ["deeply nested JSON", deeplyNested(100000)],
    ["a huge body that is not JSON", HUGE_TEXT],
    ["a huge pending reply", { status: "pending", padding: HUGE_TEXT }],
  ];
  for (const [name, body] of ignored) {
    test(`${name} keeps the attempt going`, async () => {
      // Broken: a malformed poll answer would end the attempt, let the user in, or throw.
      const page = await signingIn([answer(body)]);
      await page.advance(1500);
      assertNothingEscaped(page, name);
      assert.deepEqual(page.visiblePanes(), ["ticketPane"], name);
      assert.equal(page.alert().shown, false, name);
      assert.equal(page.navigations.length, 0, name);
      await page.advance(1500);
      assert.equal(page.navigations.filter((n) => n.url.includes("/auth/ticket/consume")).length, 1, `${name}: next tick`);
      page.close();
    });
  }

  const denials = [
    ["a list", ["rate_limited"]],
    ["an object", { code: "rate_limited" }],
    ["null", null],
    ["a prototype member", "constructor"],
    ["a prototype getter", "__lookupGetter__"],
  ];
  for (const [name, errorCode] of denials) {
    test(`a denial whose code is ${name} shows the launcher's default text`, async () => {
      // Broken: a code of the wrong type would show a server's wording, nothing, or throw.
      const page = await signingIn([answer({ status: "denied", errorCode })]);
      await page.advance(1500);
      assertNothingEscaped(page, name);
      assert.deepEqual(page.alert(), { shown: true, title: "[AUTH_DENIED]", body: DEFAULT_DENIED_TEXT, info: false });
      assert.deepEqual(page.visiblePanes(), ["readyPane"]);
      page.close();
    });
  }
});

import { test } from "node:test";
import assert from "node:assert/strict";
import { createPage, healthy, answer } from "./harness.mjs";
import { browserOpens, lockHeld, signInOpens, startSignIn } from "./observe.mjs";

const P = "https://primary.example";
const B = "https://backup.example";
const C = "https://third.example";
const TWO = { __QM_DEFAULT_SERVER_URL__: P, __QM_FALLBACK_SERVER_URLS__: [B], __QM_BRAND_NAME__: "Moonharbor" };
const AUTO = "qm_kiln_autoconnect_v1";
const HEALTHY_KEY = "qm_kiln_healthy_server_v1";
const CURRENT = { latestRelease: { version: "1.1.3", forceUpdate: false } };
const up = (delay = 50, extra = {}) => ({ ...healthy({ registrationCodeEnabled: false, ...CURRENT, ...extra }), delay });
const refuse = (delay = 0) => ({ refuse: true, delay });
const silent = { never: true };
const enterUrl = (origin) => `${origin}/?app_client=1&app_ver=1.1.3`;
const BACKUP_TEXT = (primary, backup) =>
  `Không kết nối được tên miền chính (${primary}). Ứng dụng đã tự động chuyển sang máy chủ dự phòng chính thức: ${backup}`;
const UNREACHABLE_TEXT = (label) =>
  `Không thể kết nối tới hệ thống máy chủ chính thức (${label}). Vui lòng kiểm tra kết nối mạng rồi nhấn "Thử kết nối lại".`;

function launcher({ settings = TWO, health = {}, releases, ...rest } = {}) {
  return createPage({
    settings,
    before(page) {
      for (const [origin, plan] of Object.entries(health)) page.net.health(origin, ...[].concat(plan));
      for (const origin of [P, B, C]) {
        page.net.on(origin + "/downloads/api/releases", releases ?? { status: 404, body: "" });
      }
    },
    ...rest,
  });
}

const navigated = (page) => page.navigations.map((n) => n.url);
const catalogueRequests = (page) => page.net.requests.filter((r) => r.url.endsWith("/downloads/api/releases")).length;
const PENDING_POLL = [P + "/auth/ticket/poll", answer({ status: "pending" })];

test("a server check ends on the pane, status and alert that its outcome calls for", async () => {
  // Broken: returning users would not be let in on their own, or would be let into the wrong server.
  const cases = [
    {
      name: "auto-connect enters the saved server when it wins",
      storage: { [AUTO]: P },
      health: { [P]: up(100) },
      panes: ["autoConnectPane"],
      navigations: [enterUrl(P)],
      status: { dot: "pulse-dot ok", tag: "GATEWAY // ONLINE", server: P, gateway: "ONLINE (AES-256-GCM)", gatewayClass: "val ok", core: "READY", coreClass: "val ok" },
      alert: null,
      storageAfter: { [AUTO]: P, [HEALTHY_KEY]: P },
    },
    {
      name: "a saved server written in another spelling still auto-connects",
      storage: { [AUTO]: "PRIMARY.example/" },
      health: { [P]: up(100) },
      panes: ["autoConnectPane"],
      navigations: [enterUrl(P)],
    },
    {
      name: "a backup wins: information alert and no automatic entry",
      storage: { [AUTO]: P },
      health: { [P]: refuse(20), [B]: up(30) },
      panes: ["readyPane"],
      navigations: [],
      status: { dot: "pulse-dot ok", tag: "BACKUP // ONLINE", server: B, gateway: "ONLINE (BACKUP FAILOVER)", gatewayClass: "val ok", core: "READY", coreClass: "val ok" },
      alert: { title: "[DỰ PHÒNG TỰ ĐỘNG]", body: BACKUP_TEXT(P, B), info: true },
      storageAfter: { [AUTO]: P, [HEALTHY_KEY]: B },
    },
    {
      name: "the server that answered last time is tried first and is no backup",
      storage: { [HEALTHY_KEY]: B },
      health: { [B]: up(100), [P]: up(10) },
      panes: ["readyPane"],
      status: { tag: "GATEWAY // ONLINE", server: B, gateway: "ONLINE (AES-256-GCM)" },
      alert: null,
      firstRequests: [B + "/gateway/health"],
    },
    {
      name: "the configured primary is never a backup, even after another server led the order",
      storage: { [HEALTHY_KEY]: B },
      health: { [B]: refuse(10), [P]: up(20) },
      panes: ["readyPane"],
      status: { tag: "GATEWAY // ONLINE", server: P },
      alert: null,
      storageAfter: { [HEALTHY_KEY]: P },
    },
    {
      name: "signed-out route: the saved server is forgotten and the sign-out is announced",
      query: "logged_out=1",
      storage: { [AUTO]: P },
      health: { [P]: up() },
      panes: ["readyPane"],
      navigations: [],
      alert: { title: "[LOGGED_OUT]", body: "Đã đăng xuất tài khoản Discord khỏi ứng dụng.", info: true },
      storageAfter: { [HEALTHY_KEY]: P },
    },
    {
      name: "signed-out route where a backup wins: the backup alert replaces the sign-out one",
      query: "logged_out=1",
      storage: { [AUTO]: B },
      health: { [P]: refuse(), [B]: up() },
      panes: ["readyPane"],
      navigations: [],
      alert: { title: "[DỰ PHÒNG TỰ ĐỘNG]", body: BACKUP_TEXT(P, B), info: true },
      storageAfter: { [HEALTHY_KEY]: B },
    },
    {
      name: "reconnect route: no automatic entry, yet the saved server stays",
      query: "reconnect=1",
      storage: { [AUTO]: P },
      health: { [P]: up() },
      panes: ["readyPane"],
      navigations: [],
      storageAfter: { [AUTO]: P, [HEALTHY_KEY]: P },
    },
    {
      name: "unreachable route: the server the window could not load is entered no more, now or at the next start",
      query: "reconnect=1&unreachable=1",
      storage: { [AUTO]: P },
      health: { [P]: up() },
      panes: ["readyPane"],
      navigations: [],
      alert: null,
      storageAfter: { [HEALTHY_KEY]: P },
    },
    {
      name: "settings parameter also switches auto-connect off; other values than 1 do not count",
      query: "settings=1&reconnect=true&logged_out=yes",
      storage: { [AUTO]: P },
      health: { [P]: up() },
      panes: ["readyPane"],
      navigations: [],
      alert: null,
      storageAfter: { [AUTO]: P, [HEALTHY_KEY]: P },
    },
    {
      name: "a parameter with another value leaves auto-connect on",
      query: "reconnect=0",
      storage: { [AUTO]: P },
      health: { [P]: up() },
      panes: ["autoConnectPane"],
      navigations: [enterUrl(P)],
    },
    {
      name: "a saved server outside the list is dropped and nothing is entered",
      storage: { [AUTO]: "https://evil.example" },
      health: { [P]: up() },
      panes: ["readyPane"],
      navigations: [],
      storageAfter: { [HEALTHY_KEY]: P },
    },
    {
      name: "the service core not ready is still offered",
      health: { [P]: up(50, { ok: false }) },
      panes: ["readyPane"],
      status: { core: "STARTING_OR_MAINTENANCE", coreClass: "val warn", gateway: "ONLINE (AES-256-GCM)" },
    },
    {
      name: "every server down: offline pane naming every origin tried",
      health: { [P]: refuse(), [B]: refuse() },
      panes: ["offlinePane"],
      status: { dot: "pulse-dot err", tag: "OFFLINE // UNREACHABLE", server: P, gateway: "UNREACHABLE", gatewayClass: "val err", core: "OFFLINE", coreClass: "val err" },
      alert: { title: "[ERR // SERVER_UNREACHABLE]", body: UNREACHABLE_TEXT(`${P} và ${B}`), info: false },
      storageAfter: {},
    },
    {
      name: "three servers down: the first, then the others joined by commas",
      settings: { __QM_DEFAULT_SERVER_URL__: P, __QM_FALLBACK_SERVER_URLS__: [B, C] },
      health: { [P]: refuse(), [B]: refuse(), [C]: refuse() },
      panes: ["offlinePane"],
      alert: { title: "[ERR // SERVER_UNREACHABLE]", body: UNREACHABLE_TEXT(`${P} và ${B}, ${C}`), info: false },
    },
    {
      name: "one official origin, unreachable: the alert names it alone",
      settings: { __QM_DEFAULT_SERVER_URL__: P },
      health: { [P]: refuse() },
      panes: ["offlinePane"],
      alert: { title: "[ERR // SERVER_UNREACHABLE]", body: UNREACHABLE_TEXT(P), info: false },
    },
    {
      name: "no official origin at all: offline without a request",
      settings: { __QM_DEFAULT_SERVER_URL__: "  " },
      health: {},
      panes: ["offlinePane"],
      alert: { title: "[ERR // SERVER_UNREACHABLE]", body: UNREACHABLE_TEXT(""), info: false },
      requestCount: 0,
    },
    {
      name: "a newer forced release in the health reply locks without asking the catalogue",
      storage: { [AUTO]: P },
      health: { [P]: up(50, { latestRelease: { version: "1.2.0", forceUpdate: true } }) },
      panes: ["forceUpdatePane"],
      navigations: [],
      status: { dot: "pulse-dot err", tag: "UPDATE // REQUIRED" },
      catalogueRequests: 0,
    },
  ];

  for (const c of cases) {
    const page = await launcher(c);
    // Long enough for every race to end, short of the entering watchdog.
    await page.advance(5000);
    assert.deepEqual(page.errors, [], `${c.name}: page errors`);
    assert.deepEqual(page.visiblePanes(), c.panes, `${c.name}: panes`);
    if (c.navigations) assert.deepEqual(navigated(page), c.navigations, `${c.name}: navigations`);
    if (c.navigations?.length) assert.ok(page.navigations.every((n) => n.replace), `${c.name}: replaces`);
    if (c.status) {
      const status = page.status();
      for (const [key, value] of Object.entries(c.status)) assert.equal(status[key], value, `${c.name}: ${key}`);
    }
    if (c.alert === null) assert.equal(page.alert().shown, false, `${c.name}: no alert`);
    if (c.alert) {
      const { shown, ...alert } = page.alert();
      assert.ok(shown, `${c.name}: alert shown`);
      assert.deepEqual(alert, c.alert, `${c.name}: alert`);
    }
    if (c.storageAfter) assert.deepEqual(page.storage.dump(), c.storageAfter, `${c.name}: storage`);
    if (c.firstRequests) {
      assert.deepEqual(page.net.requestsTo("https://").filter((r) => r.url.endsWith("/gateway/health")).map((r) => r.url), c.firstRequests, `${c.name}: requests`);
    }
    if (c.requestCount !== undefined) assert.equal(page.net.requests.length, c.requestCount, `${c.name}: request count`);
    if (c.catalogueRequests !== undefined) {
      assert.equal(page.net.requests.filter((r) => r.url.includes("/downloads/api/releases")).length, c.catalogueRequests, `${c.name}: catalogue`);
    }
    page.close();
  }
});

test("while a check runs the card shows the probing and then the backup race", async () => {
  // Broken: a user watching a slow start would see a frozen card, or old results during a retry.
  const page = await launcher({ health: { [P]: silent, [B]: silent } });
  assert.deepEqual(page.status(), {
    dot: "pulse-dot", tag: "CONNECTING // GATEWAY", server: P, gateway: "PROBING...", gatewayClass: "val warn", core: "...", coreClass: "val",
  });
  assert.deepEqual(page.visiblePanes(), []);
  await page.advance(400);
  assert.deepEqual(page.status(), {
    dot: "pulse-dot", tag: "FAILOVER // BACKUP_RACE", server: `${P} | ${B}`, gateway: "FAST_FAILOVER_RACE...", gatewayClass: "val warn", core: "...", coreClass: "val",
  });
  await page.advance(4499);
  assert.deepEqual(page.visiblePanes(), []);
  await page.advance(1);
  assert.deepEqual(page.visiblePanes(), ["offlinePane"]);
  page.close();
});

test("the registration field follows the health reply", async () => {
  // Broken: new users could not enter the registration code, or existing users would be asked for one.
  for (const [enabled, hidden] of [[true, false], [false, true], [undefined, true], ["true", true]]) {
    const page = await launcher({ health: { [P]: up(10, { registrationCodeEnabled: enabled }) } });
    await page.advance(100);
    assert.equal(page.isHidden("appRegCodeGroup"), hidden, String(enabled));
    page.close();
  }
});

test("without a release in the health reply the catalogue is asked for at most 2500 ms", async () => {
  // Broken: a slow catalogue would hold the user on a blank card, or a forced release be missed.
  const page = await launcher({ health: { [P]: { ...healthy(), delay: 100 } }, releases: silent, storage: { [AUTO]: P } });
  await page.advance(100);
  const [catalogue] = page.net.requests.filter((r) => r.url === P + "/downloads/api/releases");
  assert.ok(catalogue, "catalogue asked");
  assert.deepEqual(page.visiblePanes(), []);
  await page.advance(2499);
  assert.deepEqual(page.visiblePanes(), []);
  await page.advance(1);
  assert.equal(catalogue.outcome, "aborted");
  assert.deepEqual(page.visiblePanes(), ["autoConnectPane"]);
  assert.deepEqual(navigated(page), [enterUrl(P)]);
  page.close();
});

test("a forced release from the catalogue locks before any entry", async () => {
  // Broken: a client that must be updated would still enter the server automatically.
  const page = await launcher({
    health: { [P]: { ...healthy(), delay: 100 } },
    releases: { status: 200, body: { version: "v1.2.0F" }, delay: 200 },
    storage: { [AUTO]: P },
  });
  await page.advance(400);
  assert.deepEqual(page.visiblePanes(), ["forceUpdatePane"]);
  assert.deepEqual(navigated(page), []);
  await page.click("forceUpdateBrowserBtn");
  assert.deepEqual(browserOpens(page), [P + "/downloads"], "the release's download page");
  assert.equal(await lockHeld(page), true, "the lock holds");
  page.close();
});

test("the download page is the one of the server that named the release, else the active server's", async () => {
  // Broken: after a failover the download buttons would send the user to a server that never
  // named the release, or the page a release was seen on would be forgotten.
  const noRelease = { ...healthy(), delay: 10 };
  const cases = [
    { name: "no release named anywhere", health: noRelease, releases: [{ status: 404, body: "" }], page: B },
    { name: "the health reply named one", health: up(10), releases: [{ status: 404, body: "" }], page: P },
    { name: "the catalogue before entry named one", health: noRelease, releases: [answer({ version: "1.1.3" })], page: P },
    {
      name: "the background check found a newer one",
      health: noRelease,
      releases: [{ status: 404, body: "" }, answer({ version: "1.1.9" })],
      page: P,
    },
    { name: "a forced one locked", health: up(10, { latestRelease: { version: "1.2.0", forceUpdate: true } }), releases: [{ status: 404, body: "" }], page: P },
  ];
  for (const c of cases) {
    const page = await createPage({
      settings: TWO,
      routes: [
        [P + "/gateway/health", c.health],
        [P + "/downloads/api/releases", ...c.releases],
        [B + "/gateway/health", noRelease],
        [B + "/downloads/api/releases", { status: 404, body: "" }],
      ],
    });
    await page.advance(100);
    // Then the primary goes down and the backup, which names no release, takes over.
    page.net.health(P, refuse());
    await page.click("retryConnectBtn");
    await page.advance(100);
    assert.equal(page.status().server, B, c.name);
    assert.deepEqual(page.visiblePanes(), ["readyPane"], c.name);
    await page.click("autoUpdateBrowserBtn");
    await page.click("forceUpdateBrowserBtn");
    assert.deepEqual(browserOpens(page), [c.page + "/downloads", c.page + "/downloads"], c.name);
    page.close();
  }
});

test("the auto-update route hands over to the update flow, except the lock on iOS", async () => {
  // Broken: an update the remote site asked for would not start, or would start where it cannot run.
  const IPHONE = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148";
  const forced = { latestRelease: { version: "1.2.0", forceUpdate: true } };
  const cases = [
    { name: "desktop, nothing newer", extra: {}, panes: ["autoUpdatePane"], capabilityAsked: true },
    { name: "desktop, forced release", extra: forced, panes: ["autoUpdatePane"], capabilityAsked: true },
    { name: "iOS, forced release: the lock alone", extra: forced, userAgent: IPHONE, panes: ["forceUpdatePane"], capabilityAsked: false },
  ];
  for (const c of cases) {
    const page = await launcher({
      query: "auto_update=1",
      userAgent: c.userAgent,
      storage: { [AUTO]: P },
      health: { [P]: up(10, c.extra) },
      releases: answer({ version: "1.1.3" }),
    });
    await page.advance(100);
    assert.deepEqual(page.visiblePanes(), c.panes, c.name);
    assert.equal(page.bridge.calls.some((call) => call.name === "get_auto_update_capability"), c.capabilityAsked, c.name);
    assert.deepEqual(navigated(page), [], c.name);
    // The update counts as asked for from the remote session: once a background check finds no
    // newer release (and lifts a lock), leaving the update pane goes back into the server.
    await page.setVisibility("hidden");
    await page.setVisibility("visible");
    await page.click("autoUpdateBackBtn");
    assert.deepEqual(navigated(page), [enterUrl(P)], `${c.name}: back into the server`);
    page.close();
  }
});

test("an entry that never commits returns to the ready pane after 5500 ms and stays manual", async () => {
  // Broken: a server that fails to load would trap the user behind the spinner or in repeated entries.
  const page = await launcher({ storage: { [AUTO]: P }, health: { [P]: up(100) } });
  await page.advance(100);
  assert.deepEqual(page.visiblePanes(), ["autoConnectPane"]);
  await page.advance(5499);
  assert.deepEqual(page.stops, []);
  await page.advance(1);
  assert.deepEqual(page.stops, [5600]);
  assert.deepEqual(page.visiblePanes(), ["readyPane"]);
  assert.equal(page.alert().shown, false);
  assert.equal(page.status().tag, "GATEWAY // ONLINE");

  page.call("checkServerAndRender");
  await page.advance(200);
  assert.deepEqual(page.visiblePanes(), ["readyPane"]);
  assert.deepEqual(navigated(page), [enterUrl(P)]);
  page.close();
});

test("the direct-entry button remembers the active server and enters it", async () => {
  // Broken: choosing the window would not be remembered for the next start, or would enter elsewhere.
  const page = await launcher({ health: { [P]: refuse(), [B]: up() } });
  await page.advance(100);
  await page.click("directWebviewBtn");
  assert.equal(page.storage.dump()[AUTO], B);
  assert.deepEqual(navigated(page), [enterUrl(B)]);
  assert.deepEqual(page.visiblePanes(), ["autoConnectPane"]);
  await page.advance(1000);
  await page.click("cancelAutoBtn");
  assert.deepEqual(page.stops, [1100], "the entry was under way, so stopping it halts the load");
  page.close();
});

test("the direct-entry button under the lock stores the server but shows the lock", async () => {
  // Broken: a client that must update could still open the server through the direct button.
  const page = await launcher({ health: { [P]: up(50, { latestRelease: { version: "1.2.0", forceUpdate: true } }) } });
  await page.advance(100);
  await page.click("forceUpdateBtn");
  assert.deepEqual(page.visiblePanes(), ["autoUpdatePane"], "the lock holds while an update runs");
  await page.click("directWebviewBtn");
  assert.equal(page.storage.dump()[AUTO], P);
  assert.deepEqual(navigated(page), []);
  assert.deepEqual(page.visiblePanes(), ["forceUpdatePane"]);
  page.close();
});

test("stopping auto-connect halts the load and keeps auto-connect off", async () => {
  // Broken: the user could not switch account, because the launcher would enter again by itself.
  const page = await launcher({ storage: { [AUTO]: P }, health: { [P]: up(100) } });
  await page.advance(100);
  await page.advance(1000);
  await page.click("cancelAutoBtn");
  assert.deepEqual(page.stops, [1100]);
  assert.deepEqual(page.visiblePanes(), ["readyPane"]);
  await page.advance(6000);
  assert.deepEqual(page.stops, [1100], "the watchdog was cancelled");
  assert.deepEqual(page.visiblePanes(), ["readyPane"]);
  page.call("checkServerAndRender");
  await page.advance(200);
  assert.deepEqual(page.visiblePanes(), ["readyPane"]);
  assert.deepEqual(navigated(page), [enterUrl(P)]);
  page.close();
});

test("stopping an entry after a check that found no server starts a new check", async () => {
  // Broken: the user would be left on an offline pane without the check the entry had skipped.
  const page = await launcher({ health: { [P]: [refuse(), up(100)], [B]: refuse() } });
  await page.advance(100);
  assert.deepEqual(page.visiblePanes(), ["offlinePane"]);
  page.call("enterOfficialServer", P);
  assert.deepEqual(page.visiblePanes(), ["autoConnectPane"]);
  const before = page.net.requests.length;
  await page.click("cancelAutoBtn");
  assert.equal(page.status().tag, "CONNECTING // GATEWAY");
  assert.equal(page.net.requests.length, before + 1);
  await page.advance(100);
  assert.deepEqual(page.visiblePanes(), ["readyPane"]);
  page.close();
});

test("stopping auto-connect with no entry under way just shows the last outcome", async () => {
  // Broken: the stop button would start needless checks or leave the spinner on screen.
  const page = await launcher({ health: { [P]: refuse(), [B]: refuse() } });
  await page.advance(100);
  const before = page.net.requests.length;
  await page.click("cancelAutoBtn");
  assert.deepEqual(page.visiblePanes(), ["offlinePane"]);
  assert.equal(page.net.requests.length, before);
  assert.deepEqual(page.stops, []);
  page.close();
});

test("of two quick retries only the second check renders", async () => {
  // Broken: a replaced check could paint a stale offline result over the newer one.
  const page = await launcher({
    settings: { __QM_DEFAULT_SERVER_URL__: P },
    health: { [P]: [refuse(), silent, up(300)] },
  });
  await page.advance(100);
  assert.deepEqual(page.visiblePanes(), ["offlinePane"]);
  await page.click("retryConnectBtn");
  assert.equal(page.alert().shown, false, "the retry hides the alert");
  await page.advance(10);
  await page.click("retryConnectBtn");
  const [, first, second] = page.net.requests;
  assert.equal(first.outcome, "aborted");
  assert.equal(page.net.requestsTo(P + "/gateway/health").length, 3, "three checks have started");
  await page.advance(10);
  assert.deepEqual(page.visiblePanes(), [], "the aborted check rendered nothing");
  assert.equal(page.status().tag, "CONNECTING // GATEWAY");
  await page.advance(300);
  assert.equal(second.outcome, "answered");
  assert.deepEqual(page.visiblePanes(), ["readyPane"]);
  assert.equal(page.alert().shown, false);
  assert.equal(page.status().tag, "GATEWAY // ONLINE");
  page.close();
});

test("a check that is replaced while reading the release ends silently", async () => {
  // Broken: an old check's late release answer could lock or enter after a newer check took over.
  const page = await launcher({
    storage: { [AUTO]: P },
    health: { [P]: [{ ...healthy(), delay: 10 }, silent] },
    releases: { status: 200, body: { version: "1.5.0", forceUpdate: true }, delay: 1000 },
  });
  await page.advance(10);
  assert.equal(page.net.requests.filter((r) => r.url.endsWith("/downloads/api/releases")).length, 1);
  page.call("checkServerAndRender");
  await page.advance(1500);
  assert.deepEqual(page.visiblePanes(), []);
  assert.notEqual(page.status().tag, "UPDATE // REQUIRED");
  assert.deepEqual(navigated(page), []);
  assert.equal(await lockHeld(page), false, "the replaced check's release did not lock");
  page.close();
});

test("the re-check button of the lock hides the alert and checks again", async () => {
  // Broken: a user who has updated elsewhere could not lift the lock without restarting.
  const page = await launcher({
    health: { [P]: [up(10, { latestRelease: { version: "1.2.0", forceUpdate: true } }), up(10)] },
  });
  await page.advance(50);
  assert.deepEqual(page.visiblePanes(), ["forceUpdatePane"]);
  page.call("showAlert", "[X]", "y");
  await page.click("recheckForceUpdateBtn");
  assert.equal(page.alert().shown, false);
  assert.deepEqual(page.visiblePanes(), [], "the lock pane goes as the check starts");
  await page.advance(50);
  assert.deepEqual(page.visiblePanes(), ["readyPane"]);
  assert.equal(await lockHeld(page), false, "the lock is lifted");
  page.close();
});

test("the offline sign-in uses the check's first candidate as the active server", async () => {
  // Broken: a sign-in from the offline pane would go to a server that was never tried first.
  const page = await launcher({
    storage: { [HEALTHY_KEY]: B },
    health: { [P]: refuse(), [B]: refuse() },
    routes: [[B + "/auth/ticket/poll", answer({ status: "pending" })]],
  });
  await page.advance(100);
  assert.deepEqual(page.visiblePanes(), ["offlinePane"]);
  assert.equal(page.call("getActiveServerUrl"), B);
  const auth = await startSignIn(page, "offlineBrowserLoginBtn");
  assert.equal(auth.origin, B, "the sign-in goes to the first candidate");
  await page.click("cancelTicketBtn");
  assert.deepEqual(page.visiblePanes(), ["offlinePane"], "the check found no server");
  page.close();
});

test("cancelling the sign-in wait stops polling and returns to the last outcome", async () => {
  // Broken: polling would go on in the background after the user gave up.
  const cases = [
    [{ [P]: up() }, "browserLoginBtn", "readyPane"],
    [{ [P]: refuse(), [B]: refuse() }, "offlineBrowserLoginBtn", "offlinePane"],
  ];
  for (const [health, button, pane] of cases) {
    const page = await launcher({ health, routes: [PENDING_POLL] });
    await page.advance(100);
    await startSignIn(page, button);
    assert.deepEqual(page.visiblePanes(), ["ticketPane"]);
    page.call("showAlert", "[AUTH_DENIED]", "x");
    await page.click("cancelTicketBtn");
    assert.deepEqual(page.visiblePanes(), [pane]);
    assert.equal(page.alert().title, "[AUTH_DENIED]", "the alert stays");
    await page.focus();
    await page.resume();
    await page.advance(5000);
    assert.equal(page.net.requestsTo(P + "/auth/ticket/poll").length, 0, "no tick polls");
    page.close();
  }
});

test("focus, resume and becoming visible run a registered poll tick at once", async () => {
  // Broken: a user back from the browser would wait for the next interval before being let in.
  const page = await launcher({ health: { [P]: up() }, routes: [PENDING_POLL] });
  await page.advance(100);
  await startSignIn(page);
  const catalogueBefore = page.net.requestsTo(P + "/downloads/api/releases").length;
  await page.focus();
  await page.resume();
  await page.setVisibility("hidden");
  await page.setVisibility("visible");
  assert.equal(page.net.requestsTo(P + "/auth/ticket/poll").length, 3, "one poll for each");
  assert.equal(page.net.requestsTo(P + "/downloads/api/releases").length, catalogueBefore, "no release check while polling");
  page.close();
});

test("becoming visible without polling rechecks releases only when a server was found and no entry runs", async () => {
  // Broken: a release published while the window was away would go unnoticed, or be asked needlessly.
  const cases = [
    { name: "ready", health: { [P]: up() }, expectCheck: true },
    { name: "offline", health: { [P]: refuse(), [B]: refuse() }, expectCheck: false },
    { name: "entering", health: { [P]: up() }, storage: { [AUTO]: P }, expectCheck: false },
  ];
  for (const c of cases) {
    const page = await launcher({ health: c.health, storage: c.storage });
    await page.advance(100);
    const count = () => page.net.requests.filter((r) => r.url.endsWith("/downloads/api/releases")).length;
    const before = count();
    await page.setVisibility("hidden");
    assert.equal(count(), before, `${c.name}: hidden does nothing`);
    await page.setVisibility("visible");
    assert.equal(count(), before + (c.expectCheck ? 1 : 0), c.name);
    page.close();
  }
});

test("leaving the page aborts the running check and the entry watchdog", async () => {
  // Broken: a page being left would keep probing, or stop the load of the server it is entering.
  const probing = await launcher({ health: { [P]: silent, [B]: silent } });
  await probing.advance(500);
  await probing.pageHide();
  assert.ok(probing.net.requests.every((r) => r.outcome === "aborted"));
  assert.deepEqual(probing.visiblePanes(), ["offlinePane"]);
  probing.close();

  const entering = await launcher({ storage: { [AUTO]: P }, health: { [P]: up(100) } });
  await entering.advance(100);
  await entering.pageHide();
  await entering.advance(6000);
  assert.deepEqual(entering.stops, []);
  assert.deepEqual(entering.visiblePanes(), ["autoConnectPane"]);
  const before = catalogueRequests(entering);
  await entering.setVisibility("hidden");
  await entering.setVisibility("visible");
  assert.equal(catalogueRequests(entering), before + 1, "no entry counts as under way, so the return asks for releases");
  entering.close();
});

test("the page works without the shell bridge", async () => {
  // Broken: the launcher opened in an ordinary browser would fail at start.
  const page = await launcher({ bridge: false, storage: { [AUTO]: P }, health: { [P]: up() } });
  await page.advance(100);
  assert.deepEqual(page.errors, []);
  assert.deepEqual(navigated(page), [enterUrl(P)]);
  page.close();
});

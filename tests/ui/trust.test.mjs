import { test } from "node:test";
import assert from "node:assert/strict";
import { createPage } from "./harness.mjs";

const A = "https://a.example";
const B = "https://b.example";
const C = "https://c.example";
const THREE_SERVERS = { __QM_DEFAULT_SERVER_URL__: A, __QM_FALLBACK_SERVER_URLS__: [B, C] };

async function pageWith(options = {}) {
  const page = await createPage(options);
  // Let the first check end (every request is refused) so later calls see a quiet page.
  await page.advance(5000);
  return page;
}

const list = (value) => Array.from(value);

test("server addresses reduce to the canonical origin form used for comparing and storing", async () => {
  // Broken: servers saved or configured in another spelling would not be recognised as official.
  const page = await pageWith();
  const cases = [
    ["Host.example", "https://host.example"],
    ["host.example:8443/app?x=1", "https://host.example:8443"],
    ["10.0.0.2:3000", "http://10.0.0.2:3000"],
    ["localhost:3000", "http://localhost:3000"],
    ["LOCALHOST:3000", "http://localhost:3000"],
    ["127.0.0.1:3001/x", "http://127.0.0.1:3001"],
    ["192.168.1.5:8080", "http://192.168.1.5:8080"],
    ["localhost.example", "http://localhost.example"],
    ["172.16.0.1", "https://172.16.0.1"],
    ["HTTPS://Host.example:443/", "https://host.example"],
    ["https://LOCALHOST:3000/x", "https://localhost:3000"],
    ["http://host.example:80/", "http://host.example"],
    ["https://host.example:80", "https://host.example:80"],
    ["  https://host.example/  ", "https://host.example"],
    ["https://user:secret@host.example/path", "https://host.example"],
    ["https://bücher.example", "https://xn--bcher-kva.example"],
    ["http://[::1]:3000/", "http://[::1]:3000"],
    ["   ", ""],
    ["", ""],
    ["https://bad host", ""],
    ["http://", ""],
    [undefined, ""],
    [null, ""],
    [false, ""],
  ];
  for (const [input, expected] of cases) {
    assert.equal(page.call("normalizeServerUrl", input), expected, `input ${JSON.stringify(input)}`);
  }
  page.close();
});

test("the official list is built from the deployment settings", async () => {
  // Broken: the launcher would probe, trust or skip the wrong servers for a deployment.
  const cases = [
    {
      name: "deployed settings script",
      settings: undefined,
      official: ["https://gateway.moonharbor.example", "https://backup.moonharbor.example"],
      brand: "Moonharbor",
      version: "1.1.3",
    },
    {
      name: "nothing configured",
      settings: {},
      official: ["http://localhost:3000"],
      brand: "Quillmarket",
      version: "1.1.3",
    },
    {
      name: "empty default means the built-in one",
      settings: { __QM_DEFAULT_SERVER_URL__: "", __QM_FALLBACK_SERVER_URLS__: "" },
      official: ["http://localhost:3000"],
    },
    {
      name: "fallbacks as one text split at blanks, commas and semicolons",
      settings: { __QM_DEFAULT_SERVER_URL__: A, __QM_FALLBACK_SERVER_URLS__: "a2.example, b.example;;  c.example" },
      official: [A, "https://a2.example", B, C],
      fallbacks: ["https://a2.example", B, C],
    },
    {
      name: "fallback equal to the default and repeated fallbacks count once",
      settings: {
        __QM_DEFAULT_SERVER_URL__: A,
        __QM_FALLBACK_SERVER_URLS__: ["A.EXAMPLE/", "https://b.example", "b.example:443/x", "", "c.example"],
      },
      official: [A, B, C],
      fallbacks: [B, C],
    },
    {
      name: "blank default leaves the fallbacks alone, first fallback as primary",
      settings: { __QM_DEFAULT_SERVER_URL__: "   ", __QM_FALLBACK_SERVER_URLS__: [B, C] },
      defaultServer: "",
      official: [B, C],
    },
    {
      name: "unparseable default is dropped",
      settings: { __QM_DEFAULT_SERVER_URL__: "https://bad host", __QM_FALLBACK_SERVER_URLS__: B },
      defaultServer: "",
      official: [B],
    },
    {
      name: "brand of blanks and absent version fall back to the built-in values",
      settings: { __QM_DEFAULT_SERVER_URL__: A, __QM_BRAND_NAME__: "   " },
      official: [A],
      brand: "Quillmarket",
      version: "1.1.3",
    },
    {
      name: "brand and version are trimmed",
      settings: { __QM_DEFAULT_SERVER_URL__: A, __QM_BRAND_NAME__: " Kiln ", __QM_CLIENT_VERSION__: " 2.0.1 " },
      official: [A],
      brand: "Kiln",
      version: "2.0.1",
    },
  ];
  for (const c of cases) {
    const page = await pageWith({ settings: c.settings });
    assert.deepEqual(list(page.exported("OFFICIAL_SERVER_URLS")), c.official, c.name);
    assert.deepEqual(list(page.exported("OFFICIAL_SERVER_SET")).sort(), [...c.official].sort(), c.name);
    assert.ok(Object.isFrozen(page.exported("OFFICIAL_SERVER_URLS")), c.name);
    if (c.fallbacks) assert.deepEqual(list(page.exported("FALLBACK_SERVER_URLS")), c.fallbacks, c.name);
    if ("defaultServer" in c) assert.equal(page.exported("DEFAULT_SERVER_URL"), c.defaultServer, c.name);
    if (c.brand) {
      assert.equal(page.exported("BRAND_NAME"), c.brand, c.name);
      assert.equal(page.document.title, c.brand, c.name);
      assert.equal(page.text("brandHeading"), c.brand, c.name);
      assert.equal(page.text("autoConnectText"), `Đang mở phiên làm việc ${c.brand}...`, c.name);
    }
    if (c.version) {
      assert.equal(page.exported("CLIENT_VERSION"), c.version, c.name);
      assert.equal(page.text("versionBadge"), `LOCKED // v${c.version}`, c.name);
    }
    page.close();
  }
});

test("only full URLs on an official origin are trusted for navigation and the browser", async () => {
  // Broken: the window could be sent, or the browser pointed, at a server outside the list.
  const page = await pageWith({ settings: THREE_SERVERS });
  const cases = [
    ["https://a.example/?app_client=1", true],
    ["https://b.example/auth/login?ticket_challenge=x#frag", true],
    ["https://A.EXAMPLE:443/x", true],
    ["https://c.example", true],
    ["http://a.example/", false],
    ["https://a.example:8443/", false],
    ["a.example", false],
    ["/auth/login", false],
    ["//a.example/x", false],
    ["https://a.example.evil.example/", false],
    ["https://evil.example/?next=https://a.example", false],
    ["mh-launcher://localhost/index.html", false],
    ["javascript:alert(1)", false],
    ["", false],
    [undefined, false],
  ];
  for (const [url, trusted] of cases) {
    assert.equal(page.call("isTrustedTargetUrl", url), trusted, `navigate ${url}`);
    assert.equal(page.call("isTrustedExternalOpenUrl", url), trusted, `open ${url}`);
  }
  const serverCases = [
    ["https://a.example", true],
    ["B.EXAMPLE/", true],
    ["c.example:443/path", true],
    ["http://a.example", false],
    ["https://d.example", false],
    ["", false],
  ];
  for (const [value, allowed] of serverCases) {
    assert.equal(page.call("isAllowedOfficialServerUrl", value), allowed, `server ${value}`);
  }
  page.close();
});

test("an address with no official origin in the list is never trusted", async () => {
  // Broken: with every setting unparseable, the empty origin or a guessed one could pass as official.
  const page = await pageWith({ settings: { __QM_DEFAULT_SERVER_URL__: "   " } });
  assert.deepEqual(list(page.exported("OFFICIAL_SERVER_URLS")), []);
  assert.equal(page.call("isTrustedTargetUrl", "https://gateway.moonharbor.example/"), false);
  assert.equal(page.call("isAllowedOfficialServerUrl", ""), false);
  assert.equal(page.net.requests.length, 0);
  assert.equal(page.call("navigateToOfficialUrl", "http://localhost:3000/"), false);
  assert.deepEqual(page.navigations, []);
  page.close();
});

test("page start purges storage values that do not name an official server", async () => {
  // Broken: a value planted in storage could steer auto-connect or the probe order off the list.
  const cases = [
    {
      name: "legacy key always goes, untrusted auto-connect goes, official healthy server stays",
      before: {
        qm_kiln_server_url_v1: A,
        qm_kiln_autoconnect_v1: "https://evil.example",
        qm_kiln_healthy_server_v1: "HTTPS://B.example/",
      },
      after: { qm_kiln_healthy_server_v1: "HTTPS://B.example/" },
    },
    {
      name: "official auto-connect in another spelling stays, untrusted healthy server goes",
      before: { qm_kiln_autoconnect_v1: "A.EXAMPLE/", qm_kiln_healthy_server_v1: "http://b.example" },
      after: { qm_kiln_autoconnect_v1: "A.EXAMPLE/" },
    },
    {
      name: "a stored empty value is not official",
      before: { qm_kiln_autoconnect_v1: "", other_key: "kept" },
      after: { other_key: "kept" },
    },
  ];
  for (const c of cases) {
    const page = await createPage({ settings: THREE_SERVERS, storage: c.before });
    const remaining = page.storage.dump();
    // The first check stores its winner only on success; every request here is refused.
    assert.deepEqual(remaining, c.after, c.name);
    page.close();
  }
});

test("a failing storage ends the purge quietly and the page still checks the servers", async () => {
  // Broken: a storage error at start would stop the launcher before it shows anything.
  const cases = [
    { name: "every call throws", failure: "throw" },
    { name: "the storage object itself is out of reach", failure: "inaccessible" },
    { name: "reads throw after the legacy removal", failure: ["getItem"], remaining: { qm_kiln_autoconnect_v1: "https://evil.example" } },
  ];
  for (const c of cases) {
    const page = await createPage({
      settings: THREE_SERVERS,
      storage: { qm_kiln_server_url_v1: A, qm_kiln_autoconnect_v1: "https://evil.example" },
      storageFailure: c.failure,
    });
    assert.deepEqual(page.errors, [], c.name);
    assert.equal(page.net.requests[0].url, A + "/gateway/health", c.name);
    await page.advance(5000);
    assert.deepEqual(page.visiblePanes(), ["offlinePane"], c.name);
    if (c.remaining) assert.deepEqual(page.storage.dump(), c.remaining, c.name);
    page.close();
  }
});

test("the last healthy server leads the probe order", async () => {
  // Broken: the server that answered last time would lose its head start, or an outsider would get it.
  const page = await pageWith({ settings: THREE_SERVERS });
  const cases = [
    [{ qm_kiln_healthy_server_v1: "B.EXAMPLE/" }, [B, A, C]],
    [{ qm_kiln_healthy_server_v1: C }, [C, A, B]],
    [{ qm_kiln_healthy_server_v1: A }, [A, B, C]],
    [{ qm_kiln_healthy_server_v1: "https://evil.example" }, [A, B, C]],
    [{}, [A, B, C]],
  ];
  for (const [stored, order] of cases) {
    page.storage.map = new Map(Object.entries(stored));
    assert.deepEqual(list(page.call("getCandidateServerUrls")), order, JSON.stringify(stored));
  }
  page.storage.failure = "throw";
  assert.deepEqual(list(page.call("getCandidateServerUrls")), [A, B, C], "failing storage");
  const copy = page.call("getCandidateServerUrls");
  copy.push("https://evil.example");
  assert.deepEqual(list(page.exported("OFFICIAL_SERVER_URLS")), [A, B, C], "the list handed out is a copy");
  page.close();
});

test("the saved auto-connect target is an official origin or nothing", async () => {
  // Broken: auto-connect could enter a server outside the list, or forget a valid one.
  const page = await pageWith({ settings: THREE_SERVERS });
  const cases = [
    { stored: "B.EXAMPLE/", target: B, keeps: true },
    { stored: A, target: A, keeps: true },
    { stored: "https://evil.example", target: "", keeps: false },
    { stored: "   ", target: "", keeps: true },
    { stored: undefined, target: "", keeps: false },
  ];
  for (const c of cases) {
    page.storage.map = new Map(c.stored === undefined ? [] : [["qm_kiln_autoconnect_v1", c.stored]]);
    assert.equal(page.call("getSavedAutoConnectTarget"), c.target, String(c.stored));
    assert.equal(page.storage.map.has("qm_kiln_autoconnect_v1"), c.keeps, String(c.stored));
  }
  page.storage.failure = "throw";
  assert.equal(page.call("getSavedAutoConnectTarget"), "");
  page.close();
});

test("direct entry addresses carry the client flag and the version as a URI component", async () => {
  // Broken: the server would not recognise the application client or would get a mangled version.
  const cases = [
    ["1.1.3", "https://a.example/?app_client=1&app_ver=1.1.3"],
    ["1.2 beta&x", "https://a.example/?app_client=1&app_ver=1.2%20beta%26x"],
  ];
  for (const [version, expected] of cases) {
    const page = await pageWith({ settings: { ...THREE_SERVERS, __QM_CLIENT_VERSION__: version } });
    assert.equal(page.call("buildDirectAppEnterUrl", A), expected);
    page.close();
  }
});

test("the window is sent only to trusted addresses, replacing the launcher's history entry", async () => {
  // Broken: going back would return to a launcher that enters again, or an outsider could be loaded.
  const page = await pageWith({ settings: THREE_SERVERS });
  assert.equal(page.call("navigateToOfficialUrl", "https://b.example/?app_client=1"), true);
  assert.equal(page.call("navigateToOfficialUrl", "https://evil.example/"), false);
  assert.equal(page.call("navigateToOfficialUrl", "/relative"), false);
  assert.deepEqual(
    page.navigations.map(({ url, replace }) => ({ url, replace })),
    [{ url: "https://b.example/?app_client=1", replace: true }],
  );
  page.close();
});

function hints(page) {
  return Array.from(page.document.head.querySelectorAll('link[rel="dns-prefetch"], link[rel="preconnect"]')).map(
    (link) => `${link.rel} ${link.getAttribute("href")} ${link.getAttribute("crossorigin")}`,
  );
}

test("connection hints are added only for origins the head does not warm already", async () => {
  // Broken: hints would pile up on every check, or the backups would start cold.
  const deployed = await pageWith();
  assert.deepEqual(hints(deployed), [
    "dns-prefetch https://gateway.moonharbor.example null",
    "preconnect https://gateway.moonharbor.example ",
    "dns-prefetch https://backup.moonharbor.example null",
    "preconnect https://backup.moonharbor.example ",
  ]);
  deployed.close();

  const page = await pageWith({ settings: { __QM_DEFAULT_SERVER_URL__: "https://gateway.moonharbor.example", __QM_FALLBACK_SERVER_URLS__: [C] } });
  const afterStart = hints(page);
  assert.deepEqual(afterStart.slice(4), [`dns-prefetch ${C} null`, `preconnect ${C} anonymous`]);
  page.call("warmPreconnectOrigins", [
    "https://c.example/some/path",
    "ftp://files.example",
    "not a url",
    "mh-launcher://localhost/index.html",
    "http://LOCALHOST:3000/x",
  ]);
  assert.deepEqual(hints(page).slice(6), [
    "dns-prefetch http://localhost:3000 null",
    "preconnect http://localhost:3000 anonymous",
  ]);
  page.close();
});

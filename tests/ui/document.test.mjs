import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import vm from "node:vm";
import { readdirSync } from "node:fs";
import { JSDOM } from "jsdom";
import { UI_DIR, pageModuleFile, readUiFile } from "./harness.mjs";

const html = readUiFile("index.html");
const doc = new JSDOM(html).window.document;

function deployedSettings() {
  const sandbox = { window: {} };
  vm.runInNewContext(readUiFile("server-config.js"), sandbox);
  return sandbox.window;
}

test("the deployed settings script keeps the form a deployment step rewrites", () => {
  // Broken: the build step that regenerates settings and preconnect block would misread the file.
  assert.deepEqual(readUiFile("server-config.js").split("\n"), [
    "// Auto-managed configuration for multi-platform client",
    'window.__QM_DEFAULT_SERVER_URL__ = "https://gateway.moonharbor.example";',
    'window.__QM_FALLBACK_SERVER_URLS__ = ["https://backup.moonharbor.example"];',
    'window.__QM_BRAND_NAME__ = "Moonharbor";',
    'window.__QM_CLIENT_VERSION__ = "1.1.3";',
    "",
  ]);
});

test("the preconnect block names the deployed origins in list order, ahead of style and settings", () => {
  // Broken: the first probe would wait for name resolution and TLS, or warm a server not deployed.
  const settings = deployedSettings();
  const origins = [settings.__QM_DEFAULT_SERVER_URL__, ...settings.__QM_FALLBACK_SERVER_URLS__];
  const block = /<!-- QM_PRECONNECT_START -->([\s\S]*?)<!-- QM_PRECONNECT_END -->/.exec(html);
  assert.ok(block, "marked block present");
  const links = Array.from(new JSDOM(`<head>${block[1]}</head>`).window.document.querySelectorAll("link")).map(
    (link) => [link.getAttribute("rel"), link.getAttribute("href"), link.getAttribute("crossorigin")],
  );
  assert.deepEqual(
    links,
    origins.flatMap((origin) => [
      ["dns-prefetch", origin, null],
      ["preconnect", origin, ""],
    ]),
  );
  const blockEnd = html.indexOf("QM_PRECONNECT_END");
  assert.ok(blockEnd < html.indexOf('href="styles.css"'), "before the style sheet");
  assert.ok(blockEnd < html.indexOf('src="server-config.js"'), "before the settings script");
});

test("the head loads the settings as a classic script before the page script module, nothing inline", () => {
  // Broken: the content policy (hashes of the two files only) would block the page, or the page
  // script would run before its settings.
  assert.equal(doc.documentElement.lang, "vi");
  assert.equal(doc.title, "Moonharbor");
  const scripts = Array.from(doc.querySelectorAll("script")).map((s) => ({
    src: s.getAttribute("src"),
    type: s.getAttribute("type"),
    text: s.textContent.trim(),
    inHead: s.parentElement === doc.head,
  }));
  assert.deepEqual(scripts, [
    { src: "server-config.js", type: null, text: "", inHead: true },
    { src: "main.js", type: "module", text: "", inHead: true },
  ]);
  assert.equal(doc.querySelectorAll("[onclick], [onload], [onerror]").length, 0, "no inline handlers");
  assert.deepEqual(
    Array.from(doc.querySelectorAll('link[rel="stylesheet"]')).map((l) => l.getAttribute("href")),
    ["styles.css"],
  );
});

test("both scripts come before the style sheet", () => {
  // Broken: a script after a style sheet waits for the sheet and the engine's first style and
  // layout pass (its fonts included) before it runs, and the first server check with it.
  const sheet = html.indexOf('href="styles.css"');
  assert.ok(html.indexOf('src="server-config.js"') < sheet, "settings before the style sheet");
  assert.ok(html.indexOf('src="main.js"') < sheet, "page script before the style sheet");
});

test("the card carries every element with its initial text", () => {
  // Broken: the page script or a user would find a missing element or a wrong Vietnamese text.
  const expected = [
    ["statusTagText", "CHECKING // SERVER"],
    ["versionBadge", "LOCKED // v1.1.3"],
    ["brandHeading", "Moonharbor"],
    ["termServerUrl", "..."],
    ["termGatewayState", "CONNECTING..."],
    ["termCoreState", "WAITING..."],
    ["autoConnectText", "Đang mở phiên làm việc..."],
    ["cancelAutoBtn", "Dừng tự động kết nối / Đổi tài khoản"],
    ["browserLoginBtn", "Đăng nhập 1 chạm qua Trình duyệt"],
    ["directWebviewBtn", "Mở trực tiếp trong cửa sổ App"],
    ["matchCodeDisplay", "----"],
    ["reopenBrowserBtn", "Mở lại trình duyệt"],
    ["cancelTicketBtn", "Hủy"],
    ["retryConnectBtn", "Thử kết nối lại"],
    ["offlineBrowserLoginBtn", "Mở xác thực Discord trên trình duyệt"],
  ];
  for (const [id, text] of expected) {
    const element = doc.getElementById(id);
    assert.ok(element, `#${id} present`);
    assert.equal(element.textContent.trim(), text, `#${id}`);
  }
  const texts = doc.querySelector(".hud-card").textContent.replace(/\s+/g, " ");
  for (const fixed of [
    "Giao diện kết nối đa nền tảng bảo mật qua Discord OAuth2 PKCE.",
    "> target_server:",
    "> gateway_link:",
    "> core_engine:",
    "// MÃ ĐĂNG KÝ (chỉ nhập nếu tạo tài khoản mới)",
    "Khuyên dùng: tận dụng sẵn Discord đã đăng nhập trên Chrome / Safari / Edge.",
    "MÃ KHỚP THIẾT BỊ TRÊN TRÌNH DUYỆT",
    "Hãy hoàn tất xác thực Discord trên trình duyệt vừa mở. Ứng dụng sẽ tự động vào ngay khi xác nhận xong!",
  ]) {
    assert.ok(texts.includes(fixed), fixed);
  }
  assert.equal(doc.getElementById("statusDot").className, "pulse-dot");
  assert.equal(doc.getElementById("statusBadge").contains(doc.getElementById("statusDot")), true);
  for (const id of ["termServerUrl", "termGatewayState", "termCoreState"]) {
    assert.equal(doc.getElementById(id).className, "val", id);
    assert.ok(doc.getElementById("terminalStrip").contains(doc.getElementById(id)), id);
  }
  const logo = doc.querySelector("img.app-logo");
  assert.equal(logo.getAttribute("src"), "logo.png");
  assert.equal(logo.getAttribute("alt"), "Moonharbor");
  const input = doc.getElementById("appRegCodeInput");
  assert.equal(input.type, "text");
  assert.equal(input.getAttribute("autocomplete"), "off");
  assert.equal(input.getAttribute("spellcheck"), "false");
  assert.equal(input.placeholder, "Đã có tài khoản? Bỏ trống ô này...");
  assert.ok(doc.getElementById("appRegCodeGroup").contains(input));
  assert.ok(doc.getElementById("readyPane").contains(doc.getElementById("appRegCodeGroup")));
});

test("panes, alert and banner start hidden, in card order", () => {
  // Broken: the page would flash a pane or an empty alert before the first check renders.
  const ids = [
    "terminalStrip",
    "updateBanner",
    "alertBox",
    "autoConnectPane",
    "readyPane",
    "ticketPane",
    "offlinePane",
    "forceUpdatePane",
    "autoUpdatePane",
  ];
  const all = Array.from(doc.querySelectorAll(".hud-card [id]")).map((e) => e.id);
  const positions = ids.map((id) => all.indexOf(id));
  assert.ok(positions.every((p) => p >= 0), "all present");
  assert.deepEqual([...positions].sort((a, b) => a - b), positions, "in order");
  for (const id of ids.slice(1)) assert.equal(doc.getElementById(id).hidden, true, id);
  assert.equal(doc.getElementById("appRegCodeGroup").hidden, true);
  const alert = doc.getElementById("alertBox");
  assert.equal(alert.className, "alert-box");
  assert.equal(alert.querySelector("strong").id, "alertTitle");
  assert.equal(alert.querySelector("p").id, "alertBody");
});

test("the button icons are inline drawings in the text colour, hidden from assistive technology", () => {
  // Broken: icons would need an image file the policy may block, or be read out by screen readers.
  const discord = doc.querySelector("#browserLoginBtn svg");
  assert.equal(discord.getAttribute("fill"), "currentColor");
  assert.equal(discord.getAttribute("width"), "20");
  const arrow = doc.querySelector("#directWebviewBtn svg");
  assert.deepEqual(
    ["viewBox", "width", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin"].map((a) => arrow.getAttribute(a)),
    ["0 0 16 16", "14", "currentColor", "2", "round", "round"],
  );
  for (const svg of doc.querySelectorAll("svg")) assert.equal(svg.getAttribute("aria-hidden"), "true");
});

// The page's layers, lowest first: a module may import only the ones before it.
const PAGE_LAYERS = [
  "settings.js",
  "gateway.js",
  "screen.js",
  "race.js",
  "signin.js",
  "entry.js",
  "releases.js",
  "updates.js",
  "main.js",
];

// Each module from main.js on, with what it imports, in the order they are met.
function pageModuleGraph() {
  const graph = new Map();
  const visit = (name) => {
    if (graph.has(name)) return;
    const text = readUiFile(name);
    // `import ... from "x"`, `export ... from "x"` and the bare `import "x"`.
    const imports = [...text.matchAll(/^\s*(?:(?:import|export)\b[^;]*?\bfrom|import)\s*["']([^"']+)["']/gms)].map((m) => m[1]);
    graph.set(name, imports);
    for (const specifier of imports) {
      const file = pageModuleFile(specifier);
      if (file) visit(file);
    }
  };
  visit("main.js");
  return graph;
}

test("the page scripts are modules, each importing only the layers below it", () => {
  // Broken: a name declared twice in a module stops the whole page in the web view; an import of
  // a file beside the page that no layer names, or of a layer above, brings back sections that
  // call back and forth; a script of the folder that main.js never reaches is shipped for nothing.
  const graph = pageModuleGraph();
  const scripts = readdirSync(UI_DIR).filter((name) => name.endsWith(".js") && name !== "server-config.js");
  assert.deepEqual([...graph.keys()].sort(), [...scripts].sort(), "the scripts main.js reaches are the folder's");
  assert.deepEqual([...graph.keys()].sort(), [...PAGE_LAYERS].sort(), "each script is a layer");
  for (const [name, imports] of graph) {
    const result = spawnSync(process.execPath, ["--input-type=module", "--check"], {
      input: readUiFile(name),
      encoding: "utf8",
    });
    assert.equal(result.status, 0, `${name}: ${result.stderr}`);
    assert.doesNotMatch(readUiFile(name), /\bimport\s*\(/, `${name}: no import() at run time`);
    for (const specifier of imports) {
      const file = pageModuleFile(specifier);
      assert.ok(file, `${name} imports ${specifier}, which is not a file beside the page`);
      assert.ok(PAGE_LAYERS.indexOf(file) < PAGE_LAYERS.indexOf(name), `${name} imports ${file}, a layer above it`);
    }
  }
  assert.doesNotMatch(readUiFile("server-config.js"), /^\s*(import|export)\s/m, "the settings stay a classic script");
});

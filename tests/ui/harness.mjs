// Loads the real launcher (ui/index.html, ui/server-config.js, ui/main.js and the modules it
// imports) into jsdom with fake timers, a scripted fetch, fake storage and a fake shell bridge, so
// page tests drive the page the way the web view would and read what a user sees.
//
//   const page = await createPage(options)      // started unless options.start === false
//   await page.start()                           // runs the settings, then the modules (page start)
//
// Options (all optional):
//   settings   object of page globals, e.g. { __QM_DEFAULT_SERVER_URL__: "https://a.example" },
//              assigned instead of running ui/server-config.js; a key left out stays absent
//   query      launcher query without "?", e.g. "logged_out=1" (or `url` for the whole address;
//              default "mh-launcher://localhost/index.html")
//   storage    initial local storage entries { key: value }
//   storageFailure  "none" (default) | "throw" (every storage call throws) | "inaccessible"
//              (reading window.localStorage itself throws) | a list of method names that throw,
//              e.g. ["setItem"]; changeable later: page.storage.failure. page.storage.map holds
//              the entries (a Map), page.storage.dump() gives them as an object
//   bridge     false for no window.moonharbor, or { commands: { name: (args, page) => value },
//              listen: fn, openUrl: (url, page) => value }; a command may return a promise or
//              throw a text, which rejects the invoke with that text (as the shell does)
//   routes     [[url, plan...], ...] installed before the page starts (see page.net.on)
//   unscripted what a request to an address without a route gets: "refuse" (default) | "never"
//   userAgent  navigator.userAgent (default a desktop WebKit text)
//   focused    whether the window has the focus at start (default true; document.hasFocus())
//   before     (page) => void, run after the fakes are in place and before the scripts run
//
// Network (page.net):
//   on(url, ...plans)   answer requests to `url` (full address, query ignored unless given);
//                       plans are used in turn, the last one repeats. A plan is
//                       { status = 200, body = object | text, delay = ms, bodyDelay = ms }
//                       or { never: true } or { refuse: true, delay }; or (request) => plan.
//   health(origin, plan)     on(origin + "/gateway/health", plan); helpers healthy(extra) and
//                       answer(body, extra) build plans
//   requests            every request: { url, method, headers, body, cache, at, outcome
//                       ("pending" | "answered" | "refused" | "aborted"), settledAt, signal }
//   requestsTo(prefix)  the requests whose url starts with prefix
// Shell: page.bridge.calls [{ name, args, at }], page.bridge.emit(event, payload),
//   page.bridge.listenerCount(event), page.bridge.opened [{ url, at }] (openUrl calls)
// Window: page.navigations [{ url, replace, at }], page.stops [at...] (window.stop calls),
//   page.windowOpens [{ url, target, features }], page.errors (uncaught page errors)
// Time: page.clock (fake-timers clock), await page.advance(ms), await page.settle(),
//   page.now(). crypto.subtle.digest answers at once (as a page promise), so hashing steps move
//   with page.settle() too; crypto.getRandomValues is real.
// Script: page.call(name, ...args) calls the function a page module exports under that name,
//   page.exported(name) gives what it exports (the official list and the settings, say),
//   page.modules the module namespaces by file ({ "race.js": ... }), page.eval(code) runs a
//   classic script in the window. The modules keep their changing state to themselves: cases
//   read it the way a user or the shell would (observe.mjs).
// DOM: page.window, page.document, page.$(id), page.text(id), page.isHidden(id),
//   page.visiblePanes() (ids of the six panes not hidden), page.click(id), page.focus() and
//   page.blur() (the window gains or loses the focus), page.resume() ("qm-app-resumed"),
//   page.pageHide(), page.setVisibility("visible"|"hidden"),
//   page.alert() -> { shown, title, body, info }, page.status() -> { dot, tag, server, gateway,
//   gatewayClass, core, coreClass }
//   page.close() when done.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";
import { createHash, webcrypto } from "node:crypto";
import { JSDOM, VirtualConsole } from "jsdom";
import FakeTimers from "@sinonjs/fake-timers";

const require = createRequire(import.meta.url);
const jsdomUtils = require(join(dirname(require.resolve("jsdom")), "jsdom/living/generated/utils.js"));

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const UI_DIR = join(ROOT, "ui");
export const PANE_IDS = [
  "autoConnectPane",
  "readyPane",
  "ticketPane",
  "offlinePane",
  "forceUpdatePane",
  "autoUpdatePane",
];
export const DEFAULT_URL = "mh-launcher://localhost/index.html";
export const DESKTOP_USER_AGENT =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";

export function readUiFile(name) {
  return readFileSync(join(UI_DIR, name), "utf8");
}

export function healthy(extra = {}) {
  return { status: 200, body: { gateway: "ok", ok: true, ...extra } };
}

export function answer(body, extra = {}) {
  return { status: 200, body, ...extra };
}

function defaultCommands() {
  return {
    open_system_browser: () => null,
    get_auto_update_capability: () => ({
      installKind: "windows-portable",
      mode: "desktop",
      supported: true,
    }),
    perform_desktop_update: () => new Promise(() => {}),
  };
}

class FakeStorage {
  constructor(initial, failure) {
    this.map = new Map(Object.entries(initial || {}).map(([k, v]) => [k, String(v)]));
    this.failure = failure || "none";
  }
  check(method) {
    const failing =
      this.failure === "throw" || (Array.isArray(this.failure) && this.failure.includes(method));
    if (failing) throw new Error("The storage is not available.");
  }
  getItem(key) {
    this.check("getItem");
    return this.map.has(String(key)) ? this.map.get(String(key)) : null;
  }
  setItem(key, value) {
    this.check("setItem");
    this.map.set(String(key), String(value));
  }
  removeItem(key) {
    this.check("removeItem");
    this.map.delete(String(key));
  }
  clear() {
    this.check("clear");
    this.map.clear();
  }
  key(index) {
    this.check("key");
    return [...this.map.keys()][index] ?? null;
  }
  get length() {
    this.check("length");
    return this.map.size;
  }
  dump() {
    return Object.fromEntries(this.map);
  }
}

function createNet(page, unscripted) {
  const routes = new Map();
  const requests = [];

  function routeFor(url) {
    if (routes.has(url)) return routes.get(url);
    const noQuery = url.split("?")[0].split("#")[0];
    if (routes.has(noQuery)) return routes.get(noQuery);
    return null;
  }

  function nextPlan(route, request) {
    const plan = route.plans.length > 1 ? route.plans.shift() : route.plans[0];
    return typeof plan === "function" ? plan(request) : plan;
  }

  function fakeFetch(input, init = {}) {
    const { window, clock } = page;
    const url = String(typeof input === "object" && input && input.url ? input.url : input);
    const request = {
      url,
      method: String(init.method || "GET").toUpperCase(),
      headers: { ...(init.headers || {}) },
      body: init.body,
      cache: init.cache,
      signal: init.signal,
      at: clock.now,
      outcome: "pending",
      settledAt: null,
    };
    requests.push(request);
    const route = routeFor(url);
    const plan = route ? nextPlan(route, request) : unscripted === "never" ? { never: true } : { refuse: true };

    return new window.Promise((resolve, reject) => {
      let timer = null;
      const signal = init.signal;
      const settle = (outcome) => {
        request.outcome = outcome;
        request.settledAt = clock.now;
        if (signal) signal.removeEventListener("abort", onAbort);
      };
      const abortError = () =>
        signal && signal.reason !== undefined
          ? signal.reason
          : new window.DOMException("The operation was aborted.", "AbortError");
      function onAbort() {
        if (request.outcome !== "pending") return;
        if (timer !== null) window.clearTimeout(timer);
        settle("aborted");
        reject(abortError());
      }
      if (signal && signal.aborted) {
        settle("aborted");
        reject(abortError());
        return;
      }
      if (signal) signal.addEventListener("abort", onAbort);
      if (plan.never) return;
      const deliver = () => {
        timer = null;
        if (plan.refuse) {
          settle("refused");
          reject(new window.TypeError("Failed to fetch"));
          return;
        }
        settle("answered");
        resolve(makeResponse(plan, signal, abortError));
      };
      if (plan.delay) timer = window.setTimeout(deliver, plan.delay);
      else deliver();
    });
  }

  function makeResponse(plan, signal, abortError) {
    const { window } = page;
    const status = plan.status ?? 200;
    const text =
      plan.body === undefined ? "" : typeof plan.body === "string" ? plan.body : JSON.stringify(plan.body);
    const readBody = () =>
      new window.Promise((resolve, reject) => {
        if (signal && signal.aborted) return reject(abortError());
        if (!plan.bodyDelay) return resolve(text);
        const timer = window.setTimeout(() => {
          if (signal) signal.removeEventListener("abort", onAbort);
          resolve(text);
        }, plan.bodyDelay);
        function onAbort() {
          window.clearTimeout(timer);
          reject(abortError());
        }
        if (signal) signal.addEventListener("abort", onAbort, { once: true });
      });
    return {
      status,
      ok: status >= 200 && status <= 299,
      headers: new window.Headers({ "content-type": "application/json" }),
      text: readBody,
      // Parsed in the page's own realm, so the page sees its own objects and errors.
      json: () => readBody().then((body) => window.JSON.parse(body)),
    };
  }

  return {
    fetch: fakeFetch,
    requests,
    on(url, ...plans) {
      routes.set(url, { plans: plans.length ? plans : [healthy()] });
      return this;
    },
    health(origin, ...plans) {
      return this.on(origin + "/gateway/health", ...plans);
    },
    requestsTo(prefix) {
      return requests.filter((r) => r.url.startsWith(prefix));
    },
  };
}

function createBridge(page, options) {
  const commands = { ...defaultCommands(), ...(options.commands || {}) };
  const listeners = new Map();
  const calls = [];
  const opened = [];
  const { window } = page;

  const invoke = (name, args) =>
    new window.Promise((resolve, reject) => {
      calls.push({ name, args, at: page.clock.now });
      const handler = commands[name];
      if (!handler) {
        reject(`Command ${name} not found`);
        return;
      }
      try {
        window.Promise.resolve(handler(args, page)).then(resolve, reject);
      } catch (error) {
        reject(error);
      }
    });

  const listen = (event, handler) => {
    if (options.listen) return options.listen(event, handler, page);
    const set = listeners.get(event) || new Set();
    set.add(handler);
    listeners.set(event, set);
    return window.Promise.resolve(() => set.delete(handler));
  };

  const openUrl = (url) =>
    new window.Promise((resolve, reject) => {
      opened.push({ url, at: page.clock.now });
      try {
        window.Promise.resolve(options.openUrl ? options.openUrl(url, page) : undefined).then(
          () => resolve(),
          reject,
        );
      } catch (error) {
        reject(error);
      }
    });

  const api = Object.freeze({ invoke, listen, openUrl });
  return {
    api,
    commands,
    calls,
    opened,
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) || [])]) handler({ event, payload });
    },
    listenerCount(event) {
      return (listeners.get(event) || new Set()).size;
    },
  };
}

export async function createPage(options = {}) {
  const virtualConsole = new VirtualConsole();
  const errors = [];
  virtualConsole.on("jsdomError", (error) => errors.push(error));

  const url = options.url || (options.query ? `${DEFAULT_URL}?${options.query}` : DEFAULT_URL);
  const dom = new JSDOM(readUiFile("index.html"), {
    url,
    runScripts: "outside-only",
    pretendToBeVisual: true,
    virtualConsole,
  });
  const { window } = dom;
  const context = dom.getInternalVMContext();

  const page = {
    dom,
    window,
    document: window.document,
    errors,
    navigations: [],
    stops: [],
    windowOpens: [],
    started: false,
  };

  page.clock = FakeTimers.withGlobal(window).install({
    now: 0,
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"],
    shouldClearNativeTimers: true,
  });
  page.now = () => page.clock.now;

  page.net = createNet(page, options.unscripted || "refuse");
  for (const [routeUrl, ...plans] of options.routes || []) page.net.on(routeUrl, ...plans);
  window.fetch = page.net.fetch;

  page.storage = new FakeStorage(options.storage, options.storageFailure);
  Object.defineProperty(window, "localStorage", {
    configurable: true,
    get() {
      if (page.storage.failure === "inaccessible") {
        throw new window.DOMException("The operation is insecure.", "SecurityError");
      }
      return page.storage;
    },
  });

  if (options.bridge !== false) {
    page.bridge = createBridge(page, options.bridge || {});
    Object.defineProperty(window, "moonharbor", {
      value: page.bridge.api,
      writable: false,
      configurable: false,
      enumerable: true,
    });
  } else {
    page.bridge = null;
  }

  Object.defineProperty(window.navigator, "userAgent", {
    configurable: true,
    get: () => options.userAgent || DESKTOP_USER_AGENT,
  });
  Object.defineProperty(window, "crypto", { configurable: true, value: pageCrypto(window) });
  if (!window.TextEncoder) window.TextEncoder = TextEncoder;

  // jsdom does not navigate; record where the page sends the window instead.
  const locationImpl = jsdomUtils.implForWrapper(window.location);
  locationImpl._locationObjectNavigate = (urlRecord, { replacement = false } = {}) => {
    page.navigations.push({ url: serializeUrlRecord(urlRecord), replace: replacement, at: page.clock.now });
  };
  window.stop = () => {
    page.stops.push(page.clock.now);
  };
  window.open = (openUrl, target, features) => {
    page.windowOpens.push({ url: String(openUrl), target, features });
    return null;
  };

  let visibility = "visible";
  Object.defineProperty(window.document, "visibilityState", { configurable: true, get: () => visibility });
  Object.defineProperty(window.document, "hidden", { configurable: true, get: () => visibility !== "visible" });
  // jsdom's window never has the focus; here it has it unless a case takes it away.
  let windowFocused = options.focused !== false;
  Object.defineProperty(window.document, "hasFocus", { configurable: true, value: () => windowFocused });

  page.eval = (code, filename = "test-eval.js") => new vm.Script(code, { filename }).runInContext(context);
  page.exported = (name) => {
    if (!page.modules) throw new Error("page not started");
    const owners = Object.values(page.modules).filter((namespace) => name in namespace);
    if (owners.length !== 1) throw new Error(`${owners.length} page modules export ${name}`);
    return owners[0][name];
  };
  page.call = (name, ...args) => page.exported(name)(...args);

  page.start = async () => {
    if (page.started) throw new Error("page already started");
    page.started = true;
    if (options.settings) {
      for (const [key, value] of Object.entries(options.settings)) window[key] = value;
    } else {
      new vm.Script(readUiFile("server-config.js"), { filename: "ui/server-config.js" }).runInContext(context);
    }
    page.modules = await runPageModules(context, "main.js");
    await page.settle();
  };

  page.advance = (ms) => page.clock.tickAsync(ms);
  page.settle = async () => {
    for (let i = 0; i < 5; i += 1) await page.clock.tickAsync(0);
  };

  page.$ = (id) => window.document.getElementById(id);
  page.text = (id) => page.$(id).textContent;
  page.isHidden = (id) => page.$(id).hidden;
  page.visiblePanes = () => PANE_IDS.filter((id) => page.$(id) && !page.$(id).hidden);
  page.click = async (id) => {
    const element = page.$(id);
    if (!element) throw new Error(`no element #${id}`);
    element.click();
    await page.settle();
  };
  const fire = async (target, type) => {
    target.dispatchEvent(new window.Event(type));
    await page.settle();
  };
  page.focus = () => {
    windowFocused = true;
    return fire(window, "focus");
  };
  page.blur = () => {
    windowFocused = false;
    return fire(window, "blur");
  };
  page.resume = () => fire(window, "qm-app-resumed");
  page.pageHide = () => fire(window, "pagehide");
  page.setVisibility = async (state) => {
    visibility = state;
    await fire(window.document, "visibilitychange");
  };
  page.alert = () => ({
    shown: !page.isHidden("alertBox"),
    title: page.text("alertTitle"),
    body: page.text("alertBody"),
    info: page.$("alertBox").classList.contains("info"),
  });
  page.status = () => ({
    dot: page.$("statusDot").className,
    tag: page.text("statusTagText"),
    server: page.text("termServerUrl"),
    gateway: page.text("termGatewayState"),
    gatewayClass: page.$("termGatewayState").className,
    core: page.text("termCoreState"),
    coreClass: page.$("termCoreState").className,
  });
  page.close = () => {
    page.clock.uninstall();
    window.close();
  };

  if (options.before) await options.before(page);
  if (options.start !== false) await page.start();
  return page;
}

// jsdom has no SubtleCrypto, and Node's resolves on a worker thread, out of step with the fake
// clock. Digests here are computed at once and delivered as a page promise, so a flow that hashes
// (the sign-in ticket) moves forward with page.settle() like every other step.
const DIGESTS = { "SHA-1": "sha1", "SHA-256": "sha256", "SHA-384": "sha384", "SHA-512": "sha512" };
function pageCrypto(window) {
  const digest = (algorithm, data) => {
    const name = DIGESTS[String(typeof algorithm === "object" ? algorithm.name : algorithm).toUpperCase()];
    if (!name) return window.Promise.reject(new window.DOMException("Unrecognized name.", "NotSupportedError"));
    const bytes = ArrayBuffer.isView(data)
      ? Buffer.from(data.buffer, data.byteOffset, data.byteLength)
      : Buffer.from(data);
    const hash = createHash(name).update(bytes).digest();
    const out = new window.ArrayBuffer(hash.length);
    new window.Uint8Array(out).set(hash);
    return window.Promise.resolve(out);
  };
  return Object.freeze({
    getRandomValues: (array) => webcrypto.getRandomValues(array),
    randomUUID: () => webcrypto.randomUUID(),
    subtle: Object.freeze({ digest }),
  });
}

function serializeUrlRecord(record) {
  return require("whatwg-url").serializeURL(record);
}

// jsdom does not run module scripts: the page's modules are linked here the way the web view links
// them, each ui/ file once, with module semantics (strict, own scope, read-only imports). Node
// needs --experimental-vm-modules for this.
export async function runPageModules(context, entry) {
  const modules = new Map();
  const load = (name) => {
    if (!modules.has(name)) {
      modules.set(name, new vm.SourceTextModule(readUiFile(name), { context, identifier: `ui/${name}` }));
    }
    return modules.get(name);
  };
  const main = load(entry);
  await main.link((specifier, referrer) => {
    const name = pageModuleFile(specifier);
    if (!name) throw new Error(`${referrer.identifier} imports ${specifier}, which is not a launcher file`);
    return load(name);
  });
  await main.evaluate();
  return Object.fromEntries([...modules].map(([name, module]) => [name, module.namespace]));
}

// "./name.js" names a file beside the page; anything else would leave the launcher's folder.
export function pageModuleFile(specifier) {
  const match = /^\.\/([a-z][a-z0-9-]*\.js)$/.exec(specifier);
  return match ? match[1] : null;
}

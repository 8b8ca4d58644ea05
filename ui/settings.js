// Launcher settings and trust: the deployment's settings (read from the globals server-config.js
// sets before any module runs), which origins are official, the launcher's stored keys, and the
// only ways the page leaves itself (entering an official page, handing one to the browser).

const BUILTIN_DEFAULT_SERVER_URL = "http://localhost:3000";
const BUILTIN_BRAND_NAME = "Quillmarket";
const BUILTIN_CLIENT_VERSION = "1.1.3";

// Addresses typed without a scheme get plain http only when they look local; the test is on the
// text as written, before any parsing.
const LOCAL_ADDRESS_PREFIXES = ["localhost", "127.0.0.1", "192.168.", "10."];

const LEGACY_STORAGE_SERVER_URL = "qm_kiln_server_url_v1";
const STORAGE_AUTOCONNECT = "qm_kiln_autoconnect_v1";
const STORAGE_LAST_HEALTHY_SERVER = "qm_kiln_healthy_server_v1";
// The version the last update run started from, as JSON {"from"}.
const STORAGE_UPDATE_ATTEMPT = "qm_kiln_update_attempt_v1";

// A value without any text form (an object with no prototype, or whose conversion throws) counts
// as no text, so an odd deployment setting cannot stop the page before it shows anything.
export function valueText(value) {
  if (value === undefined || value === null) return "";
  try {
    return String(value);
  } catch {
    return "";
  }
}

export function normalizeServerUrl(value) {
  const text = (value === false ? "" : valueText(value)).trim();
  if (!text) return "";
  let address = text;
  if (!/^https?:\/\//i.test(address)) {
    const lower = address.toLowerCase();
    const local = LOCAL_ADDRESS_PREFIXES.some((prefix) => lower.startsWith(prefix));
    address = (local ? "http://" : "https://") + address;
  }
  try {
    const parsed = new URL(address);
    return parsed.protocol + "//" + parsed.host;
  } catch {
    return "";
  }
}

function textSetting(value, builtin) {
  return valueText(value).trim() || builtin;
}

function uniqueTexts(texts) {
  return texts.filter((text, index) => texts.indexOf(text) === index);
}

function readFallbackSetting(value) {
  if (value === undefined || value === null) return [];
  return Array.isArray(value) ? value : valueText(value).split(/[\s,;]+/);
}

export const DEFAULT_SERVER_URL = normalizeServerUrl(
  window.__QM_DEFAULT_SERVER_URL__ === undefined ||
    window.__QM_DEFAULT_SERVER_URL__ === null ||
    window.__QM_DEFAULT_SERVER_URL__ === ""
    ? BUILTIN_DEFAULT_SERVER_URL
    : window.__QM_DEFAULT_SERVER_URL__,
);
export const FALLBACK_SERVER_URLS = Object.freeze(
  uniqueTexts(
    readFallbackSetting(window.__QM_FALLBACK_SERVER_URLS__)
      .map((entry) => normalizeServerUrl(valueText(entry)))
      .filter((origin) => origin && origin !== DEFAULT_SERVER_URL),
  ),
);
export const OFFICIAL_SERVER_URLS = Object.freeze(
  uniqueTexts([DEFAULT_SERVER_URL, ...FALLBACK_SERVER_URLS].filter(Boolean)),
);
export const OFFICIAL_SERVER_SET = new Set(OFFICIAL_SERVER_URLS);
export const BRAND_NAME = textSetting(window.__QM_BRAND_NAME__, BUILTIN_BRAND_NAME);
export const CLIENT_VERSION = textSetting(window.__QM_CLIENT_VERSION__, BUILTIN_CLIENT_VERSION);
export const IS_IOS_DEVICE = /iPhone|iPad|iPod/i.test(String(navigator.userAgent || ""));

// The official server the launcher works with: the one the last check tried first or found.
let activeServerUrl = DEFAULT_SERVER_URL;

export function setActiveServerUrl(serverUrl) {
  activeServerUrl = serverUrl;
}

export function isAllowedOfficialServerUrl(value) {
  const origin = normalizeServerUrl(value);
  return origin !== "" && OFFICIAL_SERVER_SET.has(origin);
}

// No scheme is guessed for full URLs: a relative address or a bare host is never trusted.
export function isTrustedTargetUrl(url) {
  let parsed;
  try {
    parsed = new URL(String(url));
  } catch {
    return false;
  }
  return OFFICIAL_SERVER_SET.has(parsed.origin);
}

// Kept apart from the navigation test so that what may be handed to the system browser can be
// tightened without touching what the window may load.
export function isTrustedExternalOpenUrl(url) {
  return isTrustedTargetUrl(url);
}

export function purgeUntrustedStorage() {
  try {
    const storage = window.localStorage;
    storage.removeItem(LEGACY_STORAGE_SERVER_URL);
    for (const key of [STORAGE_AUTOCONNECT, STORAGE_LAST_HEALTHY_SERVER]) {
      const stored = storage.getItem(key);
      if (stored !== null && !isAllowedOfficialServerUrl(stored)) storage.removeItem(key);
    }
  } catch {
    // Without working storage the launcher simply has no memory of earlier starts.
  }
}

function saveStorageValue(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Remembering is a convenience; nothing depends on it having worked.
  }
}

function removeStorageValue(key) {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Same as above.
  }
}

// Where the launcher goes by itself at the next start (unless that start is told otherwise).
export function rememberAutoConnectServer(serverUrl) {
  saveStorageValue(STORAGE_AUTOCONNECT, serverUrl);
}

export function forgetAutoConnectServer() {
  removeStorageValue(STORAGE_AUTOCONNECT);
}

// The next check tries this server first (see getCandidateServerUrls).
export function rememberHealthyServer(serverUrl) {
  saveStorageValue(STORAGE_LAST_HEALTHY_SERVER, serverUrl);
}

export function rememberUpdateAttempt(fromVersion) {
  saveStorageValue(STORAGE_UPDATE_ATTEMPT, JSON.stringify({ from: valueText(fromVersion) }));
}

export function forgetUpdateAttempt() {
  removeStorageValue(STORAGE_UPDATE_ATTEMPT);
}

// {from} with a version text, or null when nothing (or nothing readable) is stored.
export function readUpdateAttempt() {
  try {
    const stored = JSON.parse(window.localStorage.getItem(STORAGE_UPDATE_ATTEMPT));
    if (stored && typeof stored.from === "string" && stored.from) return { from: stored.from };
  } catch {
    // Unreadable storage or a value of another shape: no attempt is known.
  }
  return null;
}

export function getActiveServerUrl() {
  return activeServerUrl && OFFICIAL_SERVER_SET.has(activeServerUrl)
    ? activeServerUrl
    : DEFAULT_SERVER_URL;
}

// The server that answered last time goes first, so it is the one with the head start.
export function getCandidateServerUrls() {
  let preferred = "";
  try {
    preferred = normalizeServerUrl(window.localStorage.getItem(STORAGE_LAST_HEALTHY_SERVER));
  } catch {
    preferred = "";
  }
  if (!preferred || !OFFICIAL_SERVER_SET.has(preferred)) return [...OFFICIAL_SERVER_URLS];
  return [preferred, ...OFFICIAL_SERVER_URLS.filter((origin) => origin !== preferred)];
}

export function getSavedAutoConnectTarget() {
  try {
    const saved = normalizeServerUrl(window.localStorage.getItem(STORAGE_AUTOCONNECT));
    if (saved && OFFICIAL_SERVER_SET.has(saved)) return saved;
    if (saved) window.localStorage.removeItem(STORAGE_AUTOCONNECT);
  } catch {
    // Unreadable storage means no saved target.
  }
  return "";
}

export function buildDirectAppEnterUrl(serverUrl) {
  return serverUrl + "/?app_client=1&app_ver=" + encodeURIComponent(CLIENT_VERSION);
}

// Replaces the launcher's history entry, so going back does not return to a page that would
// enter the server again on its own.
export function navigateToOfficialUrl(url) {
  if (!isTrustedTargetUrl(url)) return false;
  window.location.replace(url);
  return true;
}

function hasPreconnectHint(origin) {
  for (const link of document.head.getElementsByTagName("link")) {
    const rels = String(link.getAttribute("rel") || "").toLowerCase().split(/\s+/);
    if (rels.includes("preconnect") && (link.href === origin || link.href === origin + "/")) {
      return true;
    }
  }
  return false;
}

function appendConnectionHint(rel, origin) {
  const link = document.createElement("link");
  link.rel = rel;
  link.href = origin;
  if (rel === "preconnect") link.crossOrigin = "anonymous";
  document.head.appendChild(link);
}

export function warmPreconnectOrigins(urls) {
  for (const url of urls || []) {
    try {
      const origin = new URL(String(url)).origin;
      if (!/^https?:\/\//i.test(origin) || hasPreconnectHint(origin)) continue;
      appendConnectionHint("dns-prefetch", origin);
      appendConnectionHint("preconnect", origin);
    } catch {
      // A hint is only a head start; a bad entry just goes without one.
    }
  }
}

// Resolves true once the address is handed over, false when it is refused as untrusted; rejects
// with the last failure when no way of opening it worked.
export async function openExternalBrowser(url) {
  if (!isTrustedExternalOpenUrl(url)) return false;
  const bridge = window.moonharbor;
  if (bridge && typeof bridge.invoke === "function") {
    try {
      await bridge.invoke("open_system_browser", { url });
      return true;
    } catch {
      // The opener facility below is the second way in.
    }
  }
  if (bridge && typeof bridge.openUrl === "function") {
    await bridge.openUrl(url);
    return true;
  }
  window.open(url, "_blank", "noopener,noreferrer");
  return true;
}

// Moonharbor launcher page. One script with page-level state and plain functions; sections in the
// order a reader meets them.

// ---- settings and trust ----
const BUILTIN_DEFAULT_SERVER_URL = "http://localhost:3000";
const BUILTIN_BRAND_NAME = "Quillmarket";
const BUILTIN_CLIENT_VERSION = "1.1.3";

// Addresses typed without a scheme get plain http only when they look local; the test is on the
// text as written, before any parsing.
const LOCAL_ADDRESS_PREFIXES = ["localhost", "127.0.0.1", "192.168.", "10."];

const LEGACY_STORAGE_SERVER_URL = "qm_kiln_server_url_v1";
const STORAGE_AUTOCONNECT = "qm_kiln_autoconnect_v1";
const STORAGE_LAST_HEALTHY_SERVER = "qm_kiln_healthy_server_v1";

// A value without any text form (an object with no prototype, or whose conversion throws) counts
// as no text, so an odd deployment setting cannot stop the page before it shows anything.
function valueText(value) {
  if (value === undefined || value === null) return "";
  try {
    return String(value);
  } catch {
    return "";
  }
}

function normalizeServerUrl(value) {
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

const DEFAULT_SERVER_URL = normalizeServerUrl(
  window.__QM_DEFAULT_SERVER_URL__ === undefined ||
    window.__QM_DEFAULT_SERVER_URL__ === null ||
    window.__QM_DEFAULT_SERVER_URL__ === ""
    ? BUILTIN_DEFAULT_SERVER_URL
    : window.__QM_DEFAULT_SERVER_URL__,
);
const FALLBACK_SERVER_URLS = Object.freeze(
  uniqueTexts(
    readFallbackSetting(window.__QM_FALLBACK_SERVER_URLS__)
      .map((entry) => normalizeServerUrl(valueText(entry)))
      .filter((origin) => origin && origin !== DEFAULT_SERVER_URL),
  ),
);
const OFFICIAL_SERVER_URLS = Object.freeze(
  uniqueTexts([DEFAULT_SERVER_URL, ...FALLBACK_SERVER_URLS].filter(Boolean)),
);
const OFFICIAL_SERVER_SET = new Set(OFFICIAL_SERVER_URLS);
const BRAND_NAME = textSetting(window.__QM_BRAND_NAME__, BUILTIN_BRAND_NAME);
const CLIENT_VERSION = textSetting(window.__QM_CLIENT_VERSION__, BUILTIN_CLIENT_VERSION);
const IS_IOS_DEVICE = /iPhone|iPad|iPod/i.test(String(navigator.userAgent || ""));

let activeServerUrl = DEFAULT_SERVER_URL;

function isAllowedOfficialServerUrl(value) {
  const origin = normalizeServerUrl(value);
  return origin !== "" && OFFICIAL_SERVER_SET.has(origin);
}

// No scheme is guessed for full URLs: a relative address or a bare host is never trusted.
function isTrustedTargetUrl(url) {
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
function isTrustedExternalOpenUrl(url) {
  return isTrustedTargetUrl(url);
}

function purgeUntrustedStorage() {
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

function getActiveServerUrl() {
  return activeServerUrl && OFFICIAL_SERVER_SET.has(activeServerUrl)
    ? activeServerUrl
    : DEFAULT_SERVER_URL;
}

// The server that answered last time goes first, so it is the one with the head start.
function getCandidateServerUrls() {
  let preferred = "";
  try {
    preferred = normalizeServerUrl(window.localStorage.getItem(STORAGE_LAST_HEALTHY_SERVER));
  } catch {
    preferred = "";
  }
  if (!preferred || !OFFICIAL_SERVER_SET.has(preferred)) return [...OFFICIAL_SERVER_URLS];
  return [preferred, ...OFFICIAL_SERVER_URLS.filter((origin) => origin !== preferred)];
}

function getSavedAutoConnectTarget() {
  try {
    const saved = normalizeServerUrl(window.localStorage.getItem(STORAGE_AUTOCONNECT));
    if (saved && OFFICIAL_SERVER_SET.has(saved)) return saved;
    if (saved) window.localStorage.removeItem(STORAGE_AUTOCONNECT);
  } catch {
    // Unreadable storage means no saved target.
  }
  return "";
}

function buildDirectAppEnterUrl(serverUrl) {
  return serverUrl + "/?app_client=1&app_ver=" + encodeURIComponent(CLIENT_VERSION);
}

// Replaces the launcher's history entry, so going back does not return to a page that would
// enter the server again on its own.
function navigateToOfficialUrl(url) {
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

function warmPreconnectOrigins(urls) {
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

// ---- gateway calls ----
const GATEWAY_HEALTH_PATH = "/gateway/health";
const DOWNLOAD_PAGE_PATH = "/downloads";

function buildHealthUrl(serverUrl) {
  return serverUrl + GATEWAY_HEALTH_PATH;
}

function buildDownloadPageUrl(serverUrl) {
  return serverUrl + DOWNLOAD_PAGE_PATH;
}

// ---- race ----
const PRIMARY_HEAD_START_MS = 400;
const PROBE_TIMEOUT_MS = 4500;

async function probeGatewayHealth(url, timeoutMs = PROBE_TIMEOUT_MS, externalSignal) {
  const controller = new AbortController();
  const abortProbe = () => controller.abort();
  if (externalSignal) {
    if (externalSignal.aborted) controller.abort();
    else externalSignal.addEventListener("abort", abortProbe, { once: true });
  }
  const timer = setTimeout(abortProbe, timeoutMs);
  try {
    const res = await fetch(buildHealthUrl(url), { cache: "no-store", signal: controller.signal });
    let data;
    try {
      data = await res.json();
    } catch (error) {
      // The time limit covers the body too: an abort while reading is the request's own failure.
      if (controller.signal.aborted) throw error;
      data = {};
    }
    // Only the body decides: a gateway that answers 503 with a healthy body is healthy.
    if (data && typeof data === "object" && data.gateway === "ok") return data;
    throw new Error(`Unexpected response (HTTP ${res.status})`);
  } finally {
    clearTimeout(timer);
    if (externalSignal) externalSignal.removeEventListener("abort", abortProbe);
  }
}

function raceOfficialServers(candidates, options = {}) {
  const headStartMs = options.headStartMs ?? PRIMARY_HEAD_START_MS;
  const timeoutMs = options.timeoutMs ?? PROBE_TIMEOUT_MS;
  const outerSignal = options.signal;
  const onFallbackStart = options.onFallbackStart;
  const official = (candidates || []).filter((url) => isAllowedOfficialServerUrl(url));
  if (official.length === 0) return Promise.resolve(null);
  const [primary, ...fallbacks] = official;

  if (fallbacks.length === 0) {
    return probeGatewayHealth(primary, timeoutMs, outerSignal).then(
      (data) => ({ url: primary, data }),
      () => null,
    );
  }

  return new Promise((resolve) => {
    const raceController = new AbortController();
    let settled = false;
    let fallbacksLaunched = false;
    let pendingCount = 1;
    let headStartTimer = null;

    const onOuterAbort = () => finish(null);

    function finish(result) {
      if (settled) return;
      settled = true;
      clearTimeout(headStartTimer);
      if (outerSignal) outerSignal.removeEventListener("abort", onOuterAbort);
      raceController.abort();
      resolve(result);
    }

    function markFailed() {
      pendingCount -= 1;
      if (!settled && fallbacksLaunched && pendingCount <= 0) finish(null);
    }

    function launchFallbacks() {
      if (settled || fallbacksLaunched) return;
      fallbacksLaunched = true;
      clearTimeout(headStartTimer);
      try {
        if (typeof onFallbackStart === "function") onFallbackStart(fallbacks.slice());
      } catch {
        // A rendering failure must not decide which server wins.
      }
      pendingCount += fallbacks.length;
      for (const fallback of fallbacks) {
        probeGatewayHealth(fallback, timeoutMs, raceController.signal).then(
          (data) => finish({ url: fallback, data }),
          markFailed,
        );
      }
      if (pendingCount <= 0) finish(null);
    }

    if (outerSignal) {
      if (outerSignal.aborted) {
        finish(null);
        return;
      }
      outerSignal.addEventListener("abort", onOuterAbort, { once: true });
    }
    headStartTimer = setTimeout(launchFallbacks, headStartMs);
    probeGatewayHealth(primary, timeoutMs, raceController.signal).then(
      (data) => finish({ url: primary, data }),
      () => {
        // The fallbacks are counted in before the primary's failure, so the count cannot reach
        // zero while a fallback has yet to answer.
        if (!fallbacksLaunched) launchFallbacks();
        markFailed();
      },
    );
  });
}

// ---- screen and flow ----
const RELEASE_SUMMARY_BEFORE_ENTER_MS = 2500;
const ENTER_WATCHDOG_MS = 5500;
const PANE_IDS = Object.freeze([
  "autoConnectPane",
  "readyPane",
  "ticketPane",
  "offlinePane",
  "forceUpdatePane",
  "autoUpdatePane",
]);
const RETRY_BUTTON_LABEL = "Thử kết nối lại";
const LOGGED_OUT_TEXT = "Đã đăng xuất tài khoản Discord khỏi ứng dụng.";

let activeProbeController = null;
let probeGeneration = 0;
let directNavInFlight = false;
let directNavWatchdog = null;
let suppressAutoConnect = false;
let lastServerReachable = false;
let bootRequestedAutoUpdate = false;
let autoUpdateCameFromRemote = false;
let forceUpdateRequired = false;
let pollTimer = null;
let activePollTick = null;
let activeAuthUrl = "";
let latestKnownRemoteVersion = "";
let latestDownloadPageUrl = "";

// Takes a pane element or its id; with nothing, every pane is hidden.
function showOnlyPane(pane) {
  const target = typeof pane === "string" ? document.getElementById(pane) : pane || null;
  for (const id of PANE_IDS) {
    const element = document.getElementById(id);
    if (element) element.hidden = element !== target;
  }
}

function showAlert(title, message, isInfo = false) {
  const box = document.getElementById("alertBox");
  if (!title && !message) {
    box.hidden = true;
    return;
  }
  box.className = isInfo ? "alert-box info" : "alert-box";
  document.getElementById("alertTitle").textContent = title || "";
  document.getElementById("alertBody").textContent = message || "";
  box.hidden = false;
}

function setStatusHeader(dotState, tagText) {
  document.getElementById("statusDot").className = dotState ? "pulse-dot " + dotState : "pulse-dot";
  document.getElementById("statusTagText").textContent = tagText;
}

function setTerminalValue(id, text, state) {
  const element = document.getElementById(id);
  element.textContent = text;
  element.className = state ? "val " + state : "val";
}

function renderCheckRunning(firstCandidate) {
  setStatusHeader("", "CONNECTING // GATEWAY");
  setTerminalValue("termServerUrl", firstCandidate);
  setTerminalValue("termGatewayState", "PROBING...", "warn");
  setTerminalValue("termCoreState", "...");
}

function renderFallbackProbesStarted(firstCandidate, fallbacks) {
  document.getElementById("statusTagText").textContent = "FAILOVER // BACKUP_RACE";
  setTerminalValue("termServerUrl", firstCandidate + " | " + fallbacks[0]);
  setTerminalValue("termGatewayState", "FAST_FAILOVER_RACE...", "warn");
}

function renderServerOnline(winner, isBackup, coreReady) {
  setStatusHeader("ok", isBackup ? "BACKUP // ONLINE" : "GATEWAY // ONLINE");
  setTerminalValue("termServerUrl", winner);
  setTerminalValue(
    "termGatewayState",
    isBackup ? "ONLINE (BACKUP FAILOVER)" : "ONLINE (AES-256-GCM)",
    "ok",
  );
  if (coreReady) setTerminalValue("termCoreState", "READY", "ok");
  else setTerminalValue("termCoreState", "STARTING_OR_MAINTENANCE", "warn");
}

function renderServerUnreachable(firstCandidate) {
  setStatusHeader("err", "OFFLINE // UNREACHABLE");
  setTerminalValue("termServerUrl", firstCandidate);
  setTerminalValue("termGatewayState", "UNREACHABLE", "err");
  setTerminalValue("termCoreState", "OFFLINE", "err");
}

function showBackupAlert(primaryUrl, resolvedUrl) {
  showAlert(
    "[DỰ PHÒNG TỰ ĐỘNG]",
    `Không kết nối được tên miền chính (${primaryUrl}). Ứng dụng đã tự động chuyển sang máy chủ dự phòng chính thức: ${resolvedUrl}`,
    true,
  );
}

function showUnreachableAlert(tried) {
  const triedLabel =
    tried.length <= 1 ? String(tried[0] ?? "") : tried[0] + " và " + tried.slice(1).join(", ");
  showAlert(
    "[ERR // SERVER_UNREACHABLE]",
    `Không thể kết nối tới hệ thống máy chủ chính thức (${triedLabel}). Vui lòng kiểm tra kết nối mạng rồi nhấn "${RETRY_BUTTON_LABEL}".`,
  );
}

function stopPolling() {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
  activePollTick = null;
}

function abortActiveProbe() {
  if (!activeProbeController) return;
  activeProbeController.abort();
  activeProbeController = null;
}

function stopWindowLoading() {
  try {
    window.stop();
  } catch {
    // Nothing was loading, or the host does not allow it; either way the launcher stays.
  }
}

function cancelEnterWatchdog() {
  if (directNavWatchdog !== null) clearTimeout(directNavWatchdog);
  directNavWatchdog = null;
}

function stopAutoConnect() {
  cancelEnterWatchdog();
  if (!directNavInFlight) return;
  directNavInFlight = false;
  stopWindowLoading();
}

// A server whose page never replaces the launcher must not keep the user in a loop of automatic
// entries: after the watchdog, auto-connect stays off until the launcher is loaded again.
function onEnterWatchdog() {
  directNavWatchdog = null;
  if (!directNavInFlight) return;
  directNavInFlight = false;
  stopWindowLoading();
  suppressAutoConnect = true;
  showOnlyPane("readyPane");
}

function enterOfficialServer(serverUrl) {
  if (forceUpdateRequired) {
    showOnlyPane("forceUpdatePane");
    return;
  }
  if (!isAllowedOfficialServerUrl(serverUrl)) return;
  stopAutoConnect();
  stopPolling();
  showOnlyPane("autoConnectPane");
  directNavInFlight = true;
  directNavWatchdog = setTimeout(onEnterWatchdog, ENTER_WATCHDOG_MS);
  navigateToOfficialUrl(buildDirectAppEnterUrl(normalizeServerUrl(serverUrl)));
}

function rememberAutoConnectServer(serverUrl) {
  saveStorageValue(STORAGE_AUTOCONNECT, serverUrl);
}

// Only the newest check may render after a wait: each one takes a new generation number, and an
// older check that wakes up to find the number moved on ends without touching the screen.
async function checkServerAndRender({ headStartMs = PRIMARY_HEAD_START_MS } = {}) {
  stopAutoConnect();
  stopPolling();
  abortActiveProbe();
  forceUpdateRequired = false;

  probeGeneration += 1;
  const generation = probeGeneration;
  const controller = new AbortController();
  activeProbeController = controller;

  const candidates = getCandidateServerUrls();
  const firstCandidate = candidates[0] || DEFAULT_SERVER_URL;
  activeServerUrl = firstCandidate;
  warmPreconnectOrigins(candidates);
  renderCheckRunning(firstCandidate);
  showOnlyPane(null);

  const result = await raceOfficialServers(candidates, {
    headStartMs,
    timeoutMs: PROBE_TIMEOUT_MS,
    signal: controller.signal,
    onFallbackStart: (fallbacks) => {
      if (generation === probeGeneration) renderFallbackProbesStarted(firstCandidate, fallbacks);
    },
  });
  if (generation !== probeGeneration) return;
  activeProbeController = null;

  if (!result) {
    lastServerReachable = false;
    activeServerUrl = firstCandidate;
    renderServerUnreachable(firstCandidate);
    showUnreachableAlert(candidates.length ? candidates : [firstCandidate]);
    showOnlyPane("offlinePane");
    return;
  }

  const winner = result.url;
  const health = result.data;
  lastServerReachable = true;
  activeServerUrl = winner;
  saveStorageValue(STORAGE_LAST_HEALTHY_SERVER, winner);
  // Neither the configured primary nor the server tried first (last time's winner) is a backup.
  const isBackup = winner !== DEFAULT_SERVER_URL && winner !== firstCandidate;
  renderServerOnline(winner, isBackup, health.ok === true);
  if (isBackup) showBackupAlert(firstCandidate, winner);

  let summary =
    health.latestRelease && typeof health.latestRelease === "object" ? health.latestRelease : null;
  if (!summary) {
    summary = await fetchReleaseSummaryBeforeEnter(winner, RELEASE_SUMMARY_BEFORE_ENTER_MS);
    if (generation !== probeGeneration) return;
  }
  const version = summary ? releaseVersion(summary.version) : "";
  if (version) {
    latestKnownRemoteVersion = version;
    latestDownloadPageUrl = buildDownloadPageUrl(winner);
  }
  if (
    version &&
    isNewerVersion(version, CLIENT_VERSION) &&
    (Boolean(summary.forceUpdate) || isForcedVersion(version))
  ) {
    activateForcedUpdateLock(winner, version);
    if (bootRequestedAutoUpdate && !IS_IOS_DEVICE) startSmartAutoUpdate({ fromRemoteSession: true });
    return;
  }
  if (bootRequestedAutoUpdate) {
    startSmartAutoUpdate({ fromRemoteSession: true });
    return;
  }

  document.getElementById("appRegCodeGroup").hidden = health.registrationCodeEnabled !== true;
  // Read even when auto-connect is off: the read also drops a saved value that is not official.
  const savedTarget = getSavedAutoConnectTarget();
  if (!suppressAutoConnect && savedTarget === winner) {
    enterOfficialServer(winner);
    return;
  }
  checkAppUpdateInBackground(winner);
  showOnlyPane("readyPane");
}

function startServerCheckFromButton() {
  showAlert("", "");
  checkServerAndRender();
}

function onCancelAutoConnect() {
  const entryWasUnderWay = directNavInFlight;
  stopAutoConnect();
  suppressAutoConnect = true;
  if (entryWasUnderWay && !lastServerReachable) {
    checkServerAndRender();
    return;
  }
  showPaneForLastCheck();
}

// The origin is stored before entering, so it is remembered even when the lock refuses entry.
function onDirectEnter() {
  const serverUrl = getActiveServerUrl();
  rememberAutoConnectServer(serverUrl);
  enterOfficialServer(serverUrl);
}

function onReopenBrowser() {
  if (!activeAuthUrl) return;
  openExternalBrowser(activeAuthUrl).catch(() => {
    // The ticket pane stays; the user may press the button again.
  });
}

function onCancelTicket() {
  stopPolling();
  showPaneForLastCheck();
}

function registerLauncherButtons() {
  const onClick = (id, handler) => document.getElementById(id).addEventListener("click", handler);
  onClick("cancelAutoBtn", onCancelAutoConnect);
  onClick("browserLoginBtn", () => startBrowserTicketFlow());
  onClick("offlineBrowserLoginBtn", () => startBrowserTicketFlow());
  onClick("directWebviewBtn", onDirectEnter);
  onClick("reopenBrowserBtn", onReopenBrowser);
  onClick("cancelTicketBtn", onCancelTicket);
  onClick("retryConnectBtn", startServerCheckFromButton);
  onClick("recheckForceUpdateBtn", startServerCheckFromButton);
}

// A user who finished signing in in the browser is let in as soon as the window is back.
function runRegisteredPollTick() {
  if (typeof activePollTick !== "function") return false;
  activePollTick();
  return true;
}

function onVisibilityChange() {
  if (document.visibilityState !== "visible") return;
  if (runRegisteredPollTick()) return;
  if (lastServerReachable && !directNavInFlight) checkAppUpdateInBackground(getActiveServerUrl());
}

function onPageHide() {
  abortActiveProbe();
  cancelEnterWatchdog();
  directNavInFlight = false;
}

function registerWindowHandlers() {
  window.addEventListener("pagehide", onPageHide);
  window.addEventListener("focus", runRegisteredPollTick);
  window.addEventListener("qm-app-resumed", runRegisteredPollTick);
  document.addEventListener("visibilitychange", onVisibilityChange);
}

// Set by the shell's launcher routes; a parameter counts only with the value "1".
function applyBootParameters() {
  const params = new URLSearchParams(window.location.search);
  const isSet = (name) => params.get(name) === "1";
  if (isSet("logged_out")) {
    suppressAutoConnect = true;
    removeStorageValue(STORAGE_AUTOCONNECT);
    showAlert("[LOGGED_OUT]", LOGGED_OUT_TEXT, true);
  }
  if (isSet("reconnect")) suppressAutoConnect = true;
  if (isSet("settings")) suppressAutoConnect = true;
  if (isSet("auto_update")) {
    suppressAutoConnect = true;
    bootRequestedAutoUpdate = true;
    autoUpdateCameFromRemote = true;
    // The first check clears this again before reading it: the lock then rests on what the
    // gateway reports.
    if (isSet("force")) forceUpdateRequired = true;
  }
}

function applyBrandTexts() {
  document.title = BRAND_NAME;
  document.getElementById("brandHeading").textContent = BRAND_NAME;
  document.getElementById("versionBadge").textContent = "LOCKED // v" + CLIENT_VERSION;
  document.getElementById("autoConnectText").textContent =
    "Đang mở phiên làm việc " + BRAND_NAME + "...";
}

// ---- sign-in ----
const MATCH_CODE_ALPHABET = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
const POLL_INTERVAL_MS = 1500;
const TICKET_EXPIRY_MS = 120000;
const POLL_REQUEST_TIMEOUT_MS = 4500;

const ERROR_LABELS = Object.freeze({
  account_locked:
    "Tài khoản Discord của bạn hiện đang bị khóa. Vui lòng xem thời hạn và lý do trên cửa sổ trình duyệt.",
  not_in_guild: "Tài khoản Discord của bạn không nằm trong Server Discord được cấp phép.",
  not_in_role: "Tài khoản Discord của bạn chưa có Role yêu cầu trong Server Discord.",
  registration_code_required:
    "Tài khoản Discord này chưa đăng ký trên hệ thống. Vui lòng nhập Mã Đăng Ký rồi thử lại.",
  registration_code_invalid:
    "Mã Đăng Ký không chính xác. Nếu bạn đã có tài khoản, hãy xóa trống ô Mã Đăng Ký.",
  registration_code_expired:
    "Mã Đăng Ký này đã hết hạn sử dụng. Vui lòng liên hệ Quản trị viên để nhận mã mới.",
  registration_code_exhausted: "Mã Đăng Ký này đã hết số lượt sử dụng cho phép.",
  registration_code_disabled: "Mã Đăng Ký này hiện đang tạm khóa bởi Quản trị viên.",
  oauth_cancelled: "Bạn đã hủy xác thực Discord trên trình duyệt.",
  rate_limited: "Nhập sai mã đăng ký quá nhiều lần. Vui lòng thử lại sau ít phút.",
  service_unavailable: "Máy chủ nội bộ hiện đang bận hoặc khởi động lại.",
});
const DEFAULT_AUTH_ERROR_TEXT =
  "Xác thực trên trình duyệt không thành công. Hãy kiểm tra trên trình duyệt và thử lại.";
const TICKET_EXPIRED_TEXT =
  "Phiên chờ xác thực trên trình duyệt đã hết hạn (2 phút). Vui lòng nhấn thử lại.";
const BROWSER_OPEN_FAILED_TEXT =
  "Không mở được trình duyệt để đăng nhập Discord. Vui lòng nhấn đăng nhập để thử lại.";
const TICKET_FAILED_TEXT =
  "Không tạo được phiếu đăng nhập an toàn trên máy này. Vui lòng nhấn đăng nhập để thử lại.";

function bytesToBase64Url(bytes) {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

async function sha256OfText(text) {
  return new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
}

// The gateway derives the same code from the challenge it receives, so the browser page and the
// window can show matching codes.
async function matchCodeFromChallenge(challenge) {
  const d = await sha256OfText("match:" + challenge);
  const symbol = (byte) => MATCH_CODE_ALPHABET[byte % MATCH_CODE_ALPHABET.length];
  return symbol(d[0]) + symbol(d[1]) + "-" + symbol(d[2]) + symbol(d[3]);
}

async function generateTicketPkce() {
  const verifier = bytesToBase64Url(crypto.getRandomValues(new Uint8Array(32)));
  const challenge = bytesToBase64Url(await sha256OfText(verifier));
  return { verifier, challenge, matchCode: await matchCodeFromChallenge(challenge) };
}

// Resolves true once the address is handed over, false when it is refused as untrusted; rejects
// with the last failure when no way of opening it worked.
async function openExternalBrowser(url) {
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

function showPaneForLastCheck() {
  showOnlyPane(lastServerReachable ? "readyPane" : "offlinePane");
}

// An attempt is current while its own tick is the registered one (and, once polling, its interval
// is the running one). Every stop goes through stopPolling, which forgets both, so answers that
// come back after a cancel, a new attempt, a check, an entry or the lock find it stale.
function isTicketAttemptCurrent(attempt) {
  return activePollTick === attempt.tick && (attempt.timer === null || pollTimer === attempt.timer);
}

// Without this the ticket pane would wait for a browser that never opened; back on the ready or
// offline pane the sign-in button starts a fresh attempt.
function failTicketAttemptStart(attempt, title, text) {
  if (!isTicketAttemptCurrent(attempt)) return;
  stopPolling();
  showAlert(title, text);
  showPaneForLastCheck();
}

async function startBrowserTicketFlow() {
  if (forceUpdateRequired) {
    showOnlyPane("forceUpdatePane");
    return;
  }
  // With no official server nothing can be opened or polled: the offline pane and its alert stay.
  const serverUrl = getActiveServerUrl();
  if (!isAllowedOfficialServerUrl(serverUrl)) return;
  stopPolling();
  showAlert("", "");
  const attempt = {
    serverUrl,
    verifier: "",
    startedAt: 0,
    timer: null,
    requestInFlight: false,
    tick: null,
  };
  attempt.tick = () => {
    void pollTicketOnce(attempt);
  };
  // Registered before the browser opens so that a stop in the meantime is noticed; the tick
  // itself does nothing until the interval runs.
  activePollTick = attempt.tick;

  let ticket;
  try {
    ticket = await generateTicketPkce();
  } catch {
    failTicketAttemptStart(attempt, "[TICKET_FAILED]", TICKET_FAILED_TEXT);
    return;
  }
  if (!isTicketAttemptCurrent(attempt)) return;
  attempt.verifier = ticket.verifier;
  const regCode = String(document.getElementById("appRegCodeInput")?.value ?? "").trim();
  let authUrl =
    attempt.serverUrl + "/auth/login?ticket_challenge=" + encodeURIComponent(ticket.challenge);
  if (regCode) authUrl += "&reg_code=" + encodeURIComponent(regCode);
  activeAuthUrl = authUrl;
  document.getElementById("matchCodeDisplay").textContent = ticket.matchCode;
  showOnlyPane("ticketPane");

  try {
    await openExternalBrowser(authUrl);
  } catch {
    failTicketAttemptStart(attempt, "[BROWSER_OPEN_FAILED]", BROWSER_OPEN_FAILED_TEXT);
    return;
  }
  if (!isTicketAttemptCurrent(attempt)) return;
  attempt.startedAt = Date.now();
  attempt.timer = setInterval(attempt.tick, POLL_INTERVAL_MS);
  pollTimer = attempt.timer;
}

async function pollTicketOnce(attempt) {
  if (attempt.requestInFlight || attempt.timer === null || !isTicketAttemptCurrent(attempt)) return;
  if (Date.now() - attempt.startedAt > TICKET_EXPIRY_MS) {
    stopPolling();
    showAlert("[TICKET_EXPIRED]", TICKET_EXPIRED_TEXT);
    showPaneForLastCheck();
    return;
  }
  attempt.requestInFlight = true;
  const controller = new AbortController();
  const limit = setTimeout(() => controller.abort(), POLL_REQUEST_TIMEOUT_MS);
  try {
    const response = await fetch(attempt.serverUrl + "/auth/ticket/poll", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ verifier: attempt.verifier }),
      signal: controller.signal,
    });
    if (response.status < 200 || response.status > 299) return;
    const reply = await response.json();
    if (!isTicketAttemptCurrent(attempt)) return;
    const status = reply && typeof reply === "object" ? reply.status : undefined;
    if (status === "ready") {
      stopPolling();
      try {
        localStorage.setItem(STORAGE_AUTOCONNECT, attempt.serverUrl);
      } catch {
        // Auto-connect is a convenience; the sign-in goes on without it.
      }
      navigateToOfficialUrl(
        attempt.serverUrl +
          "/auth/ticket/consume?verifier=" +
          encodeURIComponent(attempt.verifier) +
          "&app_ver=" +
          encodeURIComponent(CLIENT_VERSION),
      );
    } else if (status === "denied") {
      stopPolling();
      const code = reply.errorCode;
      const text =
        typeof code === "string" && Object.hasOwn(ERROR_LABELS, code)
          ? ERROR_LABELS[code]
          : DEFAULT_AUTH_ERROR_TEXT;
      showAlert("[AUTH_DENIED]", text);
      showPaneForLastCheck();
    }
  } catch {
    // Network errors, the time limit and bodies that are not JSON lose this tick only.
  } finally {
    clearTimeout(limit);
    attempt.requestInFlight = false;
  }
}

// ---- releases ----
const RELEASE_BACKGROUND_TIMEOUT_MS = 5000;
const RELEASE_CATALOGUE_PATH = "/downloads/api/releases";

let latestReleaseAssets = null;

// A version that has no text form (a JSON object whose "toString" is no function) is no version:
// it is neither compared nor shown, so the release queries never fail on it.
function releaseVersion(ver) {
  if (ver === undefined || ver === null) return "";
  try {
    String(ver);
    return ver;
  } catch {
    return "";
  }
}

function parseSemver(ver) {
  const match = /^[vV]?(\d+)\.(\d+)\.(\d+)/.exec(valueText(ver).trim());
  return match ? [Number(match[1]), Number(match[2]), Number(match[3])] : null;
}

// Only a lower-case "v" counts here: a tag written "V1.2.0F" is read as a plain release.
function isForcedVersion(ver) {
  return /^v?\d+\.\d+\.\d+[-_.]?[fF](?![A-Za-z0-9_])/.test(valueText(ver).trim());
}

function isNewerVersion(remoteVer, currentVer) {
  const remote = parseSemver(remoteVer);
  const current = parseSemver(currentVer);
  if (!remote || !current) return false;
  for (let i = 0; i < 3; i += 1) {
    if (remote[i] !== current[i]) return remote[i] > current[i];
  }
  return false;
}

function isForcedRelease(release) {
  return Boolean(release.forceUpdate) || isForcedVersion(release.version);
}

function officialOriginOrEmpty(serverUrl) {
  const origin = normalizeServerUrl(serverUrl);
  return origin && isTrustedTargetUrl(origin) ? origin : "";
}

// Resolves with the parsed catalogue, or undefined when there is no usable answer (not official,
// failure status, not JSON, network error, time limit).
async function fetchReleaseCatalogue(origin, timeoutMs) {
  const controller = new AbortController();
  const limit = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetch(origin + RELEASE_CATALOGUE_PATH, {
      method: "GET",
      cache: "no-store",
      signal: controller.signal,
    });
    if (response.status < 200 || response.status > 299) return undefined;
    return await response.json();
  } catch {
    return undefined;
  } finally {
    clearTimeout(limit);
  }
}

function keepReleaseAssets(catalogue) {
  const assets = catalogue.assets;
  if (assets && typeof assets === "object" && !Array.isArray(assets)) latestReleaseAssets = assets;
}

async function fetchReleaseSummaryBeforeEnter(serverUrl, timeoutMs = 2500) {
  const origin = officialOriginOrEmpty(serverUrl);
  if (!origin) return null;
  const catalogue = await fetchReleaseCatalogue(origin, timeoutMs);
  if (!catalogue || typeof catalogue !== "object") return null;
  const version = releaseVersion(catalogue.version);
  if (!version) return null;
  keepReleaseAssets(catalogue);
  latestKnownRemoteVersion = version;
  return { version, forceUpdate: isForcedRelease(catalogue) };
}

function setUpdateBannerShown(shown) {
  document.getElementById("updateBanner").hidden = !shown;
}

function activateForcedUpdateLock(serverUrl, latestVersion) {
  latestDownloadPageUrl = buildDownloadPageUrl(serverUrl);
  forceUpdateRequired = true;
  stopAutoConnect();
  stopPolling();
  setUpdateBannerShown(false);
  document.getElementById("forceUpdateVer").textContent =
    "v" + CLIENT_VERSION + " -> " + latestVersion;
  latestKnownRemoteVersion = valueText(latestVersion).trim();
  document.getElementById("forceUpdateDesc").textContent = IS_IOS_DEVICE
    ? "Phiên bản hiện tại (v" + CLIENT_VERSION + ") bắt buộc phải cập nhật lên " + latestVersion +
      " để tiếp tục sử dụng " + BRAND_NAME + "."
    : "Phiên bản hiện tại (v" + CLIENT_VERSION + ") bắt buộc phải cập nhật lên " + latestVersion +
      ". Nhấn nút bên dưới để tự động tải và nâng cấp trực tiếp mà không cần gỡ cài đặt.";
  document.getElementById("statusDot").className = "pulse-dot err";
  document.getElementById("statusTagText").textContent = "UPDATE // REQUIRED";
  showAlert("", "");
  showOnlyPane("forceUpdatePane");
}

// Not tied to a server check: it acts on the screen as it is when the answer comes.
async function checkAppUpdateInBackground(serverUrl) {
  const origin = officialOriginOrEmpty(serverUrl);
  if (!origin) return;
  const catalogue = await fetchReleaseCatalogue(origin, RELEASE_BACKGROUND_TIMEOUT_MS);
  if (catalogue === undefined) return;
  const release = catalogue && typeof catalogue === "object" ? catalogue : {};
  keepReleaseAssets(release);
  const version = releaseVersion(release.version);
  if (version && isNewerVersion(version, CLIENT_VERSION)) {
    latestKnownRemoteVersion = version;
    latestDownloadPageUrl = buildDownloadPageUrl(origin);
    if (isForcedRelease(release)) {
      activateForcedUpdateLock(origin, version);
      return;
    }
    forceUpdateRequired = false;
    document.getElementById("updateTitle").textContent = "[CẬP NHẬT MỚI // " + version + "]";
    document.getElementById("updateBody").textContent =
      "Bạn đang dùng v" + CLIENT_VERSION + ". Đã có bản " + version + " mới hơn.";
    setUpdateBannerShown(true);
    return;
  }
  forceUpdateRequired = false;
  setUpdateBannerShown(false);
  if (!document.getElementById("forceUpdatePane").hidden) showPaneForLastCheck();
}

function openDownloadPageInBrowser() {
  const url = latestDownloadPageUrl || buildDownloadPageUrl(getActiveServerUrl());
  return openExternalBrowser(url);
}

// ---- updates ----
const ANDROID_CATALOGUE_TIMEOUT_MS = 5000;
const UPDATE_RETRY_HINT = "Bạn có thể thử lại hoặc nhấn Tải thủ công qua trình duyệt.";

let autoUpdateInFlight = false;
let desktopUpdateUnlisten = null;

function formatMbPair(downloadedBytes, totalBytes) {
  const downloaded = Number(downloadedBytes) || 0;
  const total = Number(totalBytes) || 0;
  if (downloaded <= 0 && total <= 0) return "";
  const toMb = (bytes) => (bytes / (1024 * 1024)).toFixed(1);
  return total > 0 ? toMb(downloaded) + " / " + toMb(total) + " MB" : toMb(downloaded) + " MB";
}

function updateAutoProgressUi({
  percent = 0,
  downloadedBytes = 0,
  totalBytes = 0,
  detail = "",
  isError = false,
} = {}) {
  const number = Number(percent);
  const shown = Number.isNaN(number) ? 0 : Math.min(100, Math.max(0, Math.round(number)));
  document.getElementById("autoUpdateBarFill").style.width = shown + "%";
  document.getElementById("autoUpdateTrack").setAttribute("aria-valuenow", String(shown));
  document.getElementById("autoUpdatePercentText").textContent = shown + "%";
  document.getElementById("autoUpdateSizeText").textContent =
    formatMbPair(downloadedBytes, totalBytes) || (isError ? "Gián đoạn" : "Đang xử lý...");
  if (detail) document.getElementById("autoUpdateStatusText").textContent = String(detail);
  document.getElementById("autoUpdateRetryBtn").hidden = !isError;
}

async function resolveUpdateCapability() {
  if (IS_IOS_DEVICE) return { supported: false, mode: "browser", installKind: "ios-ipa" };
  const android = window.__QMAndroidDownloader;
  if (android && typeof android.startInAppApkUpdate === "function") {
    return { supported: true, mode: "android-apk", installKind: "android-apk" };
  }
  const bridge = window.moonharbor;
  if (bridge && typeof bridge.invoke === "function") {
    try {
      const record = await bridge.invoke("get_auto_update_capability", {});
      if (record !== null && typeof record === "object") return record;
    } catch {
      // No capability known: the download page is the way.
    }
  }
  return { supported: false, mode: "browser", installKind: "web" };
}

function setAutoUpdateBackShown(shown) {
  document.getElementById("autoUpdateBackBtn").hidden = !shown;
}

function showAutoUpdateVersionLine() {
  document.getElementById("autoUpdateVer").textContent = latestKnownRemoteVersion
    ? "v" + CLIENT_VERSION + " -> " + latestKnownRemoteVersion
    : "v" + CLIENT_VERSION;
}

function updateErrorMessage(error) {
  if (typeof error === "string") return error;
  if (error && error.message) return String(error.message);
  return "Không thể cài đặt tự động.";
}

function showDesktopUpdateProgress(event) {
  const payload = (event && event.payload) || {};
  updateAutoProgressUi({
    percent: payload.percent ?? 0,
    downloadedBytes: payload.downloadedBytes ?? 0,
    totalBytes: payload.totalBytes ?? 0,
    detail: payload.detail ?? "",
    isError: false,
  });
}

// The subscription is made once and kept for the page's life: progress that arrives after a run
// has ended still lands in the pane.
async function ensureDesktopUpdateSubscription(bridge) {
  if (desktopUpdateUnlisten || typeof bridge.listen !== "function") return;
  desktopUpdateUnlisten = bridge.listen("qm-desktop-update", showDesktopUpdateProgress);
  try {
    desktopUpdateUnlisten = await desktopUpdateUnlisten;
  } catch (error) {
    desktopUpdateUnlisten = null;
    throw error;
  }
}

function resolveAgainstServer(url, serverUrl) {
  const text = url === undefined || url === null ? "" : String(url).trim();
  return text ? new URL(text, serverUrl + "/").href : "";
}

async function runAndroidUpdate(serverUrl, fallbackPage) {
  if (!latestReleaseAssets) {
    await fetchReleaseSummaryBeforeEnter(serverUrl, ANDROID_CATALOGUE_TIMEOUT_MS);
  }
  const assets = latestReleaseAssets || {};
  const arm64Url = resolveAgainstServer(assets.androidArm64?.url, serverUrl);
  const armv7Url = resolveAgainstServer(assets.androidArmv7?.url, serverUrl);
  if (!arm64Url && !armv7Url) {
    autoUpdateInFlight = false;
    updateAutoProgressUi({
      percent: 0,
      detail: "Chưa tìm thấy tệp APK mới trên máy chủ. Bạn có thể mở trang tải trên trình duyệt.",
      isError: true,
    });
    return;
  }
  if (latestKnownRemoteVersion) showAutoUpdateVersionLine();
  if (!window.__QMAndroidDownloader.startInAppApkUpdate(arm64Url, armv7Url)) {
    autoUpdateInFlight = false;
    await openExternalBrowser(fallbackPage);
  }
}

async function runDesktopUpdate(serverUrl, fallbackPage) {
  const bridge = window.moonharbor;
  if (!bridge || typeof bridge.invoke !== "function") {
    autoUpdateInFlight = false;
    await openExternalBrowser(fallbackPage);
    return;
  }
  await ensureDesktopUpdateSubscription(bridge);
  const result = await bridge.invoke("perform_desktop_update", { serverUrl });
  autoUpdateInFlight = false;
  if (result && result.updated === false && result.reason === "up_to_date") {
    updateAutoProgressUi({ percent: 100, detail: "Ứng dụng của bạn đã ở phiên bản mới nhất!" });
    setAutoUpdateBackShown(true);
  }
}

async function startSmartAutoUpdate({ fromRemoteSession = false } = {}) {
  const serverUrl = getActiveServerUrl();
  const fallbackPage = latestDownloadPageUrl || buildDownloadPageUrl(serverUrl);
  if (fromRemoteSession) autoUpdateCameFromRemote = true;
  try {
    const capability = await resolveUpdateCapability();
    if (!capability.supported) {
      if (forceUpdateRequired) showOnlyPane("forceUpdatePane");
      else if (!autoUpdateCameFromRemote) showPaneForLastCheck();
      await openExternalBrowser(fallbackPage);
      return;
    }
    setAutoUpdateBackShown(!forceUpdateRequired);
    showAutoUpdateVersionLine();
    showAlert("", "");
    showOnlyPane("autoUpdatePane");
    // Tested and set with no wait in between, so of two overlapping starts only one runs.
    if (autoUpdateInFlight) return;
    autoUpdateInFlight = true;
    updateAutoProgressUi({
      percent: 2,
      detail: "Đang kết nối máy chủ để tải bản cập nhật chính thức...",
    });
    if (capability.mode === "android-apk") await runAndroidUpdate(serverUrl, fallbackPage);
    else await runDesktopUpdate(serverUrl, fallbackPage);
  } catch (error) {
    autoUpdateInFlight = false;
    showOnlyPane("autoUpdatePane");
    setAutoUpdateBackShown(!forceUpdateRequired);
    updateAutoProgressUi({
      percent: 0,
      detail: updateErrorMessage(error) + " " + UPDATE_RETRY_HINT,
      isError: true,
    });
  }
}

function handleAndroidUpdateEvent(event) {
  const detail = (event && event.detail) || {};
  const isError = detail.state === "error";
  if (isError || detail.state === "installer_launched") autoUpdateInFlight = false;
  updateAutoProgressUi({
    percent: isError ? 0 : (detail.percent ?? 0),
    downloadedBytes: detail.downloadedBytes ?? 0,
    totalBytes: detail.totalBytes ?? 0,
    detail: detail.detail ?? "",
    isError,
  });
}

function applyIosUpdateAdjustments() {
  if (!IS_IOS_DEVICE) return;
  document.getElementById("forceUpdateBtn").textContent = "Mở Safari tải bản mới nhất";
  document.getElementById("forceUpdateBrowserBtn").hidden = true;
}

function leaveAutoUpdatePane() {
  if (forceUpdateRequired) {
    showOnlyPane("forceUpdatePane");
  } else if (autoUpdateCameFromRemote && lastServerReachable) {
    enterOfficialServer(getActiveServerUrl());
  } else {
    showPaneForLastCheck();
  }
}

// The download buttons have no place to report a failure of their own; the user can click again.
function openDownloadPageFromButton() {
  openDownloadPageInBrowser().catch(() => {});
}

function registerReleaseAndUpdateHandlers() {
  const onClick = (id, handler) => document.getElementById(id).addEventListener("click", handler);
  onClick("openUpdateBtn", () => startSmartAutoUpdate({ fromRemoteSession: false }));
  onClick("forceUpdateBtn", () =>
    startSmartAutoUpdate({ fromRemoteSession: bootRequestedAutoUpdate }),
  );
  onClick("autoUpdateRetryBtn", () =>
    startSmartAutoUpdate({ fromRemoteSession: autoUpdateCameFromRemote }),
  );
  onClick("forceUpdateBrowserBtn", openDownloadPageFromButton);
  onClick("autoUpdateBrowserBtn", openDownloadPageFromButton);
  onClick("autoUpdateBackBtn", leaveAutoUpdatePane);
  window.addEventListener("qm-apk-update", handleAndroidUpdateEvent);
}

// ---- page start ----
purgeUntrustedStorage();
warmPreconnectOrigins(OFFICIAL_SERVER_URLS);
applyBrandTexts();
applyIosUpdateAdjustments();
registerLauncherButtons();
registerReleaseAndUpdateHandlers();
applyBootParameters();
registerWindowHandlers();
checkServerAndRender();

// Moonharbor launcher page. One script with page-level state and plain functions; sections in the
// order a reader meets them.

// ---- settings and trust ----

// ---- gateway calls ----

// ---- race ----

// ---- screen and flow ----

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
  showOnlyPane(document.getElementById(lastServerReachable ? "readyPane" : "offlinePane"));
}

// An attempt is current while its own tick is the registered one (and, once polling, its interval
// is the running one). Every stop goes through stopPolling, which forgets both, so answers that
// come back after a cancel, a new attempt, a check, an entry or the lock find it stale.
function isTicketAttemptCurrent(attempt) {
  return activePollTick === attempt.tick && (attempt.timer === null || pollTimer === attempt.timer);
}

// Without this the ticket pane would wait for a browser that never opened; back on the ready or
// offline pane the sign-in button starts a fresh attempt.
function failTicketAttemptStart(attempt) {
  if (!isTicketAttemptCurrent(attempt)) return;
  stopPolling();
  showAlert("[BROWSER_OPEN_FAILED]", BROWSER_OPEN_FAILED_TEXT);
  showPaneForLastCheck();
}

async function startBrowserTicketFlow() {
  if (forceUpdateRequired) {
    showOnlyPane(document.getElementById("forceUpdatePane"));
    return;
  }
  stopPolling();
  showAlert("", "");
  const attempt = {
    serverUrl: getActiveServerUrl(),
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
    failTicketAttemptStart(attempt);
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
  showOnlyPane(document.getElementById("ticketPane"));

  try {
    await openExternalBrowser(authUrl);
  } catch {
    failTicketAttemptStart(attempt);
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

function versionText(ver) {
  return ver === undefined || ver === null ? "" : String(ver);
}

function parseSemver(ver) {
  const match = /^[vV]?(\d+)\.(\d+)\.(\d+)/.exec(versionText(ver).trim());
  return match ? [Number(match[1]), Number(match[2]), Number(match[3])] : null;
}

// Only a lower-case "v" counts here: a tag written "V1.2.0F" is read as a plain release.
function isForcedVersion(ver) {
  return /^v?\d+\.\d+\.\d+[-_.]?[fF](?![A-Za-z0-9_])/.test(versionText(ver).trim());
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
  if (!catalogue || typeof catalogue !== "object" || !catalogue.version) return null;
  keepReleaseAssets(catalogue);
  latestKnownRemoteVersion = catalogue.version;
  return { version: catalogue.version, forceUpdate: isForcedRelease(catalogue) };
}

function setUpdateBannerShown(shown) {
  document.getElementById("updateBanner").hidden = !shown;
}

function activateForcedUpdateLock(serverUrl, latestVersion) {
  latestDownloadPageUrl = serverUrl + "/downloads";
  forceUpdateRequired = true;
  stopAutoConnect();
  stopPolling();
  setUpdateBannerShown(false);
  document.getElementById("forceUpdateVer").textContent =
    "v" + CLIENT_VERSION + " -> " + latestVersion;
  latestKnownRemoteVersion = versionText(latestVersion).trim();
  document.getElementById("forceUpdateDesc").textContent = IS_IOS_DEVICE
    ? "Phiên bản hiện tại (v" + CLIENT_VERSION + ") bắt buộc phải cập nhật lên " + latestVersion +
      " để tiếp tục sử dụng " + BRAND_NAME + "."
    : "Phiên bản hiện tại (v" + CLIENT_VERSION + ") bắt buộc phải cập nhật lên " + latestVersion +
      ". Nhấn nút bên dưới để tự động tải và nâng cấp trực tiếp mà không cần gỡ cài đặt.";
  document.getElementById("statusDot").className = "pulse-dot err";
  document.getElementById("statusTagText").textContent = "UPDATE // REQUIRED";
  showAlert("", "");
  showOnlyPane(document.getElementById("forceUpdatePane"));
}

// Not tied to a server check: it acts on the screen as it is when the answer comes.
async function checkAppUpdateInBackground(serverUrl) {
  const origin = officialOriginOrEmpty(serverUrl);
  if (!origin) return;
  const catalogue = await fetchReleaseCatalogue(origin, RELEASE_BACKGROUND_TIMEOUT_MS);
  if (catalogue === undefined) return;
  const release = catalogue && typeof catalogue === "object" ? catalogue : {};
  keepReleaseAssets(release);
  if (release.version && isNewerVersion(release.version, CLIENT_VERSION)) {
    latestKnownRemoteVersion = release.version;
    latestDownloadPageUrl = origin + "/downloads";
    if (isForcedRelease(release)) {
      activateForcedUpdateLock(origin, release.version);
      return;
    }
    forceUpdateRequired = false;
    document.getElementById("updateTitle").textContent = "[CẬP NHẬT MỚI // " + release.version + "]";
    document.getElementById("updateBody").textContent =
      "Bạn đang dùng v" + CLIENT_VERSION + ". Đã có bản " + release.version + " mới hơn.";
    setUpdateBannerShown(true);
    return;
  }
  forceUpdateRequired = false;
  setUpdateBannerShown(false);
  if (!document.getElementById("forceUpdatePane").hidden) showPaneForLastCheck();
}

function openDownloadPageInBrowser() {
  const url = latestDownloadPageUrl || getActiveServerUrl() + "/downloads";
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
  const fallbackPage = latestDownloadPageUrl || serverUrl + "/downloads";
  if (fromRemoteSession) autoUpdateCameFromRemote = true;
  try {
    const capability = await resolveUpdateCapability();
    if (!capability.supported) {
      if (forceUpdateRequired) showOnlyPane(document.getElementById("forceUpdatePane"));
      else if (!autoUpdateCameFromRemote) showPaneForLastCheck();
      await openExternalBrowser(fallbackPage);
      return;
    }
    setAutoUpdateBackShown(!forceUpdateRequired);
    showAutoUpdateVersionLine();
    showAlert("", "");
    showOnlyPane(document.getElementById("autoUpdatePane"));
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
    showOnlyPane(document.getElementById("autoUpdatePane"));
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
    showOnlyPane(document.getElementById("forceUpdatePane"));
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

// Updates of the client itself: the capability the shell or the mobile host offers, the update
// pane with its progress, and the Android and desktop runs.
import {
  CLIENT_VERSION,
  IS_IOS_DEVICE,
  forgetUpdateAttempt,
  getActiveServerUrl,
  openExternalBrowser,
  readUpdateAttempt,
  rememberUpdateAttempt,
} from "./settings.js";
import { buildDownloadPageUrl } from "./gateway.js";
import {
  forceUpdateRequired,
  lastServerReachable,
  onClick,
  setBreakableText,
  showAlert,
  showOnlyPane,
  showPaneForLastCheck,
} from "./screen.js";
import { enterOfficialServer } from "./entry.js";
import {
  fetchReleaseSummaryBeforeEnter,
  isNewerVersion,
  latestDownloadPageUrl,
  latestKnownRemoteVersion,
  latestReleaseAssets,
  openDownloadPageInBrowser,
} from "./releases.js";

const ANDROID_CATALOGUE_TIMEOUT_MS = 5000;
const UPDATE_RETRY_HINT = "Bạn có thể thử lại hoặc nhấn Tải thủ công qua trình duyệt.";
const UPDATE_REFUSED_HINT =
  "Ứng dụng đã từ chối tệp cập nhật này nên thử lại cũng không được. Hãy nhấn Tải thủ công qua trình duyệt để tải bản chính thức.";
const UPDATE_REFUSED_SIZE_TEXT = "Đã từ chối";

// Causes (the text after a stage's "...: " prefix, as the native updater words them) that the
// same file gives every time: another key, a file that fails verification, a version the
// signature does not vouch for or that is not newer, a file that is no program or installer of
// this copy.
const PERMANENT_UPDATE_CAUSES = Object.freeze([
  "The signature was created with a different key",
  "The signature verification failed",
  "The update was signed for version",
  "Bản cập nhật được ký cho phiên bản",
  "Chữ ký số của bản cập nhật không ghi phiên bản",
  "Invalid Base64 in the update signature",
  "Failed to decode the update signature",
  "Invalid encoding in minisign data",
  "This signature algorithm is not supported",
  "invalid updater binary format",
  "Tệp Portable tải về không hợp lệ.",
]);

// Set by the launcher address the shell opens for an update (see the page's boot parameters):
// the first check starts the update, and leaving the update pane returns to the server.
export let bootRequestedAutoUpdate = false;
let autoUpdateCameFromRemote = false;
let autoUpdateInFlight = false;
let desktopUpdateUnlisten = null;

export function requestAutoUpdateAtBoot() {
  bootRequestedAutoUpdate = true;
  autoUpdateCameFromRemote = true;
}

export function formatMbPair(downloadedBytes, totalBytes) {
  const downloaded = Number(downloadedBytes) || 0;
  const total = Number(totalBytes) || 0;
  if (downloaded <= 0 && total <= 0) return "";
  const toMb = (bytes) => (bytes / (1024 * 1024)).toFixed(1);
  return total > 0 ? toMb(downloaded) + " / " + toMb(total) + " MB" : toMb(downloaded) + " MB";
}

// `refused`: the failure is one a retry cannot mend, so no retry is offered.
export function updateAutoProgressUi({
  percent = 0,
  downloadedBytes = 0,
  totalBytes = 0,
  detail = "",
  isError = false,
  refused = false,
} = {}) {
  const number = Number(percent);
  const shown = Number.isNaN(number) ? 0 : Math.min(100, Math.max(0, Math.round(number)));
  const errorSizeText = refused ? UPDATE_REFUSED_SIZE_TEXT : "Gián đoạn";
  const sizeText =
    formatMbPair(downloadedBytes, totalBytes) || (isError ? errorSizeText : "Đang xử lý...");
  const track = document.getElementById("autoUpdateTrack");
  document.getElementById("autoUpdateBarFill").style.width = shown + "%";
  track.setAttribute("aria-valuenow", String(shown));
  // What a screen reader says of the bar: the percent and the sizes, as the line below it shows.
  track.setAttribute("aria-valuetext", shown + "%, " + sizeText);
  document.getElementById("autoUpdatePercentText").textContent = shown + "%";
  document.getElementById("autoUpdateSizeText").textContent = sizeText;
  if (detail) {
    setBreakableText(document.getElementById("autoUpdateStatusText"), String(detail));
  }
  document.getElementById("autoUpdateRetryBtn").hidden = !isError || refused;
}

// The failure texts read "<stage>: <cause>"; a text without a stage is its own cause.
export function isPermanentUpdateFailure(text) {
  const message = String(text ?? "");
  const colon = message.indexOf(": ");
  const cause = colon === -1 ? message : message.slice(colon + 2);
  return [message, cause].some((part) =>
    PERMANENT_UPDATE_CAUSES.some((known) => part.startsWith(known)),
  );
}

// The cause comes from the layer below and may end without a full stop: it gets its own before
// the sentence that follows.
export function joinSentences(first, second) {
  const head = String(first ?? "").trim();
  if (!head) return second;
  return (/[.!?…]$/.test(head) ? head : head + ".") + " " + second;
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
  rememberUpdateAttempt(CLIENT_VERSION);
  if (!window.__QMAndroidDownloader.startInAppApkUpdate(arm64Url, armv7Url)) {
    autoUpdateInFlight = false;
    forgetUpdateAttempt();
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
  // Kept until the copy that starts next can tell from its own version whether the run worked:
  // an update ends this process before its result could reach the page.
  rememberUpdateAttempt(CLIENT_VERSION);
  const result = await bridge.invoke("perform_desktop_update", { serverUrl });
  autoUpdateInFlight = false;
  if (result && result.updated === false && result.reason === "up_to_date") {
    forgetUpdateAttempt();
    updateAutoProgressUi({ percent: 100, detail: "Ứng dụng của bạn đã ở phiên bản mới nhất!" });
    setAutoUpdateBackShown(true);
  }
}

export async function startSmartAutoUpdate({ fromRemoteSession = false } = {}) {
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
    forgetUpdateAttempt();
    showOnlyPane("autoUpdatePane");
    setAutoUpdateBackShown(!forceUpdateRequired);
    const message = updateErrorMessage(error);
    const refused = isPermanentUpdateFailure(message);
    updateAutoProgressUi({
      percent: 0,
      detail: joinSentences(message, refused ? UPDATE_REFUSED_HINT : UPDATE_RETRY_HINT),
      isError: true,
      refused,
    });
  }
}

// The version this copy was updated to, once, when the last update run started from an older
// one; "" otherwise. A run whose copy still has its starting version is kept: the installer may
// not have finished, or the run may still be going on behind a reloaded page.
export function takeUpdatedVersionNotice() {
  const attempt = readUpdateAttempt();
  if (!attempt || attempt.from === CLIENT_VERSION) return "";
  forgetUpdateAttempt();
  return isNewerVersion(CLIENT_VERSION, attempt.from) ? CLIENT_VERSION : "";
}

function handleAndroidUpdateEvent(event) {
  const detail = (event && event.detail) || {};
  const isError = detail.state === "error";
  if (isError || detail.state === "installer_launched") autoUpdateInFlight = false;
  if (isError) forgetUpdateAttempt();
  updateAutoProgressUi({
    percent: isError ? 0 : (detail.percent ?? 0),
    downloadedBytes: detail.downloadedBytes ?? 0,
    totalBytes: detail.totalBytes ?? 0,
    detail: detail.detail ?? "",
    isError,
  });
}

export function applyIosUpdateAdjustments() {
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

export function registerReleaseAndUpdateHandlers() {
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

// Moonharbor launcher page: the server check that decides what the launcher shows, the buttons
// and window events, and the page start. The layers below it, each importing only those under it:
// settings (settings and trust) < gateway (requests) < screen < race < signin < entry < releases
// < updates. server-config.js, a classic script, has set the deployment's globals before any of
// them runs.
import {
  BRAND_NAME,
  CLIENT_VERSION,
  DEFAULT_SERVER_URL,
  IS_IOS_DEVICE,
  OFFICIAL_SERVER_URLS,
  forgetAutoConnectServer,
  getActiveServerUrl,
  getCandidateServerUrls,
  getSavedAutoConnectTarget,
  purgeUntrustedStorage,
  rememberAutoConnectServer,
  rememberHealthyServer,
  setActiveServerUrl,
  warmPreconnectOrigins,
} from "./settings.js";
import {
  lastServerReachable,
  onClick,
  renderCheckRunning,
  renderFallbackProbesStarted,
  renderServerOnline,
  renderServerUnreachable,
  setForceUpdateRequired,
  setLastServerReachable,
  showAlert,
  showBackupAlert,
  showOnlyPane,
  showPaneForLastCheck,
  showUnreachableAlert,
  syncDecorativeMotion,
} from "./screen.js";
import { PRIMARY_HEAD_START_MS, PROBE_TIMEOUT_MS, raceOfficialServers } from "./race.js";
import {
  onCancelTicket,
  onReopenBrowser,
  runRegisteredPollTick,
  startBrowserTicketFlow,
  stopPolling,
} from "./signin.js";
import {
  abandonEntry,
  directNavInFlight,
  enterOfficialServer,
  stopAutoConnect,
  suppressAutoConnect,
  suppressAutoConnectFromNowOn,
} from "./entry.js";
import {
  activateForcedUpdateLock,
  checkAppUpdateInBackground,
  fetchReleaseSummaryBeforeEnter,
  isForcedRelease,
  isNewerVersion,
  releaseVersion,
  rememberLatestRelease,
} from "./releases.js";
import {
  applyIosUpdateAdjustments,
  bootRequestedAutoUpdate,
  registerReleaseAndUpdateHandlers,
  requestAutoUpdateAtBoot,
  startSmartAutoUpdate,
  takeUpdatedVersionNotice,
} from "./updates.js";

const RELEASE_SUMMARY_BEFORE_ENTER_MS = 2500;
// The start after an update enters on its own only once the notice above has been in view.
const UPDATED_NOTICE_HOLD_MS = 2500;

const LOGGED_OUT_TEXT = "Đã đăng xuất tài khoản Discord khỏi ứng dụng.";

let activeProbeController = null;
let probeGeneration = 0;
let updatedNoticeShown = false;

function abortActiveProbe() {
  if (!activeProbeController) return;
  activeProbeController.abort();
  activeProbeController = null;
}

// Only the newest check may render after a wait: each one takes a new generation number, and an
// older check that wakes up to find the number moved on ends without touching the screen.
export async function checkServerAndRender({ headStartMs = PRIMARY_HEAD_START_MS } = {}) {
  stopAutoConnect();
  stopPolling();
  abortActiveProbe();
  setForceUpdateRequired(false);

  probeGeneration += 1;
  const generation = probeGeneration;
  const controller = new AbortController();
  activeProbeController = controller;

  const candidates = getCandidateServerUrls();
  const firstCandidate = candidates[0] || DEFAULT_SERVER_URL;
  setActiveServerUrl(firstCandidate);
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
    setLastServerReachable(false);
    setActiveServerUrl(firstCandidate);
    renderServerUnreachable(firstCandidate);
    showUnreachableAlert(candidates.length ? candidates : [firstCandidate]);
    showOnlyPane("offlinePane");
    return;
  }

  const winner = result.url;
  const health = result.data;
  setLastServerReachable(true);
  setActiveServerUrl(winner);
  rememberHealthyServer(winner);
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
  if (version) rememberLatestRelease(version, winner);
  if (version && isNewerVersion(version, CLIENT_VERSION) && isForcedRelease(summary)) {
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
    enterOfficialServer(winner, { holdMs: updatedNoticeShown ? UPDATED_NOTICE_HOLD_MS : 0 });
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
  suppressAutoConnectFromNowOn();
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

function registerLauncherButtons() {
  onClick("cancelAutoBtn", onCancelAutoConnect);
  onClick("browserLoginBtn", () => startBrowserTicketFlow());
  onClick("offlineBrowserLoginBtn", () => startBrowserTicketFlow());
  onClick("directWebviewBtn", onDirectEnter);
  onClick("reopenBrowserBtn", onReopenBrowser);
  onClick("cancelTicketBtn", onCancelTicket);
  onClick("retryConnectBtn", startServerCheckFromButton);
  onClick("recheckForceUpdateBtn", startServerCheckFromButton);
}

function onVisibilityChange() {
  if (document.visibilityState !== "visible") return;
  if (runRegisteredPollTick()) return;
  if (lastServerReachable && !directNavInFlight) checkAppUpdateInBackground(getActiveServerUrl());
}

function onPageHide() {
  abortActiveProbe();
  abandonEntry();
}

function registerWindowHandlers() {
  window.addEventListener("pagehide", onPageHide);
  window.addEventListener("focus", runRegisteredPollTick);
  window.addEventListener("qm-app-resumed", runRegisteredPollTick);
  document.addEventListener("visibilitychange", onVisibilityChange);
  window.addEventListener("focus", syncDecorativeMotion);
  window.addEventListener("blur", syncDecorativeMotion);
  document.addEventListener("visibilitychange", syncDecorativeMotion);
  syncDecorativeMotion();
}

// Set by the shell's launcher routes; a parameter counts only with the value "1".
function applyBootParameters() {
  const params = new URLSearchParams(window.location.search);
  const isSet = (name) => params.get(name) === "1";
  if (isSet("logged_out")) {
    suppressAutoConnectFromNowOn();
    forgetAutoConnectServer();
    showAlert("[LOGGED_OUT]", LOGGED_OUT_TEXT, true);
  }
  if (isSet("reconnect")) suppressAutoConnectFromNowOn();
  // The shell's route after the window's load of the server reached no server: the next start
  // must not enter it again on its own.
  if (isSet("unreachable")) {
    suppressAutoConnectFromNowOn();
    forgetAutoConnectServer();
  }
  if (isSet("settings")) suppressAutoConnectFromNowOn();
  if (isSet("auto_update")) {
    suppressAutoConnectFromNowOn();
    requestAutoUpdateAtBoot();
    // The first check clears this again before reading it: the lock then rests on what the
    // gateway reports.
    if (isSet("force")) setForceUpdateRequired(true);
  }
}

// Once, on the first start of the version an update installed.
function showUpdatedVersionNotice() {
  const version = takeUpdatedVersionNotice();
  if (!version) return;
  updatedNoticeShown = true;
  showAlert("[CẬP NHẬT THÀNH CÔNG]", "Đã cập nhật lên phiên bản v" + version + ".", true);
}

function applyBrandTexts() {
  document.title = BRAND_NAME;
  document.getElementById("brandHeading").textContent = BRAND_NAME;
  document.getElementById("versionBadge").textContent = "LOCKED // v" + CLIENT_VERSION;
  document.getElementById("autoConnectText").textContent =
    "Đang mở phiên làm việc " + BRAND_NAME + "...";
}

// ---- page start ----
purgeUntrustedStorage();
warmPreconnectOrigins(OFFICIAL_SERVER_URLS);
applyBrandTexts();
applyIosUpdateAdjustments();
registerLauncherButtons();
registerReleaseAndUpdateHandlers();
showUpdatedVersionNotice();
applyBootParameters();
registerWindowHandlers();
checkServerAndRender();

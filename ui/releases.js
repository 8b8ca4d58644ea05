// Releases: reading the gateway's release catalogue, comparing versions, the update banner and
// the forced-update lock.
import {
  BRAND_NAME,
  CLIENT_VERSION,
  IS_IOS_DEVICE,
  getActiveServerUrl,
  isTrustedTargetUrl,
  normalizeServerUrl,
  openExternalBrowser,
  valueText,
} from "./settings.js";
import {
  buildDownloadPageUrl,
  buildReleaseCatalogueUrl,
  fetchWithTimeout,
  readJsonIfSuccess,
} from "./gateway.js";
import {
  setForceUpdateRequired,
  setStatusHeader,
  showAlert,
  showOnlyPane,
  showPaneForLastCheck,
} from "./screen.js";
import { stopPolling } from "./signin.js";
import { stopAutoConnect } from "./entry.js";

const RELEASE_BACKGROUND_TIMEOUT_MS = 5000;

// What the gateways said last about the newest release: the version, its download page and the
// files of the catalogue.
export let latestReleaseAssets = null;
export let latestKnownRemoteVersion = "";
export let latestDownloadPageUrl = "";

export function rememberLatestRelease(version, serverUrl) {
  latestKnownRemoteVersion = version;
  latestDownloadPageUrl = buildDownloadPageUrl(serverUrl);
}

// A version that has no text form (a JSON object whose "toString" is no function) is no version:
// it is neither compared nor shown, so the release queries never fail on it.
export function releaseVersion(ver) {
  if (ver === undefined || ver === null) return "";
  try {
    String(ver);
    return ver;
  } catch {
    return "";
  }
}

export function parseSemver(ver) {
  const match = /^[vV]?(\d+)\.(\d+)\.(\d+)/.exec(valueText(ver).trim());
  return match ? [Number(match[1]), Number(match[2]), Number(match[3])] : null;
}

// Only a lower-case "v" counts here: a tag written "V1.2.0F" is read as a plain release.
export function isForcedVersion(ver) {
  return /^v?\d+\.\d+\.\d+[-_.]?[fF](?![A-Za-z0-9_])/.test(valueText(ver).trim());
}

export function isNewerVersion(remoteVer, currentVer) {
  const remote = parseSemver(remoteVer);
  const current = parseSemver(currentVer);
  if (!remote || !current) return false;
  for (let i = 0; i < 3; i += 1) {
    if (remote[i] !== current[i]) return remote[i] > current[i];
  }
  return false;
}

export function isForcedRelease(release) {
  return Boolean(release.forceUpdate) || isForcedVersion(release.version);
}

function officialOriginOrEmpty(serverUrl) {
  const origin = normalizeServerUrl(serverUrl);
  return origin && isTrustedTargetUrl(origin) ? origin : "";
}

// Resolves with the parsed catalogue, or undefined when there is no usable answer (not official,
// failure status, not JSON, network error, time limit).
async function fetchReleaseCatalogue(origin, timeoutMs) {
  try {
    return await fetchWithTimeout(
      buildReleaseCatalogueUrl(origin),
      { method: "GET", cache: "no-store" },
      { timeoutMs, read: readJsonIfSuccess },
    );
  } catch {
    return undefined;
  }
}

function keepReleaseAssets(catalogue) {
  const assets = catalogue.assets;
  if (assets && typeof assets === "object" && !Array.isArray(assets)) latestReleaseAssets = assets;
}

export async function fetchReleaseSummaryBeforeEnter(serverUrl, timeoutMs = 2500) {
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

export function activateForcedUpdateLock(serverUrl, latestVersion) {
  latestDownloadPageUrl = buildDownloadPageUrl(serverUrl);
  setForceUpdateRequired(true);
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
  setStatusHeader("err", "UPDATE // REQUIRED");
  showAlert("", "");
  showOnlyPane("forceUpdatePane");
}

// Not tied to a server check: it acts on the screen as it is when the answer comes.
export async function checkAppUpdateInBackground(serverUrl) {
  const origin = officialOriginOrEmpty(serverUrl);
  if (!origin) return;
  const catalogue = await fetchReleaseCatalogue(origin, RELEASE_BACKGROUND_TIMEOUT_MS);
  if (catalogue === undefined) return;
  const release = catalogue && typeof catalogue === "object" ? catalogue : {};
  keepReleaseAssets(release);
  const version = releaseVersion(release.version);
  if (version && isNewerVersion(version, CLIENT_VERSION)) {
    rememberLatestRelease(version, origin);
    if (isForcedRelease(release)) {
      activateForcedUpdateLock(origin, version);
      return;
    }
    setForceUpdateRequired(false);
    document.getElementById("updateTitle").textContent = "[CẬP NHẬT MỚI // " + version + "]";
    document.getElementById("updateBody").textContent =
      "Bạn đang dùng v" + CLIENT_VERSION + ". Đã có bản " + version + " mới hơn.";
    setUpdateBannerShown(true);
    return;
  }
  setForceUpdateRequired(false);
  setUpdateBannerShown(false);
  if (!document.getElementById("forceUpdatePane").hidden) showPaneForLastCheck();
}

export function openDownloadPageInBrowser() {
  const url = latestDownloadPageUrl || buildDownloadPageUrl(getActiveServerUrl());
  return openExternalBrowser(url);
}

// Entering an official server in the window, by the user or on its own (auto-connect), with the
// watchdog for a server whose page never replaces the launcher.
import {
  buildDirectAppEnterUrl,
  isAllowedOfficialServerUrl,
  navigateToOfficialUrl,
  normalizeServerUrl,
} from "./settings.js";
import { forceUpdateRequired, showOnlyPane } from "./screen.js";
import { stopPolling } from "./signin.js";

const ENTER_WATCHDOG_MS = 5500;

export let directNavInFlight = false;
let directNavWatchdog = null;
let directNavHold = null;
export let suppressAutoConnect = false;

// Until the launcher is loaded again.
export function suppressAutoConnectFromNowOn() {
  suppressAutoConnect = true;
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
  if (directNavHold !== null) clearTimeout(directNavHold);
  directNavHold = null;
}

export function stopAutoConnect() {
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

// `holdMs`: how long the entering pane shows (with its cancel button) before the navigation
// starts, so that a notice above it can be read; the watchdog counts from the navigation.
export function enterOfficialServer(serverUrl, { holdMs = 0 } = {}) {
  if (forceUpdateRequired) {
    showOnlyPane("forceUpdatePane");
    return;
  }
  if (!isAllowedOfficialServerUrl(serverUrl)) return;
  stopAutoConnect();
  stopPolling();
  showOnlyPane("autoConnectPane");
  directNavInFlight = true;
  const navigate = () => {
    directNavHold = null;
    directNavWatchdog = setTimeout(onEnterWatchdog, ENTER_WATCHDOG_MS);
    navigateToOfficialUrl(buildDirectAppEnterUrl(normalizeServerUrl(serverUrl)));
  };
  if (holdMs > 0) directNavHold = setTimeout(navigate, holdMs);
  else navigate();
}

// The page is going away: an entry under way is no longer watched.
export function abandonEntry() {
  cancelEnterWatchdog();
  directNavInFlight = false;
}

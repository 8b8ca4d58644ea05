// Moonharbor launcher page. One script with page-level state and plain functions; sections in the
// order a reader meets them.

// ---- settings and trust ----

// ---- gateway calls ----

// ---- race ----

// ---- screen and flow ----

// ---- sign-in ----
// (sign-in section: placeholders until the browser ticket flow lands)
function startBrowserTicketFlow() {}

// ---- releases ----
// (release section: placeholders until the release check lands)
async function fetchReleaseSummaryBeforeEnter(_serverUrl, _timeoutMs) {
  return null;
}
function isNewerVersion(_remote, _local) {
  return false;
}
function isForcedVersion(_version) {
  return false;
}
function activateForcedUpdateLock(_serverUrl, _version) {}
function checkAppUpdateInBackground(_serverUrl) {}

// ---- updates ----
// (update section: placeholders until the update flow lands)
function startSmartAutoUpdate(_options) {}
// Page start, step 3: the forced-update pane's adjustments for iOS devices.
function applyIosUpdateAdjustments() {}
// Page start, step 4: the release and update buttons and the single update event subscription.
function registerReleaseAndUpdateHandlers() {}

// ---- page start ----

// The screen: which pane shows, the alert, and the status header and terminal lines that render
// the state of a server check.
const PANE_IDS = Object.freeze([
  "autoConnectPane",
  "readyPane",
  "ticketPane",
  "offlinePane",
  "forceUpdatePane",
  "autoUpdatePane",
]);
const RETRY_BUTTON_LABEL = "Thử kết nối lại";

// The two facts the panes follow: whether the forced-update lock holds (entering, signing in and
// leaving an update then show the lock pane) and whether the last server check found a server
// (the ready pane, else the offline pane). They live here, below every module that shows a pane
// by them; the others read them and change them only through the setters.
export let lastServerReachable = false;
export let forceUpdateRequired = false;

export function setLastServerReachable(reachable) {
  lastServerReachable = reachable;
}

export function setForceUpdateRequired(required) {
  forceUpdateRequired = required;
}

export function onClick(id, handler) {
  document.getElementById(id).addEventListener("click", handler);
}

// Takes a pane element or its id; with nothing, every pane is hidden.
export function showOnlyPane(pane) {
  const target = typeof pane === "string" ? document.getElementById(pane) : pane || null;
  for (const id of PANE_IDS) {
    const element = document.getElementById(id);
    if (element) element.hidden = element !== target;
  }
}

export function showAlert(title, message, isInfo = false) {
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

export function setStatusHeader(dotState, tagText) {
  document.getElementById("statusDot").className = dotState ? "pulse-dot " + dotState : "pulse-dot";
  document.getElementById("statusTagText").textContent = tagText;
}

function setTerminalValue(id, text, state) {
  const element = document.getElementById(id);
  element.textContent = text;
  element.className = state ? "val " + state : "val";
}

export function renderCheckRunning(firstCandidate) {
  setStatusHeader("", "CONNECTING // GATEWAY");
  setTerminalValue("termServerUrl", firstCandidate);
  setTerminalValue("termGatewayState", "PROBING...", "warn");
  setTerminalValue("termCoreState", "...");
}

export function renderFallbackProbesStarted(firstCandidate, fallbacks) {
  document.getElementById("statusTagText").textContent = "FAILOVER // BACKUP_RACE";
  setTerminalValue("termServerUrl", firstCandidate + " | " + fallbacks[0]);
  setTerminalValue("termGatewayState", "FAST_FAILOVER_RACE...", "warn");
}

export function renderServerOnline(winner, isBackup, coreReady) {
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

export function renderServerUnreachable(firstCandidate) {
  setStatusHeader("err", "OFFLINE // UNREACHABLE");
  setTerminalValue("termServerUrl", firstCandidate);
  setTerminalValue("termGatewayState", "UNREACHABLE", "err");
  setTerminalValue("termCoreState", "OFFLINE", "err");
}

export function showBackupAlert(primaryUrl, resolvedUrl) {
  showAlert(
    "[DỰ PHÒNG TỰ ĐỘNG]",
    `Không kết nối được tên miền chính (${primaryUrl}). Ứng dụng đã tự động chuyển sang máy chủ dự phòng chính thức: ${resolvedUrl}`,
    true,
  );
}

export function showUnreachableAlert(tried) {
  const triedLabel =
    tried.length <= 1 ? String(tried[0] ?? "") : tried[0] + " và " + tried.slice(1).join(", ");
  showAlert(
    "[ERR // SERVER_UNREACHABLE]",
    `Không thể kết nối tới hệ thống máy chủ chính thức (${triedLabel}). Vui lòng kiểm tra kết nối mạng rồi nhấn "${RETRY_BUTTON_LABEL}".`,
  );
}

export function showPaneForLastCheck() {
  showOnlyPane(lastServerReachable ? "readyPane" : "offlinePane");
}

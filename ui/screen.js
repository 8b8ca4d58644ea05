// The screen: which pane shows and where the focus goes with it, the alert, the status header and
// terminal lines that render the state of a server check, and the decoration's motion.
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

// Set once a pane has been shown: the first pane of a page load leaves the focus where it is, so
// the launcher opens as it looks without a ring on a button.
let panesSwitched = false;

// A pane's heading, else its first button that shows.
function paneFocusTarget(pane) {
  const heading = pane.querySelector("h2");
  if (heading) return heading;
  return [...pane.querySelectorAll("button")].find((button) => !button.closest("[hidden]")) || null;
}

// Takes a pane element or its id; with nothing, every pane is hidden. A pane that replaces
// another takes the focus (on its heading or first button) unless the focus is already in it:
// the control that had it may just have been hidden, which leaves a keyboard or screen reader
// user nowhere.
export function showOnlyPane(pane) {
  const target = typeof pane === "string" ? document.getElementById(pane) : pane || null;
  const wasHidden = Boolean(target && target.hidden);
  for (const id of PANE_IDS) {
    const element = document.getElementById(id);
    if (element) element.hidden = element !== target;
  }
  if (!target) return;
  if (wasHidden && panesSwitched && !target.contains(document.activeElement)) {
    const focusTarget = paneFocusTarget(target);
    if (focusTarget) focusTarget.focus();
  }
  panesSwitched = true;
}

// Addresses have no break points of their own, so a narrow card broke them anywhere, a port
// number included. Each address gets one after its slashes and dots and before its port; the
// text stays the same.
const ADDRESS_PATTERN = /https?:\/\/[^\s()"]+/g;
const ADDRESS_BREAK_PATTERN = /(\/+|\.)(?=[^/.])|(?=:\d)/g;

export function setBreakableText(element, text) {
  const value = String(text ?? "");
  const parts = [];
  let shown = 0;
  const addBreaks = (address) => {
    let from = 0;
    for (const match of address.matchAll(ADDRESS_BREAK_PATTERN)) {
      const at = match.index + match[0].length;
      if (at === 0 || at === address.length) continue;
      parts.push(address.slice(from, at), document.createElement("wbr"));
      from = at;
    }
    parts.push(address.slice(from));
  };
  for (const match of value.matchAll(ADDRESS_PATTERN)) {
    parts.push(value.slice(shown, match.index));
    addBreaks(match[0]);
    shown = match.index + match[0].length;
  }
  parts.push(value.slice(shown));
  element.replaceChildren(...parts.filter((part) => part !== ""));
}

export function showAlert(title, message, isInfo = false) {
  const box = document.getElementById("alertBox");
  if (!title && !message) {
    box.hidden = true;
    return;
  }
  box.className = isInfo ? "alert-box info" : "alert-box";
  document.getElementById("alertTitle").textContent = title || "";
  setBreakableText(document.getElementById("alertBody"), message || "");
  box.hidden = false;
}

export function setStatusHeader(dotState, tagText) {
  document.getElementById("statusDot").className = dotState ? "pulse-dot " + dotState : "pulse-dot";
  document.getElementById("statusTagText").textContent = tagText;
}

function setTerminalValue(id, text, state) {
  const element = document.getElementById(id);
  setBreakableText(element, text);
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

// Nobody watches a window without the focus, or one that is hidden or minimised: its pulse and
// spinners pause (one class on the root) instead of drawing many times a second, and go on when
// the focus comes back.
export function decorationShouldPause(visibilityState, hasFocus) {
  return visibilityState !== "visible" || !hasFocus;
}

export function syncDecorativeMotion() {
  const paused = decorationShouldPause(document.visibilityState, document.hasFocus());
  document.documentElement.classList.toggle("motion-paused", paused);
}

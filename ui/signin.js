// Sign-in through the system browser: a PKCE ticket with a match code, and the polling that lets
// the window in once the browser side is approved.
import {
  CLIENT_VERSION,
  getActiveServerUrl,
  isAllowedOfficialServerUrl,
  navigateToOfficialUrl,
  openExternalBrowser,
  rememberAutoConnectServer,
} from "./settings.js";
import { buildTicketPollUrl, fetchWithTimeout, readJsonIfSuccess } from "./gateway.js";
import { forceUpdateRequired, showAlert, showOnlyPane, showPaneForLastCheck } from "./screen.js";

const MATCH_CODE_ALPHABET = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
const POLL_INTERVAL_MS = 1500;
const TICKET_EXPIRY_MS = 120000;
const POLL_REQUEST_TIMEOUT_MS = 4500;

// The attempt under way registers its tick here, and its interval once polling.
let pollTimer = null;
let activePollTick = null;
let activeAuthUrl = "";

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

export function bytesToBase64Url(bytes) {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

async function sha256OfText(text) {
  return new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
}

// The gateway derives the same code from the challenge it receives, so the browser page and the
// window can show matching codes.
export async function matchCodeFromChallenge(challenge) {
  const d = await sha256OfText("match:" + challenge);
  const symbol = (byte) => MATCH_CODE_ALPHABET[byte % MATCH_CODE_ALPHABET.length];
  return symbol(d[0]) + symbol(d[1]) + "-" + symbol(d[2]) + symbol(d[3]);
}

export async function generateTicketPkce() {
  const verifier = bytesToBase64Url(crypto.getRandomValues(new Uint8Array(32)));
  const challenge = bytesToBase64Url(await sha256OfText(verifier));
  return { verifier, challenge, matchCode: await matchCodeFromChallenge(challenge) };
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

export async function startBrowserTicketFlow() {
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
  try {
    const reply = await fetchWithTimeout(
      buildTicketPollUrl(attempt.serverUrl),
      {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ verifier: attempt.verifier }),
      },
      { timeoutMs: POLL_REQUEST_TIMEOUT_MS, read: readJsonIfSuccess },
    );
    if (reply === undefined) return;
    if (!isTicketAttemptCurrent(attempt)) return;
    const status = reply && typeof reply === "object" ? reply.status : undefined;
    if (status === "ready") {
      stopPolling();
      rememberAutoConnectServer(attempt.serverUrl);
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
    attempt.requestInFlight = false;
  }
}

export function stopPolling() {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
  activePollTick = null;
}

// A user who finished signing in in the browser is let in as soon as the window is back.
export function runRegisteredPollTick() {
  if (typeof activePollTick !== "function") return false;
  activePollTick();
  return true;
}

export function onReopenBrowser() {
  if (!activeAuthUrl) return;
  openExternalBrowser(activeAuthUrl).catch(() => {
    // The ticket pane stays; the user may press the button again.
  });
}

export function onCancelTicket() {
  stopPolling();
  showPaneForLastCheck();
}

// Requests to a gateway: its addresses, and the one way the launcher fetches from it.
const GATEWAY_HEALTH_PATH = "/gateway/health";
const RELEASE_CATALOGUE_PATH = "/downloads/api/releases";
const TICKET_POLL_PATH = "/auth/ticket/poll";
const DOWNLOAD_PAGE_PATH = "/downloads";

export function buildHealthUrl(serverUrl) {
  return serverUrl + GATEWAY_HEALTH_PATH;
}

export function buildReleaseCatalogueUrl(serverUrl) {
  return serverUrl + RELEASE_CATALOGUE_PATH;
}

export function buildTicketPollUrl(serverUrl) {
  return serverUrl + TICKET_POLL_PATH;
}

export function buildDownloadPageUrl(serverUrl) {
  return serverUrl + DOWNLOAD_PAGE_PATH;
}

// The time limit covers reading the body too: `read(response, signal)` turns the response into
// the result while the limit still runs, and an abort while reading fails the request. An outer
// signal, when given, aborts the request as well.
export async function fetchWithTimeout(url, init, { timeoutMs, read, signal: outerSignal }) {
  const controller = new AbortController();
  const abort = () => controller.abort();
  if (outerSignal) {
    if (outerSignal.aborted) controller.abort();
    else outerSignal.addEventListener("abort", abort, { once: true });
  }
  const timer = setTimeout(abort, timeoutMs);
  try {
    const response = await fetch(url, { ...init, signal: controller.signal });
    return await read(response, controller.signal);
  } finally {
    clearTimeout(timer);
    if (outerSignal) outerSignal.removeEventListener("abort", abort);
  }
}

// A reader for fetchWithTimeout: the parsed body of a success answer, undefined (which no JSON
// text gives) for any other status.
export function readJsonIfSuccess(response) {
  if (response.status < 200 || response.status > 299) return undefined;
  return response.json();
}

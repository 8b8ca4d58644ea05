// The failover race: the first official server gets a head start, then the others are probed at
// the same time and the first healthy answer wins.
import { isAllowedOfficialServerUrl } from "./settings.js";
import { buildHealthUrl, fetchWithTimeout } from "./gateway.js";

export const PRIMARY_HEAD_START_MS = 400;
export const PROBE_TIMEOUT_MS = 4500;

export function probeGatewayHealth(url, timeoutMs = PROBE_TIMEOUT_MS, externalSignal) {
  return fetchWithTimeout(
    buildHealthUrl(url),
    { cache: "no-store" },
    { timeoutMs, signal: externalSignal, read: readHealthyBody },
  );
}

async function readHealthyBody(res, signal) {
  let data;
  try {
    data = await res.json();
  } catch (error) {
    // The time limit covers the body too: an abort while reading is the request's own failure.
    if (signal.aborted) throw error;
    data = {};
  }
  // Only the body decides: a gateway that answers 503 with a healthy body is healthy.
  if (data && typeof data === "object" && data.gateway === "ok") return data;
  throw new Error(`Unexpected response (HTTP ${res.status})`);
}

export function raceOfficialServers(candidates, options = {}) {
  const headStartMs = options.headStartMs ?? PRIMARY_HEAD_START_MS;
  const timeoutMs = options.timeoutMs ?? PROBE_TIMEOUT_MS;
  const outerSignal = options.signal;
  const onFallbackStart = options.onFallbackStart;
  const official = (candidates || []).filter((url) => isAllowedOfficialServerUrl(url));
  if (official.length === 0) return Promise.resolve(null);
  const [primary, ...fallbacks] = official;

  if (fallbacks.length === 0) {
    return probeGatewayHealth(primary, timeoutMs, outerSignal).then(
      (data) => ({ url: primary, data }),
      () => null,
    );
  }

  return new Promise((resolve) => {
    const raceController = new AbortController();
    let settled = false;
    let fallbacksLaunched = false;
    let pendingCount = 1;
    let headStartTimer = null;

    const onOuterAbort = () => finish(null);

    function finish(result) {
      if (settled) return;
      settled = true;
      clearTimeout(headStartTimer);
      if (outerSignal) outerSignal.removeEventListener("abort", onOuterAbort);
      raceController.abort();
      resolve(result);
    }

    function markFailed() {
      pendingCount -= 1;
      if (!settled && fallbacksLaunched && pendingCount <= 0) finish(null);
    }

    function launchFallbacks() {
      if (settled || fallbacksLaunched) return;
      fallbacksLaunched = true;
      clearTimeout(headStartTimer);
      try {
        if (typeof onFallbackStart === "function") onFallbackStart(fallbacks.slice());
      } catch {
        // A rendering failure must not decide which server wins.
      }
      pendingCount += fallbacks.length;
      for (const fallback of fallbacks) {
        probeGatewayHealth(fallback, timeoutMs, raceController.signal).then(
          (data) => finish({ url: fallback, data }),
          markFailed,
        );
      }
      if (pendingCount <= 0) finish(null);
    }

    if (outerSignal) {
      if (outerSignal.aborted) {
        finish(null);
        return;
      }
      outerSignal.addEventListener("abort", onOuterAbort, { once: true });
    }
    headStartTimer = setTimeout(launchFallbacks, headStartMs);
    probeGatewayHealth(primary, timeoutMs, raceController.signal).then(
      (data) => finish({ url: primary, data }),
      () => {
        // The fallbacks are counted in before the primary's failure, so the count cannot reach
        // zero while a fallback has yet to answer.
        if (!fallbacksLaunched) launchFallbacks();
        markFailed();
      },
    );
  });
}

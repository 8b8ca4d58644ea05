// A launcher with one official gateway and client version 1.1.3, for the cases that follow what
// that one gateway answers: its health reply, its release catalogue and any further routes.
import { createPage, healthy } from "./harness.mjs";

export const ORIGIN = "https://gw.example";
export const RELEASES_URL = ORIGIN + "/downloads/api/releases";
export const SETTINGS = {
  __QM_DEFAULT_SERVER_URL__: ORIGIN,
  __QM_FALLBACK_SERVER_URLS__: [],
  __QM_BRAND_NAME__: "Moonharbor",
  __QM_CLIENT_VERSION__: "1.1.3",
};
export const NOT_FOUND = { status: 404, body: {} };
export const IPHONE =
  "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148";

// The catalogue answers 404 unless told otherwise, which gives no release information.
export function launcher({ health = healthy(), releases = [NOT_FOUND], routes = [], ...options } = {}) {
  return createPage({
    settings: SETTINGS,
    routes: [[ORIGIN + "/gateway/health", health], [RELEASES_URL, ...releases], ...routes],
    ...options,
  });
}

// A health reply announcing a release; by default one this copy must install before it may enter.
export const lockedHealth = (version = "1.2.0", forceUpdate = true) =>
  healthy({ latestRelease: { version, forceUpdate } });

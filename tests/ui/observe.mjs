// What a user can find out about the launcher's state by looking and clicking, and what the page
// sends out meanwhile: the page keeps its state to itself, so cases read it the way a user (or a
// gateway, or the shell) would. Some of these click, and so change the page; each says how.

// Settles work that takes more than one turn of the page's promises (a ticket's digests, a run
// that awaits the bridge several times) until `condition` holds.
export async function until(page, condition, what) {
  for (let i = 0; i < 500; i += 1) {
    if (condition()) return;
    await new Promise((resolve) => setImmediate(resolve));
    await page.settle();
  }
  throw new Error("gave up waiting for " + what);
}

// Every address the page handed to a browser, in order, whichever way it took.
export function browserOpens(page) {
  return [
    ...(page.bridge?.calls ?? []).filter((c) => c.name === "open_system_browser").map((c) => c.args.url),
    ...(page.bridge?.opened ?? []).map((o) => o.url),
    ...page.windowOpens.map((o) => o.url),
  ];
}

export const signInOpens = (page) => browserOpens(page).filter((url) => String(url).includes("/auth/login"));

// Clicks a sign-in button and waits until the browser has the sign-in address, after which the
// attempt's poll interval runs; gives the address handed over.
export async function startSignIn(page, button = "browserLoginBtn") {
  const before = signInOpens(page).length;
  await page.click(button);
  await until(page, () => signInOpens(page).length > before, "the browser opening");
  await page.settle();
  return new URL(signInOpens(page).at(-1));
}

// Whether the forced-update lock holds: under it the sign-in button only brings the lock pane
// forward. Without the lock the click starts a sign-in (the ticket pane shows), so a case makes
// this its last look.
export async function lockHeld(page) {
  await page.click("browserLoginBtn");
  for (let i = 0; i < 5; i += 1) {
    await new Promise((resolve) => setImmediate(resolve));
    await page.settle();
  }
  const panes = page.visiblePanes();
  return panes.length === 1 && panes[0] === "forceUpdatePane";
}

// Whether a sign-in attempt is registered for the window's return: one that is takes the return
// (and polls, once its interval runs), while without one a reachable launcher asks for releases.
export async function signInHoldsTheReturn(page, releasesUrl) {
  const releases = () => page.net.requestsTo(releasesUrl).length;
  const before = releases();
  await page.setVisibility("hidden");
  await page.setVisibility("visible");
  return releases() === before;
}

// The update pane's version line once an update is asked for from the banner: the newest
// release the page knows of, if any. Starts a desktop update (which the default bridge holds).
export async function updateVersionLine(page) {
  await page.click("openUpdateBtn");
  return page.text("autoUpdateVer");
}

// A stand-in for the Android wrapper's downloader; gives the addresses each call handed it.
export function androidHook(page, result = true) {
  const calls = [];
  page.window.__QMAndroidDownloader = {
    startInAppApkUpdate(arm64, armv7) {
      calls.push([arm64, armv7]);
      return typeof result === "function" ? result() : result;
    },
  };
  return calls;
}

// The release files the page kept, as the Android update uses them: it starts one from the banner
// and gives the package addresses handed to the wrapper, and how many catalogue requests the start
// made first (one when no files were known).
export async function apkUpdateStart(page, releasesUrl) {
  const calls = androidHook(page);
  const before = page.net.requestsTo(releasesUrl).length;
  await page.click("openUpdateBtn");
  await until(page, () => calls.length > 0 || page.isHidden("autoUpdateRetryBtn") === false, "the Android start");
  return { handed: calls, catalogueAsked: page.net.requestsTo(releasesUrl).length - before };
}

export const desktopUpdateRuns = (page) =>
  page.bridge.calls.filter((c) => c.name === "perform_desktop_update").length;

// Whether a click on `button` starts another native update run, which it does only while no run
// is under way (otherwise it just brings the update pane forward).
export async function updateRunsAgain(page, button = "openUpdateBtn") {
  const before = desktopUpdateRuns(page);
  await page.click(button);
  return desktopUpdateRuns(page) > before;
}

#!/usr/bin/env python3
"""Soak: the real client under Xvfb, driven through WebKitWebDriver for a long time.

Phase 1, server checks: the retry button's handler is run again and again (a script click, so it
works on every pane) while the primary development gateway flaps through healthy, down, silent and
slow, and the fallback goes down now and then; every tenth check is followed by a browser sign-in
that polls until the next check stops it. Phase 2, launcher routes: from the gateway's remote
page the reserved paths are taken in turn (reconnect "/__kiln_launcher", signed out
"?logged_out=1", "/__app_auto_update" with no update published), and the launcher's own buttons
lead back into the remote page each time.

Measured, not asserted: resident memory of the client's process tree (the client and its WebKit
helpers; RSS and PSS summed from /proc, and with root every physical page counted once) at the
start, between and at the end; what each launcher page leaves behind, counted by an instrumenting
script put into the page before its work starts (live timeouts and intervals, fetches not yet
answered, bridge calls not yet replied, "qm-desktop-update" subscriptions made, page errors); and
the requests reaching either gateway once everything should be quiet.

The official origins of the build must be http://localhost:3000 and http://127.0.0.1:3001 (the
development build); the ports lock of the end-to-end tests keeps both from overlapping.

    make soak                                     # build/dev, 1000 checks, 200 routes
    python3 bench/soak.py --build-dir build/soak --checks 100 --routes 30
"""
import argparse
import collections
import contextlib
import json
import os
import signal
import sys
import time
import urllib.request

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRIMARY = "http://localhost:3000"
FALLBACK = "http://127.0.0.1:3001"
LAUNCHER = "mh-launcher://localhost/index.html"
HEALTHY_KEY = "qm_kiln_healthy_server_v1"
# Below the 400 ms head start, so a slow primary still wins unless the machine is loaded.
SLOW_MS = 250
PRIMARY_MODES = ("ok", "down", "silent", "slow")
# Longer than any limit of the page (5500 ms watchdog, 5000 ms background release check).
QUIET_S = 7.0
SETTLE_S = 20.0

# Runs in the page world of one launcher document, once: wraps the timer functions and fetch the
# page script calls by name, and watches the bridge's call and reply events on the document.
INSTRUMENT = r"""
if (!window.__soak) {
  const s = window.__soak = { timeouts: new Map(), intervals: new Map(), fetchesOpen: 0, fetches: 0,
    bridgeOpen: new Map(), bridgeCalls: 0, listens: 0, unlistens: 0, errors: [] };
  const setT = window.setTimeout, clearT = window.clearTimeout;
  const setI = window.setInterval, clearI = window.clearInterval, fetchF = window.fetch;
  window.setTimeout = function (fn, ms, ...rest) {
    let id = 0;
    const run = typeof fn === 'function' ? function (...a) { s.timeouts.delete(id); return fn.apply(this, a); } : fn;
    id = setT.call(window, run, ms, ...rest);
    // Only the page script's own timers count; WebDriver's script limits run here too.
    if (/main\.js/.test(String(new Error().stack || ''))) s.timeouts.set(id, Number(ms) || 0);
    return id;
  };
  window.clearTimeout = function (id) { s.timeouts.delete(id); return clearT.call(window, id); };
  window.setInterval = function (fn, ms, ...rest) {
    const id = setI.call(window, fn, ms, ...rest);
    s.intervals.set(id, Number(ms) || 0);
    return id;
  };
  window.clearInterval = function (id) { s.intervals.delete(id); return clearI.call(window, id); };
  window.fetch = function (...a) {
    s.fetches += 1; s.fetchesOpen += 1;
    const p = fetchF.apply(window, a);
    p.then(() => { s.fetchesOpen -= 1; }, () => { s.fetchesOpen -= 1; });
    return p;
  };
  document.addEventListener('mh-bridge-call', (e) => {
    try {
      const c = JSON.parse(e.detail);
      s.bridgeCalls += 1; s.bridgeOpen.set(c.id, c.name);
      if (c.name === 'event.listen' && c.args && c.args.event === 'qm-desktop-update') s.listens += 1;
      if (c.name === 'event.unlisten' && c.args && c.args.event === 'qm-desktop-update') s.unlistens += 1;
    } catch (err) { s.errors.push('unreadable call ' + err); }
  });
  document.addEventListener('mh-bridge-reply', (e) => {
    try { s.bridgeOpen.delete(JSON.parse(e.detail).id); } catch (err) { s.errors.push('unreadable reply ' + err); }
  });
  window.addEventListener('error', (e) => s.errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => s.errors.push('unhandled: ' + String(e.reason)));
}
return true;
"""

COUNTERS = r"""
const s = window.__soak;
if (!s) return null;
return { timeouts: s.timeouts.size, timeoutDelays: Array.from(s.timeouts.values()).sort((a, b) => a - b),
  intervals: s.intervals.size, fetchesOpen: s.fetchesOpen, fetches: s.fetches,
  bridgeOpen: Array.from(s.bridgeOpen.values()), bridgeCalls: s.bridgeCalls, listens: s.listens,
  unlistens: s.unlistens, errors: s.errors.slice(0, 5), errorCount: s.errors.length };
"""

CARD = r"""
const shown = (id) => { const e = document.getElementById(id); return !!e && !e.hidden; };
const text = (id) => { const e = document.getElementById(id); return e ? e.textContent.trim() : null; };
return { url: location.href, tag: text('statusTagText'), percent: text('autoUpdatePercentText'),
  back: shown('autoUpdateBackBtn'), retry: shown('autoUpdateRetryBtn'), detail: text('autoUpdateStatusText'),
  panes: arguments[0].filter(shown) };
"""

ENTRY = PRIMARY + "/?app_client=1&app_ver=1.1.3"


def update_ended(card):
    """The update pane at rest: up to date (100 %) or failed (retry shown), with the way back."""
    return bool(card.get("back")) and (card.get("percent") == "100%" or bool(card.get("retry")))


def ending_of(card):
    return ("up to date: " if card.get("percent") == "100%" else "failed: ") + (card.get("detail") or "")[:90]


PANES = ["autoConnectPane", "readyPane", "ticketPane", "offlinePane", "forceUpdatePane", "autoUpdatePane"]


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build", "dev"))
    parser.add_argument("--checks", type=int, default=1000)
    parser.add_argument("--routes", type=int, default=200)
    parser.add_argument("--samples", type=int, default=5, help="memory samples within each phase")
    return parser.parse_args()


args = parse_args()
BUILD = os.path.abspath(args.build_dir)
os.environ.setdefault("MH_BINARY", os.path.join(BUILD, "src", "moonharbor"))
os.environ.setdefault("MH_DEV_GATEWAY", os.path.join(BUILD, "tools", "dev-gateway", "moonharbor-dev-gateway"))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
sys.path.insert(0, os.path.join(REPO, "bench"))

import common  # noqa: E402
import harness  # noqa: E402
import launcher_support  # noqa: E402


def control(gateway, method, path, body=None):
    """One call of the gateway's /__dev/ control interface on its loopback port."""
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (gateway.port, path), data=data, method=method,
                                     headers={"Content-Type": "application/json"} if data else {})
    with urllib.request.urlopen(request, timeout=5) as response:
        text = response.read().decode()
    return json.loads(text) if text else None


def configure(gateway, **patch):
    return control(gateway, "POST", "/__dev/config", patch)


def gateway_requests(gateway):
    return control(gateway, "GET", "/__dev/requests")


def clear_gateway_requests(gateway):
    control(gateway, "DELETE", "/__dev/requests")


class Soak:
    def __init__(self):
        self.samples = []   # (label, figures)
        self.leftovers = []  # (label, counters)
        self.problems = collections.Counter()
        self.problem_examples = {}
        self.outcomes = collections.Counter()  # (primary mode, fallback, outcome)
        self.health_requests = collections.Counter()
        self.route_counts = collections.Counter()
        self.update_endings = collections.Counter()
        self.crashes = []
        self.sign_ins = 0
        self.step = "start"
        self.max_seen = collections.Counter()

    # ---- gateways ----

    def start_gateway(self, port):
        deadline = time.monotonic() + 120
        while True:
            try:
                return launcher_support.Gateway(port, "--hold-ms", "6000")
            except launcher_support.PortBusy:
                if time.monotonic() > deadline:
                    raise
                time.sleep(1)

    def start_gateways(self):
        self.primary = self.start_gateway(launcher_support.PRIMARY_PORT)
        self.fallback = self.start_gateway(launcher_support.FALLBACK_PORT)

    def stop_gateways(self):
        for gateway in (self.primary, self.fallback):
            if gateway:
                gateway.stop()
        self.primary = self.fallback = None

    def yield_ports(self):
        """Between chunks the official ports are handed back for a moment, so end-to-end runs that
        wait for them are not held up for the whole soak. The page is at rest meanwhile."""
        self.tally_requests()
        self.stop_gateways()
        self.lock.release()
        time.sleep(2)
        waited = time.monotonic()
        self.lock = launcher_support.PortsLock(timeout=3600)
        self.start_gateways()
        self.waited_s += time.monotonic() - waited

    def set_modes(self, primary_mode, fallback_mode):
        configure(self.primary, health="ok" if primary_mode == "slow" else primary_mode,
                  delayMs=SLOW_MS if primary_mode == "slow" else 0)
        configure(self.fallback, health=fallback_mode, delayMs=0)

    def tally_requests(self):
        for name, gateway in (("primary", self.primary), ("fallback", self.fallback)):
            for entry in gateway_requests(gateway):
                self.health_requests[(name, entry["method"], entry["path"])] += 1
            clear_gateway_requests(gateway)

    # ---- client ----

    def script(self, source, *values):
        return self.client.script(source, *values)

    def card(self):
        return self.script(CARD, PANES)

    def instrument(self):
        self.script(INSTRUMENT)

    def counters(self):
        return self.script(COUNTERS)

    def counters_or_none(self):
        try:
            return self.counters()
        except Exception as error:
            self.note("counters unreadable", str(error)[:200])
            return None

    def note(self, problem, example):
        self.problems[problem] += 1
        self.problem_examples.setdefault(problem, example)

    def wait_card(self, predicate, what, timeout=SETTLE_S):
        seen = None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                seen = self.card()
                if predicate(seen):
                    return seen
            except Exception as error:  # a document being replaced answers nothing for a moment
                seen = {"error": str(error).splitlines()[0] if str(error) else repr(error)}
            time.sleep(0.05)
        raise RuntimeError("%s not reached within %ss; last seen %s" % (what, timeout, seen))

    def click(self, element_id):
        """A person's click: the element must be displayed."""
        from selenium.webdriver.common.by import By
        deadline = time.monotonic() + SETTLE_S
        while True:
            try:
                element = self.client.driver.find_element(By.ID, element_id)
                if element.is_displayed():
                    element.click()
                    return
            except Exception:
                if time.monotonic() > deadline:
                    raise
            if time.monotonic() > deadline:
                raise RuntimeError("#%s never shown" % element_id)
            time.sleep(0.05)

    # ---- memory ----

    def sample(self, label):
        root = self.client.client_pids[0]
        tree = common.tree_memory(root)
        rss = 0
        for pid in tree:
            with contextlib.suppress(OSError):
                with open("/proc/%d/status" % pid) as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            rss += int(line.split()[1])
        pss = sum(figures["pss"] for _, figures in tree.values())
        private = sum(figures["private"] for _, figures in tree.values())
        unique = common.tree_unique_kb(list(tree)) if os.geteuid() == 0 else None
        names = collections.Counter(name for name, _ in tree.values())
        pss_by_role = collections.Counter()
        for name, figures in tree.values():
            pss_by_role[name] += figures["pss"]
        self.samples.append((label, {"processes": len(tree), "names": dict(names), "rss": rss, "pss": pss,
                                     "private": private, "unique": unique, "pss_by_role": pss_by_role}))

    # ---- phase 1 ----

    def run_checks(self, count):
        marks = set(round(count * (i + 1) / args.samples) for i in range(args.samples))
        self.instrument()
        for i in range(count):
            self.step = "check %d" % (i + 1)
            primary_mode = PRIMARY_MODES[i % len(PRIMARY_MODES)]
            fallback_mode = "down" if (i // len(PRIMARY_MODES)) % 5 == 4 else "ok"
            self.set_modes(primary_mode, fallback_mode)
            try:
                # The primary leads every check: the page puts last time's winner first.
                self.script("localStorage.removeItem(arguments[0]);", HEALTHY_KEY)
                # Every tenth check is a double click: the first check must end silently.
                clicks = 2 if i % 10 == 9 else 1
                started = self.script(
                    "const b = document.getElementById('retryConnectBtn');"
                    "for (let n = 0; n < arguments[1]; n += 1) b.click();"
                    "return arguments[0].filter((id) => !document.getElementById(id).hidden);", PANES, clicks)
                if started:
                    self.note("a pane stayed shown while a check started", started)
                card = self.wait_card(lambda c: c.get("panes") in (["readyPane"], ["offlinePane"])
                                      and c.get("tag") in ("GATEWAY // ONLINE", "BACKUP // ONLINE",
                                                           "OFFLINE // UNREACHABLE"), "check %d" % i)
                self.outcomes[(primary_mode, fallback_mode, card["tag"])] += 1
                if i % 10 == 5 and card["panes"] == ["readyPane"]:
                    self.sign_in_for_a_while(2 if i % 20 == 5 else 1)
                state = self.counters()
                for key in ("intervals", "fetchesOpen", "timeouts", "errorCount"):
                    self.max_seen[("checks", key)] = max(self.max_seen[("checks", key)], state[key])
                self.max_seen[("checks", "bridgeOpen")] = max(self.max_seen[("checks", "bridgeOpen")],
                                                              len(state["bridgeOpen"]))
            except Exception as error:
                self.note("check failed", str(error)[:300])
                self.recover()
            if i + 1 in marks:
                self.sample("after %d checks" % (i + 1))
            if (i + 1) % 100 == 0:
                self.yield_ports()
        self.set_modes("ok", "ok")
        self.step = "quiet after the checks"
        self.ensure_client()
        time.sleep(QUIET_S)
        self.tally_requests()
        self.leftovers.append(("after %d checks, %.0f s quiet" % (count, QUIET_S), self.counters_or_none()))
        time.sleep(QUIET_S)
        self.quiet_requests("checks", [r for g in (self.primary, self.fallback) for r in gateway_requests(g)])

    def sign_in_for_a_while(self, clicks):
        """Starts a browser sign-in (twice in a row with clicks=2) and lets it poll once; the next
        check must stop it. At no moment may two poll intervals run."""
        self.script("const b = document.getElementById('browserLoginBtn');"
                    "for (let n = 0; n < arguments[0]; n += 1) b.click();", clicks)
        if not harness.wait_until(lambda: self.counters()["intervals"] >= 1, SETTLE_S):
            self.note("a sign-in never started polling", self.card())
            return
        self.sign_ins += 1
        deadline = time.monotonic() + 1.8  # one poll tick
        while time.monotonic() < deadline:
            self.max_seen[("checks", "poll intervals at once")] = max(
                self.max_seen[("checks", "poll intervals at once")], self.counters()["intervals"])
            time.sleep(0.1)

    def quiet_requests(self, phase, seen):
        self.max_seen[(phase, "requests while quiet")] = len(seen)
        if seen:
            self.note("requests arrived while the page was quiet", [(r["method"], r["path"]) for r in seen][:5])

    def recover(self):
        if self.ensure_client():
            with contextlib.suppress(Exception):
                self.client.driver.get(LAUNCHER)
                self.instrument()

    def ensure_client(self):
        """True when the session still answers. Otherwise the crash is noted (with what died) and
        a new client is started on the same profile; its memory starts a new series of samples."""
        try:
            self.client.driver.current_url
            return True
        except Exception as error:
            lost = str(error).splitlines()[0] if str(error) else type(error).__name__
        root = self.client.client_pids[0]
        alive = [common.process_name(pid) for pid in [root] + common.descendants(root)] if harness._alive(root) else []
        self.crashes.append("step %s: %s; still running: %s" % (self.step, lost or "session lost", ", ".join(alive) or "nothing"))
        self.client.quit()
        self.client = harness.Client(self.profile, self.display.name)
        self.client.driver.set_script_timeout(30)
        self.client.driver.get(LAUNCHER)
        self.wait_card(lambda c: c.get("panes") in (["readyPane"], ["offlinePane"]), "ready pane of a new client")
        self.instrument()
        self.sample("new client at step %s" % self.step)
        return False

    # ---- phase 2 ----

    ROUTES = (
        ("reconnectBtn", "?reconnect=1", "readyPane"),
        ("signOutBtn", "?logged_out=1", "readyPane"),
        ("autoUpdateBtn", "?auto_update=1", "autoUpdatePane"),
    )

    def enter_remote(self):
        self.click("directWebviewBtn")
        self.wait_card(lambda c: c.get("url") == ENTRY, "the remote application")
        harness.wait_until(lambda: self.script("return !!document.getElementById('signedInAs');"), SETTLE_S)

    def leave_launcher_page(self, label):
        state = self.counters()
        if state is None:
            self.note("a launcher page without the instrument", label)
            return
        for key in ("intervals", "fetchesOpen", "errorCount", "listens"):
            self.max_seen[("routes", key)] = max(self.max_seen[("routes", key)], state[key])
        self.max_seen[("routes", "bridgeOpen")] = max(self.max_seen[("routes", "bridgeOpen")],
                                                      len(state["bridgeOpen"]))
        if state["errorCount"]:
            self.note("page errors", state["errors"])

    def run_routes(self, count):
        marks = set(round(count * (i + 1) / args.samples) for i in range(args.samples))
        self.set_modes("ok", "ok")
        # The last check may have been won by the fallback, which would then lead the next one.
        self.script("localStorage.removeItem(arguments[0]);", HEALTHY_KEY)
        self.client.driver.get(LAUNCHER)
        self.wait_card(lambda c: c.get("panes") == ["readyPane"] and c.get("tag") == "GATEWAY // ONLINE",
                       "ready pane on the primary before the routes")
        self.enter_remote()
        for i in range(count):
            self.step = "route %d" % (i + 1)
            button, query, pane = self.ROUTES[i % len(self.ROUTES)]
            try:
                self.click(button)
                card = self.wait_card(lambda c: c.get("url") == LAUNCHER + query and c.get("panes") == [pane]
                                      and (pane != "autoUpdatePane" or update_ended(c)), "route %s" % query)
                self.route_counts[query] += 1
                self.instrument()
                if pane == "autoUpdatePane":
                    self.update_endings[ending_of(card)] += 1
                    # A second update start on the same page (retry after a failure, else the
                    # banner's button): the progress subscription must be kept, not made again.
                    if card["retry"]:
                        self.click("autoUpdateRetryBtn")
                    else:
                        self.script("document.getElementById('openUpdateBtn').click();")
                    harness.wait_until(lambda: (lambda c: c["bridgeCalls"] >= 2 and not c["bridgeOpen"])(self.counters()),
                                       SETTLE_S)
                    card = self.wait_card(update_ended, "second update run")
                    self.update_endings["again: " + ending_of(card)] += 1
                    self.leave_launcher_page(query)
                    self.click("autoUpdateBackBtn")
                    self.wait_card(lambda c: c.get("url") == ENTRY, "the remote application after the update pane")
                    harness.wait_until(lambda: self.script("return !!document.getElementById('signedInAs');"), SETTLE_S)
                else:
                    self.leave_launcher_page(query)
                    self.enter_remote()
            except Exception as error:
                self.note("route failed", str(error)[:300])
                with contextlib.suppress(Exception):
                    self.ensure_client()
                    self.client.driver.get(LAUNCHER)
                    self.wait_card(lambda c: c.get("panes") == ["readyPane"], "ready pane after a failure")
                    self.enter_remote()
            if i + 1 in marks:
                self.sample("after %d routes" % (i + 1))
            if (i + 1) % 50 == 0:
                self.yield_ports()
        # End on a launcher page and let it go quiet.
        self.step = "quiet after the routes"
        self.ensure_client()
        if self.client.driver.current_url.startswith(PRIMARY):
            self.click("reconnectBtn")
        self.wait_card(lambda c: c.get("panes") == ["readyPane"], "final launcher page")
        self.instrument()
        time.sleep(QUIET_S)
        self.tally_requests()
        self.leftovers.append(("final launcher page, %.0f s quiet" % QUIET_S, self.counters_or_none()))
        time.sleep(QUIET_S)
        self.quiet_requests("routes", [r for g in (self.primary, self.fallback) for r in gateway_requests(g)])
        self.sample("end, quiet")

    # ---- the whole run ----

    def run(self):
        self.lock = launcher_support.PortsLock(timeout=3600)
        self.waited_s = 0.0
        display = self.display = harness.VirtualDisplay().__enter__()
        profile = self.profile = harness.Profile()
        self.primary = self.fallback = None
        self.client = None
        started = time.monotonic()
        try:
            self.start_gateways()
            self.client = harness.Client(profile, display.name)
            self.client.driver.set_script_timeout(30)
            self.wait_card(lambda c: c.get("panes") == ["readyPane"], "first ready pane")
            self.sample("start (first check done)")
            t0 = time.monotonic()
            self.run_checks(args.checks)
            self.checks_s = time.monotonic() - t0
            t0 = time.monotonic()
            self.run_routes(args.routes)
            self.routes_s = time.monotonic() - t0
        finally:
            if self.client:
                self.client.quit()
            self.stop_gateways()
            profile.remove()
            display.__exit__(None, None, None)
            self.lock.release()
        self.total_s = time.monotonic() - started

    def report(self):
        common.heading("Soak: %d server checks, %d launcher routes (%.0f s, %.0f s; %.0f s in all, %.0f s of it"
                       " waiting for the ports)" % (args.checks, args.routes, self.checks_s, self.routes_s,
                                                   self.total_s, self.waited_s))
        print("client %s, load average %s" % (harness.BINARY, " ".join(open("/proc/loadavg").read().split()[:3])))

        first = self.samples[0][1]
        rows = []
        for label, s in self.samples:
            mib = lambda kb: "%.1f" % (kb / 1024) if kb is not None else "n/a"
            roles = s["pss_by_role"]
            rows.append([label, s["processes"], mib(s["rss"]), mib(s["pss"]), mib(s["private"]), mib(s["unique"]),
                         "%+.1f" % ((s["pss"] - first["pss"]) / 1024), mib(roles.get("moonharbor", 0)),
                         mib(roles.get("WebKitWebProces", 0)), mib(roles.get("WebKitNetworkPr", 0))])
        print()
        print("Memory of the client's process tree (MiB)")
        print(common.table(["when", "processes", "RSS sum", "PSS sum", "private", "unique pages", "PSS vs start",
                            "PSS client", "PSS web", "PSS network"], rows))
        print("processes at the end: %s" % ", ".join("%s x%d" % kv for kv in sorted(self.samples[-1][1]["names"].items())))

        print()
        print("Server check outcomes by gateway modes")
        rows = [[p, f, tag, n] for (p, f, tag), n in sorted(self.outcomes.items())]
        print(common.table(["primary", "fallback", "status", "checks"], rows))

        print()
        print("Left behind by the page (after its quiet time)")
        rows = []
        for label, c in self.leftovers:
            if c is None:
                rows.append([label, "no instrument", "", "", "", "", ""])
                continue
            rows.append([label, "%d %s" % (c["timeouts"], c["timeoutDelays"] or ""), c["intervals"], c["fetchesOpen"],
                         len(c["bridgeOpen"]), "%d/%d" % (c["listens"], c["unlistens"]), c["errorCount"]])
        print(common.table(["page", "live timeouts (delays)", "intervals", "fetches open", "bridge calls open",
                            "update listen/unlisten", "page errors"], rows))

        print()
        print("Highest counts seen right after a step settled")
        rows = [[phase, key, n] for (phase, key), n in sorted(self.max_seen.items())]
        print(common.table(["phase", "counter", "max"], rows))

        print()
        print("Requests that reached the gateways")
        rows = [[g, m, p, n] for (g, m, p), n in sorted(self.health_requests.items())]
        print(common.table(["gateway", "method", "path", "count"], rows))
        print("sign-ins started during the checks: %d" % self.sign_ins)
        print("routes taken: %s" % ", ".join("%s x%d" % kv for kv in sorted(self.route_counts.items())))
        for ending, n in sorted(self.update_endings.items()):
            print("update pane ended %dx: %s" % (n, ending))

        print()
        print("Client or page crashes: %s" % ("none" if not self.crashes else len(self.crashes)))
        for crash in self.crashes:
            print("  " + crash)
        print()
        if self.problems:
            print("Problems")
            rows = [[p, n, str(self.problem_examples[p])[:160]] for p, n in self.problems.most_common()]
            print(common.table(["problem", "count", "first example"], rows))
        else:
            print("Problems: none")


def main():
    for path in (os.environ["MH_BINARY"], os.environ["MH_DEV_GATEWAY"]):
        if not os.path.exists(path):
            sys.exit("soak: %s is missing; build first (make build, or --build-dir)" % path)
    # A plain SIGTERM would skip the clean-up and leave the display, driver and client behind.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    soak = Soak()
    soak.run()
    soak.report()


if __name__ == "__main__":
    main()

"""Failover latency of the real launcher page in the client: primary silent, or refusing
connections, and the backup healthy, all on loopback.

The client runs under WebKitWebDriver (the tests' harness). Each round clears the remembered
server, starts a check with the page's own retry button and watches the status tag: the click is
the check's start, the first "BACKUP // ONLINE" its end, both on the page's clock (epoch
milliseconds). The gateways' request logs give the same two moments from the other side: the
primary's /gateway/health arrival (check start) and the backup's (failover moment).
"""
import os
import sys
import time
from urllib.parse import urlsplit

import common

sys.path.insert(0, os.path.join(common.REPO, "tests", "e2e"))

HEAD_START_MS = 400
ONLINE = "BACKUP // ONLINE"
RACE = "FAILOVER // BACKUP_RACE"
REMEMBERED_KEYS = ("qm_kiln_healthy_server_v1", "qm_kiln_autoconnect_v1")

ROUND_SCRIPT = """
const done = arguments[arguments.length - 1];
const tag = document.getElementById("statusTagText");
const now = () => performance.timeOrigin + performance.now();
const seen = {};
let click = 0;
const finish = (timedOut) => { observer.disconnect(); clearTimeout(timer);
  done({click, seen, last: tag.textContent, timedOut}); };
const observer = new MutationObserver(() => {
  const text = tag.textContent;
  if (!(text in seen)) seen[text] = now();
  if (text.endsWith("// ONLINE") || text.startsWith("OFFLINE")) finish(false);
});
observer.observe(tag, {childList: true, characterData: true, subtree: true});
const timer = setTimeout(() => finish(true), 8000);
for (const key of arguments[0]) localStorage.removeItem(key);
click = now();
document.getElementById("retryConnectBtn").click();
"""


def start_gateway(programs, port, health):
    if programs.gateway:
        flags = ["--health", "silent", "--hold-ms", "3000"] if health == "silent" else []
        return common.DevGateway(programs.gateway, port, *flags)
    return common.RecorderGateway(port, health)


def arrivals_after(gateway, epoch_s):
    if isinstance(gateway, common.DevGateway):
        return [t for t in gateway.health_arrivals() if t >= epoch_s - 0.005]
    return [a[2] for a in gateway.health_arrivals() if a[2] >= epoch_s - 0.005]


def measure(client, gateways, rounds):
    primary, backup = gateways
    results = []
    for i in range(rounds + 1):  # the first round warms the page's code paths up
        for gateway in gateways:
            if gateway:
                gateway.clear()
                if isinstance(gateway, common.DevGateway):
                    gateway.calibrate()
        outcome = client.driver.execute_async_script(ROUND_SCRIPT, list(REMEMBERED_KEYS))
        if outcome["timedOut"] or ONLINE not in outcome["seen"]:
            raise RuntimeError("the check did not end on %r (last text %r)" % (ONLINE, outcome["last"]))
        click = outcome["click"] / 1000
        primary_at = arrivals_after(primary, click) if primary else []
        backup_at = arrivals_after(backup, click)
        row = {
            "online_ms": outcome["seen"][ONLINE] - outcome["click"],
            "race_ms": outcome["seen"].get(RACE, float("nan")) - outcome["click"],
            "backup_after_primary_ms": (min(backup_at) - min(primary_at)) * 1000 if primary_at and backup_at
            else float("nan"),
            "backup_after_click_ms": (min(backup_at) - click) * 1000 if backup_at else float("nan"),
            "online_after_primary_ms": (outcome["seen"][ONLINE] / 1000 - min(primary_at)) * 1000 if primary_at
            else float("nan"),
        }
        if i > 0:
            results.append(row)
        time.sleep(0.3)
    return results


def run(programs, rounds):
    import harness  # needs python3-selenium; only this section does

    common.heading("2. Failover latency of the launcher page in the client (%d rounds each)" % rounds)
    primary_port, backup_port = [urlsplit(s).port for s in programs.servers[:2]]
    print("Gateways: %s; primary %s, backup %s" % (
        "development gateway" if programs.gateway else "the runner's own recorder (no development gateway built)",
        programs.servers[0], programs.servers[1]))
    backup = start_gateway(programs, backup_port, "ok")
    primary = start_gateway(programs, primary_port, "silent")
    profile = common.Profile()
    rows = []
    try:
        with common.VirtualDisplay() as display:
            client = harness.Client(profile, display.name, programs.client)
            try:
                harness.wait_until(lambda: client.script(
                    "return document.getElementById('statusTagText').textContent").endswith("ONLINE"), 15)
                round_trip = common.loopback_round_trip_ms(backup_port)
                silent = measure(client, (primary, backup), rounds)
                primary.stop()
                primary = None
                refused_ms = common.refused_connect_ms(primary_port)
                refusing = measure(client, (None, backup), rounds)
            finally:
                client.quit()
    finally:
        for gateway in (primary, backup):
            if gateway:
                gateway.stop()
        profile.remove()

    def figures(results, key):
        return common.spread([r[key] for r in results if r[key] == r[key]], "%.1f")

    rows.append(["primary silent", figures(silent, "online_ms"), figures(silent, "race_ms"),
                 figures(silent, "backup_after_primary_ms"), figures(silent, "online_after_primary_ms"),
                 "<= %d + %.1f = %.1f" % (HEAD_START_MS, round_trip, HEAD_START_MS + round_trip)])
    rows.append(["primary refusing", figures(refusing, "online_ms"), figures(refusing, "race_ms"),
                 "(no request) click: " + figures(refusing, "backup_after_click_ms"), "",
                 "<= %.1f (+ refusal %.2f)" % (round_trip, refused_ms)])
    print(common.table(["scenario", "check start -> %s (ms)" % ONLINE, "-> %s (ms)" % RACE,
                        "gateway logs: primary -> backup request (ms)", "primary request -> ONLINE (ms)",
                        "limit (ms)"], rows))
    print("Page clock: from the retry click to the status tag's change (the next frame paints it). "
          "Loopback round trip (fresh connection, health request, median of 20): %.2f ms." % round_trip)
    return {"silent": silent, "refusing": refusing, "round_trip_ms": round_trip}

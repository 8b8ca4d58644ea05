import { test } from "node:test";
import assert from "node:assert/strict";
import { createPage, healthy } from "./harness.mjs";

const A = "https://a.example";
const B = "https://b.example";
const C = "https://c.example";
const SETTINGS = { __QM_DEFAULT_SERVER_URL__: A, __QM_FALLBACK_SERVER_URLS__: [B, C] };
const HEALTH = "/gateway/health";

// A page whose own first check has ended, with the network cleared for the case's routes.
async function quietPage() {
  const page = await createPage({ settings: SETTINGS });
  await page.advance(6000);
  page.net.requests.length = 0;
  return page;
}

function startRace(page, candidates, options = {}) {
  const run = { result: undefined, deliveredAt: null, deliveries: 0, fallbackStarts: [] };
  const startedAt = page.now();
  const raceOptions = {
    ...options,
    onFallbackStart: (fallbacks) => {
      run.fallbackStarts.push({ at: page.now() - startedAt, fallbacks: Array.from(fallbacks) });
      if (options.onFallbackStart) options.onFallbackStart(fallbacks);
    },
  };
  page.call("raceOfficialServers", candidates, raceOptions).then((result) => {
    run.deliveries += 1;
    run.result = result;
    run.deliveredAt = page.now() - startedAt;
  });
  run.startedAt = startedAt;
  return run;
}

const silent = { never: true };
const refuse = (delay = 0) => ({ refuse: true, delay });
const ok = (delay) => ({ ...healthy({ server: "x" }), delay });

test("the failover race picks the first healthy server at the right moment", async () => {
  // Broken: the launcher would wait for a dead primary, prefer a slow one, or leave probes running.
  const cases = [
    {
      name: "primary healthy after 120 ms: no fallback request",
      routes: { [A]: ok(120), [B]: ok(10), [C]: ok(10) },
      winner: A,
      at: 120,
      fallbackStartAt: null,
      requests: { [A]: ["answered", 0, 120] },
    },
    {
      name: "primary refuses after 50 ms: fallbacks start then, the first healthy one wins",
      routes: { [A]: refuse(50), [B]: ok(100), [C]: silent },
      winner: B,
      at: 150,
      fallbackStartAt: 50,
      requests: { [A]: ["refused", 0, 50], [B]: ["answered", 50, 150], [C]: ["aborted", 50, 150] },
    },
    {
      name: "primary silent, a fallback healthy 200 ms after its start",
      routes: { [A]: silent, [B]: ok(200), [C]: silent },
      winner: B,
      at: 600,
      fallbackStartAt: 400,
      requests: { [A]: ["aborted", 0, 600], [B]: ["answered", 400, 600], [C]: ["aborted", 400, 600] },
    },
    {
      name: "primary healthy at 450 ms while the fallbacks wait: it still wins",
      routes: { [A]: ok(450), [B]: silent, [C]: silent },
      winner: A,
      at: 450,
      fallbackStartAt: 400,
      requests: { [A]: ["answered", 0, 450], [B]: ["aborted", 400, 450], [C]: ["aborted", 400, 450] },
    },
    {
      name: "primary silent, every fallback fails at once: none when the primary's limit ends",
      routes: { [A]: silent, [B]: refuse(), [C]: refuse() },
      winner: null,
      at: 4500,
      fallbackStartAt: 400,
      requests: { [A]: ["aborted", 0, 4500], [B]: ["refused", 400, 400], [C]: ["refused", 400, 400] },
    },
    {
      name: "every candidate silent: none when the fallbacks' limit ends",
      routes: { [A]: silent, [B]: silent, [C]: silent },
      winner: null,
      at: 4900,
      fallbackStartAt: 400,
      requests: { [A]: ["aborted", 0, 4500], [B]: ["aborted", 400, 4900], [C]: ["aborted", 400, 4900] },
    },
    {
      name: "primary fails at 100 ms, a fallback healthy at 300 ms: the head start never fires",
      routes: { [A]: refuse(100), [B]: silent, [C]: ok(200) },
      winner: C,
      at: 300,
      fallbackStartAt: 100,
      requests: { [A]: ["refused", 0, 100], [B]: ["aborted", 100, 300], [C]: ["answered", 100, 300] },
    },
    {
      name: "two fallbacks healthy at the same moment: the first completion wins, once",
      routes: { [A]: silent, [B]: ok(200), [C]: ok(200) },
      winner: B,
      at: 600,
      fallbackStartAt: 400,
      requests: { [A]: ["aborted", 0, 600], [B]: ["answered", 400, 600] },
    },
    {
      name: "an unhealthy primary body counts as a failure",
      routes: { [A]: { status: 200, body: { gateway: "OK" }, delay: 30 }, [B]: ok(20), [C]: silent },
      winner: B,
      at: 50,
      fallbackStartAt: 30,
      requests: { [A]: ["answered", 0, 30], [B]: ["answered", 30, 50], [C]: ["aborted", 30, 50] },
    },
    {
      name: "the fallbacks all fail before the primary: the primary keeps its chance",
      routes: { [A]: ok(1000), [B]: refuse(10), [C]: refuse(20) },
      winner: A,
      at: 1000,
      fallbackStartAt: 400,
      requests: { [A]: ["answered", 0, 1000], [B]: ["refused", 400, 410], [C]: ["refused", 400, 420] },
    },
    {
      name: "one official candidate: a single probe without head start",
      candidates: [A],
      routes: { [A]: silent },
      winner: null,
      at: 4500,
      fallbackStartAt: null,
      requests: { [A]: ["aborted", 0, 4500] },
    },
    {
      name: "candidates outside the list are dropped, never contacted",
      candidates: ["https://evil.example", B],
      routes: { [B]: ok(700), "https://evil.example": ok(1) },
      winner: B,
      at: 700,
      fallbackStartAt: null,
      requests: { [B]: ["answered", 0, 700] },
    },
    {
      name: "no official candidate: no result at once, no request",
      candidates: ["https://evil.example", "http://a.example"],
      routes: {},
      winner: null,
      at: 0,
      fallbackStartAt: null,
      requests: {},
    },
    {
      name: "an empty list: no result at once",
      candidates: [],
      routes: {},
      winner: null,
      at: 0,
      fallbackStartAt: null,
      requests: {},
    },
    {
      name: "the outer signal has already fired: no result at once, no request",
      abortAt: "before",
      routes: { [A]: ok(10) },
      winner: null,
      at: 0,
      fallbackStartAt: null,
      requests: {},
    },
    {
      name: "the outer signal fires while the primary runs alone",
      abortAt: 300,
      routes: { [A]: silent, [B]: ok(10), [C]: ok(10) },
      winner: null,
      at: 300,
      fallbackStartAt: null,
      requests: { [A]: ["aborted", 0, 300] },
    },
    {
      name: "the outer signal fires while all race",
      abortAt: 500,
      routes: { [A]: silent, [B]: silent, [C]: ok(1000) },
      winner: null,
      at: 500,
      fallbackStartAt: 400,
      requests: { [A]: ["aborted", 0, 500], [B]: ["aborted", 400, 500], [C]: ["aborted", 400, 500] },
    },
    {
      name: "a single probe follows the outer signal too",
      candidates: [A],
      abortAt: 250,
      routes: { [A]: silent },
      winner: null,
      at: 250,
      fallbackStartAt: null,
      requests: { [A]: ["aborted", 0, 250] },
    },
    {
      name: "a failing fallback-start callback does not disturb the race",
      throwInCallback: true,
      routes: { [A]: silent, [B]: silent, [C]: ok(50) },
      winner: C,
      at: 450,
      fallbackStartAt: 400,
      requests: { [A]: ["aborted", 0, 450], [B]: ["aborted", 400, 450], [C]: ["answered", 400, 450] },
    },
  ];

  for (const c of cases) {
    const page = await quietPage();
    for (const [origin, plan] of Object.entries(c.routes)) page.net.health(origin, plan);
    const controller = new page.window.AbortController();
    if (c.abortAt === "before") controller.abort();
    else if (typeof c.abortAt === "number") page.window.setTimeout(() => controller.abort(), c.abortAt);
    const options = { signal: controller.signal };
    if (c.throwInCallback) {
      options.onFallbackStart = () => {
        throw new Error("render failed");
      };
    }
    const run = startRace(page, c.candidates ?? [A, B, C], options);
    await page.advance(10000);

    assert.equal(run.deliveries, 1, `${c.name}: delivered once`);
    if (c.winner === null) {
      assert.equal(run.result, null, `${c.name}: no result`);
    } else {
      assert.equal(run.result.url, c.winner, `${c.name}: winner`);
      assert.equal(run.result.data.gateway, "ok", `${c.name}: reply handed over`);
    }
    assert.equal(run.deliveredAt, c.at, `${c.name}: delivery moment`);
    if (c.fallbackStartAt === null) {
      assert.deepEqual(run.fallbackStarts, [], `${c.name}: no fallback start`);
    } else {
      assert.deepEqual(
        run.fallbackStarts,
        [{ at: c.fallbackStartAt, fallbacks: [B, C] }],
        `${c.name}: fallback start`,
      );
    }
    const seen = Object.fromEntries(
      page.net.requests.map((r) => [r.url.replace(HEALTH, ""), [r.outcome, r.at - run.startedAt, r.settledAt - run.startedAt]]),
    );
    const expected = Object.fromEntries(Object.entries(c.requests).map(([origin, v]) => [origin, v]));
    if (c.name.startsWith("two fallbacks")) delete seen[C];
    assert.deepEqual(seen, expected, `${c.name}: requests`);
    const perOrigin = page.net.requests.map((r) => r.url);
    assert.equal(new Set(perOrigin).size, perOrigin.length, `${c.name}: one request per candidate`);
    page.close();
  }
});

test("a health probe is healthy only when the body says gateway ok, whatever the status", async () => {
  // Broken: a down or misconfigured gateway would be offered, or a healthy one behind a 503 refused.
  const cases = [
    { name: "200 with gateway ok", plan: { status: 200, body: { gateway: "ok", ok: true, extra: 7 } }, healthy: true },
    { name: "503 with gateway ok", plan: { status: 503, body: { gateway: "ok", ok: false } }, healthy: true },
    { name: "gateway in other letter case", plan: { status: 200, body: { gateway: "OK" } }, error: "Unexpected response (HTTP 200)" },
    { name: "gateway with a blank", plan: { status: 200, body: { gateway: "ok " } }, error: "Unexpected response (HTTP 200)" },
    { name: "gateway missing", plan: { status: 200, body: {} }, error: "Unexpected response (HTTP 200)" },
    { name: "not JSON", plan: { status: 502, body: "<html>bad gateway</html>" }, error: "Unexpected response (HTTP 502)" },
    { name: "empty body", plan: { status: 204, body: "" }, error: "Unexpected response (HTTP 204)" },
    { name: "JSON null", plan: { status: 200, body: "null" }, error: "Unexpected response (HTTP 200)" },
    { name: "JSON text", plan: { status: 200, body: '"ok"' }, error: "Unexpected response (HTTP 200)" },
    { name: "JSON list", plan: { status: 200, body: '[{"gateway":"ok"}]' }, error: "Unexpected response (HTTP 200)" },
    { name: "refused connection", plan: { refuse: true }, errorName: "TypeError" },
  ];
  for (const c of cases) {
    const page = await quietPage();
    page.net.health(A, c.plan);
    let outcome;
    page.call("probeGatewayHealth", A).then(
      (data) => (outcome = { data }),
      (error) => (outcome = { error }),
    );
    await page.advance(10);
    assert.ok(outcome, `${c.name}: settled`);
    if (c.healthy) {
      assert.equal(JSON.stringify(outcome.data), JSON.stringify(c.plan.body), `${c.name}: whole reply`);
    } else if (c.error) {
      assert.equal(outcome.error.message, c.error, c.name);
    } else {
      assert.equal(outcome.error.name, c.errorName, c.name);
    }
    const [request] = page.net.requests;
    assert.equal(request.url, A + HEALTH, c.name);
    assert.equal(request.method, "GET", c.name);
    assert.equal(request.cache, "no-store", c.name);
    assert.deepEqual(request.headers, {}, c.name);
    page.close();
  }
});

test("a health probe gives up at its time limit, body included, and follows an outer signal", async () => {
  // Broken: a hanging gateway would hold the race past its limit, or a replaced check keep probing.
  const cases = [
    { name: "silent server, default limit", plan: silent, failsAt: 4500 },
    { name: "silent server, given limit", plan: silent, timeoutMs: 1000, failsAt: 1000 },
    { name: "slow body counts against the limit", plan: { ...healthy(), delay: 4000, bodyDelay: 1000 }, failsAt: 4500 },
    { name: "outer signal already fired", plan: healthy(), abortAt: "before", failsAt: 0 },
    { name: "outer signal fires later", plan: silent, abortAt: 700, failsAt: 700 },
    { name: "healthy before the limit", plan: { ...healthy(), delay: 4000, bodyDelay: 400 }, healthyAt: 4400 },
  ];
  for (const c of cases) {
    const page = await quietPage();
    page.net.health(A, c.plan);
    const controller = new page.window.AbortController();
    if (c.abortAt === "before") controller.abort();
    else if (c.abortAt) page.window.setTimeout(() => controller.abort(), c.abortAt);
    const t0 = page.now();
    let outcome;
    page.call("probeGatewayHealth", A, c.timeoutMs, controller.signal).then(
      (data) => (outcome = { data, at: page.now() - t0 }),
      (error) => (outcome = { error, at: page.now() - t0 }),
    );
    await page.advance(10000);
    if (c.healthyAt !== undefined) {
      assert.equal(outcome.data.gateway, "ok", c.name);
      assert.equal(outcome.at, c.healthyAt, c.name);
    } else {
      assert.equal(outcome.error.name, "AbortError", c.name);
      assert.equal(outcome.at, c.failsAt, c.name);
    }
    page.close();
  }
});

// Browser ticket sign-in: the ticket, the sign-in address, the ways the address reaches a browser,
// and the poll loop on a fake clock, including answers that come back after the attempt stopped.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { healthy, answer } from "./harness.mjs";
import { ORIGIN, RELEASES_URL, launcher } from "./one_gateway.mjs";
import { signInHoldsTheReturn, signInOpens, startSignIn, until } from "./observe.mjs";

const POLL_URL = ORIGIN + "/auth/ticket/poll";
const ALPHABET = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
const MATCH_CODE = /^[23456789ABCDEFGHJKLMNPQRSTUVWXYZ]{2}-[23456789ABCDEFGHJKLMNPQRSTUVWXYZ]{2}$/;
const BASE64URL_43 = /^[A-Za-z0-9_-]{43}$/;
const DEFAULT_DENIED_TEXT =
  "Xác thực trên trình duyệt không thành công. Hãy kiểm tra trên trình duyệt và thử lại.";
const EXPIRED_TEXT =
  "Phiên chờ xác thực trên trình duyệt đã hết hạn (2 phút). Vui lòng nhấn thử lại.";
const OPEN_FAILED_TEXT =
  "Không mở được trình duyệt để đăng nhập Discord. Vui lòng nhấn đăng nhập để thử lại.";
const TICKET_FAILED_TEXT =
  "Không tạo được phiếu đăng nhập an toàn trên máy này. Vui lòng nhấn đăng nhập để thử lại.";

const base64url = (buffer) =>
  Buffer.from(buffer).toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const challengeOf = (verifier) => base64url(createHash("sha256").update(verifier).digest());
function matchCodeOf(challenge) {
  const d = createHash("sha256").update("match:" + challenge).digest();
  return ALPHABET[d[0] % 32] + ALPHABET[d[1] % 32] + "-" + ALPHABET[d[2] % 32] + ALPHABET[d[3] % 32];
}

// A launcher on the ready pane (or the offline pane with `offline`), the catalogue answering 404.
async function readyPage({ poll = [answer({ status: "pending" })], offline = false, routes = [], ...options } = {}) {
  const page = await launcher({
    health: offline ? { refuse: true } : healthy(),
    routes: [[POLL_URL, ...poll], ...routes],
    ...options,
  });
  assert.deepEqual(page.visiblePanes(), [offline ? "offlinePane" : "readyPane"]);
  return page;
}

const authOpens = (page) =>
  page.bridge.calls.filter((c) => c.name === "open_system_browser" && c.args.url.includes("/auth/login"));

const pollRequests = (page) => page.net.requestsTo(POLL_URL);
const consumeNavigations = (page) => page.navigations.filter((n) => n.url.includes("/auth/ticket/consume"));

describe("ticket", () => {
  test("verifier, challenge and match code keep their shapes and relations over many draws", async () => {
    // Broken if the verifier is not 32 random bytes in base64url, or the challenge or code is not
    // derived from it as the gateway derives them.
    const page = await readyPage();
    const verifiers = new Set();
    for (let i = 0; i < 300; i += 1) {
      const ticket = await page.call("generateTicketPkce");
      assert.match(ticket.verifier, BASE64URL_43);
      assert.match(ticket.challenge, BASE64URL_43);
      assert.equal(ticket.challenge, challengeOf(ticket.verifier));
      assert.match(ticket.matchCode, MATCH_CODE);
      assert.equal(ticket.matchCode, matchCodeOf(ticket.challenge));
      assert.equal(Buffer.from(ticket.verifier, "base64url").length, 32);
      verifiers.add(ticket.verifier);
    }
    assert.equal(verifiers.size, 300, "every draw gives a new verifier");
    page.close();
  });

  test("the match code of the text abc is RH-3X", async () => {
    // Broken if the code is taken from other digest bytes or indexes the alphabet differently.
    const page = await readyPage();
    assert.equal(await page.call("matchCodeFromChallenge", "abc"), "RH-3X");
    page.close();
  });

  test("base64url replaces + and / and drops the padding", async () => {
    // Broken if standard Base64 characters or "=" reach a query value.
    const page = await readyPage();
    const cases = [
      [[], ""],
      [[0xfb, 0xff], "-_8"],
      [[0xfb, 0xef, 0xbe], "----"],
      [[0xff, 0xff, 0xff], "____"],
      [[0x61], "YQ"],
    ];
    for (const [bytes, expected] of cases) {
      assert.equal(page.call("bytesToBase64Url", new page.window.Uint8Array(bytes)), expected, String(bytes));
    }
    page.close();
  });
});

describe("sign-in address", () => {
  const cases = [
    { code: "", regCode: null },
    { code: "   ", regCode: null },
    { code: "  ABC123  ", regCode: "ABC123" },
    { code: "a&b c", regCode: "a&b c" },
    { code: "mã số", regCode: "mã số" },
  ];
  for (const { code, regCode } of cases) {
    test(`registration code ${JSON.stringify(code)}`, async () => {
      // Broken if the code is sent untrimmed, unencoded, or as an empty parameter.
      const page = await readyPage();
      page.$("appRegCodeInput").value = code;
      const auth = await startSignIn(page);
      assert.equal(auth.origin + auth.pathname, ORIGIN + "/auth/login");
      assert.equal(auth.searchParams.get("reg_code"), regCode);
      const raw = signInOpens(page).at(-1);
      if (regCode !== null) assert.ok(raw.endsWith("&reg_code=" + encodeURIComponent(regCode)), raw);
      else assert.ok(!raw.includes("reg_code"), raw);
      page.close();
    });
  }

  test("the challenge shown to the gateway belongs to the verifier it is later polled with", async () => {
    // Broken if the browser and the poll carry halves of different tickets, or the displayed code
    // is not the one the gateway derives from the challenge.
    const page = await readyPage();
    const auth = await startSignIn(page);
    const challenge = auth.searchParams.get("ticket_challenge");
    assert.equal(page.text("matchCodeDisplay"), matchCodeOf(challenge));
    assert.deepEqual(page.visiblePanes(), ["ticketPane"]);
    await page.advance(1500);
    const [poll] = pollRequests(page);
    const body = JSON.parse(poll.body);
    assert.deepEqual(Object.keys(body), ["verifier"]);
    assert.equal(challengeOf(body.verifier), challenge);
    page.close();
  });

  test("starting a sign-in hides an earlier alert", async () => {
    // Broken if an old denial stays above the new attempt's ticket pane.
    const page = await readyPage({ query: "logged_out=1" });
    assert.equal(page.alert().shown, true);
    await startSignIn(page);
    assert.equal(page.alert().shown, false);
    page.close();
  });
});

describe("opening the browser", () => {
  test("the native command opens the address when it works", async () => {
    // Broken if the shell's own command is skipped or another way is also used.
    const page = await readyPage();
    const auth = await startSignIn(page);
    assert.deepEqual(authOpens(page).map((c) => c.args.url), [auth.href]);
    assert.equal(page.bridge.opened.length, 0);
    assert.equal(page.windowOpens.length, 0);
    page.close();
  });

  test("the opener facility takes over when the native command fails", async () => {
    // Broken if a failing command ends the attempt although the opener could open the address.
    const page = await readyPage({
      bridge: {
        commands: {
          open_system_browser: () => {
            throw "Không mở được trình duyệt";
          },
        },
      },
    });
    const auth = await startSignIn(page);
    assert.deepEqual(page.bridge.opened.map((o) => o.url), [auth.href]);
    assert.equal(page.windowOpens.length, 0);
    page.close();
  });

  test("without the shell a new browsing context opens without opener or referrer", async () => {
    // Broken if an ordinary browser cannot sign in, or the sign-in page gets a handle on the launcher.
    const page = await readyPage({ bridge: false });
    const auth = await startSignIn(page);
    assert.deepEqual(page.windowOpens, [{ url: auth.href, target: "_blank", features: "noopener,noreferrer" }]);
    page.close();
  });

  test("an address outside the official list is never opened", async () => {
    // Broken if the launcher can be made to open any address in the system browser.
    const page = await readyPage();
    for (const url of ["https://evil.example/auth/login", "gw.example/auth/login", "javascript:alert(1)"]) {
      assert.equal(await page.call("openExternalBrowser", url), false, url);
    }
    assert.equal(page.bridge.calls.filter((c) => c.name === "open_system_browser").length, 0);
    assert.equal(page.bridge.opened.length, 0);
    assert.equal(page.windowOpens.length, 0);
    page.close();
  });

  test("when every way fails the user is told and can start again", async () => {
    // Broken if the launcher waits silently for a browser that never opened, or the next try is blocked.
    let failing = true;
    const page = await readyPage({
      bridge: {
        commands: {
          open_system_browser: () => {
            if (failing) throw "no handler";
            return null;
          },
        },
        openUrl: () => {
          if (failing) throw "no handler either";
        },
      },
    });
    await page.click("browserLoginBtn");
    await until(page, () => page.alert().shown, "the failure alert");
    assert.deepEqual(page.alert(), {
      shown: true,
      title: "[BROWSER_OPEN_FAILED]",
      body: OPEN_FAILED_TEXT,
      info: false,
    });
    assert.deepEqual(page.visiblePanes(), ["readyPane"]);
    assert.equal(await signInHoldsTheReturn(page, RELEASES_URL), false, "no attempt registered");
    await page.advance(4500);
    assert.equal(pollRequests(page).length, 0);

    failing = false;
    await startSignIn(page);
    assert.equal(page.alert().shown, false);
    assert.deepEqual(page.visiblePanes(), ["ticketPane"]);
    await page.advance(1500);
    assert.equal(pollRequests(page).length, 1);
    page.close();
  });

  // The page's crypto is replaced before the scripts run, with one of its two parts failing.
  const brokenCrypto = {
    "the random source throws": (real) => ({
      ...real,
      getRandomValues: () => {
        throw new Error("no entropy");
      },
    }),
    "the digest rejects": (real, window) => ({
      ...real,
      subtle: { digest: () => window.Promise.reject(new window.DOMException("busy", "OperationError")) },
    }),
  };
  for (const [name, breakCrypto] of Object.entries(brokenCrypto)) {
    test(`a ticket that cannot be made says so, not that the browser failed (${name})`, async () => {
      // Broken if the user reads that no browser opened when none was ever asked to.
      const page = await readyPage({
        before: (p) => {
          const real = p.window.crypto;
          Object.defineProperty(p.window, "crypto", { configurable: true, value: breakCrypto(real, p.window) });
        },
      });
      await page.click("browserLoginBtn");
      await until(page, () => page.alert().shown, "the failure alert");
      assert.deepEqual(page.alert(), { shown: true, title: "[TICKET_FAILED]", body: TICKET_FAILED_TEXT, info: false }, name);
      assert.deepEqual(page.visiblePanes(), ["readyPane"], name);
      assert.equal(await signInHoldsTheReturn(page, RELEASES_URL), false, `${name}: no attempt registered`);
      assert.equal(authOpens(page).length, 0, `${name}: no browser asked`);
      await page.advance(4500);
      assert.equal(pollRequests(page).length, 0, name);
      page.close();
    });
  }

  test("an attempt stopped while its browser opens never starts polling", async () => {
    // Broken if a cancelled attempt comes back to life once the slow open call completes.
    let finishOpen;
    const page = await readyPage({
      bridge: {
        commands: { open_system_browser: () => new Promise((resolve) => (finishOpen = resolve)) },
      },
    });
    await page.click("browserLoginBtn");
    await until(page, () => typeof finishOpen === "function", "the open call");
    assert.deepEqual(page.visiblePanes(), ["ticketPane"]);
    await page.click("cancelTicketBtn");
    assert.deepEqual(page.visiblePanes(), ["readyPane"]);
    finishOpen(null);
    await page.settle();
    await page.advance(6000);
    assert.equal(pollRequests(page).length, 0, "no interval runs");
    assert.equal(await signInHoldsTheReturn(page, RELEASES_URL), false, "no attempt registered");
    assert.deepEqual(page.visiblePanes(), ["readyPane"]);
    page.close();
  });
});

describe("polling", () => {
  test("a pending answer changes nothing and the next tick asks again", async () => {
    // Broken if the poll goes out before the interval, in another shape, or stops on "pending".
    const page = await readyPage({ poll: [answer({ status: "pending" }), answer({ status: "waiting" })] });
    await startSignIn(page);
    const started = page.now();
    await page.advance(1499);
    assert.equal(pollRequests(page).length, 0);
    await page.advance(1);
    await page.advance(1500);
    await page.advance(1500);
    const polls = pollRequests(page);
    assert.deepEqual(polls.map((r) => r.at - started), [1500, 3000, 4500]);
    for (const poll of polls) {
      assert.equal(poll.method, "POST");
      assert.equal(poll.headers["Content-Type"], "application/json");
    }
    assert.deepEqual(page.visiblePanes(), ["ticketPane"]);
    assert.equal(page.alert().shown, false);
    assert.equal(page.navigations.length, 0);
    page.close();
  });

  test("ready stores the server for auto-connect and consumes the ticket in the window", async () => {
    // Broken if an approved sign-in does not reach the consume address with the verifier and version.
    const page = await readyPage({ poll: [answer({ status: "ready" })] });
    await startSignIn(page);
    await page.advance(1500);
    const verifier = JSON.parse(pollRequests(page)[0].body).verifier;
    assert.deepEqual(
      page.navigations.map((n) => n.url),
      [ORIGIN + "/auth/ticket/consume?verifier=" + encodeURIComponent(verifier) + "&app_ver=1.1.3"],
    );
    assert.equal(page.storage.dump().qm_kiln_autoconnect_v1, ORIGIN);
    assert.deepEqual(page.visiblePanes(), ["ticketPane"]);
    await page.advance(4500);
    assert.equal(pollRequests(page).length, 1, "polling stopped");
    page.close();
  });

  test("ready still consumes the ticket when storage fails", async () => {
    // Broken if a storage failure keeps an approved user out.
    const page = await readyPage({ poll: [answer({ status: "ready" })] });
    await startSignIn(page);
    page.storage.failure = "throw";
    await page.advance(1500);
    assert.equal(consumeNavigations(page).length, 1);
    page.close();
  });

  const denials = [
    ["rate_limited", "Nhập sai mã đăng ký quá nhiều lần. Vui lòng thử lại sau ít phút."],
    ["account_locked", "Tài khoản Discord của bạn hiện đang bị khóa. Vui lòng xem thời hạn và lý do trên cửa sổ trình duyệt."],
    ["not_in_guild", "Tài khoản Discord của bạn không nằm trong Server Discord được cấp phép."],
    ["not_in_role", "Tài khoản Discord của bạn chưa có Role yêu cầu trong Server Discord."],
    ["registration_code_required", "Tài khoản Discord này chưa đăng ký trên hệ thống. Vui lòng nhập Mã Đăng Ký rồi thử lại."],
    ["registration_code_invalid", "Mã Đăng Ký không chính xác. Nếu bạn đã có tài khoản, hãy xóa trống ô Mã Đăng Ký."],
    ["registration_code_expired", "Mã Đăng Ký này đã hết hạn sử dụng. Vui lòng liên hệ Quản trị viên để nhận mã mới."],
    ["registration_code_exhausted", "Mã Đăng Ký này đã hết số lượt sử dụng cho phép."],
    ["registration_code_disabled", "Mã Đăng Ký này hiện đang tạm khóa bởi Quản trị viên."],
    ["oauth_cancelled", "Bạn đã hủy xác thực Discord trên trình duyệt."],
    ["service_unavailable", "Máy chủ nội bộ hiện đang bận hoặc khởi động lại."],
    ["no_such_code", DEFAULT_DENIED_TEXT],
    ["toString", DEFAULT_DENIED_TEXT],
    ["__proto__", DEFAULT_DENIED_TEXT],
    [undefined, DEFAULT_DENIED_TEXT],
    [42, DEFAULT_DENIED_TEXT],
  ];
  for (const [errorCode, text] of denials) {
    test(`denied with ${String(errorCode)}`, async () => {
      // Broken if a denial shows the wrong reason, a server's wording, or keeps polling.
      const page = await readyPage({ poll: [answer({ status: "denied", errorCode })] });
      await startSignIn(page);
      await page.advance(1500);
      assert.deepEqual(page.alert(), { shown: true, title: "[AUTH_DENIED]", body: text, info: false });
      assert.deepEqual(page.visiblePanes(), ["readyPane"]);
      await page.advance(4500);
      assert.equal(pollRequests(page).length, 1);
      assert.equal(page.navigations.length, 0);
      page.close();
    });
  }

  test("a denial while no server was reachable returns to the offline pane", async () => {
    // Broken if a user who signed in from the offline pane lands on a ready pane with no server.
    const page = await readyPage({ offline: true, poll: [answer({ status: "denied", errorCode: "not_in_role" })] });
    const auth = await startSignIn(page, "offlineBrowserLoginBtn");
    assert.equal(auth.origin, ORIGIN, "the check's first candidate is used");
    await page.advance(1500);
    assert.equal(page.alert().title, "[AUTH_DENIED]");
    assert.deepEqual(page.visiblePanes(), ["offlinePane"]);
    page.close();
  });

  const badReplies = [
    ["a 500 reply", { status: 500, body: { status: "ready" } }],
    ["a 404 reply", { status: 404, body: { status: "denied", errorCode: "rate_limited" } }],
    ["a body that is not JSON", { status: 200, body: "<html>busy</html>" }],
    ["a refused connection", { refuse: true }],
  ];
  for (const [name, plan] of badReplies) {
    test(`${name} is ignored and the next tick asks again`, async () => {
      // Broken if a failed poll is taken for an answer or ends the attempt.
      const page = await readyPage({ poll: [plan, answer({ status: "ready" })] });
      await startSignIn(page);
      await page.advance(1500);
      assert.equal(pollRequests(page).length, 1);
      assert.equal(page.navigations.length, 0);
      assert.equal(page.alert().shown, false);
      assert.deepEqual(page.visiblePanes(), ["ticketPane"]);
      await page.advance(1500);
      assert.equal(pollRequests(page).length, 2);
      assert.equal(consumeNavigations(page).length, 1);
      page.close();
    });
  }

  test("a hanging poll is abandoned after 4500 ms and no second request overlaps it", async () => {
    // Broken if a hanging gateway piles up requests or holds the attempt forever.
    const page = await readyPage({ poll: [{ never: true }, answer({ status: "pending" })] });
    await startSignIn(page);
    const started = page.now();
    await page.advance(1500 * 3);
    let polls = pollRequests(page);
    assert.equal(polls.length, 1, "ticks while the request is under way send nothing");
    assert.equal(polls[0].outcome, "pending");
    await page.advance(1500);
    polls = pollRequests(page);
    assert.equal(polls[0].outcome, "aborted");
    assert.equal(polls[0].settledAt - polls[0].at, 4500);
    // The abort comes first, so the tick due at the same moment finds no request under way.
    assert.deepEqual(polls.map((r) => r.at - started), [1500, 6000]);
    page.close();
  });

  test("the attempt expires after 120 s while the gateway stays unreachable", async () => {
    // Broken if an attempt that never gets an answer never ends.
    const page = await readyPage({ poll: [{ refuse: true }] });
    await startSignIn(page);
    await page.advance(120000);
    assert.deepEqual(page.visiblePanes(), ["ticketPane"], "not yet expired at exactly 120 s");
    assert.equal(page.alert().shown, false);
    await page.advance(1500);
    assert.deepEqual(page.alert(), { shown: true, title: "[TICKET_EXPIRED]", body: EXPIRED_TEXT, info: false });
    assert.deepEqual(page.visiblePanes(), ["readyPane"]);
    const count = pollRequests(page).length;
    assert.equal(count, 80);
    await page.advance(6000);
    assert.equal(pollRequests(page).length, count, "no polls after the expiry");
    page.close();
  });

  test("the attempt expires even when every poll hangs until its time limit", async () => {
    // Broken if the expiry is only tested on an answer, which a hanging gateway never gives.
    const page = await readyPage({ poll: [{ never: true }] });
    await startSignIn(page);
    await page.advance(126000);
    assert.equal(page.alert().title, "[TICKET_EXPIRED]");
    assert.deepEqual(page.visiblePanes(), ["readyPane"]);
    assert.ok(pollRequests(page).every((r) => r.outcome === "aborted"));
    page.close();
  });

  test("focus, resume and becoming visible run one tick at once", async () => {
    // Broken if a user back from the browser waits for the next interval, or a burst of events
    // sends requests on top of each other.
    const page = await readyPage({ poll: [answer({ status: "pending" }, { delay: 300 })] });
    await startSignIn(page);
    await page.focus();
    assert.equal(pollRequests(page).length, 1);
    await page.resume();
    await page.setVisibility("visible");
    assert.equal(pollRequests(page).length, 1, "one request at a time");
    await page.advance(300);
    await page.resume();
    assert.equal(pollRequests(page).length, 2);
    await page.advance(300);
    await page.setVisibility("visible");
    assert.equal(pollRequests(page).length, 3);
    page.close();
  });

  test("a focus tick with the approval lets the user in at once", async () => {
    // Broken if the focus tick is not a full tick.
    const page = await readyPage({ poll: [answer({ status: "ready" })] });
    await startSignIn(page);
    await page.advance(200);
    await page.focus();
    assert.equal(consumeNavigations(page).length, 1);
    page.close();
  });

  test("focus after the attempt ended sends nothing", async () => {
    // Broken if a stopped attempt can still be poked into polling.
    const page = await readyPage();
    await startSignIn(page);
    await page.click("cancelTicketBtn");
    await page.focus();
    await page.resume();
    await page.advance(3000);
    assert.equal(pollRequests(page).length, 0);
    page.close();
  });

  test("reopening after the attempt ended opens the same address and starts no polling", async () => {
    // Broken if the reopen button makes a new ticket or revives the polling.
    const page = await readyPage({ poll: [answer({ status: "denied" })] });
    const auth = await startSignIn(page);
    await page.advance(1500);
    await page.click("reopenBrowserBtn");
    assert.deepEqual(authOpens(page).map((c) => c.args.url), [auth.href, auth.href]);
    await page.advance(4500);
    assert.equal(pollRequests(page).length, 1);
    page.close();
  });
});

describe("answers that arrive after the attempt stopped", () => {
  const stops = [
    ["the cancel button", (page) => page.click("cancelTicketBtn")],
    ["a new server check", (page) => page.click("recheckForceUpdateBtn")],
    ["an entry", (page) => page.call("enterOfficialServer", ORIGIN)],
    ["the lock", (page) => page.call("activateForcedUpdateLock", ORIGIN, "1.2.0F")],
    ["a new attempt", (page) => page.click("browserLoginBtn")],
  ];
  for (const [name, stop] of stops) {
    test(`a late ready after ${name} is ignored`, async () => {
      // Broken if a sign-in the user abandoned still takes over the window.
      const page = await readyPage({ poll: [answer({ status: "ready" }, { delay: 1000 }), answer({ status: "pending" })] });
      await startSignIn(page);
      await page.advance(1500);
      assert.equal(pollRequests(page).length, 1);
      await stop(page);
      const panes = page.visiblePanes();
      await page.advance(1000);
      await until(page, () => pollRequests(page)[0].outcome === "answered", "the late answer");
      await page.settle();
      assert.equal(consumeNavigations(page).length, 0);
      assert.equal(page.storage.dump().qm_kiln_autoconnect_v1, undefined);
      assert.deepEqual(page.visiblePanes(), panes);
      page.close();
    });
  }

  test("a late denial after cancel shows no alert", async () => {
    // Broken if an abandoned attempt raises a denial over whatever the user does next.
    const page = await readyPage({ poll: [answer({ status: "denied", errorCode: "rate_limited" }, { delay: 1000 })] });
    await startSignIn(page);
    await page.advance(1500);
    await page.click("cancelTicketBtn");
    await page.advance(1000);
    assert.equal(pollRequests(page)[0].outcome, "answered");
    assert.equal(page.alert().shown, false);
    assert.deepEqual(page.visiblePanes(), ["readyPane"]);
    page.close();
  });
});

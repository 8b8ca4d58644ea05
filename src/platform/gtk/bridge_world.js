// Runs in the isolated world of the top frame only. The native side trusts `origin` because page
// scripts cannot reach this world to change it.
//
// Every call the page world sends is answered exactly once, whatever its text: a text over the
// size limit, or one that would put more than the allowed amount in flight, is refused here
// before anything is posted, so a flood of calls never reaches the UI process. The page's JSON
// text is passed on as a string, never parsed and written again here: writing a value nested
// just under the page's own limit one level deeper would throw.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.moonharbor;
  // Lengths in UTF-16 units of the call's JSON text: 4 Mi for one call (a real call is a few
  // hundred), and 8 Mi or 64 calls in flight at once, past which calls are refused until
  // replies come back.
  const MAX_CALL_LENGTH = 4 * 1024 * 1024;
  const MAX_LENGTH_IN_FLIGHT = 8 * 1024 * 1024;
  const MAX_CALLS_IN_FLIGHT = 64;
  const TOO_LARGE = 'bridge message too large';
  const BUSY = 'too many bridge calls at once';
  const listening = new Map();
  let lengthInFlight = 0;
  let callsInFlight = 0;

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function reply(id, ok, content) {
    const detail = JSON.stringify(ok ? { id, ok: true, value: content } : { id, ok: false, error: content });
    document.dispatchEvent(new CustomEvent('mh-bridge-reply', { detail }));
  }

  function noteListening(name, args) {
    if (!args || typeof args.event !== 'string') return;
    const count = listening.get(args.event) || 0;
    if (name === 'event.listen') listening.set(args.event, count + 1);
    else if (name === 'event.unlisten' && count > 0) listening.set(args.event, count - 1);
  }

  // The refusal of a call text past the limits, or null when it may go.
  function refusal(text) {
    if (text.length > MAX_CALL_LENGTH) return TOO_LARGE;
    if (callsInFlight >= MAX_CALLS_IN_FLIGHT || lengthInFlight + text.length > MAX_LENGTH_IN_FLIGHT) return BUSY;
    return null;
  }

  // Posts a call that passed refusal(); it counts as in flight until its answer comes back.
  function post(text) {
    const message = JSON.stringify({ origin: location.origin, call: text });
    callsInFlight += 1;
    lengthInFlight += text.length;
    return Promise.resolve().then(() => channel.postMessage(message)).finally(() => {
      callsInFlight -= 1;
      lengthInFlight -= text.length;
    });
  }

  function forward(id, text) {
    const refused = refusal(text);
    if (refused) return reply(id, false, refused);
    let call;
    try {
      call = JSON.parse(text);
    } catch {
      call = null;
    }
    if (!call || typeof call.name !== 'string' || (call.kind !== 'invoke' && call.kind !== 'facility'))
      return reply(id, false, 'malformed bridge message');
    post(text).then((value) => {
      if (call.kind === 'facility') noteListening(call.name, call.args);
      reply(id, true, typeof value === 'string' ? value : 'null');
    }, (error) => reply(id, false, errorText(error)));
  }

  document.addEventListener('mh-bridge-call', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const colon = detail.indexOf(':');
    const id = colon > 0 && colon < 17 ? Number(detail.slice(0, colon)) : NaN;
    if (!Number.isSafeInteger(id)) return;  // nothing to answer to: not a call of the page world
    try {
      forward(id, detail.slice(colon + 1));
    } catch (error) {
      reply(id, false, errorText(error));
    }
  });

  // The link-click script's sender (it runs in this world too): its calls count against the same
  // limits as the page's, so clicks cannot put more in flight than calls can.
  globalThis.__moonharborPostClick = (text) => {
    const refused = refusal(text);
    return refused ? Promise.reject(new Error(refused)) : post(text);
  };

  globalThis.__moonharborDeliver = (name, payloadText) => {
    if (!listening.get(name)) return;
    const detail = JSON.stringify({ event: name, payload: payloadText });
    document.dispatchEvent(new CustomEvent('mh-bridge-event', { detail }));
  };
})();

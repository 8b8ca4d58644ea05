#include "platform/gtk/bridge_scripts.h"

#include "lib/commands/link_click_script.h"

namespace mh::gtk {

namespace {

// A JSON string literal is also a JavaScript string literal; ASCII-only output keeps U+2028 and
// friends out of the script text.
std::string js_string_literal(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Built-ins are captured before any page script runs, so a page that replaces JSON or
// dispatchEvent later cannot change how the bridge talks to the isolated world.
const std::string_view kPageWorldScript = R"JS((() => {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, 'moonharbor')) return;
  const CALL_EVENT = 'mh-bridge-call';
  const REPLY_EVENT = 'mh-bridge-reply';
  const NATIVE_EVENT = 'mh-bridge-event';
  const doc = document;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const addEventListener = EventTarget.prototype.addEventListener;
  const CustomEventCtor = CustomEvent;
  const jsonStringify = JSON.stringify;
  const jsonParse = JSON.parse;
  const PromiseCtor = Promise;
  const MapCtor = Map;
  const pending = new MapCtor();
  const handlers = new MapCtor();
  let nextCallId = 1;
  let nextHandlerId = 1;

  // A value whose text form throws (an object without prototype, a throwing toString) ends the
  // call as a rejected promise like any other failure, never as a throw out of the bridge.
  function textOf(value, fallback) {
    try {
      return String(value);
    } catch {
      return fallback;
    }
  }

  function failureText(error) {
    let message;
    try {
      message = error && typeof error.message === 'string' ? error.message : error;
    } catch {
      message = error;
    }
    return textOf(message, 'the call could not be sent');
  }

  // The call travels as "<id>:<JSON text>", so the isolated world can answer the id even when it
  // refuses the text unread.
  function send(kind, name, args) {
    return new PromiseCtor((resolve, reject) => {
      const id = nextCallId++;
      let text;
      try {
        text = jsonStringify({ kind, name, args });
      } catch (error) {
        reject(failureText(error));
        return;
      }
      pending.set(id, { resolve, reject });
      dispatchEvent.call(doc, new CustomEventCtor(CALL_EVENT, { detail: id + ':' + text }));
    });
  }

  addEventListener.call(doc, REPLY_EVENT, (event) => {
    let reply;
    try {
      reply = jsonParse(event.detail);
    } catch {
      return;
    }
    const entry = reply && pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (!reply.ok) {
      entry.reject(String(reply.error));
      return;
    }
    let value = null;
    try {
      value = jsonParse(reply.value);
    } catch {
      value = null;
    }
    entry.resolve(value);
  });

  addEventListener.call(doc, NATIVE_EVENT, (event) => {
    let message;
    let payload;
    try {
      message = jsonParse(event.detail);
      payload = jsonParse(message.payload);
    } catch {
      return;
    }
    const byId = handlers.get(message.event);
    if (!byId) return;
    for (const handler of Array.from(byId.values())) {
      try {
        handler({ event: message.event, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  });

  function invoke(name, args) {
    let text;
    try {
      text = String(name);
    } catch (error) {
      return PromiseCtor.reject(failureText(error));
    }
    return send('invoke', text, args === undefined ? {} : args);
  }

  function listen(eventName, handler) {
    if (typeof handler !== 'function') return PromiseCtor.reject('listen needs a handler function');
    let name;
    try {
      name = String(eventName);
    } catch (error) {
      return PromiseCtor.reject(failureText(error));
    }
    return send('facility', 'event.listen', { event: name }).then(() => {
      let byId = handlers.get(name);
      if (!byId) {
        byId = new MapCtor();
        handlers.set(name, byId);
      }
      const id = nextHandlerId++;
      byId.set(id, handler);
      let active = true;
      return function unlisten() {
        if (!active) return PromiseCtor.resolve();
        active = false;
        byId.delete(id);
        return send('facility', 'event.unlisten', { event: name }).then(() => undefined, () => undefined);
      };
    });
  }

  function openUrl(url) {
    let text;
    try {
      text = String(url);
    } catch (error) {
      return PromiseCtor.reject(failureText(error));
    }
    return send('facility', 'opener.open_url', { url: text }).then(() => undefined);
  }

  const api = Object.freeze({ invoke, listen, openUrl });
  Object.defineProperty(window, 'moonharbor', { value: api, enumerable: true, configurable: false, writable: false });
})();
)JS";

// Runs in the isolated world of the top frame only. The native side trusts `origin` because page
// scripts cannot reach this world to change it.
//
// Every call the page world sends is answered exactly once, whatever its text: a text over the
// size limit, or one that would put more than the allowed amount in flight, is refused here
// before anything is posted, so a flood of calls never reaches the UI process. The page's JSON
// text is passed on as a string, never parsed and written again here: writing a value nested
// just under the page's own limit one level deeper would throw.
const std::string_view kBridgeWorldScript = R"JS((() => {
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

  function forward(id, text) {
    if (text.length > MAX_CALL_LENGTH) return reply(id, false, TOO_LARGE);
    if (callsInFlight >= MAX_CALLS_IN_FLIGHT || lengthInFlight + text.length > MAX_LENGTH_IN_FLIGHT)
      return reply(id, false, BUSY);
    let call;
    try {
      call = JSON.parse(text);
    } catch {
      call = null;
    }
    if (!call || typeof call.name !== 'string' || (call.kind !== 'invoke' && call.kind !== 'facility'))
      return reply(id, false, 'malformed bridge message');
    const message = JSON.stringify({ origin: location.origin, call: text });
    callsInFlight += 1;
    lengthInFlight += text.length;
    let settled = false;
    const settle = () => {
      if (settled) return false;
      settled = true;
      callsInFlight -= 1;
      lengthInFlight -= text.length;
      return true;
    };
    Promise.resolve().then(() => channel.postMessage(message)).then((value) => {
      if (!settle()) return;
      if (call.kind === 'facility') noteListening(call.name, call.args);
      reply(id, true, typeof value === 'string' ? value : 'null');
    }, (error) => {
      if (settle()) reply(id, false, errorText(error));
    });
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

  globalThis.__moonharborDeliver = (name, payloadText) => {
    if (!listening.get(name)) return;
    const detail = JSON.stringify({ event: name, payload: payloadText });
    document.dispatchEvent(new CustomEvent('mh-bridge-event', { detail }));
  };
})();
)JS";

// The isolated world's channel, with the origin stamped beside the call as the bridge does.
const std::string kLinkClickScriptText = commands::link_click_script(
    "((channel) => (call) => channel.postMessage(JSON.stringify({ origin: location.origin, call })))"
    "(window.webkit.messageHandlers.moonharbor)");
const std::string_view kLinkClickScript = kLinkClickScriptText;

std::string event_delivery_script(std::string_view name, const nlohmann::json& payload) {
  try {
    const std::string payload_text = payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    return "globalThis.__moonharborDeliver && globalThis.__moonharborDeliver(" + js_string_literal(name) + ", " +
           js_string_literal(payload_text) + ");";
  } catch (...) {
    return {};
  }
}

}  // namespace mh::gtk

#include "platform/win32/webview/page_script.h"

namespace mh::win32 {

// Built-ins are captured before any page script runs, so a page that replaces JSON, Promise or
// the channel's methods later cannot change how the bridge talks to the shell.
const std::string_view kPageApiScript = R"JS((() => {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, 'moonharbor')) return;
  const channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const addListener = channel.addEventListener.bind(channel);
  const jsonStringify = JSON.stringify;
  const PromiseCtor = Promise;
  const MapCtor = Map;
  const setTimer = setTimeout;
  const pending = new MapCtor();
  const handlers = new MapCtor();
  let nextCallId = 1;
  let nextHandlerId = 1;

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
      try {
        post(id + ':' + text);
      } catch (error) {
        pending.delete(id);
        reject(failureText(error));
      }
    });
  }

  addListener('message', (event) => {
    const message = event.data;
    if (!message || typeof message !== 'object') return;
    if (message.mh === 'reply') {
      const entry = pending.get(message.id);
      if (!entry) return;
      pending.delete(message.id);
      if (message.ok) entry.resolve(message.value === undefined ? null : message.value);
      else entry.reject(textOf(message.error, 'the call failed'));
      return;
    }
    if (message.mh !== 'event') return;
    const byId = handlers.get(message.event);
    if (!byId) return;
    for (const handler of Array.from(byId.values())) {
      try {
        handler({ event: message.event, payload: message.payload });
      } catch (error) {
        setTimer(() => { throw error; });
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

}  // namespace mh::win32

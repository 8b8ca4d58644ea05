// `window.moonharbor` (invoke, listen, openUrl) for every top-level document, over the window
// backend's channel. The backend's part takes the place of the CHANNEL mark below when the build
// embeds this script: it starts the channel, defines `post(text)`, which sends the text of one
// call, and hands what comes back to `answer` and `deliver`. It may end the script early when the
// document has no channel, and then the page gets no `window.moonharbor`.
//
// Built-ins are captured before any page script runs, so a page that replaces JSON, Promise, the
// timers or the channel's methods later cannot change how the bridge talks to the shell.
(() => {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, 'moonharbor')) return;
  const jsonStringify = JSON.stringify;
  const PromiseCtor = Promise;
  const MapCtor = Map;
  const setTimer = setTimeout;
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

  // Settles the call numbered `id`: `content` is its value when `ok`, else its rejection text.
  function answer(id, ok, content) {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (ok) entry.resolve(content);
    else entry.reject(content);
  }

  // Hands a native event to the page's handlers of its name; a handler that throws does so later,
  // on its own, without keeping the others from their turn.
  function deliver(event, payload) {
    const byId = handlers.get(event);
    if (!byId) return;
    for (const handler of Array.from(byId.values())) {
      try {
        handler({ event, payload });
      } catch (error) {
        setTimer(() => { throw error; });
      }
    }
  }

  /* CHANNEL */

  // The call travels as "<id>:<JSON text>", so the other side can answer the id even when it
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
      try {
        post(id + ':' + text);
      } catch (error) {
        pending.delete(id);
        reject(failureText(error));
      }
    });
  }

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

// The URL-opening facility's link-click script, which every window backend adds to each top-level
// document: a qualifying click on a link goes to the facility ("opener.open_url") instead of the
// web view. The click handler listens on the window, so a page's own handlers on the way there
// have had their say (defaultPrevented).
//
// In place of the SEND mark the build puts the window backend's part, which defines `send`: its
// function, made once when the script starts, for sending the call's JSON text ({"kind":
// "facility", "name": "opener.open_url", "args": {"url"}}); the function may return a promise.
// Frames other than the top one are left alone.
//
// Only the user's own clicks count (a page's synthetic click() or dispatched event is not
// trusted), and an address longer than any real link (32 Ki UTF-16 units, kMaxLinkAddressLength
// of the native side, which keeps the same bound) is refused here, before its text is copied out
// of the page's process. The sending part keeps the bridge's limits on what is in flight.
(() => {
  'use strict';
  if (window.top !== window) return;
  /* SEND */
  const OPENABLE_PROTOCOLS = ['http:', 'https:', 'mailto:', 'tel:'];
  const MAX_ADDRESS_LENGTH = 32 * 1024;

  function nearestAnchor(event) {
    for (const node of event.composedPath()) {
      if (node && node.nodeType === 1 && node.localName === 'a') return node;
    }
    return null;
  }

  function addressOf(anchor) {
    const href = anchor.href;
    if (typeof href === 'string') return href;
    const raw = href && typeof href.animVal === 'string' ? href.animVal : '';
    if (!raw) return '';
    try {
      return new URL(raw, document.baseURI).href;
    } catch {
      return '';
    }
  }

  function targetOf(anchor) {
    if (anchor.hasAttribute('target')) return anchor.getAttribute('target');
    const base = document.querySelector('base');
    return base ? base.target : '';
  }

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = nearestAnchor(event);
    if (!anchor) return;
    if (targetOf(anchor) !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    const address = addressOf(anchor);
    if (!address) return;
    if (!event.isTrusted || address.length > MAX_ADDRESS_LENGTH) {
      // Nowhere at all: the web view's own new-window request would copy the address out too.
      event.preventDefault();
      return;
    }
    let protocol;
    try {
      protocol = new URL(address).protocol;
    } catch {
      return;
    }
    if (!OPENABLE_PROTOCOLS.includes(protocol)) return;
    event.preventDefault();
    const call = JSON.stringify({ kind: 'facility', name: 'opener.open_url', args: { url: address } });
    Promise.resolve().then(() => send(call)).catch(() => {});
  });
})();

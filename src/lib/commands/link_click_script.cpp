/*
 * Holds the page script that turns qualifying link clicks into "opener.open_url" calls, and fills
 * in the backend's send expression.
 */
#include "lib/commands/link_click_script.h"

namespace mh::commands {

namespace {

// composedPath also finds a link inside an open shadow tree, where event.target would name only
// the host. An SVG link's href is an object, so its animVal is resolved against the document's
// base. preventDefault comes after every test, so a click that does not qualify keeps its normal
// effect. Calling send inside then lets the catch take a synchronous throw as well as a rejected
// promise.
const std::string_view kTemplate = R"JS((() => {
  'use strict';
  if (window.top !== window) return;
  const send = SEND;
  const OPENABLE_PROTOCOLS = ['http:', 'https:', 'mailto:', 'tel:'];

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
    const address = addressOf(anchor);
    if (!address) return;
    if (targetOf(anchor) !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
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
)JS";

constexpr std::string_view kSendMark = "SEND";

}  // namespace

std::string link_click_script(std::string_view send) {
  std::string script(kTemplate);
  // Replaces the first match only, so the template must keep its one upper-case SEND; the
  // lower-case send calls do not match.
  script.replace(script.find(kSendMark), kSendMark.size(), send);
  return script;
}

}  // namespace mh::commands

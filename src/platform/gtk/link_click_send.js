// The isolated world's channel, with the origin stamped beside the call as the bridge does.
const send = ((channel) => (call) => channel.postMessage(JSON.stringify({ origin: location.origin, call })))(
  window.webkit.messageHandlers.moonharbor);

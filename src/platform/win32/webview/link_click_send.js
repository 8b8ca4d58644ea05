// The text alone, with no number, since a link click awaits no answer.
const send = ((channel, post) => (call) => post.call(channel, call))(
  window.chrome.webview, window.chrome.webview.postMessage);

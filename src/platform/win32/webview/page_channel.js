// WebView2: the web view's message channel (window.chrome.webview). WebView2 has no isolated
// script world: page scripts can post to the channel themselves. That is harmless because the
// native side never reads the sender from a message: it takes the message's source document from
// the web view. Replies come back as {"mh": "reply", "token", "id", "ok", "value" | "error"} and
// native events as {"mh": "event", "token", "event", "payload"}, both as objects.
//
// The web view cannot address a message to one document: what it posts reaches the document shown
// when it arrives. So each document picks a random token (32 hex digits), sends it with every call
// ("<token>:<id>:<call text>") and takes only what carries it back: a reply meant for the document
// before a reload never settles a call of the next one, which numbers its calls from 1 again.
const channel = window.chrome && window.chrome.webview;
if (!channel) return;
const postToChannel = channel.postMessage.bind(channel);
const addListener = channel.addEventListener.bind(channel);
const token = (() => {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  let text = '';
  for (const byte of bytes) text += (byte < 16 ? '0' : '') + byte.toString(16);
  return text;
})();
const post = (text) => postToChannel(token + ':' + text);

addListener('message', (event) => {
  const message = event.data;
  if (!message || typeof message !== 'object' || message.token !== token) return;
  if (message.mh === 'reply') {
    if (message.ok) answer(message.id, true, message.value === undefined ? null : message.value);
    else answer(message.id, false, textOf(message.error, 'the call failed'));
    return;
  }
  if (message.mh === 'event') deliver(message.event, message.payload);
});

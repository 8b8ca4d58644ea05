// WebView2: the web view's message channel (window.chrome.webview). WebView2 has no isolated
// script world: page scripts can post to the channel themselves. That is harmless because the
// native side never reads the sender from a message: it takes the message's source document from
// the web view. Replies come back as {"mh": "reply", "id", "ok", "value" | "error"} and native
// events as {"mh": "event", "event", "payload"}, both as objects.
const channel = window.chrome && window.chrome.webview;
if (!channel) return;
const post = channel.postMessage.bind(channel);
const addListener = channel.addEventListener.bind(channel);

addListener('message', (event) => {
  const message = event.data;
  if (!message || typeof message !== 'object') return;
  if (message.mh === 'reply') {
    if (message.ok) answer(message.id, true, message.value === undefined ? null : message.value);
    else answer(message.id, false, textOf(message.error, 'the call failed'));
    return;
  }
  if (message.mh === 'event') deliver(message.event, message.payload);
});

// WebKitGTK: the page world talks to the bridge's isolated world through DOM events on the
// document, whose detail is a text, since objects do not cross worlds. A reply carries the JSON
// text of its value, read here (an unreadable one is null); an event the JSON text of its payload.
const doc = document;
const dispatchEvent = EventTarget.prototype.dispatchEvent;
const addEventListener = EventTarget.prototype.addEventListener;
const CustomEventCtor = CustomEvent;
const jsonParse = JSON.parse;
const post = (text) => dispatchEvent.call(doc, new CustomEventCtor('mh-bridge-call', { detail: text }));

addEventListener.call(doc, 'mh-bridge-reply', (event) => {
  let reply;
  try {
    reply = jsonParse(event.detail);
  } catch {
    return;
  }
  if (!reply) return;
  if (!reply.ok) {
    answer(reply.id, false, String(reply.error));
    return;
  }
  let value = null;
  try {
    value = jsonParse(reply.value);
  } catch {
    value = null;
  }
  answer(reply.id, true, value);
});

addEventListener.call(doc, 'mh-bridge-event', (event) => {
  let message;
  let payload;
  try {
    message = jsonParse(event.detail);
    payload = jsonParse(message.payload);
  } catch {
    return;
  }
  deliver(message.event, payload);
});

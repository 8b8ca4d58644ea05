// The bridge world's own sender, which stamps the origin as for any call and keeps the bridge's
// limits on what is in flight (bridge_world.js runs first in this world).
const send = ((post) => (call) => post(call))(globalThis.__moonharborPostClick);

#include "platform/gtk/bridge.h"

#include <atomic>
#include <memory>
#include <string>

#include "platform/gtk/bridge_scripts.h"
#include "platform/gtk/main_thread.h"

namespace mh::gtk {

namespace {

// One pending reply. Released on the main thread, where WebKit objects belong.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

void send_reply(PendingReply& pending, const commands::Reply& result) {
  if (result) {
    const std::string text = result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending.reply, result.error().c_str());
  }
}

commands::Replier make_replier(WebKitScriptMessageReply* reply, JSCContext* context) {
  // A shared_ptr whose deleter hops to the main loop, so whichever thread drops the last copy of
  // the replier the WebKit objects are released where they live.
  std::shared_ptr<PendingReply> pending(new PendingReply(reply, context), [](PendingReply* p) {
    run_on_main([p] { delete p; });
  });
  return [pending](commands::Reply result) {
    if (pending->answered.exchange(true)) return;
    run_on_main([pending, result = std::move(result)] { send_reply(*pending, result); });
  };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  const auto& handler = *static_cast<BridgeHandler*>(data);
  try {
    auto replier = make_replier(reply, jsc_value_get_context(value));
    std::string text;
    if (jsc_value_is_string(value)) {
      gchar* raw = jsc_value_to_string(value);
      text = raw;
      g_free(raw);
    }
    auto call = parse_bridge_call(text);
    if (!call)
      replier(std::unexpected(call.error()));
    else
      handler(*call, std::move(replier));
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "bridge failure");
  }
  return TRUE;
}

void free_handler(gpointer data, GClosure*) { delete static_cast<BridgeHandler*>(data); }

void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world) {
  const std::string text(source);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

void install_bridge(WebKitUserContentManager* manager, BridgeHandler handler, bool link_clicks) {
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message), new BridgeHandler(std::move(handler)),
                        free_handler, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, kBridgeWorld);
  add_script(manager, kBridgeWorldScript, kBridgeWorld);
  add_script(manager, kPageWorldScript, nullptr);
  if (link_clicks) add_script(manager, kLinkClickScript, kBridgeWorld);
}

void deliver_event(WebKitWebView* view, std::string_view name, const nlohmann::json& payload) {
  const std::string script = event_delivery_script(name, payload);
  if (script.empty()) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace mh::gtk

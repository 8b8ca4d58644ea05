#include "platform/gtk/bridge.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lib/commands/channel_limits.h"
#include "platform/gtk/bridge_scripts.h"
#include "platform/gtk/main_thread.h"

namespace mh::gtk {

namespace {

// One pending reply. Released on the main thread, where WebKit objects belong.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};

  // Takes references of its own, because the reply is often sent after the signal handler has
  // returned.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  // The destructor gives back one reference to each object, so a copy would release them twice.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

void send_reply(PendingReply& pending, const commands::Reply& result) {
  if (result) {
    // The answer crosses as JSON text in one string value, not as an object. Invalid UTF-8 is
    // replaced, since the default error handler would throw here, inside a main loop task.
    const std::string text = result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending.reply, result.error().c_str());
  }
}

// Every message the isolated world posts, counted from its arrival until its answer goes back:
// the isolated world keeps tighter limits itself, so only a web process that has been taken over
// reaches these, and then it cannot make the queue to the main thread (or the background reader's)
// grow without bound. Main thread only.
commands::InFlight& messages_in_flight() {
  static commands::InFlight in_flight(commands::kBridgeMessageLimits);
  return in_flight;
}

// Answers once; the message stops counting as in flight when its answer has gone.
commands::Replier make_replier(WebKitScriptMessageReply* reply, JSCContext* context, std::size_t length) {
  // A shared_ptr whose deleter hops to the main loop, so whichever thread drops the last copy of
  // the replier the WebKit objects are released where they live.
  std::shared_ptr<PendingReply> pending(new PendingReply(reply, context), [length](PendingReply* p) {
    run_on_main([p, length] {
      messages_in_flight().release(length);
      delete p;
    });
  });
  return [pending](commands::Reply result) {
    if (pending->answered.exchange(true)) return;
    run_on_main([pending, result = std::move(result)] { send_reply(*pending, result); });
  };
}

// Reading a large call (a few megabytes of JSON) takes the JSON reader a good part of a second:
// such calls are read on a thread of their own, one after another in arrival order, so the main
// thread keeps answering the window. Small calls, nearly all of them, are read at once.
constexpr std::size_t kReadOnMainThreadBelow = 64 * 1024;

class BackgroundReader {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    // Started by the first large call, under the lock, so two posts cannot start two threads and
    // break the arrival order. If the thread cannot be created, started_ stays false, nothing is
    // queued, and the next post tries again.
    if (!started_) {
      std::thread([this] { work(); }).detach();
      started_ = true;
    }
    tasks_.push_back(std::move(task));
    more_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      // Declared inside the loop so that the task and what it captured are destroyed before the
      // next wait. It runs after the lock is released, so post never waits for a parse.
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        more_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // An exception leaving the thread's function would end the process.
      try {
        task();
      } catch (...) {
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable more_;
  std::deque<std::function<void()>> tasks_;
  bool started_ = false;
};

// Lives as long as the process: its detached thread may still wait on it while the process exits.
BackgroundReader& background_reader() {
  static auto* reader = new BackgroundReader;
  return *reader;
}

using SharedHandler = std::shared_ptr<commands::BridgeHandler>;

void route(const commands::BridgeHandler& handler, const std::expected<commands::BridgeCall, std::string>& call,
           commands::Replier replier) {
  if (!call)
    replier(std::unexpected(call.error()));
  else
    handler(*call, std::move(replier));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  const SharedHandler& handler = *static_cast<SharedHandler*>(data);
  try {
    std::string text;
    if (jsc_value_is_string(value)) {
      gchar* raw = jsc_value_to_string(value);
      text = raw;
      g_free(raw);
    }
    if (auto admitted = messages_in_flight().admit(text.size()); !admitted) {
      webkit_script_message_reply_return_error_message(reply, std::string(admitted.error()).c_str());
      return TRUE;
    }
    auto replier = make_replier(reply, jsc_value_get_context(value), text.size());
    if (text.size() < kReadOnMainThreadBelow) {
      route(*handler, commands::parse_bridge_call(text), std::move(replier));
      return TRUE;
    }
    background_reader().post([handler, text = std::move(text), replier = std::move(replier)]() mutable {
      auto call = commands::parse_bridge_call(text);
      run_on_main([handler, call = std::move(call), replier = std::move(replier)]() mutable {
        try {
          route(*handler, call, replier);
        } catch (...) {
          replier(std::unexpected("bridge failure"));
        }
      });
    });
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "bridge failure");
  }
  return TRUE;
}

// Drops the signal's share only; a parse still under way keeps the handler alive through its copy.
void free_handler(gpointer data, GClosure*) { delete static_cast<SharedHandler*>(data); }

// A null world means the page's own. Injection at document start puts the script ahead of the
// page's scripts.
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

void install_bridge(WebKitUserContentManager* manager, commands::BridgeHandler handler, bool link_clicks) {
  // The signal detail after the colons must equal the name registered below, or no message reaches
  // on_message.
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message),
                        new SharedHandler(std::make_shared<commands::BridgeHandler>(std::move(handler))), free_handler,
                        GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, kBridgeWorld);
  add_script(manager, kBridgeWorldScript, kBridgeWorld);
  add_script(manager, kPageWorldScript, nullptr);
  if (link_clicks) add_script(manager, kLinkClickScript, kBridgeWorld);
}

void deliver_event(WebKitWebView* view, std::string_view name, const nlohmann::json& payload) {
  const std::string script = event_delivery_script(name, payload);
  // Empty when the event could not be put into text; it is then dropped.
  if (script.empty()) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace mh::gtk

#pragma once
// The window shell as the core reaches it. Every method may be called from any thread: the
// backend hops to the main loop before it touches the window.
#include <nlohmann/json.hpp>
#include <string>

namespace mh::platform {

class Shell {
 public:
  virtual ~Shell() = default;
  // Navigate the main window to an absolute address. Errors are dropped.
  virtual void navigate_main_window(const std::string& url) = 0;
  // Deliver a native event to every page's `listen` handlers; payload passed as JSON data.
  virtual void emit_event(const std::string& name, const nlohmann::json& payload) = 0;
  // End the event loop and the process with this code. Returns false when the request could not
  // be delivered (no loop running); the caller then ends the process itself.
  virtual bool exit(int code) = 0;
  // Where only one instance runs per session: before this instance starts its own successor it
  // gives up that claim, so the successor comes up as the running client instead of handing over
  // to this one, which is about to end; when the successor could not be started, it takes the
  // claim back. Nothing to do where every start runs on its own.
  virtual void release_instance() {}
  virtual void reclaim_instance() {}
};

}  // namespace mh::platform

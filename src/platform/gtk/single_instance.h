#pragma once
// One running client per user session: the first start owns the session bus name of the
// application identifier (through GApplication), a later start asks it to bring its window
// forward and ends. Without a session bus every start runs on its own, as a plain program.
#include <functional>
#include <string>

#include <gio/gio.h>

namespace mh::gtk {

enum class InstanceRole {
  Primary,    // owns the name: this start runs the client
  Secondary,  // another instance owns it: hand over and end
  Alone,      // no session bus (or no usable name): run without one
};

class SingleInstance {
 public:
  explicit SingleInstance(const std::string& application_id);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  InstanceRole role() const { return role_; }

  // Primary: `bring_forward` runs on the main loop each time a later start asks for the window.
  void on_activate(std::function<void()> bring_forward);
  // Secondary: asks the primary for its window; returns once the request has left this process.
  void activate_primary();

  // Primary: gives the name up, so that a successor this instance starts (an update's restart)
  // becomes the new primary instead of handing over to an instance that is about to end; and
  // takes it back when that successor could not be started. Safe from any thread.
  void release();
  void reclaim();

 private:
  static void on_activate_signal(GApplication*, gpointer self);

  std::string id_;
  GApplication* app_ = nullptr;
  InstanceRole role_ = InstanceRole::Alone;
  std::function<void()> bring_forward_;
};

}  // namespace mh::gtk

#pragma once
// The operating system's default handler for an address (the system browser for web addresses).
#include <expected>
#include <string>

namespace mh::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Safe to call from any thread. The error is the OS's own failure text.
  virtual std::expected<void, std::string> open(const std::string& uri) = 0;
};

}  // namespace mh::platform

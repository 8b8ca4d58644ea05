#pragma once
// The content rules that keep the window's own page from loading the addresses the guard acts on
// (reserved paths on trusted origins, official download pages), while frames load them as they ask.
//
// The web view asks the guard about frames' navigations too, without saying which frame asks, so
// the guard cannot act on them at its decision. The web view's content blocker can tell the top
// frame from the others: it stops the top frame's load of these addresses before any request is
// sent, the window reports that load as failed (frames' failures are not reported), and the shell
// acts then. Rules and guard must agree on what they cover; a test holds them together.
#include <span>
#include <string>

namespace mh::nav {

// A content rule list (the web view's JSON form) that blocks, in the top frame only, the three
// reserved paths on the launcher origin and each of `official_origins`, and the "/downloads"
// pages of each of `official_origins`. Paths are matched case-sensitively and exactly, as the guard does.
std::string window_blocker_rules(std::span<const std::string> official_origins);

}  // namespace mh::nav

/*
 * Binds the three native commands to their bodies and runs them through dispatch_call; a body may
 * read a[0] unchecked, because decode_arguments has by then produced one string for each argument
 * its row names.
 */
#include "lib/commands/commands.h"

#include <array>

#include "lib/commands/dispatch.h"
#include "lib/commands/open_system_browser.h"
#include "lib/manifest/app_manifest.h"
#include "lib/update/capability.h"
#include "lib/update/perform.h"

namespace mh::commands {

void dispatch(AppContext& ctx, std::string_view sender_origin, std::string_view name, const nlohmann::json& args,
              Replier reply) {
  // The bodies hold the context by reference: it lives as long as the process.
  const std::array<Command, 3> table{{
      {kOpenSystemBrowser, [&ctx](const std::vector<std::string>& a) { return open_system_browser(ctx.opener, a[0]); }},
      {kGetAutoUpdateCapability,
       [&ctx](const std::vector<std::string>&) -> Reply {
         return update::get_auto_update_capability(ctx.package_marker, ctx.files);
       }},
      {kPerformDesktopUpdate,
       [&ctx](const std::vector<std::string>& a) -> Reply {
         return update::perform_desktop_update(ctx, ctx.manifest, a[0]);
       }},
  }};
  // The table is a local that ends with this call, so dispatch_call copies the row it needs into
  // any task that outlives it.
  dispatch_call(table, ctx.async, ctx.manifest.official_origins, sender_origin, name, args, std::move(reply));
}

}  // namespace mh::commands

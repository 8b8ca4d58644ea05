#pragma once
// The manifest over a small asset set of the shape the build step embeds: an index page, its
// script, one official origin. The manifest reads from the set, so both live in one object.
#include <string>
#include <string_view>

#include "../manifest/asset_fixture.h"
#include "lib/manifest/app_manifest.h"

namespace mh_test {

struct LauncherAssets {
  LauncherAssets(std::string_view index, std::string_view script)
      : manifest(mh::manifest::build_app_manifest(fixture.add("/index.html", std::string(index))
                                                      .add("/main.js", std::string(script), "'sha256-test'")
                                                      .origin("http://localhost:3000")
                                                      .set())
                     .value()) {}

  mh::manifest::testing::AssetFixture fixture;
  mh::manifest::AppManifest manifest;
};

}  // namespace mh_test

// The package-type marker: read from the running executable, written by tools/mark-package.
#include "lib/seams/package_marker.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "../support/temp_folder.h"

namespace {

using mh::platform::PackageType;

const char* type_name(PackageType type) {
  switch (type) {
    case PackageType::Msi:
      return "msi";
    case PackageType::Nsis:
      return "nsis";
    case PackageType::Deb:
      return "deb";
    case PackageType::Other:
      return "other";
    case PackageType::Unknown:
      break;
  }
  return "unknown";
}

// Run as a marked copy of this test program, it prints the mark it reads and ends at once.
const bool probe_run = [] {
  if (!std::getenv("MH_PACKAGE_MARKER_PROBE")) return false;
  std::printf("%s\n", type_name(mh::platform::system_package_marker().package_type()));
  std::fflush(stdout);
  std::_Exit(0);
}();

// The tag is put together at run time, so that this program holds it only in its own marker.
std::string tag() {
  std::string text = ":EPYTGKPHM";
  std::reverse(text.begin(), text.end());
  return text;
}

const std::string kTool = MH_BINARY_DIR "/tools/mark-package/moonharbor-mark-package";

int mark(const std::filesystem::path& file, const std::string& value) {
  int status = std::system(("'" + kTool + "' '" + file.string() + "' " + value + " 2>/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string probe(const std::filesystem::path& exe) {
  std::string command = "MH_PACKAGE_MARKER_PROBE=1 '" + exe.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "cannot run";
  char line[64] = {};
  std::string out = std::fgets(line, sizeof line, pipe) ? line : "";
  ::pclose(pipe);
  return out;
}

class MarkPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kTool)) << "build the moonharbor-mark-package target first";
    copy_ = dir / "moonharbor";
    std::filesystem::copy_file("/proc/self/exe", copy_);
    ::chmod(copy_.c_str(), 0755);
  }
  mh::test::TempFolder dir;
  std::filesystem::path copy_;
};

// The distributed portable file is the unmarked build.
TEST_F(MarkPackage, AnUnmarkedBuildReadsAsUnknown) {
  EXPECT_EQ(mh::platform::system_package_marker().package_type(), PackageType::Unknown);
  EXPECT_EQ(probe(copy_), "unknown\n");
}

// The packaging step's mark must be what the running executable reads, and a copy keeps it.
TEST_F(MarkPackage, TheMarkTravelsWithTheFile) {
  auto size = std::filesystem::file_size(copy_);
  ASSERT_EQ(mark(copy_, "msi"), 0);
  EXPECT_EQ(probe(copy_), "msi\n");
  ASSERT_EQ(mark(copy_, "deb"), 0);
  EXPECT_EQ(probe(copy_), "deb\n");
  ASSERT_EQ(mark(copy_, "nsis"), 0);
  EXPECT_EQ(probe(copy_), "nsis\n");
  EXPECT_EQ(std::filesystem::file_size(copy_), size);

  auto elsewhere = dir / "copied-out";
  std::filesystem::copy_file(copy_, elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  EXPECT_EQ(probe(elsewhere), "nsis\n");
  EXPECT_EQ(mh::platform::system_package_marker().package_type(), PackageType::Unknown);
}

// A file with no marker, two markers, a cut-off marker or an unknown type must be left as it is.
TEST_F(MarkPackage, RefusesAmbiguousMissingOrBrokenMarkers) {
  const std::string field(16, '\0');
  struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"no marker", "just some bytes"},
      {"two markers", "a" + tag() + "none" + field + "b" + tag() + "none" + field},
      {"cut off", "abc" + tag() + "no"},
      {"no value", "abc" + tag() + field + "zzzz"},
  };
  for (const auto& c : cases) {
    auto file = dir / "file";
    mh::test::write_text(file, c.content);
    EXPECT_NE(mark(file, "msi"), 0) << c.what;
    EXPECT_EQ(mh::test::read_text(file), c.content) << c.what;
  }
  auto before = mh::test::read_text(copy_);
  EXPECT_NE(mark(copy_, "exe"), 0);
  EXPECT_NE(mark(copy_, "MSI"), 0);
  EXPECT_EQ(mh::test::read_text(copy_), before);
}

}  // namespace

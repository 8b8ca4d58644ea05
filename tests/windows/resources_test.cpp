// The built client executable's resources, read back through the Windows resource and version
// APIs: the version block, the icon group 32512 with its PNG images, the side-by-side manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/win32/text.h"
#include "platform/win32/window_icon.h"
#include "support.h"

namespace {

// The relative path is joined to the test program's folder, so the working folder has no
// influence. The normalising is purely textual and doesn't need the file to exist, so SetUp checks
// that itself.
std::filesystem::path client_executable() {
  return (mh::wintest::test_program_folder() / MH_CLIENT_FROM_TESTS).lexically_normal();
}

// Maps the client once per test, as data, so none of its code runs. The version test reads by path
// instead of through this handle.
class ClientResources : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(client_executable())) << client_executable();
    module_ =
        LoadLibraryExW(client_executable().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << mh::win32::last_error_text();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so the handle may still be
    // null here.
    if (module_) FreeLibrary(module_);
  }

  // Returns a view into the mapped module, not a copy: it is valid only until TearDown frees the
  // module. A resource that isn't found gives an empty span, which the size checks in the tests
  // turn into a failure.
  std::span<const std::uint8_t> resource(const wchar_t* type, const wchar_t* name) {
    HRSRC found = FindResourceW(module_, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    auto* data = static_cast<const std::uint8_t*>(LockResource(loaded));
    return {data, SizeofResource(module_, found)};
  }

  HMODULE module_ = nullptr;
};

// Explorer's properties and the installers read these; a wrong version misleads the update check.
TEST_F(ClientResources, CarryTheVersionBlock) {
  auto path = client_executable().wstring();
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  // VerQueryValueW hands back pointers into `block`, so the buffer must outlive `fixed` and each
  // `value` below.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  // Each DWORD packs two version parts, the higher one in the upper word: 0x00010001 is 1.1 and
  // 0x00030000 is 3.0, together 1.1.3.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00030000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  struct Entry {
    const wchar_t* name;
    const wchar_t* value;
  } entries[] = {{L"CompanyName", L"quillmarket"},
                 {L"FileDescription", L"Moonharbor"},
                 {L"FileVersion", L"1.1.3"},
                 {L"ProductName", L"Moonharbor"},
                 {L"ProductVersion", L"1.1.3"}};
  for (const auto& e : entries) {
    wchar_t* value = nullptr;
    UINT length = 0;
    // The string table's key is language 0409 (US English) followed by code page 04b0 (1200,
    // Unicode), in hex.
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + e.name;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        << mh::win32::narrow(e.name);
    EXPECT_EQ(std::wstring(value), e.value) << mh::win32::narrow(e.name);
  }
}

#pragma pack(push, 2)
struct GroupHeader {
  WORD reserved, type, count;
};
// With packing of 2 an entry takes 14 bytes, as stored in the resource. Default alignment would
// pad it to 16 and shift every entry after the first.
struct GroupEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// The window, the task bar and Explorer pick their size from this group; each image is a PNG.
TEST_F(ClientResources, CarryTheIconGroupWithSixPngSizes) {
  auto group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(mh::win32::kApplicationIconId));
  ASSERT_GE(group.size(), sizeof(GroupHeader));
  GroupHeader header;
  std::memcpy(&header, group.data(), sizeof header);
  ASSERT_EQ(header.type, 1);
  // Six images give 6 + 6 * 14 = 90 bytes. The exact match also keeps the copies in the loop
  // inside the group.
  ASSERT_EQ(group.size(), sizeof(GroupHeader) + header.count * sizeof(GroupEntry));
  std::vector<int> sizes;
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (WORD i = 0; i < header.count; ++i) {
    GroupEntry entry;
    // Copied out because entries start at 6 + 14 * i, which is not always aligned for a DWORD.
    std::memcpy(&entry, group.data() + sizeof(GroupHeader) + i * sizeof(GroupEntry), sizeof entry);
    EXPECT_EQ(entry.width, entry.height);
    // A byte can't hold 256, so the format stores that size as 0.
    sizes.push_back(entry.width == 0 ? 256 : entry.width);
    auto image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    // A missing image has size 0 and fails here or at the next check, which also keeps the
    // signature comparison within the data.
    ASSERT_EQ(image.size(), entry.bytes);
    ASSERT_GE(image.size(), sizeof png);
    EXPECT_TRUE(std::equal(std::begin(png), std::end(png), image.begin())) << "image " << entry.id << " is no PNG";
  }
  std::sort(sizes.begin(), sizes.end());
  // Sorting makes the group's order irrelevant, while a missing, extra or repeated size still
  // fails.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));

  HICON icon = mh::win32::load_application_icon(module_);
  EXPECT_NE(icon, nullptr) << mh::win32::last_error_text();
  if (icon) DestroyIcon(icon);
}

// Without the Common Controls 6 dependency, dialogs and controls fall back to the old look.
TEST_F(ClientResources, CarryTheSideBySideManifest) {
  auto manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  // The resource carries no terminating null, so the string is built from the span's bounds.
  std::string text(manifest.begin(), manifest.end());
  EXPECT_NE(text.find(R"(name="Microsoft.Windows.Common-Controls")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(version="6.0.0.0")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(processorArchitecture="*")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(language="*")"), std::string::npos) << text;
}

// A dimension the system does not report is taken as 32 pixels.
TEST(WindowIcon, TakesTheSystemSizeOr32) {
  // 48 differs from the fallback, so a function that always returned 32 would fail.
  EXPECT_EQ(mh::win32::icon_dimension(48), 48);
  EXPECT_EQ(mh::win32::icon_dimension(0), 32);
}

}  // namespace

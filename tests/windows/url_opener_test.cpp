// Opening an address with the system's default handler: a handler registered for a scheme of the
// test's own, as the system browser is for https, shows what the shell's open verb starts.
#include <windows.h>

#include <gtest/gtest.h>

#include <random>

#include "platform/win32/command_line.h"
#include "platform/win32/text.h"
#include "platform/win32/url_opener.h"
#include "support.h"

namespace {

using mh::wintest::TempFolder;

std::wstring random_scheme() {
  std::random_device random;
  return L"mh-probe-" + std::to_wstring(random() % 1000000);
}

// A per-user scheme handler in the registry: "<probe>" "%1".
class RegisteredScheme {
 public:
  RegisteredScheme(std::wstring scheme, const std::filesystem::path& handler) : scheme_(std::move(scheme)) {
    auto command = mh::win32::command_line(handler, {}) + L" \"%1\"";
    ok_ = add(HKEY_CURRENT_USER, L"Software\\Classes\\" + scheme_, command);
    // Wine looks handlers up in the machine's classes only; on Windows this fails without
    // administrator rights and the per-user entry serves.
    machine_ = add(HKEY_CLASSES_ROOT, scheme_, command);
  }
  ~RegisteredScheme() {
    RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + scheme_).c_str());
    if (machine_) RegDeleteTreeW(HKEY_CLASSES_ROOT, scheme_.c_str());
  }
  RegisteredScheme(const RegisteredScheme&) = delete;
  RegisteredScheme& operator=(const RegisteredScheme&) = delete;
  bool ok() const { return ok_; }

 private:
  static bool add(HKEY root, const std::wstring& key, const std::wstring& command) {
    return set(root, key, L"", L"URL:Moonharbor test handler") && set(root, key, L"URL Protocol", L"") &&
           set(root, key + L"\\shell\\open\\command", L"", command);
  }
  static bool set(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY handle{};
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) != ERROR_SUCCESS)
      return false;
    bool ok = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(handle);
    return ok;
  }

  std::wstring scheme_;
  bool ok_ = false;
  bool machine_ = false;
};

// The address reaches the registered handler whole, from a worker thread that has no COM
// apartment of its own, as the commands call it.
TEST(ShellExecuteOpener, HandsTheAddressToTheRegisteredHandler) {
  TempFolder folder;
  auto handler = folder / "handler.exe";
  ASSERT_TRUE(CopyFileW(mh::wintest::probe_program().c_str(), handler.c_str(), FALSE));
  auto scheme = random_scheme();
  RegisteredScheme registered(scheme, handler);
  ASSERT_TRUE(registered.ok());
  std::string address = mh::win32::narrow(scheme) + ":sign-in?code=AB12&state=x%20y";

  std::expected<void, std::string> opened = std::unexpected(std::string("not called"));
  std::thread worker([&] { opened = mh::win32::shell_execute_url_opener().open(address); });
  worker.join();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto record = mh::wintest::wait_for_probe_record(folder.path(), std::chrono::seconds(20));
  ASSERT_FALSE(record.empty()) << "the handler did not start";
  EXPECT_TRUE(record.starts_with("args 1\narg " + address + "\n")) << record;
  mh::wintest::wait_until_deleted(handler, std::chrono::seconds(10));
}

// An address nothing handles is an error the command can report, not a silent success.
TEST(ShellExecuteOpener, ReportsAnAddressWithoutHandler) {
  auto opened = mh::win32::shell_execute_url_opener().open(mh::win32::narrow(random_scheme()) + "-unregistered:x");
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().empty());
}

}  // namespace

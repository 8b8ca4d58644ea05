#pragma once
// Building a Windows command line: a program receives one string and splits it back into
// arguments by the C run time's rules (CommandLineToArgvW), so each argument is quoted for them.
#include <filesystem>
#include <string>
#include <vector>

namespace mh::win32 {

// One argument as the splitting rules read it back unchanged: bare when it holds no blank or
// quote, else in quotes with the backslashes before a quote (and at the end) doubled.
std::wstring quote_argument(const std::wstring& argument);

// The program in quotes (the first word is split without backslash rules), then each argument.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

// The arguments alone, as ShellExecuteEx takes them.
std::wstring argument_line(const std::vector<std::string>& args);

}  // namespace mh::win32

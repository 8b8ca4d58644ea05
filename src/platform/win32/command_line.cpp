/*
 * Builds the single UTF-16 string that a Windows program start takes from UTF-8 arguments,
 * widening each one before quoting it and joining them with one space.
 */
#include "platform/win32/command_line.h"

#include "platform/win32/text.h"

namespace mh::win32 {

std::wstring quote_argument(const std::wstring& argument) {
  // An empty argument still gets its pair of quotes, or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only in front of a quote.
    if (c == L'"')
      quoted.append(backslashes * 2 + 1, L'\\');
    else
      quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // For `C:\my dir\` the one pending backslash is written twice; left single, it would escape the
  // closing quote and pull the next argument in.
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring argument_line(const std::vector<std::string>& args) {
  std::wstring line;
  for (const auto& arg : args) {
    if (!line.empty()) line += L' ';
    line += quote_argument(widen(arg));
  }
  return line;
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::wstring line = L"\"" + program.wstring() + L"\"";
  if (!args.empty()) line += L' ' + argument_line(args);
  return line;
}

}  // namespace mh::win32

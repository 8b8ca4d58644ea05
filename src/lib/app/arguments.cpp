/*
 * Turns the words after the program name into one choice and builds the Vietnamese texts that
 * answer it. Nothing here prints or exits: the caller acts on the returned choice and text.
 */
#include "lib/app/arguments.h"

namespace mh::app {

ArgumentsChoice read_arguments(std::span<const std::string> arguments, bool accepts_automation) {
  ArgumentsChoice choice;
  for (const auto& argument : arguments) {
    if (argument == "-h" || argument == "--help") return {ArgumentsAction::PrintHelp, false, {}};
    if (argument == "--version") return {ArgumentsAction::PrintVersion, false, {}};
    // The one accepted word that does not end the reading, so "--automation --help" still asks for
    // the help. When it is not accepted, it falls through to the refusal below.
    if (accepts_automation && argument == "--automation") {
      choice.automation = true;
      continue;
    }
    return {ArgumentsAction::Refuse, false, argument};
  }
  return choice;
}

std::string usage_text() {
  return "Cách dùng: moonharbor [TÙY CHỌN]\n"
         "Mở cửa sổ Moonharbor: trình khởi chạy tìm máy chủ chính thức, đăng nhập qua trình duyệt\n"
         "hoặc mở máy chủ ngay trong cửa sổ. Nếu Moonharbor đang chạy, cửa sổ của nó được đưa lên trước.\n"
         "\n"
         "  -h, --help     hiện hướng dẫn này rồi thoát\n"
         "      --version  hiện phiên bản và kiểu cài đặt rồi thoát\n";
}

std::string version_text(std::string_view version, update::InstallKind kind) {
  return "moonharbor " + std::string(version) + "\nKiểu cài đặt: " + update::install_kind_text(kind) + "\n";
}

std::string refusal_text(std::string_view refused) {
  // Picks the wording only: "-x" is an invalid option, "a.txt" or an empty argument an unexpected
  // argument.
  const bool option = refused.starts_with('-');
  return "moonharbor: " + std::string(option ? "tùy chọn không hợp lệ: " : "không nhận đối số: ") +
         std::string(refused) + "\n";
}

}  // namespace mh::app

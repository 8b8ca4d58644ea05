#pragma once
// The portable swap moves the running executable aside to this path; the next start deletes it.
#include <filesystem>

namespace mh::update {

// The last extension of the file name replaced by "exe.old" (Client.exe -> Client.exe.old,
// CLIENT.EXE -> CLIENT.exe.old); a name without an extension gains ".exe.old".
std::filesystem::path side_file_path(const std::filesystem::path& exe);

}  // namespace mh::update

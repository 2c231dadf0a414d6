#pragma once
// Path rules that the programs share, written for an explicit path style so that the Windows
// rules are tested on every machine.
#include <string_view>

namespace zilk {

enum class PathStyle { windows, posix };

// The style of the system the program runs on.
PathStyle native_path_style();

// Whether the path names one place whatever the program's working folder and current drive.
// Windows: a drive with its root ("D:\", "d:/x"), or a share: two separators, the server, one
// separator and the share ("\\server\share"; the "\\?\" and "\\.\" forms have this shape too).
// Not full there: "D:" and "D:x" (the drive's working folder), "\x" (the current drive's
// root), and two separators without a server and a share ("\\\x", "\\server"), which name no
// folder. POSIX: a path from the root, whatever follows ("//server/share" among them).
bool is_full_path(std::string_view text, PathStyle style);

} // namespace zilk

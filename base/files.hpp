#pragma once
// Files addressed by UTF-8 paths. Data files that are saved whole go through
// platform::save_file_atomic (platform/file_save.hpp); write_file is for files written in place.
#include "base/result.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zilk {

std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

// Rules for text from outside the process (a plug-in's message) that becomes part of a path.
// A path is plain when it is absolute and has no "." or ".." part, so that it names the place
// it reads as and nothing relative to the agent's own folders.
bool is_plain_absolute_path(const std::filesystem::path& path);
// A name stands as one part of a path: not empty, not "." or "..", and without a separator, a
// drive's colon or a control character.
bool is_plain_name(std::string_view name);

Result<std::string> read_file(const std::filesystem::path& path);
// The file's first `most` bytes, or the whole of a shorter one: a file read back as input, which
// anything may have made larger than what is written there.
Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t most);
// Creates or truncates the file and writes the bytes in place.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);
Result<void> append_file(const std::filesystem::path& path, std::string_view bytes);
// Creates the folder and its missing parents; an existing folder is fine.
Result<void> create_folders(const std::filesystem::path& path);

} // namespace zilk

#pragma once
// Looks at a file's first bytes before it is offered for import, so that an empty file, a file
// whose content does not fit its extension or a WAV file in an audio format the host cannot
// read is reported instead of handed over.
#include "platform/file_system.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zilk::watcher {

// Nothing when the file is accepted, else the reason text shown to the user.
std::optional<std::string> check_media_header(const std::filesystem::path& path);

// What a file's own bytes say: nothing when it is accepted, else the reason; or the error when
// they could not be read, which says nothing about the file.
using MediaVerdict = std::expected<std::optional<std::string>, platform::FileError>;

// The check of a file already open, read from its start; `name` is its name (or relative path)
// as text, for its extension.
MediaVerdict check_media_header(platform::SharedReadFile& file, std::string_view name);

// The reason shown for a file that cannot be opened or read.
std::string unreadable_reason(const platform::FileError& error);

} // namespace zilk::watcher

#pragma once
// The compiled filter of one watched folder: the media extensions it takes, the folder and
// file names it ignores, and the subfolders it skips. Regular expressions run on RE2, whose
// matching time is linear, so that a pattern sent by a plug-in cannot stall the watcher.
#include "base/result.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace re2 {
class RE2;
}

namespace zilk::watcher {

// An exact name (lower-cased) or a case-insensitive regular expression.
struct FilePattern {
    std::string exact;
    // RE2 cannot be copied: copies of a filter share the compiled expression, which is
    // read-only once made.
    std::shared_ptr<const re2::RE2> regex;
};

struct FileFilter {
    std::vector<FilePattern> ignore_folders;
    std::vector<FilePattern> ignore_files;
    std::unordered_set<std::string> extensions; // lower-case, no leading dots
    std::unordered_set<std::string> skipped_subpaths;
};

const std::vector<std::string>& default_media_extensions();
FileFilter default_file_filter();

// Fails with "{pattern}: {engine's description}" for the first pattern that does not compile,
// the ignored folders before the ignored files.
Result<FileFilter> build_file_filter(const std::vector<std::string>& extensions,
                                     const std::vector<std::string>& ignore_folders,
                                     const std::vector<std::string>& ignore_files);

// "/regex/", a wildcard pattern with "*" and "?", or an exact name; blanks around it are
// ignored.
Result<FilePattern> compile_pattern(std::string_view pattern);

// Whether one folder or file name (not a path) matches, without regard to letter case.
bool pattern_matches(const FilePattern& pattern, std::string_view name);

} // namespace zilk::watcher

#pragma once
// For unit tests: points APPDATA at a private temporary folder (so the data folder is
// `<temp>/Zilk`) and puts the old value back afterwards.
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "platform/environment.hpp"

#include <optional>
#include <string>

namespace zilk::test {

class DataFolderScope {
public:
    DataFolderScope() : old_(platform::environment_variable("APPDATA")) {
        platform::set_environment_variable("APPDATA", path_to_utf8(dir_.path()));
    }
    ~DataFolderScope() { platform::set_environment_variable("APPDATA", old_); }
    DataFolderScope(const DataFolderScope&) = delete;
    DataFolderScope& operator=(const DataFolderScope&) = delete;

    std::filesystem::path data_folder() const { return dir_.path() / "Zilk"; }

private:
    TempDir dir_;
    std::optional<std::string> old_;
};

} // namespace zilk::test

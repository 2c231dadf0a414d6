#include "agent/watcher/folder_index.hpp"

#include "agent/watcher/project_watch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zilk::watcher {
namespace {

struct Candidate {
    FolderConfig config;
    std::optional<platform::FolderIdentity> identity;
};

Candidate candidate(std::string path, std::optional<platform::FolderIdentity> identity = {},
                    void (*change)(FolderConfig&) = nullptr) {
    Candidate c;
    c.config.path = std::move(path);
    c.identity = identity;
    if (change) {
        change(c.config);
    }
    return c;
}

// Configurations met in turn, as a service meets them: each joins the first folder made before
// it that same_folder_identity accepts, else makes one. The index must find that same folder
// for every one, under both styles' path rules, as folders come and go.
TEST(FolderIndex, FindsTheFirstFolderThatTheIdentityRulesJoin) {
    const platform::FolderIdentity one{1, 0, 7};
    const platform::FolderIdentity two{1, 0, 8};
    const std::vector<Candidate> met = {
        candidate("/Media/Shoot"),
        candidate("/media/shoot/"), // one snapshot name, whatever the case
        candidate("/Media/Shoot", {}, [](FolderConfig& c) { c.subfolders = false; }),
        candidate("/Media//Shoot/./"), // the same path spelt otherwise
        candidate("/media/a", one),
        candidate("/media/b", one),      // the same identity
        candidate("/media/x/../a", two), // another identity, though its name differs
        candidate("/media/a", two),      // the same snapshot name beats another identity
        candidate("/media/c", one, [](FolderConfig& c) { c.settle = std::chrono::seconds(9); }),
        candidate("/media/b"), // no identity: the path of a folder that has one
        candidate("media/b"),  // a relative path is not the rooted one
        candidate("D:\\Media\\Footage"),
        candidate("d:/media/FOOTAGE/"),
        candidate("D:\\Media\\sub\\..\\Footage"),
        candidate("D:\\Media\\Footage", {}, [](FolderConfig& c) { c.extensions = {"mov"}; }),
        candidate("D:\\Media\\Footage", {},
                  [](FolderConfig& c) {
                      c.extensions = {"mo", "v"};
                  }),
        candidate("D:\\Media\\Footage", {},
                  [](FolderConfig& c) {
                      c.sequence_settings = {{"a", false}};
                  }),
        candidate("D:\\Media\\Footage", {},
                  [](FolderConfig& c) {
                      c.sequence_settings = {{"a", true}};
                  }),
        candidate("/Médias/Été"),
        candidate("/médias/été", two),
        candidate("/MÉDIAS/ÉTÉ"),
    };
    for (PathStyle style : {PathStyle::posix, PathStyle::windows}) {
        for (size_t dropped_every : {0u, 3u}) {
            SCOPED_TRACE(fmt::format("{} rules, dropping every {}",
                                     style == PathStyle::posix ? "POSIX" : "Windows",
                                     dropped_every));
            std::vector<WatchedFolder> folders;
            FolderIndex index(style);
            uint64_t next_key = 1;
            size_t joined = 0;
            for (size_t i = 0; i < met.size(); ++i) {
                const Candidate& c = met[i];
                auto first = std::find_if(folders.begin(), folders.end(), [&](const auto& f) {
                    return same_folder_identity(f, c.config, c.identity, style);
                });
                std::optional<uint64_t> expected;
                if (first != folders.end()) {
                    expected = first->key;
                    ++joined;
                }
                EXPECT_EQ(index.find(folder_keys(c.config, style), c.identity), expected)
                    << c.config.path;
                if (!expected) {
                    WatchedFolder& made = folders.emplace_back();
                    made.key = next_key++;
                    made.settings = c.config;
                    made.identity = c.identity;
                    index.add(made.key, folder_keys(c.config, style), c.identity);
                }
                // A folder that goes is found no more, and the next one with its identity is.
                if (dropped_every != 0 && i % dropped_every == dropped_every - 1) {
                    index.remove(folders.front().key);
                    folders.erase(folders.begin());
                }
                ASSERT_EQ(index.size(), folders.size());
            }
            EXPECT_GE(joined, 6u); // the table joins folders under every rule
        }
    }
}

} // namespace
} // namespace zilk::watcher

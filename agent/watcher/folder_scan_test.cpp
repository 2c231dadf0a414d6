#include "agent/watcher/folder_scan.hpp"

#include "agent/watcher/test_tree.hpp"

#include <gtest/gtest.h>

namespace zilk::watcher {
namespace {

using test::put_file;
namespace fs = std::filesystem;

std::vector<std::string> paths_of(const ScanResult& r) {
    std::vector<std::string> out;
    for (const auto& [path, entry] : r.files) {
        out.push_back(path);
    }
    return out;
}

TEST(FolderScan, NameRulesFilterAndOrder) {
    zilk::test::TempDir dir;
    const fs::path& root = dir.path();
    for (const char* name : {"b.mov",
                             "A/clip.MOV",
                             "A/clip.part.mov",
                             ".DS_Store",
                             "~$edit.prproj",
                             "Thumbs.db",
                             "clip.mov.part",
                             "render.MP4.crdownload",
                             "export.tmp",
                             "README",
                             "notes.txt",
                             "desktop.ini",
                             ".cache/x.mov",
                             "@eaDir/x.mov",
                             "System Volume Information/x.mov",
                             "$RECYCLE.BIN/x.mov",
                             "Cache/y.mov",
                             "Proxies/p.mov",
                             "Raw/Card A/z.mov",
                             "Raw/Card B/z.mov",
                             "A/skip_me.mov",
                             "Ignored/q.mov"}) {
        put_file(root / name, "data");
    }
    auto filter = build_file_filter({"mov", "mp4"}, {"ignored", "/^prox/"}, {"skip_*"});
    ASSERT_TRUE(filter);
    filter->skipped_subpaths.insert("raw/card a");
    ScanResult r = scan_folder(root, *filter, true);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(r.root_listed);
    EXPECT_EQ(paths_of(r), (std::vector<std::string>{"A/clip.MOV", "A/clip.part.mov", "Cache/y.mov",
                                                     "Raw/Card B/z.mov", "b.mov"}));
    const Entry& e = r.files.back().second;
    EXPECT_EQ(e.size, 4u);
    EXPECT_GT(e.mtime, 1500000000ull * 1000000000ull);
    EXPECT_FALSE(e.cloud);
    EXPECT_FALSE(e.fp);

    ScanResult flat = scan_folder(root, *filter, false);
    EXPECT_EQ(paths_of(flat), (std::vector<std::string>{"b.mov"}));
}

TEST(FolderScan, StopsThirtyTwoLevelsBelowTheRoot) {
    zilk::test::TempDir dir;
    fs::path folder = dir.path();
    for (int level = 0; level <= 40; ++level) {
        put_file(folder / "f.mov", "x");
        folder /= "d";
    }
    ScanResult r = scan_folder(dir.path(), default_file_filter(), true);
    ASSERT_EQ(r.files.size(), 33u); // the root and 32 levels below it
    size_t deepest = 0;
    for (const auto& [path, entry] : r.files) {
        deepest = std::max<size_t>(deepest, std::count(path.begin(), path.end(), '/'));
    }
    EXPECT_EQ(deepest, 32u);
}

TEST(FolderScan, AMissingRootIsOneErrorAndNoFiles) {
    zilk::test::TempDir dir;
    ScanResult r = scan_folder(dir.path() / "gone", default_file_filter(), true);
    EXPECT_FALSE(r.root_listed);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_TRUE(r.errors[0].find("gone: ") != std::string::npos) << r.errors[0];
    EXPECT_TRUE(r.files.empty());
}

#ifndef _WIN32
TEST(FolderScan, LinksAreFollowedButEveryRealFolderIsListedOnce) {
    zilk::test::TempDir dir;
    const fs::path& root = dir.path();
    put_file(root / "A/a.mov", "x");
    put_file(root / "outside/o.mov", "x");
    fs::create_directory_symlink(root, root / "A/loop");       // back up to the root
    fs::create_directory_symlink(root / "A", root / "A/self"); // to itself
    fs::create_symlink(root / "A/a.mov", root / "link.mov");   // a file link is the file
    fs::create_symlink(root / "nowhere.mov", root / "broken.mov");
    ScanResult r = scan_folder(root, default_file_filter(), true);
    EXPECT_EQ(paths_of(r), (std::vector<std::string>{"A/a.mov", "link.mov", "outside/o.mov"}));
    ASSERT_EQ(r.errors.size(), 1u); // the broken link
    EXPECT_TRUE(r.errors[0].starts_with("broken.mov: ")) << r.errors[0];
}

TEST(FolderScan, NamesThatAreNotUtf8AreListedEachUnderATextOfItsOwn) {
    zilk::test::TempDir dir;
    put_file(dir.path() / "a\xFF.mov", "x");
    put_file(dir.path() / "a\xFE.mov", "x");
    put_file(dir.path() / "d\xFF" / "b.mov", "x");
    ScanResult r = scan_folder(dir.path(), default_file_filter(), true);
    EXPECT_EQ(paths_of(r),
              (std::vector<std::string>{"a\uFFFDFE.mov", "a\uFFFDFF.mov", "d\uFFFDFF/b.mov"}));
    EXPECT_TRUE(r.errors.empty());
}

#endif

TEST(Fingerprint, CoversSizeAndBothEnds) {
    zilk::test::TempDir dir;
    auto fp_of = [&](const std::string& bytes) {
        put_file(dir.path() / "f.bin", bytes);
        auto fp = fingerprint_file(dir.path() / "f.bin");
        EXPECT_TRUE(fp) << fp.error();
        return fp.value_or(0);
    };
    EXPECT_EQ(fp_of(""), 0xa8c7f832281a39c5ull);
    EXPECT_EQ(fp_of("abc"), 0xc11ab6d2519bc2b2ull);

    std::string small(20000, 'a');
    uint64_t base = fp_of(small);
    small[19999] = 'b'; // beyond the first 16 KiB of a file that is read only there
    EXPECT_EQ(fp_of(small), base);
    small[100] = 'b';
    EXPECT_NE(fp_of(small), base);

    std::string big(40000, 'a');
    uint64_t big_base = fp_of(big);
    big[20000] = 'b'; // the middle is not read
    EXPECT_EQ(fp_of(big), big_base);
    big[23616] = 'b'; // the first byte of the last 16 KiB
    EXPECT_NE(fp_of(big), big_base);

    EXPECT_FALSE(fingerprint_file(dir.path() / "missing.bin"));
}

TEST(PathText, ComponentsAndMxf) {
    EXPECT_EQ(path_components("C:/Media//A\\B/"),
              (std::vector<std::string>{"C:", "Media", "A", "B"}));
    EXPECT_EQ(path_components("\\\\srv\\share\\Footage\\"),
              (std::vector<std::string>{"srv", "share", "Footage"}));
    EXPECT_TRUE(path_components("").empty());
    for (const char* yes : {"A001C003.MXF", "x.Mxf", ".mxf"}) {
        EXPECT_TRUE(has_mxf_extension(yes)) << yes;
    }
    for (const char* no : {"clip.mxf2", "mxf", "clip.m.x.f", "clip.mx"}) {
        EXPECT_FALSE(has_mxf_extension(no)) << no;
    }
}

} // namespace
} // namespace zilk::watcher

#include "agent/launcher/usage_store.hpp"

#include "base/files.hpp"
#include "base/test_support.hpp"

#include <gtest/gtest.h>

using namespace zilk;
using namespace zilk::launcher;

namespace {
struct Fixture {
    test::TempDir dir;
    std::filesystem::path file = dir.path() / "usage.json";
    std::uint64_t now = 1700000000000;
    std::unique_ptr<UsageStore> store;

    UsageStore& open() {
        store = std::make_unique<UsageStore>(file, [this] { return now; });
        return *store;
    }
    std::string bytes() const { return read_file(file).value_or("<none>"); }
};
} // namespace

TEST(UsageStore, RecordingWritesTheExactBytes) {
    Fixture f;
    auto& store = f.open();
    store.record_usage("param:scale");
    EXPECT_EQ(f.bytes(), R"({"param:scale":{"count":1,"last":1700000000000}})");
    f.now += 5;
    store.record_usage("param:scale");
    store.record_usage("videoEffect:Gaussian \"Blur\"");
    EXPECT_EQ(f.bytes(), R"({"param:scale":{"count":2,"last":1700000000005},)"
                         R"("videoEffect:Gaussian \"Blur\"":{"count":1,"last":1700000000005}})");
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "usage.json.tmp"));
    EXPECT_EQ(store.table_json(),
              parse_json(f.bytes()).value()); // the page sees what the file holds

    // Read back by the next run.
    auto& again = f.open();
    EXPECT_EQ(again.table().at("param:scale"), (Usage{2, 1700000000005}));
}

TEST(UsageStore, ForgettingSavesOnlyWhenARecordGoes) {
    Fixture f;
    write_file(f.file, R"({"a":{"count":3,"last":9}, "b":[1,2]})").value();
    auto& store = f.open();
    EXPECT_FALSE(store.forget("missing"));
    EXPECT_EQ(f.bytes(), R"({"a":{"count":3,"last":9}, "b":[1,2]})");
    EXPECT_TRUE(store.forget("a"));
    EXPECT_EQ(f.bytes(), R"({"b":{"count":1,"last":2}})");
    EXPECT_TRUE(store.forget("b"));
    EXPECT_EQ(f.bytes(), "{}");
}

TEST(UsageStore, ReadingFiles) {
    struct Case {
        const char* text;
        const char* table; // null: empty table
    };
    const Case cases[] = {
        {R"({"a":{"count":3,"last":9,"extra":true},"b":[4,5]})",
         R"({"a":{"count":3,"last":9},"b":{"count":4,"last":5}})"},
        {R"({"a":{"count":1,"last":1},"a":{"count":2,"last":2}})", R"({"a":{"count":2,"last":2}})"},
        {"{}", "{}"},
        {R"({"a":{"count":1,"last":1,"count":2}})", nullptr},
        {R"({"a":{"count":1}})", nullptr},
        {R"({"a":[1]})", nullptr},
        {R"({"a":[1,2,3]})", nullptr},
        {R"({"a":{"count":-1,"last":1}})", nullptr},
        {R"({"a":{"count":4294967296,"last":1}})", nullptr},
        {R"({"a":{"count":1.5,"last":1}})", nullptr},
        {R"({"a":{"count":"1","last":1}})", nullptr},
        {R"({"a":{"count":1,"last":1}},"b":{"cou)", nullptr},
        {"[]", nullptr},
        {"not json", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        Fixture f;
        write_file(f.file, c.text).value();
        auto& store = f.open();
        EXPECT_EQ(store.table_json(), c.table ? parse_json(c.table).value() : Json::object())
            << c.text;
        EXPECT_EQ(f.bytes(), c.text) << "reading leaves the file alone";
    }
}

TEST(UsageStore, AFailedSaveKeepsTheTableAhead) {
    Fixture f;
    f.file = f.dir.path() / "missing-folder" / "usage.json";
    auto& store = f.open();
    store.record_usage("a");
    EXPECT_EQ(store.table().at("a").count, 1u);
    std::filesystem::create_directories(f.file.parent_path());
    store.record_usage("b");
    EXPECT_EQ(f.bytes(),
              R"({"a":{"count":1,"last":1700000000000},"b":{"count":1,"last":1700000000000}})");
}

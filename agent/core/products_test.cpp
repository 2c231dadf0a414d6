#include "agent/core/products.hpp"
#include "base/files.hpp"
#include "platform/test_data_folder.hpp"

#include <gtest/gtest.h>

using namespace zilk;
using core::ProductEntry;

namespace {
std::string ids_and_versions(const std::vector<ProductEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        out += e.id + (e.version ? "@" + *e.version : "") + ";";
    }
    return out;
}

int run_switch(std::vector<std::string> rest) {
    rest.insert(rest.begin(), "zilk");
    return core::update_products_registry(rest);
}
} // namespace

TEST(ProductsRegistry, ReadingAcceptsBothFormsAndAnyFaultEmptiesTheList) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {R"( ["zilk.launcher", {"id": "zilk.watcher", "ver": "2.0", "x": 1}] )",
         "zilk.launcher;zilk.watcher@2.0;"},
        {R"([{"id": "a", "ver": null}, {"id": "b"}, "a"])", "a;b;a;"},
        {"[]", ""},
        {R"([{"id": "a", "ver": 2}])", ""},
        {R"(["a", 1])", ""},
        {R"([{"ver": "1"}])", ""},
        {R"({"id": "a"})", ""},
        {R"(["a"] x)", ""},
        {"not json", ""},
        {"\xEF\xBB\xBF[\"a\"]", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids_and_versions(core::parse_products(c.text)), c.expected) << c.text;
    }
    using namespace std::string_literals;
    EXPECT_TRUE(core::parse_products("[\"zilk.launcher\"]\0garbage"s).empty());
    EXPECT_TRUE(core::parse_products(std::string(100000, '[') + std::string(100000, ']')).empty());
}

TEST(ProductsRegistry, ReadersFollowTheFile) {
    test::DataFolderScope scope;
    EXPECT_TRUE(core::product_ids().empty());
    ASSERT_TRUE(create_folders(scope.data_folder()));
    ASSERT_TRUE(write_file(scope.data_folder() / "products.json",
                           R"(["a", {"id": "b", "ver": "1.0"}, {"id": "b", "ver": "2.0"}])"));
    EXPECT_EQ(core::product_ids(), (std::vector<std::string>{"a", "b", "b"}));
    EXPECT_EQ(core::installed_version("b"), "1.0");
    EXPECT_EQ(core::installed_version("a"), std::nullopt);
    EXPECT_EQ(core::installed_version("B"), std::nullopt);
}

TEST(ProductsRegistry, SwitchesWriteTheExactBytesAndAnswerTheirStatus) {
    test::DataFolderScope scope;
    auto file = scope.data_folder() / "products.json";
    struct Step {
        std::vector<std::string> args;
        int status;
        const char* bytes;
    } steps[] = {
        {{"--add-product", "zilk.launcher", "1.4.6"},
         0,
         "[\n  {\n    \"id\": \"zilk.launcher\",\n    \"ver\": \"1.4.6\"\n  }\n]"},
        {{"--add-product", "zilk.watcher"},
         0,
         "[\n  {\n    \"id\": \"zilk.launcher\",\n    \"ver\": \"1.4.6\"\n  },\n  "
         "\"zilk.watcher\"\n]"},
        {{"--add-product"},
         2,
         "[\n  {\n    \"id\": \"zilk.launcher\",\n    \"ver\": \"1.4.6\"\n  },\n  "
         "\"zilk.watcher\"\n]"},
        {{"--add-product", "zilk.launcher"}, 0, "[\n  \"zilk.launcher\",\n  \"zilk.watcher\"\n]"},
        {{"--add-product", "zilk.watcher", "", "ignored"},
         0,
         "[\n  \"zilk.launcher\",\n  {\n    \"id\": \"zilk.watcher\",\n    \"ver\": \"\"\n  }\n]"},
        {{"--remove-product", "zilk.launcher"},
         0,
         "[\n  {\n    \"id\": \"zilk.watcher\",\n    \"ver\": \"\"\n  }\n]"},
        {{"--remove-product", "zilk.launcher"},
         0,
         "[\n  {\n    \"id\": \"zilk.watcher\",\n    \"ver\": \"\"\n  }\n]"},
        {{"--remove-product"},
         2,
         "[\n  {\n    \"id\": \"zilk.watcher\",\n    \"ver\": \"\"\n  }\n]"},
        {{"--remove-product", "zilk.watcher"}, 3, "[]"},
        {{"--remove-product", "zilk.watcher"}, 3, "[]"},
        {{"--add-product", "quote\"\\\n\xC3\xA9"}, 0, "[\n  \"quote\\\"\\\\\\n\xC3\xA9\"\n]"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(run_switch(step.args), step.status) << step.args[0];
        EXPECT_EQ(read_file(file).value_or("<missing>"), step.bytes) << step.args[0];
    }
    EXPECT_FALSE(std::filesystem::exists(scope.data_folder() / "products.json.tmp"));
}

TEST(ProductsRegistry, EditsKeepElementsThatAreNotEntries) {
    test::DataFolderScope scope;
    ASSERT_TRUE(create_folders(scope.data_folder()));
    auto file = scope.data_folder() / "products.json";
    ASSERT_TRUE(write_file(file, R"([1.0, {"ver": "9", "b": [], "a": null}, "x", {"id": "x"}])"));
    EXPECT_TRUE(core::product_ids().empty());

    EXPECT_EQ(run_switch({"--add-product", "x", "2"}), 0);
    EXPECT_EQ(read_file(file).value_or(""),
              "[\n  1.0,\n  {\n    \"a\": null,\n    \"b\": [],\n    \"ver\": \"9\"\n  },\n"
              "  {\n    \"id\": \"x\",\n    \"ver\": \"2\"\n  },\n  {\n    \"id\": \"x\"\n  }\n]");
    EXPECT_EQ(run_switch({"--remove-product", "x"}), 0);
    EXPECT_EQ(read_file(file).value_or(""),
              "[\n  1.0,\n  {\n    \"a\": null,\n    \"b\": [],\n    \"ver\": \"9\"\n  }\n]");
    // Elements without an id have the empty id.
    EXPECT_EQ(run_switch({"--remove-product", ""}), 3);
    EXPECT_EQ(read_file(file).value_or(""), "[]");
}

TEST(ProductsRegistry, AnInvalidFileIsReplacedByTheEdit) {
    using namespace std::string_literals;
    for (const std::string& text :
         {"not json"s, R"({"id": "a"})"s, "\xEF\xBB\xBF[\"a\"]"s, "[\"a\"]\0garbage"s,
          std::string(100000, '[') + std::string(100000, ']')}) {
        test::DataFolderScope scope;
        ASSERT_TRUE(create_folders(scope.data_folder()));
        ASSERT_TRUE(write_file(scope.data_folder() / "products.json", text));
        EXPECT_EQ(run_switch({"--add-product", "b"}), 0) << text.substr(0, 20);
        EXPECT_EQ(read_file(scope.data_folder() / "products.json").value_or(""), "[\n  \"b\"\n]");
    }
}

TEST(ProductsRegistry, AFileThatCannotBeReadIsNeverReplaced) {
    test::DataFolderScope scope;
    auto file = scope.data_folder() / "products.json";
    ASSERT_TRUE(create_folders(file)); // a folder where the file belongs cannot be read
    EXPECT_EQ(run_switch({"--add-product", "a"}), 1);
    EXPECT_TRUE(std::filesystem::is_directory(file));
#ifndef _WIN32
    // A link that points at itself cannot be opened, though a rename would replace it.
    std::filesystem::remove(file);
    std::filesystem::create_symlink("products.json", file);
    EXPECT_EQ(run_switch({"--remove-product", "a"}), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(std::filesystem::read_symlink(file), "products.json");
#endif
    EXPECT_FALSE(std::filesystem::exists(scope.data_folder() / "products.json.tmp"));
}

TEST(ProductsRegistry, AddingToAMissingFileCreatesTheDataFolder) {
    test::DataFolderScope scope;
    EXPECT_EQ(run_switch({"--add-product", "zilk.launcher", "1.4.6"}), 0);
    EXPECT_EQ(core::installed_version("zilk.launcher"), "1.4.6");
}

TEST(ProductsRegistry, AnIdThatIsNotUtf8IsAddedAndRemovedInOneForm) {
    test::DataFolderScope scope;
    auto file = scope.data_folder() / "products.json";
    EXPECT_EQ(run_switch({"--add-product", "zilk.\xFFx", "1.0"}), 0);
    EXPECT_EQ(read_file(file).value_or(""),
              "[\n  {\n    \"id\": \"zilk.\xEF\xBF\xBDx\",\n    \"ver\": \"1.0\"\n  }\n]");
    EXPECT_EQ(run_switch({"--add-product", "zilk.\xFFx", "2.0"}), 0);
    EXPECT_EQ(core::product_ids(), std::vector<std::string>{"zilk.\xEF\xBF\xBDx"});
    EXPECT_EQ(run_switch({"--remove-product", "zilk.\xFFx"}), 3);
    EXPECT_EQ(read_file(file).value_or(""), "[]");
}

#include "agent/update/release.hpp"
#include "agent/update/update_test_support.hpp"

#include <gtest/gtest.h>

namespace zilk::update {
namespace {

using test::TestSite;

const std::string digest = "3f786850e387550fdab836ed7e6dc881de23001b3f786850e387550fdab836ed";

TEST(ReleaseList, ReadsTheSevenKeysAndRefusesMalformedLists) {
    auto full = parse_release(R"({"version":"1.5.0","url":"https://h/a.exe","sha256":"ab",
        "size":120000,"notes":"n","kid":"k","sig":"s","extra":{"any":[1,2],"any":null}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (Release{"1.5.0", "https://h/a.exe", "ab", 120000, "n", "k", "s"}));

    auto minimal = parse_release(" {\"version\":\"1\",\"url\":\"u\"} \n");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, (Release{"1", "u", "", 0, "", "", ""}));

    const char* unreadable[] = {
        R"({"url":"u"})",
        R"({"version":"1"})",
        R"({"version":"1","url":"u","version":"2"})",
        R"({"version":"1","url":"u","size":1.5})",
        R"({"version":"1","url":"u","size":-1})",
        R"({"version":"1","url":"u","size":"12"})",
        R"({"version":"1","url":"u","size":18446744073709551616})",
        R"({"version":"1","url":"u","notes":null})",
        R"({"version":1,"url":"u"})",
        R"({"version":"1","url":"u"} x)",
        R"({"Version":"1","url":"u"})",
        R"(["version"])",
        "",
    };
    for (const char* text : unreadable) {
        EXPECT_FALSE(parse_release(text)) << text;
    }
    using namespace std::string_literals;
    for (const std::string& text : {"\xEF\xBB\xBF{\"version\":\"1\",\"url\":\"u\"}"s,
                                    "{\"version\":\"1\",\"url\":\"u\"}\0 x"s}) {
        EXPECT_FALSE(parse_release(text)) << text;
    }
}

TEST(ReleaseList, WritesEveryKeyInKeyOrder) {
    EXPECT_EQ(to_compact_json(serialize_release(Release{"1.5.0", "https://h/a.exe", "", 0})),
              R"({"kid":"","notes":"","sha256":"","sig":"","size":0,"url":"https://h/a.exe",)"
              R"("version":"1.5.0"})");
}

TEST(ReleaseList, AddressUsesTheProductFolder) {
    TestSite t;
    EXPECT_EQ(release_list_address(t.site, "zilk.launcher"),
              "https://updates.test/launcher/latest.json");
    EXPECT_EQ(release_list_address(t.site, "zilk.agent"), "https://updates.test/agent/latest.json");
    EXPECT_EQ(release_list_address(t.site, "other.x"), "https://updates.test/other.x/latest.json");
}

TEST(ReleaseList, SignedMessageHasFiveLinesAndTheLowerCasedDigest) {
    TestSite t;
    Release r{"1.5.0", "https://h/a.exe", "ABCDEF", 5, "notes", "kid", "sig"};
    EXPECT_EQ(signed_message(t.site, "zilk.launcher", r),
              "zilk-update-v1\nzilk.launcher\n1.5.0\nhttps://h/a.exe\nabcdef");
}

TEST(ReleaseList, ChecksEachRuleWithItsText) {
    TestSite t;
    const std::string product = "zilk.launcher";
    const Release base{"1.5.0", "https://updates.test/launcher/ZILK-Launcher-1.5.0.exe", digest,
                       120000, "Faster bar"};
    auto body = [](const Release& r) { return to_compact_json(serialize_release(r)); };
    const std::string unsigned_text = "The update list isn't signed by ZILK, so it was ignored.";

    struct Case {
        const char* name;
        std::string body;
        std::string error; // empty: accepted
    };
    Release upper = base;
    upper.sha256 = digest;
    for (char& c : upper.sha256) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    Release short_digest = base;
    short_digest.sha256.pop_back();
    Release g_digest = base;
    g_digest.sha256[10] = 'g';
    Release caps_url = base;
    caps_url.url = "HTTPS://updates.test/a.exe";
    Release http_url = base;
    http_url.url = "http://updates.test/a.exe";
    Release blank_version = base;
    blank_version.version = " 1.5.0 ";
    Release empty_version = base;
    empty_version.version = "";

    Release good = t.signed_release(base, product, t.first);
    Release padded = good;
    padded.sig += "==";
    Release standard_alphabet = good;
    std::replace(standard_alphabet.sig.begin(), standard_alphabet.sig.end(), '-', '+');
    std::replace(standard_alphabet.sig.begin(), standard_alphabet.sig.end(), '_', '/');
    if (standard_alphabet.sig == good.sig) {
        standard_alphabet.sig[0] = '+';
    }
    Release changed_url = good;
    changed_url.url += "2";
    Release changed_digest = good;
    changed_digest.sha256[0] = changed_digest.sha256[0] == '0' ? '1' : '0';
    Release changed_size = good; // the size is not signed
    changed_size.size = 7;
    Release no_signature = base;

    const Case cases[] = {
        {"good", body(good), ""},
        {"second key", body(t.signed_release(base, product, t.second, "zilk-update-2")), ""},
        {"upper-case digest", body(t.signed_release(upper, product, t.first)), ""},
        {"blank around version", body(t.signed_release(blank_version, product, t.first)), ""},
        {"unsigned size", body(changed_size), ""},
        {"first key naming the second",
         body(t.signed_release(base, product, t.first, "zilk-update-2")), unsigned_text},
        {"unknown key id", body(t.signed_release(base, product, t.first, "zilk-update-3")),
         unsigned_text},
        {"no kid or sig", body(no_signature), unsigned_text},
        {"other product", body(t.signed_release(base, "zilk.agent", t.first)), unsigned_text},
        {"63-digit digest", body(t.signed_release(short_digest, product, t.first)), unsigned_text},
        {"digest with g", body(t.signed_release(g_digest, product, t.first)), unsigned_text},
        {"padded signature", body(padded), unsigned_text},
        {"standard alphabet", body(standard_alphabet), unsigned_text},
        {"url changed after signing", body(changed_url), unsigned_text},
        {"digest changed after signing", body(changed_digest), unsigned_text},
        {"HTTPS in capitals", body(t.signed_release(caps_url, product, t.first)),
         "Updates only download over https."},
        {"plain http", body(t.signed_release(http_url, product, t.first)),
         "Updates only download over https."},
        {"empty version", body(t.signed_release(empty_version, product, t.first)),
         "The update list is incomplete."},
        {"not JSON", "<html>", "The update list couldn't be read."},
        {"empty body", "", "The update list couldn't be read."},
    };
    for (const auto& c : cases) {
        auto result = check_release_list(t.site, product, c.body);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error());
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
    }
}

TEST(ReleaseList, ShippedKeysAreUsableEd25519Keys) {
    const auto& site = shipped_update_site();
    EXPECT_EQ(site.context_line.size(), 14u);
    for (const auto& key : site.keys) {
        auto bytes = decode_base64url(key.public_key);
        ASSERT_TRUE(bytes) << key.id;
        EXPECT_TRUE(is_ed25519_public_key(*bytes)) << key.id;
    }
}

} // namespace
} // namespace zilk::update

// Uses each Windows library once, through the targets of cmake/winlibs.cmake, so that a
// library that builds but links wrong or computes wrong shows here under Wine.
#include <sodium.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> from_hex(const std::string& hex) {
    std::vector<unsigned char> out(hex.size() / 2);
    size_t len = 0;
    if (sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &len, nullptr) != 0)
        return {};
    out.resize(len);
    return out;
}

std::string to_hex(const unsigned char* data, size_t size) {
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, size);
    out.pop_back();
    return out;
}

} // namespace

TEST(Sodium, VerifiesRfc8032Ed25519Vector) {
    ASSERT_GE(sodium_init(), 0);
    // RFC 8032, section 7.1, TEST 2: a one-byte message.
    const auto seed = from_hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
    const auto pk = from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    const auto msg = from_hex("72");
    auto sig = from_hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                        "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    ASSERT_EQ(pk.size(), crypto_sign_PUBLICKEYBYTES);
    ASSERT_EQ(sig.size(), crypto_sign_BYTES);

    EXPECT_EQ(crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pk.data()), 0);

    // Signing is deterministic: the same seed must give the vector's key and signature.
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> made_pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> made_sk{};
    ASSERT_EQ(crypto_sign_seed_keypair(made_pk.data(), made_sk.data(), seed.data()), 0);
    EXPECT_EQ(to_hex(made_pk.data(), made_pk.size()), to_hex(pk.data(), pk.size()));
    std::array<unsigned char, crypto_sign_BYTES> made_sig{};
    crypto_sign_detached(made_sig.data(), nullptr, msg.data(), msg.size(), made_sk.data());
    EXPECT_EQ(to_hex(made_sig.data(), made_sig.size()), to_hex(sig.data(), sig.size()));

    sig[10] ^= 1;
    EXPECT_NE(crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pk.data()), 0);
}

TEST(Sodium, HashesAbcWithSha256) {
    ASSERT_GE(sodium_init(), 0);
    const std::string abc = "abc";
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(abc.data()),
                       abc.size());
    EXPECT_EQ(to_hex(digest.data(), digest.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sodium, EncodesBase64AndDrawsRandomBytes) {
    ASSERT_GE(sodium_init(), 0);
    const std::string text = "zilk";
    std::string b64(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    EXPECT_STREQ(b64.c_str(), "emlsaw==");

    std::array<unsigned char, 32> a{}, b{};
    randombytes_buf(a.data(), a.size());
    randombytes_buf(b.data(), b.size());
    EXPECT_NE(a, b);
}

TEST(Re2, MatchesWithCapturesUnicodeClassesAndCaseFolding) {
    std::string word;
    int number = 0;
    EXPECT_TRUE(RE2::FullMatch("render-42", R"((\w+)-(\d+))", &word, &number));
    EXPECT_EQ(word, "render");
    EXPECT_EQ(number, 42);
    // The generated tables: Unicode scripts, case folding, Perl and POSIX classes.
    EXPECT_TRUE(RE2::FullMatch("λόγος", R"(\p{Greek}+)"));
    EXPECT_FALSE(RE2::FullMatch("logos", R"(\p{Greek}+)"));
    EXPECT_TRUE(RE2::FullMatch("ΣΊΣΥΦΟΣ", "(?i)σίσυφος"));
    EXPECT_TRUE(RE2::FullMatch("abc", "[[:alpha:]]+"));
    EXPECT_FALSE(RE2::FullMatch("a b", R"(\S+)"));
    const RE2 bad("(unclosed", RE2::Quiet);
    EXPECT_FALSE(bad.ok());
}

TEST(Brotli, RoundTrips) {
    std::string input;
    for (int i = 0; i < 200; ++i)
        input += fmt::format("<p>carried page line {}</p>\n", i % 7);
    std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(input.size()));
    size_t packed_size = packed.size();
    ASSERT_EQ(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    input.size(), reinterpret_cast<const uint8_t*>(input.data()),
                                    &packed_size, packed.data()),
              BROTLI_TRUE);
    EXPECT_LT(packed_size, input.size() / 10);

    std::string output(input.size(), '\0');
    size_t output_size = output.size();
    ASSERT_EQ(BrotliDecoderDecompress(packed_size, packed.data(), &output_size,
                                      reinterpret_cast<uint8_t*>(output.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    output.resize(output_size);
    EXPECT_EQ(output, input);
}

TEST(Pugixml, ParsesADocument) {
    pugi::xml_document doc;
    const auto result = doc.load_string(
        R"(<extensions><extension id="zilk.panel" version="1.2.0"><name>Zilk</name></extension></extensions>)");
    ASSERT_TRUE(result) << result.description();
    const auto ext = doc.child("extensions").child("extension");
    EXPECT_STREQ(ext.attribute("id").value(), "zilk.panel");
    EXPECT_STREQ(ext.child_value("name"), "Zilk");
    EXPECT_FALSE(pugi::xml_document().load_string("<open>"));
}

TEST(HeaderOnly, JsonFmtAndAsioWork) {
    const auto j = nlohmann::json::parse(R"({"port": 51234, "name": "zilk"})");
    EXPECT_EQ(fmt::format("{}:{}", j.at("name").get<std::string>(), j.at("port").get<int>()),
              "zilk:51234");
    boost::asio::io_context io;
    int ran = 0;
    boost::asio::post(io, [&] { ++ran; });
    io.run();
    EXPECT_EQ(ran, 1);
}

TEST(GoogleTest, MatchersWork) {
    EXPECT_THAT(std::string("zilk on wine"), ::testing::HasSubstr("wine"));
    const std::vector<int> numbers{3, 1, 2};
    EXPECT_THAT(numbers, ::testing::UnorderedElementsAre(1, 2, 3));
}

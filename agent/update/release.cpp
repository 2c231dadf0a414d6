#include "agent/update/release.hpp"

#include "agent/update/crypto.hpp"

#include <span>

namespace zilk::update {

namespace {

Result<std::string> text_field(const Json& object, const char* key, bool required) {
    auto it = object.find(key);
    if (it == object.end()) {
        return required ? fail(std::string("missing ") + key) : Result<std::string>("");
    }
    if (!it->is_string()) {
        return fail(std::string(key) + " is not a string");
    }
    return it->get<std::string>();
}

bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace

Result<Release> parse_release(std::string_view text) {
    // A key twice refuses the list; inside a value that the reader skips it does not matter.
    auto parsed = parse_json(text, [](std::span<const JsonStep> place) { return place.empty(); });
    if (!parsed) {
        return fail(parsed.error());
    }
    const Json& doc = *parsed;
    if (!doc.is_object()) {
        return fail("not an object");
    }
    Release r;
    auto version = text_field(doc, "version", true);
    auto url = text_field(doc, "url", true);
    auto sha = text_field(doc, "sha256", false);
    auto notes = text_field(doc, "notes", false);
    auto kid = text_field(doc, "kid", false);
    auto sig = text_field(doc, "sig", false);
    for (auto* field : {&version, &url, &sha, &notes, &kid, &sig}) {
        if (!*field) {
            return fail(field->error());
        }
    }
    r.version = *version;
    r.url = *url;
    r.sha256 = *sha;
    r.notes = *notes;
    r.kid = *kid;
    r.sig = *sig;
    if (auto it = doc.find("size"); it != doc.end()) {
        // The parser reads every non-negative whole number that fits in 64 bits as unsigned.
        if (!it->is_number_unsigned()) {
            return fail("size is not a whole number");
        }
        r.size = it->get<uint64_t>();
    }
    return r;
}

Json serialize_release(const Release& r) {
    Json out = Json::object();
    out["version"] = r.version;
    out["url"] = r.url;
    out["sha256"] = r.sha256;
    out["size"] = r.size;
    out["notes"] = r.notes;
    out["kid"] = r.kid;
    out["sig"] = r.sig;
    return out;
}

const UpdateSite& shipped_update_site() {
    // Public keys only: the matching private keys stay with the release process.
    static const UpdateSite site{
        "updates.zilk.app",
        {UpdateKey{"zilk-update-1", "GL00cEzS3x2icehOOwmRdWnfI9fzIs3mUixAviG_qoQ"},
         UpdateKey{"zilk-update-2", "tWA7grnT0bCdx9ZTOA7rynIvUR77rlcW9-ErUQQnukE"}},
        "zilk-update-v1",
    };
    return site;
}

std::string release_list_address(const UpdateSite& site, std::string_view product_id) {
    std::string_view folder = product_id;
    if (folder.starts_with("zilk.")) {
        folder.remove_prefix(5);
    }
    return site.base_address() + "/" + std::string(folder) + "/latest.json";
}

std::string signed_message(const UpdateSite& site, std::string_view product_id, const Release& r) {
    std::string digest = r.sha256;
    for (char& c : digest) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return site.context_line + "\n" + std::string(product_id) + "\n" + r.version + "\n" + r.url +
           "\n" + digest;
}

bool release_signature_holds(const UpdateSite& site, std::string_view product_id,
                             const Release& r) {
    if (!is_hex_digest(r.sha256)) {
        return false;
    }
    const UpdateKey* key = nullptr;
    for (const auto& k : site.keys) {
        if (k.id == r.kid) {
            key = &k;
        }
    }
    if (!key) {
        return false;
    }
    auto public_key = decode_base64url(key->public_key);
    if (!public_key || !is_ed25519_public_key(*public_key)) {
        return false;
    }
    auto signature = decode_base64url(r.sig);
    if (!signature || signature->size() != 64) {
        return false;
    }
    return ed25519_verify(*public_key, *signature, signed_message(site, product_id, r));
}

Result<Release> check_release_list(const UpdateSite& site, std::string_view product_id,
                                   std::string_view body) {
    auto release = parse_release(body);
    if (!release) {
        return fail("The update list couldn't be read.");
    }
    if (release->version.empty() || release->url.empty()) {
        return fail("The update list is incomplete.");
    }
    if (!release->url.starts_with("https://")) {
        return fail("Updates only download over https.");
    }
    if (!release_signature_holds(site, product_id, *release)) {
        return fail("The update list isn't signed by ZILK, so it was ignored.");
    }
    return release;
}

} // namespace zilk::update

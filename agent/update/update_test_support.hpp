#pragma once
// Helpers for the updater's unit tests: a scripted HTTPS client, test signing keys and a
// private data folder.
#include "agent/update/crypto.hpp"
#include "agent/update/updater.hpp"
#include "agent/update/version.hpp"
#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/test_support.hpp"
#include "platform/environment.hpp"
#include "platform/log.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace zilk::update::test {

struct FakeAnswer {
    bool no_answer = false;
    int status = 200;
    std::optional<uint64_t> content_length;
    std::vector<std::string> chunks;
    std::size_t rounds = 1;  // how many times the chunks are sent
    bool breaks_off = false; // after the chunks
    platform::HttpsFailure breaks_as = platform::HttpsFailure::body_broken;
    std::string detail; // the client's reason, when there is no answer or it breaks off
};

class FakeClient final : public platform::HttpsClient {
public:
    std::map<std::string, FakeAnswer> answers;
    std::vector<std::chrono::milliseconds> timeouts;
    std::chrono::milliseconds delay{0};      // before the head, to widen any overlap
    std::function<void()> after_first_chunk; // called on the requesting thread
    std::atomic<int> active{0};
    std::atomic<int> most_active{0};
    std::atomic<uint64_t> delivered{0}; // body bytes handed to the callers

    std::expected<platform::HttpsHead, platform::HttpsError>
    get(const platform::HttpsGet& request) override {
        struct Count {
            FakeClient& c;
            explicit Count(FakeClient& client) : c(client) {
                int now = ++c.active;
                int seen = c.most_active.load();
                while (now > seen && !c.most_active.compare_exchange_weak(seen, now)) {
                }
            }
            ~Count() { --c.active; }
        } count(*this);
        {
            std::lock_guard guard(lock_);
            timeouts.push_back(request.timeout);
            ++requests_[request.url];
        }
        std::this_thread::sleep_for(delay);
        auto it = answers.find(request.url);
        if (it == answers.end() || it->second.no_answer) {
            std::string detail = it == answers.end() ? "" : it->second.detail;
            return std::unexpected(platform::HttpsError{platform::HttpsFailure::no_answer, detail});
        }
        const FakeAnswer& a = it->second;
        platform::HttpsHead head{a.status, a.content_length};
        if (request.on_head && !request.on_head(head)) {
            return head;
        }
        for (size_t round = 0; round < a.rounds; ++round) {
            for (size_t i = 0; i < a.chunks.size(); ++i) {
                delivered += a.chunks[i].size();
                if (request.on_chunk && !request.on_chunk(a.chunks[i])) {
                    return head;
                }
                if (round == 0 && i == 0 && after_first_chunk) {
                    after_first_chunk();
                }
            }
        }
        if (a.breaks_off) {
            return std::unexpected(platform::HttpsError{a.breaks_as, a.detail});
        }
        return head;
    }

    int requests(const std::string& url) {
        std::lock_guard guard(lock_);
        return requests_[url];
    }

private:
    std::mutex lock_;
    std::map<std::string, int> requests_;
};

inline std::string base64url(std::string_view bytes) {
    std::string out(
        sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.find('\0'));
    return out;
}

struct KeyPair {
    std::string public_key;
    std::string secret_key;
};

inline KeyPair make_key_pair() {
    if (sodium_init() < 0) {
        throw std::runtime_error("sodium_init");
    }
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    return {std::string(reinterpret_cast<char*>(pk), sizeof pk),
            std::string(reinterpret_cast<char*>(sk), sizeof sk)};
}

inline std::string sign(const KeyPair& key, std::string_view message) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(),
                         reinterpret_cast<const unsigned char*>(key.secret_key.data()));
    return base64url(std::string_view(reinterpret_cast<char*>(sig), sizeof sig));
}

// A site with two fresh test keys.
struct TestSite {
    KeyPair first = make_key_pair();
    KeyPair second = make_key_pair();
    UpdateSite site{"updates.test",
                    {UpdateKey{"zilk-update-1", base64url(first.public_key)},
                     UpdateKey{"zilk-update-2", base64url(second.public_key)}},
                    "zilk-update-v1"};

    // Fills kid and sig: signed with `key` for `product`.
    Release signed_release(Release r, std::string_view product, const KeyPair& key,
                           std::string kid = "zilk-update-1") const {
        r.kid = std::move(kid);
        r.sig = sign(key, signed_message(site, product, r));
        return r;
    }
};

// An installer-like file: "MZ" and filler, of the given size.
inline std::string installer_bytes(size_t size, char fill = 'x') {
    std::string bytes(size, fill);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    return bytes;
}

// APPDATA points into a private folder for the test's life, so the log lands there too.
class TestData {
public:
    TestData() {
        old_appdata_ = platform::environment_variable("APPDATA");
        platform::set_environment_variable("APPDATA", path_to_utf8(dir_.path()));
        (void)create_folders(folder() / "logs");
        platform::open_agent_log({});
    }
    ~TestData() {
        platform::close_agent_log_for_tests();
        if (old_appdata_) {
            platform::set_environment_variable("APPDATA", *old_appdata_);
        } else {
            platform::set_environment_variable("APPDATA", std::nullopt);
        }
    }
    std::filesystem::path folder() const { return dir_.path() / "Zilk"; }
    std::filesystem::path downloads() const { return dir_.path() / "tmp" / "ZILK"; }
    std::string log() const { return read_file(folder() / "logs" / "agent.log").value_or(""); }
    std::string update_file() const { return read_file(folder() / "update.json").value_or(""); }

private:
    zilk::test::TempDir dir_;
    std::optional<std::string> old_appdata_;
};

// An updater wired to a fake site, a manual clock, settings in memory, a verifier and a
// process starter that only record, for the checks, installs and the host monitor.
struct Rig {
    TestData data;
    TestSite keys;
    FakeClient client;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::mutex lock;
    Json general = Json::object();
    bool save_fails = false;
    // While set, a settings save's outcome waits in held_saves, as while the disk writes.
    bool hold_saves = false;
    std::vector<std::function<void()>> held_saves;
    std::vector<std::string> ids{"zilk.launcher"};
    std::map<std::string, std::string> versions{{"zilk.launcher", "1.4.6"}};
    platform::Publisher verdict = platform::Publisher::zilk;
    bool system_check = false;
    std::function<void()> on_check_publisher; // runs while the signature is checked
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    std::vector<int> exits;
    std::shared_ptr<Updater> updater;

    explicit Rig(std::string agent_version = "1.4.6") {
        UpdaterSetup s;
        s.site = keys.site;
        s.http_client = &client;
        s.data_folder = data.folder();
        s.download_folder = data.downloads();
        s.product_ids = [this] { return ids; };
        s.installed_version = [this](std::string_view id) -> std::optional<std::string> {
            auto it = versions.find(std::string(id));
            return it == versions.end() ? std::nullopt : std::optional(it->second);
        };
        s.load_settings_section = [this](std::string_view) {
            std::lock_guard guard(lock);
            return general;
        };
        s.update_settings = [this](std::string_view, const std::function<void(Json&)>& change,
                                   std::function<void(const Result<void>&)> done) {
            Result<void> saved;
            {
                std::lock_guard guard(lock);
                if (save_fails) {
                    saved = fail("Access is denied.");
                } else {
                    change(general);
                }
                if (hold_saves) {
                    held_saves.push_back([done, saved] { done(saved); });
                    return;
                }
            }
            done(saved);
        };
        s.clock = clock;
        s.check_publisher = [this](const platform::HeldFile& file) {
            if (system_check) {
                return platform::check_publisher(file, expected_publisher);
            }
            if (on_check_publisher) {
                on_check_publisher();
            }
            return verdict;
        };
        s.start_process = [this](const std::string& program,
                                 const std::vector<std::string>& args) -> Result<void> {
            std::lock_guard guard(lock);
            started.emplace_back(program, args);
            return {};
        };
        updater = std::make_shared<Updater>(std::move(s));
        updater->store_app_handle({agent_version, nullptr, [this](int code) {
                                       std::lock_guard guard(lock);
                                       exits.push_back(code);
                                   }});
    }

    static std::string file_name(const std::string& product, const std::string& version) {
        std::string name = product_display_name(product);
        std::replace(name.begin(), name.end(), ' ', '-');
        return name + "-" + version + ".exe";
    }

    // Serves a signed list of `version` for the product and its installer; answers the release.
    Release serve_release(const std::string& product, const std::string& version,
                          size_t size = 120000) {
        std::string bytes = installer_bytes(size, static_cast<char>('a' + version.size()));
        Release r{version, "https://cdn.test/" + file_name(product, version), sha256_hex(bytes),
                  bytes.size()};
        r = keys.signed_release(r, product, keys.first);
        FakeAnswer list;
        list.chunks = {to_compact_json(serialize_release(r))};
        client.answers[release_list_address(keys.site, product)] = list;
        FakeAnswer file;
        file.content_length = bytes.size();
        for (size_t at = 0; at < bytes.size(); at += 10000) {
            file.chunks.push_back(bytes.substr(at, 10000));
        }
        client.answers[r.url] = file;
        return r;
    }

    int list_requests(const std::string& product) {
        return client.requests(release_list_address(keys.site, product));
    }

    std::string state(const std::string& product) const {
        return update_state_json(updater->get_update_state(product))["state"];
    }

    void use_system_publisher_check() { system_check = true; }

    // Waits until everything queued on the worker so far has run.
    void drain() {
        updater->worker().run_and_wait([] {});
    }
};

} // namespace zilk::update::test

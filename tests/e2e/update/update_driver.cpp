// Drives the updater's network road against a test server: fetches one product's release list
// with the site and keys given on the command line, downloads the installer when the list
// passed, and prints what came of it as one JSON line:
//   {"fetch": {"release": {...}} or {"error": "..."}, "status": {...}, "ready": path or null,
//    "files": [names in the download folder]}
//
//   zilk_update_driver --host H --key1 K --key2 K --product ID --data DIR --downloads DIR
//                      [--timeout-ms N] [--download-timeout-ms N] [--floor BYTES/MS]
//                      [--trust-ca PEM] [--check yes]
//
// --check runs the agent's whole check of the product instead (installed version 1.0.0,
// automatic updates on), which logs what it finds; "fetch" is then left out.
//
// --trust-ca (Windows only) adds a test certificate authority to the current user's root store
// for the run and removes it afterwards; it is meant for a Wine prefix of tests.
#include "agent/update/updater.hpp"
#include "base/files.hpp"
#include "platform/environment.hpp"
#include "platform/log.hpp"

#include <cstdio>
#include <map>

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it builds on
#include <wincrypt.h>
#endif

namespace {

using namespace zilk;
using namespace zilk::update;

#ifdef _WIN32
// Trusts the certificate authority in `pem` until the object goes away.
class TrustedAuthority {
public:
    explicit TrustedAuthority(const std::string& pem) {
        DWORD size = 0;
        if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
            return;
        }
        std::string der(size, '\0');
        CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                             reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
        store_ =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (store_) {
            CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING,
                                             reinterpret_cast<const BYTE*>(der.data()), size,
                                             CERT_STORE_ADD_REPLACE_EXISTING, &cert_);
            // Wine's registry stores write their changes out only when committed.
            CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        }
    }
    ~TrustedAuthority() {
        if (cert_) {
            CertDeleteCertificateFromStore(cert_);
        }
        if (store_) {
            CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
            CertCloseStore(store_, 0);
        }
    }
    bool ok() const { return cert_ != nullptr; }

private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT cert_ = nullptr;
};
#endif

int run(std::map<std::string, std::string> args) {
    for (const char* required : {"host", "key1", "key2", "product", "data", "downloads"}) {
        if (!args.contains(required)) {
            std::fprintf(stderr, "missing --%s\n", required);
            return 2;
        }
    }
#ifdef _WIN32
    std::optional<TrustedAuthority> trusted;
    if (args.contains("trust-ca")) {
        auto pem = read_file(path_from_utf8(args["trust-ca"]));
        if (!pem || !trusted.emplace(*pem).ok()) {
            std::fprintf(stderr, "can't trust %s\n", args["trust-ca"].c_str());
            return 2;
        }
    }
#endif
    // The log goes to <data>/Zilk/logs like the agent's.
    auto data = path_from_utf8(args["data"]);
    platform::set_environment_variable("APPDATA", path_to_utf8(data));
    (void)create_folders(data / "Zilk" / "logs");
    platform::open_agent_log({});

    auto options = update_http_client_options();
    if (args.contains("timeout-ms")) {
        options.timeout = std::chrono::milliseconds(std::stoll(args["timeout-ms"]));
    }
    auto client = platform::make_https_client(options);
    if (!client) {
        std::fprintf(stderr, "http client: %s\n", client.error().c_str());
        return 2;
    }
    UpdaterSetup setup;
    setup.site.host = args["host"];
    setup.site.keys[0].public_key = args["key1"];
    setup.site.keys[1].public_key = args["key2"];
    setup.http_client = client->get();
    setup.data_folder = data / "Zilk";
    setup.download_folder = path_from_utf8(args["downloads"]);
    if (args.contains("download-timeout-ms")) {
        setup.download_timeout = std::chrono::milliseconds(std::stoll(args["download-timeout-ms"]));
    }
    if (args.contains("floor")) {
        const std::string& floor = args["floor"];
        auto slash = floor.find('/');
        setup.download_floor.bytes = std::stoull(floor.substr(0, slash));
        setup.download_floor.window =
            std::chrono::milliseconds(std::stoll(floor.substr(slash + 1)));
    }
    std::string product = args["product"];
    setup.product_ids = [product] { return std::vector<std::string>{product}; };
    setup.installed_version = [](std::string_view) { return std::optional<std::string>("1.0.0"); };
    setup.load_settings_section = [](std::string_view) { return Json::object(); };
    Updater updater(std::move(setup));

    Json out = Json::object();
    std::optional<std::filesystem::path> ready;
    updater.worker().run_and_wait([&] {
        if (args.contains("check")) {
            updater.check_product_update(product);
            return;
        }
        auto release = updater.fetch_release(product);
        if (!release) {
            out["fetch"] = Json{{"error", release.error().message}};
            return;
        }
        out["fetch"] = Json{{"release", serialize_release(*release)}};
        updater.download_update(product, *release);
        ready = updater.find_verified_download(product, *release);
    });
    out["status"] = updater.update_status_json();
    out["ready"] = ready ? Json(path_to_utf8(*ready)) : Json(nullptr);
    Json files = Json::array();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(updater.download_folder(), ec)) {
        files.push_back(path_to_utf8(entry.path().filename()));
    }
    out["files"] = files;
    std::puts(to_compact_json(out).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (!key.starts_with("--")) {
            std::fprintf(stderr, "unexpected %s\n", argv[i]);
            return 2;
        }
        args[key.substr(2)] = argv[i + 1];
    }
    return run(std::move(args));
}

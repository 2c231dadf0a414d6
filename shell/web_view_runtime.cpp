#include "shell/web_view_runtime.hpp"

namespace zilk::shell {

std::optional<WebViewRuntime> find_web_view_runtime(const RegistryReader& read) {
    for (const auto& place : web_view_runtime_places) {
        auto version = read(place.root, place.key, "pv");
        if (!version || version->empty() || *version == "0.0.0.0") {
            continue;
        }
        auto location = read(place.root, place.key, "location");
        return WebViewRuntime{*version, location.value_or(""), place.root};
    }
    return std::nullopt;
}

Result<std::string> web_view_library_path(const WebViewRuntime& runtime) {
    if (runtime.location.empty()) {
        return fail("the web view runtime " + runtime.version + " names no install folder");
    }
    // The version must stay one folder name inside the install folder.
    if (runtime.version.find_first_of("\\/:") != std::string::npos || runtime.version == "." ||
        runtime.version == "..") {
        return fail("the web view runtime's version \"" + runtime.version + "\" is no version");
    }
    std::string path = runtime.location;
    if (path.back() != '\\') {
        path += '\\';
    }
    return path + runtime.version + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

} // namespace zilk::shell

// Prints the web view runtime that the registry names, as the window shell finds it: one JSON
// line, null when there is none. tests/wine/web_view.test.mjs seeds the registry around it.
#include "shell/web_view_runtime.hpp"

#include "base/json.hpp"

#include <cstdio>

int main() {
    using namespace zilk;
    auto runtime = shell::installed_web_view_runtime();
    Json line = nullptr;
    if (runtime) {
        auto library = shell::web_view_library_path(*runtime);
        line = Json{{"version", runtime->version},
                    {"location", runtime->location},
                    {"machine", runtime->root == shell::RegistryRoot::local_machine},
                    {"library", library ? Json(*library) : Json(nullptr)}};
    }
    std::printf("%s\n", to_compact_json(line).c_str());
    return 0;
}

// The agent for the updater's end-to-end tests: the same program as `zilk`, with its updater
// pointed at a test site and trusting a test verifier, installers recorded instead of started,
// and time that may run faster. Built for the tests only; the shipped agent has none of this.
//
//   ZILK_TEST_UPDATE_HOST, ZILK_TEST_UPDATE_KEY1, ZILK_TEST_UPDATE_KEY2  the site and its keys
//   ZILK_TEST_INSTALLS   a file; each installer started appends {"program", "args"} as a line
//   ZILK_TEST_TIME_SCALE how many times faster the updater's and the host monitor's time runs
//
// A file counts as signed by the publisher when it holds the text ZILK-TEST-SIGNED.
#include "agent/app/entry.hpp"
#include "base/clock.hpp"
#include "base/files.hpp"
#include "platform/command_line.hpp"
#include "platform/environment.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace {

using namespace zilk;

// Steady time multiplied by the scale: waits and delays shrink by it.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(double scale) : scale_(scale) {}
    time_point now() const override {
        return start_ + std::chrono::duration_cast<duration>((real_.now() - start_) * scale_);
    }
    void sleep_until(time_point deadline) override { real_.sleep_until(real_time(deadline)); }
    bool sleep_until(time_point deadline, std::stop_token stop) override {
        return real_.sleep_until(real_time(deadline), std::move(stop));
    }
    void call_at(time_point deadline, std::function<void()> work) override {
        real_.call_at(real_time(deadline), std::move(work));
    }

private:
    // The steady time at which this clock reads `deadline`.
    time_point real_time(time_point deadline) const {
        return start_ + std::chrono::duration_cast<duration>((deadline - start_) / scale_);
    }
    SteadyClock real_;
    double scale_;
    time_point start_ = std::chrono::steady_clock::now();
};

std::string env(const char* name) {
    return platform::environment_variable(name).value_or("");
}

} // namespace

int main(int argc, char** argv) {
    platform::remember_command_line(argc, argv);
    app::AgentOptions options;
    if (auto scale = env("ZILK_TEST_TIME_SCALE"); !scale.empty()) {
        options.clock = std::make_shared<ScaledClock>(std::stod(scale));
    }
    options.adjust_updater = [](update::UpdaterSetup& setup) {
        setup.site.host = env("ZILK_TEST_UPDATE_HOST");
        setup.site.keys[0].public_key = env("ZILK_TEST_UPDATE_KEY1");
        setup.site.keys[1].public_key = env("ZILK_TEST_UPDATE_KEY2");
        setup.check_publisher = [](const platform::HeldFile& file) {
            auto bytes = file.read_all();
            return bytes && bytes->find("ZILK-TEST-SIGNED") != std::string::npos
                       ? platform::Publisher::zilk
                       : platform::Publisher::unsigned_file;
        };
        setup.start_process = [](const std::string& program,
                                 const std::vector<std::string>& args) -> Result<void> {
            static std::mutex lock;
            std::lock_guard guard(lock);
            std::ofstream out(path_from_utf8(env("ZILK_TEST_INSTALLS")), std::ios::app);
            out << to_compact_json(Json{{"program", program}, {"args", args}}) << "\n";
            return {};
        };
    };
    return app::agent_main(options);
}

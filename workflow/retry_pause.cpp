// The pauses of the update worker: between two attempts, where it watches for an unplugged
// adapter's node to come back, and between two asks for the version after an update.
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>

#include "serial/node_return.h"
#include "serial/outside_text.h"
#include "workflow/update_run.h"

namespace tornelvox {

void SleepBeforeRetry(unsigned seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

void SleepBeforeVersionRead(std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
}

namespace update_run {

namespace {

constexpr unsigned kPauseSeconds = 3;

void SayDeviceBack(AdapterSession &session, const std::string &node) {
    ShowMsg(session,
            " A device is back at %s; the next attempt checks that it is the same adapter.\n",
            PrintableText(node).c_str());
}

}  // namespace

void PauseBeforeRetry(AdapterSession &session, bool node_gone) {
    const std::string node = session.ComPortName;
    if (!node_gone || NodePresent(node)) {
        if (node_gone) SayDeviceBack(session, node);  // back before the pause began
        session.RetryPause(kPauseSeconds);
        return;
    }
    std::atomic<bool> said{false};
    const auto say_once = [&] {
        if (!said.exchange(true)) SayDeviceBack(session, node);
    };
    const int stop_fd = eventfd(0, EFD_CLOEXEC);
    std::thread watcher;
    if (stop_fd >= 0) {
        try {
            watcher = std::thread([&, stop_fd] {
                // A pause the tests replace may take longer; the look after it covers the rest.
                if (WaitForNodeReturn(node, stop_fd, std::chrono::seconds(kPauseSeconds)) ==
                    NodeReturn::kBack) {
                    say_once();
                }
            });
        } catch (const std::system_error &) {
            // No helper: the look after the pause still says it before the next attempt.
        }
    }
    session.RetryPause(kPauseSeconds);
    if (watcher.joinable()) {
        const std::uint64_t one = 1;
        while (write(stop_fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
        watcher.join();
    }
    if (stop_fd >= 0) close(stop_fd);
    if (NodePresent(node)) say_once();
}

}  // namespace update_run

}  // namespace tornelvox

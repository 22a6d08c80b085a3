/*
 * Turns SIGINT and SIGTERM into a process-wide flag that long-running code polls through
 * StopRequested, while a scoped object installs the handler and later restores the saved ones.
 */
#include "dataset/stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstring>

namespace zu {
namespace tool {

namespace {

std::atomic<bool> g_stop{false};

extern "C" void OnStopSignal(int sig) {
    if (g_stop.exchange(true)) {
        // The second one ends the program the usual way.
        std::signal(sig, SIG_DFL);
        // The signal is blocked while its handler runs, so the raised one takes effect, with the
        // default action, once the handler returns.
        std::raise(sig);
    }
}

}  // namespace

struct StopOnSignals::Saved {
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
};

StopOnSignals::StopOnSignals(bool on) : on_(on) {
    g_stop = false;
    if (!on_) return;
    saved_.reset(new Saved);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &saved_->oldInt);
    sigaction(SIGTERM, &sa, &saved_->oldTerm);
}

StopOnSignals::~StopOnSignals() {
    if (!on_) return;
    sigaction(SIGINT, &saved_->oldInt, nullptr);
    sigaction(SIGTERM, &saved_->oldTerm, nullptr);
}

bool StopRequested() { return g_stop; }

}  // namespace tool
}  // namespace zu

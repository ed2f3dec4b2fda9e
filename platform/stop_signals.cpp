#include "platform/stop_signals.h"

#include <SDL.h>
#include <signal.h>
#include <unistd.h>

namespace orvane::platform {

namespace {

std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler stores into it");

void on_stop(int sig) {
    int none = 0;
    // The first one asks; a second one, while the shutdown runs or hangs,
    // ends the process as the default action would have.
    if (!g_stop.compare_exchange_strong(none, sig)) ::_exit(stop_status(sig));
}

}  // namespace

void stop_signals_install() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    // Reads and waits go on after the handler: the main thread looks at the
    // request at its next frame or wait.
    sa.sa_flags = SA_RESTART;
    for (const int sig : {SIGINT, SIGTERM}) ::sigaction(sig, &sa, nullptr);
}

int stop_signal() { return g_stop.load(std::memory_order_relaxed); }

const std::atomic<int>& stop_flag() { return g_stop; }

int stop_status(int signal) { return 128 + signal; }

}  // namespace orvane::platform

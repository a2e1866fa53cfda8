#include "handlers.h"

#include <csignal>

namespace mbx {

namespace {
volatile std::sig_atomic_t g_abort = 0;
bool g_installed = false;
struct sigaction g_old_int, g_old_term;

void on_signal(int) { g_abort = 1; }
}  // namespace

void handlers_install() {
    if (g_installed) return;
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &g_old_int);
    sigaction(SIGTERM, &sa, &g_old_term);
    g_installed = true;
}

void handlers_restore() {
    if (!g_installed) return;
    sigaction(SIGINT, &g_old_int, nullptr);
    sigaction(SIGTERM, &g_old_term, nullptr);
    g_installed = false;
}

bool handlers_installed() { return g_installed; }

bool abort_requested() { return g_abort != 0; }

}  // namespace mbx

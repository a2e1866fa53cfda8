/*
 * Installs the library's break and crit handlers once and restores them only while they are
 * installed, with one flag keeping the pair in step; abort requests are read from dos.
 */
#include "handlers.h"

#include "dos/dos.h"
#include "podb/sys.h"

namespace mbx {

namespace {
bool g_installed = false;
podb::WORD g_crit_flag = 0;
}  // namespace

void handlers_install() {
    if (g_installed) return;
    podb::sys_break_install();
    podb::sys_crit_install(&g_crit_flag);
    g_installed = true;
}

void handlers_restore() {
    if (!g_installed) return;
    podb::sys_break_restore();
    podb::sys_crit_restore();
    g_installed = false;
}

bool handlers_installed() { return g_installed; }

bool abort_requested() { return dos::abort_requested(); }

}  // namespace mbx

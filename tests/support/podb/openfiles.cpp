/*
 * Forwards each interrupt to the inner backend first and updates the handle map only from calls
 * that succeeded, so a failed open or close changes nothing.
 */
#include "openfiles.h"

namespace podb::test {

WORD OpenFiles::call(int intno, const Regs& in, Regs& out) {
    const WORD flags = inner_->call(intno, in, out);
    if (intno != 0x21 || (flags & dos::FLAG_CARRY)) return flags;
    if (in.ah() == 0x3C || in.ah() == 0x3D || in.ah() == 0x5B) {
        open[out.ax] = static_cast<const char*>(in.dsdx);
        opened.push_back(open[out.ax]);
    } else if (in.ah() == 0x3E) {
        open.erase(in.bx);
    }
    return flags;
}

}  // namespace podb::test

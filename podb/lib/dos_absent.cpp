// Used only when the build has no DOS stand-in: every call fails as an invalid function.
#include "dos/dos.h"

namespace dos {
WORD sys_int(int, const Regs& in, Regs& out) {
    out = in;
    out.ax = 1;
    return FLAG_CARRY;
}
}  // namespace dos

// A test plug-in whose frames a bail-out unwinds through.
#include "kq/kqutil.h"
#include "win/windows.h"

namespace {

int g_unwound = 0;

struct Frame {
    ~Frame() { ++g_unwound; }
};

int descend(int depth, WORD code) {
    Frame f;
    if (depth == 0) {
        _UTBAILOUT(code);
        return 7;  // reached only when no target is registered
    }
    return descend(depth - 1, code) + 1;
}

extern "C" int BAILRUN(int depth, WORD code) { return descend(depth, code); }
extern "C" int BAILUNWOUND() { return g_unwound; }

const WinExport kExports[] = {
    {1, "BAILRUN", WIN_PROC(BAILRUN)},
    {2, "BAILUNWOUND", WIN_PROC(BAILUNWOUND)},
};

}  // namespace

WIN_MODULE(kModule, "KQVSBAIL", kExports, WIN_NONE, WIN_NONE, nullptr, nullptr);

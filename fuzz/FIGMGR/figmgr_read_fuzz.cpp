// FM_READ over outside bytes, binary or text streams: what is read is drawn, written and
// read back (a stream this library wrote must read again), transformed and undone.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fm.h"
#include "fmhost.h"

// Loads the input into one window and uses a second window to check it: what the first writes, the
// second must read back with the same FM_GETCOUNT. The editing messages come after that check, so
// it sees the picture as read. Both windows share the metafile, and the inner block ends their
// lives before it is closed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static HDC ref = [] {
        HDC dc = CreateCompatibleDC(nullptr);
        SetMapMode(dc, MM_ANISOTROPIC);
        SetWindowExtEx(dc, 10000, 10000, nullptr);
        SetViewportExtEx(dc, 500, 500, nullptr);
        return dc;
    }();
    // The heap is rebuilt before either window exists, so nothing carries over from the input
    // before.
    figmgr::heapTearDown();
    figmgr::heapStartUp();
    HDC mf = CreateMetaFile(nullptr);
    {
        FmWindow w, back;
        w.send(FM_SETDCS, WPARAM(ref), LPARAM(mf));
        back.send(FM_SETDCS, WPARAM(ref), LPARAM(mf));
        fmRead(w, std::vector<BYTE>(data, data + size));
        RECT all{-32768, -32768, 32767, 32767};
        w.send(FM_DRAW, 0, LPARAM(&all));
        LRESULT wrote = 0;
        std::vector<BYTE> out = fmWrite(w, FM_WRITE, &wrote);
        // A zero in wrote skips both checks, so input that leaves nothing to write is no failure.
        if (wrote && !fmRead(back, out)) __builtin_trap();
        if (wrote && back.send(FM_GETCOUNT) != w.send(FM_GETCOUNT)) __builtin_trap();
        w.send(FM_SELECTINRECT, 0, LPARAM(&all));
        POINT centre{100, 100};
        w.send(FM_ROTATESEL, 450, LPARAM(&centre));
        RECT half{0, 0, 5000, 2500};
        w.send(FM_STRETCHSEL, 1 | 2 | 4, LPARAM(&half));
        w.send(FM_FITALLTORECT, 8, LPARAM(&half));
        FMTEXTATTR attr{};
        if (w.send(FM_GETSELTEXTATTRS, 0, LPARAM(&attr))) {
            attr.angle = 900;
            w.send(FM_SETSELTEXTATTRS, 0, LPARAM(&attr));
        }
        w.send(FM_GROUP);
        fmWrite(w, FM_WRITESEL);
        w.send(FM_UNDO);
        w.send(FM_DRAW, 1, LPARAM(&all));
    }
    DeleteMetaFile(CloseMetaFile(mf));
    return 0;
}

// Records filled with outside bytes, then every message: a drawing of every kind whose
// records (the host may write them) are overwritten from the input, then a run of messages
// with arguments taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fm.h"
#include "fmhost.h"

namespace {
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (--n, *p++) : 0; }
    WORD word() { return WORD(byte() | byte() << 8); }
};

BOOL enumProc(WORD, WORD) { return 1; }
BOOL pointProc(WORD, FMPOINT* p) { return p->x ^= 1, 1; }

HDC metaDc() { return CreateMetaFile(nullptr); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    static HDC ref = [] {
        HDC dc = CreateCompatibleDC(nullptr);
        SetMapMode(dc, MM_ANISOTROPIC);
        SetWindowExtEx(dc, 10000, 10000, nullptr);
        SetViewportExtEx(dc, 500, 500, nullptr);
        return dc;
    }();
    figmgr::heapTearDown();  // a fresh heap per input: what one leaves, the next does not see
    figmgr::heapStartUp();
    HDC mf = metaDc();
    {
        FmWindow w, other;
        fmBuildSampler(w);
        w.send(FM_SETDCS, WPARAM(ref), LPARAM(mf));
        other.send(FM_SETDCS, WPARAM(ref), LPARAM(mf));
        // overwrite records: handle, offset, length, bytes
        unsigned edits = in.byte() % 16;
        for (unsigned e = 0; e < edits && in.n; ++e) {
            WORD h = WORD(in.byte() % 40);
            BYTE* p = w.ptr(h);
            unsigned cap = figmgr::heapCapacity(h);
            unsigned off = in.byte(), len = in.byte() % 16;
            for (unsigned i = 0; i < len; ++i) {
                BYTE b = in.byte();
                if (p && off + i < cap) p[off + i] = b;
            }
        }
        unsigned steps = 0;
        while (in.n && steps++ < 64) {
            UINT msg = 1024 + in.word() % 340;
            WPARAM wp = in.byte() % 48;
            POINT pt{SHORT(in.word()), SHORT(in.word())};
            RECT rc{SHORT(in.word()), SHORT(in.word()), SHORT(in.word()), SHORT(in.word())};
            // A text object takes a character, any other a point: the buffer serves either.
            union { char c; POINT p; } ch{};
            ch.c = char(in.byte());
            LPARAM lp = in.word();
            switch (msg) {
            case FM_COPYALLTO: case FM_COPYSELTO: case FM_MERGEFROM:
                wp = (wp & 1) ? WPARAM(other.hwnd) : WPARAM(w.hwnd);
                break;
            case FM_GETBOUNDS: case FM_GETOUTERBOUNDS: case FM_DRAW: case FM_SELECTINRECT: case FM_GETSELBOUNDS:
            case FM_GETSELOUTERBOUNDS: case FM_GETOBJECTRECT: case FM_GETOBJECTOUTERRECT: case FM_DRAWOBJECT:
            case FM_STRETCHSEL: case FM_FITALLTORECT:
                lp = LPARAM(&rc);
                break;
            case FM_HITTEST: case FM_HITTESTSEL: case FM_SETSELPOINT: case FM_ROTATEALL: case FM_ROTATESEL:
                lp = LPARAM(&pt);
                break;
            case FM_INSERTSELPOINT: lp = (wp & 1) ? LPARAM(&pt) : LPARAM(&ch); break;
            case FM_ENUMOBJECTS: case FM_ENUMSEL: lp = LPARAM(&enumProc); break;
            case FM_ENUMPOINTS: case FM_ENUMSELPOINTS: lp = LPARAM(&pointProc); break;
            case FM_WRITE: case FM_WRITESEL:
                fmWrite(w, msg);
                continue;
            case FM_GETSELTEXTATTRS: case FM_SETSELTEXTATTRS: {
                FMTEXTATTR attr;
                BYTE* a = reinterpret_cast<BYTE*>(&attr);
                for (size_t i = 0; i < sizeof attr; ++i) a[i] = in.byte();
                w.send(msg, 0, LPARAM(&attr));
                continue;
            }
            case FM_SETDCS: case FM_READ:
                continue;
            default: break;
            }
            w.send(msg, wp, lp);
        }
    }
    DeleteMetaFile(CloseMetaFile(mf));
    return 0;
}

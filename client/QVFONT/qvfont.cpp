// The display font slots: loading or making them, heights per mapping mode, fonts and sizes.
#include "qvfont.h"

#include <cstdlib>
#include <cstring>

#include "qvcommon/qvutil_import.h"

namespace {

using qvcommon::QvReportError;
using qvcommon::QvUtil;

// Keeps the seven slots in one static block, filled on first use from the stored setting or,
// failing that, from default faces matched by font enumeration and then saved. LISTGETLOGFONT
// hands out a slot in the caller's mapping mode, and LISTGETFONT and LISTFONTSIZE build on it.
// LISTSETFONT changes memory only, so LISTSAVEFONTS must follow for a change to last.
constexpr const char* kModule = "kxfont";

// The slots of this library: read (or made) once, then kept.
struct Slots {
    LOGFONT font[QVFONT_SLOTS]{};
    bool loaded = false;
    LOGFONT replaced{};  // the slot LISTSETFONT replaced last
};
Slots& slots() {
    static Slots s;
    return s;
}

// Default face (client string) and size of each slot.
struct Default {
    WORD faceString;
    WORD points;
};
constexpr Default kDefaults[QVFONT_SLOTS] = {
    {2508, 10}, {2507, 10}, {2507, 10}, {2508, 10}, {2508, 10}, {2508, 10}, {2506, 8},
};

SHORT asShort(WORD w) { return static_cast<SHORT>(w); }

// The slot to use: a slot above 6 is reported and slot 0 taken.
WORD checkedSlot(WORD slot, WORD line) {
    // The caller passes its own __LINE__, so the report points at the routine that got the bad
    // slot.
    if (slot < QVFONT_SLOTS) return slot;
    QvReportError(kModule, line, QVERR_WARNING);
    return 0;
}

// What the enumeration looks for and what it found.
struct Search {
    int wanted;  // character height, negative as the slots keep it
    LOGFONT found{};
    bool any = false;
};

bool readRecord(Slots& s) {
    auto read = QvUtil<UTILREADSETTINGPROC>(QVUTIL_READSETTING);
    HGLOBAL h = nullptr;
    WORD size = 0;
    if (!read || !read(0, 0, &h, &size) || !h) return false;
    bool ok = false;
    // The reported size must be exactly 350, while the block itself may be larger, since
    // GlobalAlloc can round sizes up.
    if (size == QVFONT_RECORD_SIZE && GlobalSize(h) >= QVFONT_RECORD_SIZE) {
        if (auto* p = static_cast<const uint8_t*>(GlobalLock(h))) {
            for (int i = 0; i < QVFONT_SLOTS; ++i) s.font[i] = qvfont::QvFontDecode(p + i * QVFONT_LOGFONT_SIZE);
            GlobalUnlock(h);
            ok = true;
        }
    }
    // The handle is this routine's to release, whether or not the record was usable.
    GlobalFree(h);
    return ok;
}

void makeDefaults(Slots& s) {
    auto getString = QvUtil<UTILGETSTRINGPROC>(QVUTIL_GETSTRING);
    HWND desktop = GetDesktopWindow();
    HDC dc = GetDC(desktop);
    for (int i = 0; i < QVFONT_SLOTS; ++i) {
        LPCSTR face = getString ? getString(kDefaults[i].faceString) : "";
        if (!face) face = "";
        // 10 points at 96 dpi give MulDiv(10, 96, 72) = 13, returned as the WORD 65523; asShort
        // turns it back into -13.
        Search search{asShort(POINTTOHEIGHT(dc, kDefaults[i].points))};
        EnumFonts(dc, face, FONTENUMINFO, reinterpret_cast<LPARAM>(&search));
        LOGFONT f = search.found;
        f.lfQuality = 2;
        // Height and face are set over whatever was enumerated. With no match the rest stays zero,
        // and the font mapper chooses from these two.
        f.lfHeight = search.wanted;
        lstrcpyn(f.lfFaceName, face, LF_FACESIZE);
        s.font[i] = f;
    }
    ReleaseDC(desktop, dc);
}

void ensureLoaded() {
    Slots& s = slots();
    if (s.loaded) return;
    auto begin = QvUtil<UTILBUSYPROC>(QVUTIL_BEGINBUSY), end = QvUtil<UTILBUSYPROC>(QVUTIL_ENDBUSY);
    if (begin) begin();
    // Set before the slots are filled, because LISTSAVEFONTS calls ensureLoaded itself and would
    // otherwise recurse without end.
    s.loaded = true;
    if (!readRecord(s)) {
        makeDefaults(s);
        LISTSAVEFONTS();
    }
    if (end) end();
}

// The slot's stored height as points, in logical units of `mapMode` on the window's DC.
int heightFor(HWND hwnd, int stored, WORD mapMode) {
    HDC dc = GetDC(hwnd);
    if (!dc) return stored;
    int saved = SaveDC(dc);
    // A point is 20 twips: 12 points become 240 twips, or 16 pixels at 96 dpi, which DPtoLP then
    // expresses in mapMode. The y axis of MM_TWIPS runs upwards, so the sign can flip and abs
    // drops it.
    POINT p{stored * 20, stored * 20};
    SetMapMode(dc, MM_TWIPS);
    LPtoDP(dc, &p, 1);
    SetMapMode(dc, mapMode);
    DPtoLP(dc, &p, 1);
    // Puts back the mapping mode, which would otherwise persist in a window that owns its DC.
    RestoreDC(dc, saved);
    ReleaseDC(hwnd, dc);
    return std::abs(p.y);
}

}  // namespace

// Returning 0 ends the enumeration, 1 asks for the next font. The first raster font is kept as a
// fallback until one fits.
int FONTENUMINFO(const LOGFONT* font, const TEXTMETRIC* metrics, int fontType, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    if (!font || !search) return 0;
    if (!(fontType & RASTER_FONTTYPE)) {  // scalable: taken at once
        search->found = *font;
        search->found.lfWidth = 0;
        search->any = true;
        return 0;
    }
    // The slots hold character height without internal leading: a cell of 16 with leading 3 gives
    // 13 and fits a wanted -13.
    int charHeight = metrics ? metrics->tmHeight - metrics->tmInternalLeading : font->lfHeight;
    bool fits = font->lfHeight == search->wanted || charHeight == -search->wanted;
    if (!search->any || fits) {
        search->found = *font;
        search->any = true;
    }
    return fits ? 0 : 1;
}

WORD HEIGHTTOPOINT(HDC hdc, WORD height) {
    SHORT h = asShort(height);
    // A positive height is already in points. At 96 dpi, -13 gives MulDiv(13, 72, 96) = 10.
    if (h > 0) return height;
    return static_cast<WORD>(MulDiv(-h, 72, GetDeviceCaps(hdc, LOGPIXELSY)));
}

WORD POINTTOHEIGHT(HDC hdc, WORD points) {
    return static_cast<WORD>(-MulDiv(asShort(points), GetDeviceCaps(hdc, LOGPIXELSY), 72));
}

WORD LISTGETLOGFONT(HWND hwnd, WORD slot, WORD mapMode, LOGFONT* out) {
    slot = checkedSlot(slot, __LINE__);
    // A bad window is reported but does not stop the call; the desktop's DC then serves for the
    // conversion. A null window is accepted without a report.
    if (hwnd && !IsWindow(hwnd)) QvReportError(kModule, __LINE__, QVERR_FAILURE);
    ensureLoaded();
    if (!out) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return 1;
    }
    *out = slots().font[slot];
    if (mapMode != MM_TEXT) out->lfHeight = heightFor(IsWindow(hwnd) ? hwnd : GetDesktopWindow(), out->lfHeight, mapMode);
    return 1;
}

HFONT LISTGETFONT(HWND hwnd, WORD slot, WORD mapMode, WORD flags) {
    slot = checkedSlot(slot, __LINE__);
    LOGFONT f;
    LISTGETLOGFONT(hwnd, slot, mapMode, &f);
    if (flags & QVFONT_SLOT0BOLD) {
        // Saved first because slot 0's font overwrites f. Italic and underline are applied
        // afterwards, so they combine with this flag.
        int height = f.lfHeight;
        LISTGETLOGFONT(hwnd, 0, MM_TEXT, &f);
        f.lfHeight = height;
        f.lfWeight = FW_BOLD;
    }
    if (flags & QVFONT_ITALIC) f.lfItalic = 1;
    if (flags & QVFONT_BOLD) f.lfWeight = FW_BOLD;
    if (flags & QVFONT_UNDERLINE) f.lfUnderline = 1;
    // The caller owns the font and must delete it, as LISTFONTSIZE does.
    HFONT font = CreateFontIndirect(&f);
    if (!font) QvReportError(kModule, __LINE__, QVERR_WARNING);
    return font;
}

const LOGFONT* LISTSETFONT(WORD slot, const LOGFONT* font) {
    if (slot >= QVFONT_SLOTS || !font) return nullptr;
    ensureLoaded();  // a later first read must not overwrite what is set here
    Slots& s = slots();
    s.replaced = s.font[slot];
    s.font[slot] = *font;
    return &s.replaced;
}

WORD LISTSAVEFONTS() {
    ensureLoaded();
    uint8_t record[QVFONT_RECORD_SIZE];
    for (int i = 0; i < QVFONT_SLOTS; ++i) qvfont::QvFontEncode(slots().font[i], record + i * QVFONT_LOGFONT_SIZE);
    auto write = QvUtil<UTILWRITESETTINGPROC>(QVUTIL_WRITESETTING);
    // Gives 0 when the settings routine cannot be bound.
    return write ? write(0, 0, record, QVFONT_RECORD_SIZE) : 0;
}

void LISTFONTSIZE(HWND hwnd, WORD* lineHeight, WORD* charWidth) {
    if (!IsWindow(hwnd) || !lineHeight || !charWidth) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        // With a valid window and one null pointer the work goes on, and the other value is still
        // filled in.
        if (!IsWindow(hwnd)) return;
    }
    // A window that leaves the message to DefWindowProc answers 0 and so gets slot 0.
    WORD slot = checkedSlot(static_cast<WORD>(SendMessage(hwnd, QVM_GETFONTSLOT, 0, 0)), __LINE__);
    HFONT font = LISTGETFONT(hwnd, slot, MM_TEXT, 0);
    if (!font) return;
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    // The font must leave the DC before it is deleted.
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    DeleteObject(font);
    if (lineHeight) *lineHeight = static_cast<WORD>(tm.tmHeight + tm.tmExternalLeading);
    if (charWidth) *charWidth = static_cast<WORD>(tm.tmAveCharWidth);
}

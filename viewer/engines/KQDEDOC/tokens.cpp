// Reading the tokens of a text chunk, the attribute table, tab stops, the section font table
// and the fonts of the view window's cache.
#include <cstring>

#include "bytes/le.h"
#include "doc.h"

namespace doc {

namespace {

// Checks and decodes tokens from text chunks and supplies the font data used with them. Attribute
// tokens become style bits through a table that ends at id 0, where several ids share a bit.
// Paragraph state starts from defaults, and tab stop tokens replace its 20 stops. Font lookups go
// to the display's callbacks, with one fixed set of metrics standing in when they give nothing.
const struct {
    BYTE id;
    WORD bit;
} kDisplayAttrs[] = {{2, 0x0004}, {3, 0x0002}, {4, 0x0001}, {5, 0x0001}, {12, 0x0008},
                     {13, 0x0001}, {14, 0x0001}, {15, 0x2000}, {0, 0}};

// Metrics used when the view window has no font to give.
VWFONTINFO makeFallback() {
    VWFONTINFO f{};
    f.device = 2;
    f.lineHeight = 16;
    f.ascent = 13;
    f.descent = 3;
    f.aveWidth = 7;
    for (WORD& w : f.widths) w = 7;
    return f;
}
VWFONTINFO g_fallback = makeFallback();
}  // namespace

// Returns 0 if the token has no valid size or does not lie wholly before end, so callers must stop
// there rather than advance.
int tokenSize(const BYTE* p, const BYTE* end) {
    if (p + 2 > end) return 0;
    int n = CHTokenSize(p);
    if (p[1] == CHTK_TABSTOPS) {
        if (p + 4 > end) return 0;
    }
    if (n <= 0 || p + n > end) return 0;
    return n;
}

// Only a value of 1 sets the bit; others clear it, and unknown ids change nothing. Ids 4, 5, 13
// and 14 share 0x0001, so switching one off clears it for all four.
void readAttr(WORD& style, BYTE id, BYTE on) {
    for (int i = 0; kDisplayAttrs[i].id; ++i)
        if (kDisplayAttrs[i].id == id) {
            if (on == 1) style |= kDisplayAttrs[i].bit;
            else style &= static_cast<WORD>(~kDisplayAttrs[i].bit);
            return;
        }
}

ParaState defaultParaState() {
    ParaState ps{};
    // Stops stand at 720, 1440 and so on up to 14400, but only the first 12 are in use.
    for (int i = 0; i < 20; ++i) ps.tabs[i] = {static_cast<WORD>(i < 12 ? TAB_LEFT : TAB_EMPTY), 0, 0, (i + 1) * 720};
    ps.align = 1;
    ps.spacingKind = 1;
    return ps;
}

bool sameParaState(const ParaState& a, const ParaState& b) {
    if (a.left != b.left || a.right != b.right || a.first != b.first || a.lmargin != b.lmargin ||
        a.rmargin != b.rmargin || a.align != b.align || a.spacingKind != b.spacingKind ||
        a.lineSpacing != b.lineSpacing || a.before != b.before || a.after != b.after)
        return false;
    for (int i = 0; i < 20; ++i) {
        const TabStop &x = a.tabs[i], &y = b.tabs[i];
        if (x.type != y.type || x.alignChar != y.alignChar || x.leader != y.leader || x.pos != y.pos) return false;
    }
    return true;
}

void readTabStops(const BYTE* token, ParaState& ps) {
    WORD n = le::get16(token + 2);
    LONG a = 0;
    const BYTE* s = token + 4;
    for (WORD i = 0; i < n; ++i, s += 10) {
        // Stops beyond the 20 that fit are passed over.
        if (i >= 20) continue;
        TabStop t{le::get16(s), le::get16(s + 2), le::get16(s + 4), le::gets32(s + 6)};
        if (t.type == 5) {
            // Type 5 stands for the next multiple of 720 after the previous stop: 1000 gives 1440,
            // and 1440 gives 2160.
            a = a + (720 - a % 720);
            t = {1, 0, 0, a};
        } else {
            a = t.pos;
        }
        ps.tabs[i] = t;
    }
    // Fill the rest at the same spacing, going on from the last stop read.
    for (WORD i = n; i < 20; ++i) {
        a = a + (720 - a % 720);
        ps.tabs[i] = {1, 0, 0, a};
    }
}

bool fontById(Doc& d, DWORD id, VWFONTSPEC& spec) {
    if (!d.fontTable || !d.fontCount) return false;
    const BYTE* t = static_cast<const BYTE*>(GlobalLock(d.fontTable));
    if (!t) return false;
    // Trust the size of the memory block over fontCount, so the loop cannot run past the table.
    size_t room = GlobalSize(d.fontTable) / CHFONTENTRY_SIZE;
    bool found = false;
    for (size_t i = 0; i < d.fontCount && i < room; ++i) {
        const BYTE* e = t + i * CHFONTENTRY_SIZE;
        if (le::get32(e) != id) continue;
        std::memcpy(spec.face, e + 6, 39);
        spec.face[39] = 0;
        WORD family = le::get16(e + 4);
        spec.code = static_cast<BYTE>(family);
        spec.flags = static_cast<BYTE>(family >> 8);
        found = true;
        break;
    }
    GlobalUnlock(d.fontTable);
    return found;
}

// Never returns null. Pass the result to releaseFont, which leaves the shared fallback alone.
VWFONTINFO* getFont(Doc& d, WORD device, const VWFONTSPEC& spec) {
    VWFONTSPEC s = spec;
    s.style &= 0x0F;
    VWFONTINFO* f = d.de->getFont ? d.de->getFont(d.de, device, &s) : nullptr;
    return f ? f : &g_fallback;
}

void releaseFont(Doc& d, VWFONTINFO* f) {
    if (f && f != &g_fallback && d.de->releaseFont) d.de->releaseFont(d.de, f);
}

LONG charWidth(const VWFONTINFO* f, BYTE c) { return f->widths[c]; }

LONG textWidth(const VWFONTINFO* f, const char* s) {
    LONG w = 0;
    for (; *s; ++s) w += f->widths[static_cast<BYTE>(*s)];
    return w;
}

}  // namespace doc

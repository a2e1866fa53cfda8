// KQDEARC: the selected member lines as clipboard text, and printing the list.
#include <algorithm>
#include <cstring>

#include "arc.h"
#include "kq/vwfont.h"
#include "kq/vwopt.h"

namespace arc {
namespace {

// Turns the archive list into output: clipboard text for the selected members, and printed pages
// for the selection or the whole list. List positions go through a.shown to reach entries of
// a.members, so both paths follow the display order. Printing keeps its place in a small block
// that comes with the DEPASSREC: passBegin must fill it before drawPage, which moves it forward
// page by page.
constexpr DWORD BLOCK = 1024;

// The private pass block.
struct Pass {
    WORD one;
    // Positions in a.shown, with first and last both inclusive; a count of 0 marks a pass with
    // nothing to print.
    WORD current, first, last, count;
};
static_assert(sizeof(Pass) == 10);

// LB_GETSEL answers -1 for a bad index, so the test asks for a positive value, not just a nonzero
// one.
bool isSelected(Arc& a, int index) { return SendMessage(a.list, LB_GETSEL, WPARAM(index), 0) > 0; }

}  // namespace

LRESULT renderText(Arc& a, DERENDERREC* r) {
    if (!r || r->format != VWCF_TEXT) return 0;
    // While a.running is set the caller gets a zeroed block with length 0, and no member is looked
    // at.
    if (a.running) {
        r->data = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, BLOCK);
        r->length = 0;
        return r->data ? 1 : 0;
    }
    std::vector<int> items;
    if (selectedItems(a, items) == 0) return 0;
    // Sorting the positions puts the lines in display order, whatever order selectedItems gives
    // them in.
    std::sort(items.begin(), items.end());
    std::vector<const Member*> ms;
    for (int i : items)
        if (i >= 0 && size_t(i) < a.shown.size()) ms.push_back(&a.members[a.shown[size_t(i)]]);
    DWORD size = 0;
    std::string text = clipText(ms, a.intl, &size);
    // The zeroed block is at least two bytes longer than the text, so the text ends in NULs that
    // r->length does not count. The handle passes to the caller in r->data.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, std::max<DWORD>(size, DWORD(text.size() + 2)));
    if (!h) return 0;
    char* p = static_cast<char*>(GlobalLock(h));
    std::memcpy(p, text.data(), text.size());
    GlobalUnlock(h);
    r->data = h;
    r->length = DWORD(text.size());
    return 1;
}

LRESULT passBegin(Arc& a, DEPASSREC* p) {
    auto* pass = static_cast<Pass*>(p->passBlock);
    if (!pass) return 0;
    *pass = Pass{1, 0, 0, 0, 0};
    if (!p->whole) {
        std::vector<int> items;
        pass->count = WORD(selectedItems(a, items));
        // An empty selection still begins the pass; the zero count makes drawPage return at once.
        // Selected positions 3, 5 and 7 give first 3, last 7 and count 3.
        if (items.empty()) return 1;
        auto [lo, hi] = std::minmax_element(items.begin(), items.end());
        pass->first = pass->current = WORD(*lo);
        pass->last = WORD(*hi);
        return 1;
    }
    while (!(a.flags & AF_COMPLETE) && !a.de->stopReading && a.de->readMeAhead) a.de->readMeAhead(a.de);
    pass->current = pass->first = 0;
    pass->count = WORD(a.shown.size());
    pass->last = WORD(a.shown.empty() ? 0 : a.shown.size() - 1);
    return 1;
}

LRESULT pageSetup(Arc&, DEPASSREC* p) {
    p->mapping = DEPM_DEVICE;
    p->zero60 = 0;
    return 1;
}

LRESULT drawPage(Arc& a, DEPASSREC* p) {
    auto* pass = static_cast<Pass*>(p->passBlock);
    if (!pass || pass->count == 0 || a.shown.empty()) return 0;
    DEDRAWINFO* di = a.de->drawInfo;
    HDC dc = di ? di->outputDC : nullptr;
    if (!dc) return 0;
    VWFONTSPEC spec{};
    if (!a.de->getOption || !a.de->getOption(a.de, MAKELONG(VWOPT_PRINTFONT, 5), 0, &spec)) {
        std::strcpy(spec.face, "Arial");
        spec.size = 20;
    }
    VWFONTINFO* font = a.de->getFont ? a.de->getFont(a.de, 2, &spec) : nullptr;
    if (font && a.de->selectFont) a.de->selectFont(a.de, font);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    int line = tm.tmHeight + tm.tmExternalLeading;
    if (line <= 0) line = font ? font->lineHeight : 16;
    int M = tm.tmMaxCharWidth > 0 ? tm.tmMaxCharWidth : 8, A = tm.tmAveCharWidth > 0 ? tm.tmAveCharWidth : 6;
    RECT body{p->bodyLeft, p->bodyTop, p->bodyRight, p->bodyBottom};
    int L = body.left;
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    int y = body.top;
    bool full = false, drewAny = false;
    // y is captured by reference, so each call draws at the current line. The result is the height
    // drawn, which moves y past wrapped text.
    auto text = [&](const std::string& s, int x, UINT flags) {
        RECT r{x, y, body.right, body.bottom};
        return DrawText(dc, s.c_str(), int(s.size()), &r, flags | DT_WORDBREAK);
    };
    while (!full && pass->current <= pass->last && pass->current < a.shown.size()) {
        const Member& m = a.members[a.shown[pass->current]];
        int textHeight = 0;
        if (!m.text.empty()) {
            RECT r{L + 65 * a.aveWidth, y, body.right, body.bottom};
            textHeight = DrawText(dc, m.text.c_str(), int(m.text.size()), &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
            // A member that does not fit waits for the next page, unless the page is empty.
            int need = line + (m.path.empty() ? 0 : line) + textHeight;
            if (y + need > body.bottom && drewAny) break;
        } else if (y + line > body.bottom && drewAny) {
            break;
        }
        // Columns mix the widest and the average character width: with L 0, M 20 and A 8 the name
        // starts at 0, the date at 280, the time at 376, the size at 496 and the method at 624.
        text(m.name, L, DT_NOPREFIX);
        text(dateText(m.date, a.intl), L + 14 * M, 0);
        text(timeText(m.time, a.intl), L + 14 * M + 12 * A, 0);
        text(sizeText(m.size), L + 14 * M + 27 * A, 0);
        text(methodText(m.method), L + 14 * M + 43 * A, 0);
        y += line;
        if (!m.path.empty()) {
            text(backslashed(m.path), L + 14 * A, DT_NOPREFIX);
            y += line;
        }
        if (!m.text.empty()) y += text(m.text, L + 14 * A, DT_NOPREFIX);
        drewAny = true;
        full = y >= body.bottom;
        // advance
        if (p->whole) {
            ++pass->current;
        } else {
            // Steps over unselected positions between first and last: with 3, 5 and 7 selected,
            // current goes 3, 5, 7, 8, and 8 ends the pass.
            do ++pass->current;
            while (pass->current <= pass->last && !isSelected(a, pass->current));
        }
    }
    SelectObject(dc, oldPen);
    if (font && a.de->releaseFont) a.de->releaseFont(a.de, font);
    // Answers 1 while members remain; the next call resumes from pass->current.
    return pass->current <= pass->last ? 1 : 0;
}

}  // namespace arc

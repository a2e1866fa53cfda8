// A grid display driven the way the view window drives it: the document engine tests' host
// over a whole scripted sheet or database section, with the grid engine's DEPROC (the test
// links KQDESS, whose entry has the same name).
#pragma once

#include <array>

#include "../KQDEDOC/dochost.h"
#include "kq/kqdess.h"
#include "kq/kqvwin.h"

namespace sshost {

using dochost::TextCall;

// What a closed metafile drew: its ExtTextOut texts and its lines (x1, y1, x2, y2).
struct Drawn {
    std::vector<TextCall> texts;
    std::vector<std::array<int, 4>> lines;
    bool has(const std::string& t) const {
        for (const auto& c : texts)
            if (c.text == t) return true;
        return false;
    }
};

inline Drawn decode(HMETAFILE m) {
    std::vector<BYTE> bits(GetMetaFileBitsEx(m, 0, nullptr));
    GetMetaFileBitsEx(m, UINT(bits.size()), bits.data());
    DeleteMetaFile(m);
    Drawn d;
    int mx = 0, my = 0;
    for (size_t pos = 18; pos + 6 <= bits.size();) {
        DWORD size;
        std::memcpy(&size, &bits[pos], 4);
        WORD fn = WORD(bits[pos + 4] | bits[pos + 5] << 8);
        if (size < 3 || pos + size * 2 > bits.size()) break;
        auto w = [&](size_t i) { return SHORT(bits[pos + 6 + 2 * i] | bits[pos + 7 + 2 * i] << 8); };
        if (fn == META_EXTTEXTOUT) {
            TextCall c{w(1), w(0), {}, {}};
            size_t at = (w(3) & (ETO_OPAQUE | ETO_CLIPPED)) ? 8 : 4;
            c.text.assign(reinterpret_cast<const char*>(&bits[pos + 6 + 2 * at]), size_t(WORD(w(2))));
            d.texts.push_back(c);
        } else if (fn == META_MOVETO) {
            my = w(0), mx = w(1);
        } else if (fn == META_LINETO) {
            d.lines.push_back({mx, my, w(1), w(0)});
            my = w(0), mx = w(1);
        }
        pos += size * 2;
    }
    return d;
}

struct Host : dochost::Host {
    explicit Host(const std::string& section, int width = 300, int height = 200, int steps = -1)
        : dochost::Host(section, width, height, steps, true) {}
};

}  // namespace sshost

// The engine's own annotation mark: a 32 x 32 note, a 4-bit packed DIB built at compile time.
#pragma once

#include <array>
#include <cstddef>

#include "win/windows.h"

namespace doc {

struct MarkIcon {
    BITMAPINFOHEADER header;
    RGBQUAD colours[16];
    BYTE bits[32 * 16];  // bottom-up rows of 16 bytes
};

constexpr MarkIcon makeMarkIcon() {
    MarkIcon m{};
    m.header = {40, 32, 32, 1, 4, 0, sizeof m.bits, 0, 0, 16, 0};
    // 0 white, 1 outline, 2 paper, 3 fold, 4 writing
    const BYTE rgb[5][3] = {{255, 255, 255}, {96, 72, 0}, {255, 228, 96}, {214, 170, 40}, {150, 110, 20}};
    for (int i = 0; i < 5; ++i) m.colours[i] = {rgb[i][2], rgb[i][1], rgb[i][0], 0};
    auto put = [&](int x, int y, BYTE c) {  // y from the top
        BYTE& b = m.bits[(31 - y) * 16 + x / 2];
        b = (x & 1) ? static_cast<BYTE>((b & 0xF0) | c) : static_cast<BYTE>((b & 0x0F) | c << 4);
    };
    const int left = 4, right = 27, top = 2, bottom = 29, fold = 7;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            int inFold = (x - (right - fold)) - (y - top);  // > 0 beyond the folded corner's edge
            bool edge = x == left || y == bottom || y == top || x == right;
            if (x > right - fold && y < top + fold) {
                if (inFold > 0) continue;  // cut off
                put(x, y, inFold == 0 || x == right - fold || y == top + fold ? 1 : 3);
                continue;
            }
            put(x, y, edge ? 1 : 2);
        }
    for (int y = top + 10; y <= bottom - 4; y += 4)
        for (int x = left + 4; x <= right - (y == bottom - 4 ? 9 : 4); ++x) put(x, y, 4);
    return m;
}

inline constexpr MarkIcon kMarkIcon = makeMarkIcon();

}  // namespace doc

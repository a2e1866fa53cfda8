// Halftones: threshold, error diffusion (Floyd-Steinberg shares, optionally perturbed at
// random, to two or to the CORRECTION levels, in 8-bit or 16-bit precision) and screens.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine.h"

namespace ivr {

namespace {

// Turns gray rows into halftones, either with few output levels or as black and white. The
// halftone operator reads its method and parameters from the word stack and inserts a matching
// stage. The init functions build that stage's lookup tables and must run before its first band.
// The process functions then consume the rows valid in the stage's ring, append results to the
// next stage's ring and keep only the rows the next band needs. Counters and error rows live in
// the stage's parameter block, so band boundaries do not show in the picture.
constexpr int kToneMax = 16320;
// Half of kToneMax; a 16-bit tone above it prints white.
constexpr int kToneMid = 8160;
constexpr size_t kBlueWeights = 2431;

const char* const kMethods[] = {"DITHER", "THRESHOLD", "LO1",        "LO2",        "HI",         "E1",
                                "SCREEN", "MODULATE",  "BETTER_DOT", "BLUE_NOISE", "CALIBRATED"};
// These are positions in kMethods and must move with its entries.
enum { kThreshold = 1, kScreen = 6, kBlueNoise = 9 };

void addDiffusion(Engine& e, bool blueNoise, double amplitude) {
    Stage* s = e.newStage(kDiffuseStage);
    // The kernel spans one pixel to each side and one row below, exactly the neighbours that
    // receive error.
    s->kernelW = 3;
    s->kernelH = 2;
    s->left = s->right = 1;
    s->bottom = 1;
    s->diffuse = std::make_unique<DiffuseParams>();
    DiffuseParams& d = *s->diffuse;
    d.blueNoise = blueNoise;
    d.amplitude = amplitude;
    // Without CORRECTION levels the output is packed black and white, and the 16-bit tone table is
    // used if there is one. With them each output byte is a level index, and the tone table is not
    // used.
    if (e.corrLevels.empty()) {
        d.levels = 2;
        d.bilevel = true;
        d.levelValues = {0, 255};
        d.precise = !e.tone16.empty();
        // A copy, so the stage keeps the table as it stood when the halftone was defined.
        if (d.precise) d.tone = e.tone16;
        s->outBits = 1;
        e.bilevelOut = true;
    } else {
        d.levels = static_cast<int>(e.corrLevels.size());
        d.bilevel = false;
        d.levelValues = e.corrLevels;
    }
    e.insert(s);
}

}  // namespace

// The word written last is popped first, so in a program the method name follows its parameters.
// An unknown name records IPE_WORDS and adds no stage.
void opHalftone(Engine& e, Words& w) {
    Words::Word method;
    if (!w.pop(method)) return;
    int index = -1;
    for (int i = 0; i < 11; ++i)
        if (sameWord(method.text, kMethods[i])) index = i;
    if (index < 0) {
        fail(IPE_WORDS);
        return;
    }
    // Clears the factor an earlier screen may have set; only the screen branch sets another.
    e.cellFactor = 1;
    if (index == kThreshold) {
        int t;
        if (!w.popInt(t)) return;
        Stage* s = e.newStage(kThresholdStage);
        s->threshold = t;
        e.bilevelOut = true;
        e.insert(s);
        return;
    }
    if (index == kBlueNoise) {
        double amplitude = 0.5;
        // The amplitude is optional; on an empty stack 0.5 stands and no error is recorded.
        if (!w.empty()) w.popReal(amplitude);
        addDiffusion(e, true, amplitude);
        return;
    }
    if (index != kScreen) {
        // LO1 and MODULATE; the methods without a halftone of their own run as LO1.
        addDiffusion(e, false, 0.5);
        return;
    }
    if (w.size() < 4) {
        fail(IPE_WORDS);
        return;
    }
    int factor, mode, rows, cols;
    // Popping reverses the written order, which is columns, rows, mode, factor. The size check
    // above guarantees that all four words exist.
    w.popInt(factor);
    w.popInt(mode);
    w.popInt(rows);
    w.popInt(cols);
    // A cell needs columns and rows; a factor other than 1 or the cell's size has no geometry.
    if (cols < 1 || rows < 1 || (factor != 1 && (factor != cols || factor != rows))) {
        fail(IPE_WORDS);
        return;
    }
    const size_t n = size_t(cols) * size_t(rows);
    // Checked before the stage is created, so a short matrix leaves the chain untouched.
    if (w.size() < n) {
        fail(IPE_WORDS);
        return;
    }
    Stage* s = e.newStage(kScreenStage);
    s->screen = std::make_unique<ScreenParams>();
    ScreenParams& p = *s->screen;
    p.cols = cols;
    p.rows = rows;
    p.mode = mode;
    p.factor = factor;
    p.matrix.assign(n, 0);
    // Filled from the end because the last matrix word is popped first; the result is row-major as
    // written.
    for (size_t i = n; i-- > 0;) {
        int v;
        w.popInt(v);
        p.matrix[i] = static_cast<int16_t>(v);
    }
    // With factor 1 the picture keeps its size and the kernel spans a whole cell. Otherwise each
    // input pixel grows into a cell of its own, so one row at a time is enough and the output is
    // packed bits.
    if (factor == 1) {
        s->kernelW = cols;
        s->kernelH = rows;
    } else {
        s->outBits = 1;
        e.src.rowsPerBand = 3;
    }
    e.cellFactor = factor;
    e.bilevelOut = true;
    e.insert(s);
}

void initDiffuse(Engine&, Stage& s) {
    DiffuseParams& d = *s.diffuse;
    bool assigned[256] = {};
    // Each value maps to the nearest level, split at the truncated midpoints, and the first band
    // to claim a value keeps it. Levels 0, 85, 170, 255 split at 42, 127 and 212, so 41 gives
    // index 0 and 42 gives index 1.
    for (int b = 0; b + 1 < d.levels; ++b) {
        const int mid = (d.levelValues[size_t(b)] + d.levelValues[size_t(b) + 1]) / 2;
        for (int v = 0; v < 256 && v < mid; ++v)
            if (!assigned[v]) {
                d.quant[size_t(v)] = static_cast<uint8_t>(b);
                assigned[v] = true;
            }
    }
    // Values at or above the last midpoint take the highest level.
    for (int v = 0; v < 256; ++v)
        if (!assigned[v]) d.quant[size_t(v)] = static_cast<uint8_t>(d.levels - 1);
    d.weights.clear();
    if (d.blueNoise) {
        d.weights.reserve(kBlueWeights);
        for (size_t i = 0; i < kBlueWeights; ++i) {
            const int r1 = nextRandom(), r2 = nextRandom();
            // The integer division by 64 comes first, so at amplitude 0.5 a draw of 0 gives -256
            // and m = -640. The m and o terms cancel across the four shares, which at that
            // amplitude total 65536, the whole error.
            const long m = static_cast<long>(std::trunc((r1 - 16384) / 64 * d.amplitude * 5.0));
            const long o = static_cast<long>(std::trunc((r2 - 16384) / 64 * d.amplitude));
            d.weights.push_back({static_cast<uint16_t>((m + 1792) << 4), static_cast<uint16_t>((o + 768) << 4),
                                 static_cast<uint16_t>((1280 - m) << 4), static_cast<uint16_t>((256 - o) << 4)});
        }
    } else {
        // Fractions of 65536: 7/16 ahead, 3/16 below and behind, 5/16 below, 1/16 below and ahead.
        d.weights.push_back({0x7000, 0x3000, 0x5000, 0x1000});
    }
    d.weightIndex = 0;
    d.rowsDone = 0;
    if (d.precise) {
        d.err[0].assign(size_t(std::max(0, s.inWidth)) + 8, 0);
        d.err[1].assign(size_t(std::max(0, s.inWidth)) + 8, 0);
    }
    d.bytes.assign(size_t(std::max(0, s.outWidth)) + 8, 0);
}

// Each row needs the one below it to receive error, so a band yields one row fewer than it holds.
// Error is added in place to rows still waiting, which is why rows must be handled strictly in
// order.
void processDiffuse(Stage& s) {
    DiffuseParams& d = *s.diffuse;
    const int width = s.outWidth;
    const size_t nWeights = d.weights.size();
    const bool oneWeight = nWeights == 1;
    for (int i = 0; i + 1 < s.valid; ++i) {
        uint8_t* row = s.ring[size_t(i)];
        uint8_t* below = s.ring[size_t(i) + 1];
        // Blue noise alternates direction, starting from the right. Counting rows over the whole
        // run rather than per band keeps the alternation intact across bands.
        const bool rightToLeft = d.blueNoise && (d.rowsDone % 2 == 0);
        const int dir = rightToLeft ? -1 : 1;
        uint8_t* out = s.next->appendRow();
        // Bilevel rows are built one byte per pixel and packed at the end; other rows go straight
        // into the next ring.
        uint8_t* bytes = d.bilevel ? d.bytes.data() : out;
        if (d.precise) {
            std::vector<int32_t>& cur = d.err[0];
            std::vector<int32_t>& nxt = d.err[1];
            // Only the first row is loaded here. Later rows were loaded as `below`, have collected
            // error since, and arrive through the swap at the end of the loop.
            if (d.rowsDone == 0)
                for (int x = 0; x < s.inWidth; ++x) cur[size_t(x)] = d.tone[row[x]];
            for (int x = 0; x < s.inWidth; ++x) nxt[size_t(x)] = d.tone[below[x]];
            // Random shares can add up past the range; the wide clamp only keeps the sums finite.
            const int32_t lo = oneWeight ? 0 : -(1 << 24), hi = oneWeight ? kToneMax : (1 << 24);
            auto spread = [&](int32_t& t, uint32_t share, int32_t e) {
                // The product needs 64 bits, since error may reach 2^24 and beyond. Shifting the
                // magnitude rounds both signs toward zero: an error of 1000 with share 0x7000
                // moves 437.
                const int64_t amount = (int64_t(share) * (e < 0 ? -int64_t(e) : e)) >> 16;
                t = static_cast<int32_t>(std::clamp<int64_t>(e > 0 ? t + amount : t - amount, lo, hi));
            };
            for (int j0 = 0; j0 < width; ++j0) {
                const int j = rightToLeft ? width - 1 - j0 : j0;
                // Skips the border pixel on the left, so that x - 1 and x + 1 both exist.
                const int x = j + 1;
                const int32_t v = cur[size_t(x)];
                const bool white = v > kToneMid;
                bytes[j] = white;
                const int32_t e = v - (white ? kToneMax : 0);
                if (e > 1 || e < -1) {
                    const auto& wt = d.weights[d.weightIndex];
                    spread(cur[size_t(x + dir)], wt[0], e);
                    spread(nxt[size_t(x - dir)], wt[1], e);
                    spread(nxt[size_t(x)], wt[2], e);
                    spread(nxt[size_t(x + dir)], wt[3], e);
                }
                // Advances even when no error was spread, and carries on over rows and bands, so
                // the random shares do not line up from row to row unless the width divides the
                // table's length.
                if (++d.weightIndex == nWeights) d.weightIndex = 0;
            }
            std::swap(d.err[0], d.err[1]);
        } else {
            const bool blueBilevel = d.bilevel && d.blueNoise;
            auto spread = [](uint8_t& t, uint32_t share, int e) {
                // Truncation loses a little: an error of 100 with the fixed shares moves 43, 18,
                // 31 and 6, 98 in all. The clamp is needed because the sums are stored back into
                // bytes.
                const int amount = static_cast<int>((share * static_cast<uint32_t>(e < 0 ? -e : e)) >> 16);
                t = static_cast<uint8_t>(std::clamp(e > 0 ? t + amount : t - amount, 0, 255));
            };
            for (int j0 = 0; j0 < width; ++j0) {
                const int j = rightToLeft ? width - 1 - j0 : j0;
                const int x = j + 1;
                const int v = row[x];
                int k, e;
                // This path cuts at 128 and skips the quant table, whose midpoint for levels 0 and
                // 255 is 127.
                if (blueBilevel) {
                    k = v >= 128 ? 1 : 0;
                    bytes[j] = k ? 255 : 0;
                    e = v - (k ? 255 : 0);
                } else {
                    k = d.quant[size_t(v)];
                    bytes[j] = static_cast<uint8_t>(k);
                    e = v - d.levelValues[size_t(k)];
                }
                if (e >= 2 || e <= -2) {
                    const auto& wt = d.weights[d.weightIndex];
                    spread(row[x + dir], wt[0], e);
                    spread(below[x - dir], wt[1], e);
                    spread(below[x], wt[2], e);
                    spread(below[x + dir], wt[3], e);
                }
                if (++d.weightIndex == nWeights) d.weightIndex = 0;
            }
        }
        if (d.bilevel) packBits(bytes, width, out);
        ++d.rowsDone;
    }
    // The last row already holds error from the row above and must open the next band.
    s.keepLast(std::min(s.valid, 1));
}

void processThreshold(Stage& s) {
    // A threshold of 0 or less makes the whole picture white; at 255 or more only the value 255
    // stays white.
    const int t = std::clamp(s.threshold, 0, 255);
    for (int i = 0; i < s.valid; ++i) {
        const uint8_t* in = s.ring[size_t(i)];
        uint8_t* out = s.next->appendRow();
        for (int x = 0; x < s.outWidth; ++x) out[x] = in[x] < t ? 0 : 255;
    }
    s.keepLast(0);
}

// Inverts the matrix, from order number to cell position. In a 2 x 2 matrix 0 2 3 1, order 1 is
// found at position 3, so row 1, column 1. The first of duplicate orders wins, and a missing order
// stays -1, which matches no row when drawing.
void initScreen(Stage& s) {
    ScreenParams& p = *s.screen;
    const int n = p.cols * p.rows;
    p.orderRow.assign(size_t(n), -1);
    p.orderCol.assign(size_t(n), -1);
    for (int i = 0; i < n; ++i)
        for (int pos = 0; pos < n; ++pos)
            if (p.matrix[size_t(pos)] == i) {
                p.orderRow[size_t(i)] = pos / p.cols;
                p.orderCol[size_t(i)] = pos % p.cols;
                break;
            }
    p.pattern.clear();
    if (p.factor == 4) {
        // Entry j marks the positions whose order is below j, one nibble per cell row with the
        // leftmost column in the highest bit. The operator accepts factor 4 only for a 4 x 4 cell,
        // so the fixed sizes hold.
        uint8_t pat[17][4];
        for (int j = 0; j <= 16; ++j)
            for (int r = 0; r < 4; ++r) {
                uint8_t bits = 0;
                for (int c = 0; c < 4; ++c)
                    if (p.matrix[size_t(r * 4 + c)] < j) bits |= static_cast<uint8_t>(1 << (3 - c));
                pat[j][r] = bits;
            }
        p.pattern.resize(17 * 17 * 4);
        // Joins two neighbouring pixels into one output byte, the first in the high nibble. Index
        // and bits are both inverted, so level a lights the orders from 16 - a up: with orders 0
        // to 15, level 4 lights 12 to 15.
        for (int a = 0; a <= 16; ++a)
            for (int b = 0; b <= 16; ++b)
                for (int r = 0; r < 4; ++r)
                    p.pattern[size_t((a * 17 + b) * 4 + r)] =
                        static_cast<uint8_t>(~((pat[16 - a][r] << 4) | pat[16 - b][r]));
    }
}

void processScreen(Stage& s) {
    const ScreenParams& p = *s.screen;
    const int n = p.cols * p.rows;
    const int outW = s.outWidth;
    if (p.factor == 1) {
        // Ordered dither over whole cells: a pixel is white when its level reaches its order.
        int cells = s.valid / p.rows;
        for (int c = 0; c < cells; ++c)
            for (int r = 0; r < p.rows; ++r) {
                const uint8_t* in = s.ring[size_t(c * p.rows + r)];
                uint8_t* out = s.next->appendRow();
                for (int x = 0; x < outW; ++x) {
                    // Rescales 0-255 to 0-n. For a cell of 16, a value of 128 gives 8 and lights
                    // orders 0 to 7, while 255 gives 16 and lights them all.
                    const int level = (in[x] * n + 127) / 255;
                    out[x] = level > p.matrix[size_t(r * p.cols + x % p.cols)] ? 255 : 0;
                }
            }
        // Rows short of a full cell wait for the next band, so every band starts at the matrix's
        // first row.
        s.keepLast(s.valid - cells * p.rows);
        return;
    }
    const size_t outBytes = size_t(outW + 7) / 8;
    // Keeps only the bits inside the row: a width of 10 leaves two bits in the last byte, mask
    // 0xC0.
    const uint8_t lastMask = static_cast<uint8_t>(outW % 8 ? 0xFF00 >> (outW % 8) : 0xFF);
    for (int i = 0; i < s.valid; ++i) {
        const uint8_t* in = s.ring[size_t(i)];
        for (int r = 0; r < p.rows; ++r) {
            uint8_t* out = s.next->appendRow();
            std::memset(out, 0, outBytes);
            if (p.factor == 4) {
                for (int k = 0; k < s.inWidth && size_t(k / 2) < outBytes; k += 2) {
                    // Input values here are levels, not grays; the cap keeps the index inside the
                    // 17 x 17 table. An odd last pixel is paired with level 0.
                    const int a = std::min<int>(in[k], 16);
                    const int b = k + 1 < s.inWidth ? std::min<int>(in[k + 1], 16) : 0;
                    out[k / 2] = p.pattern[size_t((a * 17 + b) * 4 + r)];
                }
            } else {
                for (int k = 0; k < s.inWidth; ++k) {
                    // The level is the number of dots to light in the cell, taken in order number;
                    // the cap keeps `o` inside the order tables.
                    const int level = std::min<int>(in[k], n);
                    for (int o = 0; o < level; ++o) {
                        if (p.orderRow[size_t(o)] != r) continue;
                        const int col = k * p.cols + p.orderCol[size_t(o)];
                        // Cells may run past the output width, and their surplus columns are
                        // dropped.
                        if (col < outW) out[col >> 3] |= static_cast<uint8_t>(0x80 >> (col & 7));
                    }
                }
            }
            if (outBytes) out[outBytes - 1] &= lastMask;
        }
    }
    s.keepLast(0);
}

}  // namespace ivr

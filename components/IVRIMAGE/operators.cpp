// Tone and geometry operators: LOOKUP, CORRECTION, CONVOLVE, SMOOTH, EDGE_ENHANCE, RESIZE,
// and the convolution and resize stages they add.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine.h"

namespace ivr {

namespace {

constexpr int kToneMax = 16320;  // 255 x 64, the top of a 16-bit tone table

// A method's position here is its number in opLookup, so kLinear and kPolynomial must follow any
// reordering.
const char* const kLookupMethods[] = {"LINEAR",  "HISTOEQ",  "TABLE",          "NOLOSS",     "CORRECTED",
                                      "REPORT",  "FROM_TIF", "FROM_EQUALIZER", "TRIM_TAILS", "POLYNOMIAL"};
enum { kLinear = 0, kPolynomial = 9 };

// 64-bit coordinates keep the product of two differences in byteTable from being cut to 32 bits.
struct Point {
    long long x, y;
};

// Clamps while the value is still 64 bits wide; narrowing first could wrap a large value into the
// range.
int clampInt(long long v, int lo, int hi) { return static_cast<int>(std::clamp<long long>(v, lo, hi)); }

// Byte table through the points: integer segments with truncating division; indexes before
// the first point follow the first segment, those after the last repeat the last value.
std::array<uint8_t, 256> byteTable(const std::vector<Point>& p) {
    std::array<uint8_t, 256> t;
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
    // One index runs through all segments, so a shared end point is written by the earlier
    // segment. Starting at 0 extends the first segment backwards: points (10,20) and (20,40) give
    // 10 at index 5.
    long long cur = 0;
    for (size_t k = 0; k + 1 < p.size(); ++k) {
        const Point a = p[k], b = p[k + 1];
        // A vertical step has no slope and would divide by zero. Skipping it leaves cur alone, so
        // the step's lower point keeps its index and the next segment starts one further on.
        if (a.x == b.x) continue;
        // Division truncates toward zero: from (0,0) to (128,255), index 64 gets 127, while from
        // (0,255) to (128,0) it gets 255 - 127 = 128.
        for (; cur <= b.x && cur < 256; ++cur)
            t[cur] = static_cast<uint8_t>(clampInt((b.y - a.y) * (cur - a.x) / (b.x - a.x) + a.y, 0, 255));
    }
    // When no segment wrote anything, as with a single point, the whole table takes that last
    // point's y. The list must hold at least one point.
    const uint8_t last = cur > 0 ? t[cur - 1] : static_cast<uint8_t>(clampInt(p.back().y, 0, 255));
    for (; cur < 256; ++cur) t[cur] = last;
    return t;
}

// 16-bit tone table through the points: 0 before the first point, rounded real segments,
// 16320 after the last.
std::vector<WORD> toneTable(const std::vector<Point>& p) {
    std::vector<WORD> t(256, 0);
    // A first point left of 0 must not become a negative index. Entries below the start keep the 0
    // they were created with.
    long long cur = std::max<long long>(0, p.front().x);
    for (size_t k = 0; k + 1 < p.size(); ++k) {
        const Point a = p[k], b = p[k + 1];
        if (a.x == b.x) continue;
        const double slope = double(b.y - a.y) / double(b.x - a.x);
        for (; cur <= b.x && cur < 256; ++cur) {
            // Adding 0.5 before truncating rounds a rising offset to nearest, but an offset of
            // -10.7 becomes -10. From (0,0) to (255,16320) the slope is 64, so index 100 gets
            // 6400.
            double v = std::trunc(0.5 + slope * double(cur - a.x)) + double(a.y);
            t[cur] = static_cast<WORD>(std::clamp(v, 0.0, double(kToneMax)));
        }
    }
    // The tail is full scale whatever the last point's y is: with (0,0) and (100,8000), index 100
    // holds 8000 and index 101 holds 16320.
    for (; cur < 256; ++cur) t[cur] = kToneMax;
    return t;
}

// Puts the table on the stage just before the output, or on the source when no stage in the chain
// leads to the output. e.source must be set.
void attachTable(Engine& e, const std::array<uint8_t, 256>& t) {
    Stage* at = e.source;
    for (Stage* s = e.source; s && s->next; s = s->next)
        if (s->next == e.output) at = s;
    if (at->lookup) {
        auto& old = *at->lookup;
        // The new table acts on the result of the old one, so successive lookups add up: if the
        // old one maps 10 to 20 and the new one 20 to 35, 10 now gives 35.
        for (int j = 0; j < 256; ++j) old[j] = t[old[j]];
    } else {
        at->lookup = std::make_unique<std::array<uint8_t, 256>>(t);
    }
}

// Packs a factor as a fraction, numerator in the high byte and denominator in the low one, which
// processConvolve takes apart. 0.5 gives 32/64, or 8256; anything within 0.01 of 1 gives 1/1, or
// 257, which callers test to pick the full-strength kinds. The numerator has eight bits, so a
// factor has to stay below 4.
WORD strengthCode(double v) {
    if (std::fabs(v - 1.0) < 0.01) return 257;
    long long s = static_cast<long long>(std::trunc(v * 64));
    return static_cast<WORD>(((s & 0xFF) << 8) | 64);
}

// Builds the stage without linking it: the caller sets kind and strength, then calls insert. The
// margins are half the kernel, 1 on each side for 3 x 3, and opResize adds them to the size it
// requests.
Stage* convolutionStage(Engine& e, int rows, int cols) {
    Stage* s = e.newStage(kConvolveStage);
    s->kernelW = cols;
    s->kernelH = rows;
    s->left = s->right = cols / 2;
    s->top = s->bottom = rows / 2;
    s->convolve = std::make_unique<ConvolveParams>();
    s->convolve->rows = rows;
    s->convolve->cols = cols;
    return s;
}

}  // namespace

void opLookup(Engine& e, Words& w) {
    if (e.bilevelOut) {
        fail(IPE_LOOKUPBILEVEL);
        return;
    }
    Words::Word method;
    if (!w.pop(method)) return;
    int index = -1;
    for (int i = 0; i < 10; ++i)
        if (sameWord(method.text, kLookupMethods[i])) index = i;
    if (index < 0) {
        fail(IPE_WORDS);
        return;
    }
    std::array<uint8_t, 256> identity;
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
    if (index == kLinear) {
        // Arguments come off the top of the stack, so a script reads: x and y of each point, the
        // segment count, an optional INT, then LINEAR. "0 0 255 255 1 LINEAR" is one segment
        // between two points.
        bool precise = !w.empty() && sameWord(w.top().text, "INT");
        if (precise) w.stack.pop_back();
        int n;
        if (!w.popInt(n)) return;
        if (n > 63) {
            fail(IPE_LINEARSEGS);
            return;
        }
        // n segments need n + 1 points of two words each. Checking the count here means the loop
        // below cannot run out of words, and refusing a negative n keeps the point list from being
        // empty, which both table builders rely on.
        if (n < 0 || w.size() < size_t(2 * (n + 1))) {
            fail(IPE_LINEARWORDS);
            return;
        }
        std::vector<Point> pts(size_t(n) + 1);
        // The last point is on top, y above x, so filling from the back restores the script's
        // order.
        for (int k = n; k >= 0; --k) {
            int x, y;
            w.popInt(y);
            w.popInt(x);
            pts[size_t(k)] = {x, y};
        }
        // INT replaces the engine's 16-bit table outright, while a byte table is combined with one
        // already attached.
        if (precise) e.tone16 = toneTable(pts);
        else attachTable(e, byteTable(pts));
        return;
    }
    if (index == kPolynomial) {
        int d;
        if (!w.popInt(d)) return;
        // Below the degree d lie four reals and d + 1 coefficients, hence d + 5 words. The
        // coefficient of the highest power is nearest the top.
        if (d < 0 || w.size() < size_t(d) + 5) {
            fail(IPE_WORDS);
            return;
        }
        double ymax, x1, ymin, x0;
        w.popReal(ymax);
        w.popReal(x1);
        w.popReal(ymin);
        w.popReal(x0);
        std::vector<double> a(size_t(d) + 1);
        for (int k = d; k >= 0; --k) w.popReal(a[size_t(k)]);
        auto p = [&](double x) {
            double v = 0;
            // Horner's scheme from the highest power down: with coefficients 1, 2, 3 and x = 2 it
            // goes 3, 8, 17.
            for (int k = d; k >= 0; --k) v = v * x + a[size_t(k)];
            return v;
        };
        const double denom = p(x1) - ymin;
        // The scale o divides by this, and huge coefficients can make it infinite or not a number.
        if (denom == 0 || !std::isfinite(denom)) {
            fail(IPE_WORDS);
            return;
        }
        const double o = (ymax - ymin) / denom;
        // Converting a double outside the range of long long is undefined, so values are held to a
        // billion either way first.
        auto toLong = [](double v) { return static_cast<long long>(std::clamp(v, -1e9, 1e9)); };
        // The curve becomes 32 straight segments: 32 points at equal steps from x0, and a last one
        // set directly from x1 and ymax. For 0 to 255 the step is 7.97, so x runs 0, 8, 16 and so
        // on.
        std::vector<Point> pts(33);
        for (int i = 0; i < 32; ++i) {
            double u = x0 + (x1 - x0) / 32 * i;
            double v = p(u);
            double y = v - ymin < ymin ? ymin : std::trunc(o * (v - ymin) + 0.5);
            pts[size_t(i)] = {toLong(std::trunc(u + 0.5)), toLong(y)};
        }
        pts[32] = {toLong(std::trunc(x1 + 0.5)), toLong(std::trunc(ymax + 0.5))};
        e.tone16 = toneTable(pts);
        return;
    }
    // The remaining methods attach the identity table, which leaves a lookup already in place
    // unchanged.
    attachTable(e, identity);
}

void opCorrection(Engine& e, Words& w) {
    int n;
    if (!w.popInt(n)) return;
    if (n >= 66 || n < 0) {
        fail(IPE_CORRCOUNT);
        return;
    }
    if (w.size() < size_t(2 * n)) {
        fail(IPE_CORRWORDS);
        return;
    }
    std::vector<int> levels(static_cast<size_t>(n));
    for (int k = n - 1; k >= 0; --k) {
        int x, y;
        w.popInt(y);
        w.popInt(x);
        // Of each pair just the y counts; x is popped to reach the next pair.
        levels[size_t(k)] = static_cast<uint8_t>(y);
    }
    // Cleared before the count is tested, so a count of 0 turns the correction off.
    e.corrLevels.clear();
    if (n == 0) return;
    // A single level is both first and last, so it is refused as well.
    const int l0 = levels.front(), ln = levels.back();
    // Equal end levels would divide by zero.
    if (l0 == ln) {
        fail(IPE_CORRCOUNT);
        return;
    }
    // Stretches the levels so the first becomes 0 and the last 255: 50, 100, 200 become 0, 85,
    // 255. A falling list works too, since both differences are negative: 200, 100, 50 become 0,
    // 170, 255.
    for (int v : levels) e.corrLevels.push_back(static_cast<uint8_t>((v - l0) * 255 / (ln - l0)));
}

void opConvolve(Engine& e, Words& w) {
    int rows, cols, divisor;
    double strength;
    if (!w.popInt(rows) || !w.popInt(cols) || !w.popInt(divisor) || !w.popReal(strength)) return;
    // At most 7 x 7, which is exactly the 49 weights the array holds.
    if (rows >= 8 || cols >= 8 || rows < 1 || cols < 1) {
        fail(IPE_KERNEL);
        return;
    }
    std::array<int16_t, 49> k{};
    // The top word is the bottom right weight. If the words run out early, the weights not
    // reached, from the top left, stay 0.
    for (int i = rows * cols - 1; i >= 0 && !w.empty(); --i) {
        int v;
        w.popInt(v);
        k[size_t(i)] = static_cast<int16_t>(v);
    }
    Stage* s = convolutionStage(e, rows, cols);
    ConvolveParams& c = *s->convolve;
    c.weights = k;
    c.divisor = divisor;
    c.strength = strengthCode(strength);
    c.kind = 1;
    // Two common 3 x 3 kernels are recognised by their weights and given a kind that
    // processConvolve computes from neighbour sums instead of multiplying. Each has a
    // full-strength form, code 257, and a blended one.
    if (rows == 3 && cols == 3) {
        bool ones = true, sharpen = true;
        for (int i = 0; i < 9; ++i) {
            ones = ones && k[size_t(i)] == 1;
            sharpen = sharpen && k[size_t(i)] == (i == 4 ? 9 : -1);
        }
        if (ones && divisor == 9) c.kind = c.strength == 257 ? 2 : 3;
        else if (sharpen && divisor == 1) c.kind = c.strength == 257 ? 4 : 5;
    }
    e.insert(s);
}

void opSmooth(Engine& e, Words& w) {
    double percent;
    if (!w.popReal(percent)) return;
    Stage* s = convolutionStage(e, 3, 3);
    s->convolve->strength = strengthCode(percent / 100);
    // Kinds 2 and 3 add up the neighbours directly, so no weights are set. 100 percent gives the
    // plain average, 50 a blend of 32/64.
    s->convolve->kind = s->convolve->strength == 257 ? 2 : 3;
    e.insert(s);
}

void opEdgeEnhance(Engine& e, Words& w) {
    double percent;
    if (!w.popReal(percent)) return;
    Stage* s = convolutionStage(e, 3, 3);
    s->convolve->strength = strengthCode(percent / 100);
    s->convolve->kind = 5;
    // A word left below the percentage is taken as a factor for the centre pixel, which selects
    // kind 6.
    if (!w.empty()) {
        double factor;
        w.popReal(factor);
        s->convolve->strength2 = strengthCode(factor / 100);
        s->convolve->kind = 6;
    }
    e.insert(s);
}

void processConvolve(Stage& s) {
    const ConvolveParams& c = *s.convolve;
    const int kh = c.rows, kw = c.cols;
    const int width = s.outWidth;
    // Takes strengthCode's fraction apart: sh over d. A low byte of 0 counts as 1, so d can always
    // be divided by.
    const int sh = c.strength >> 8, d = c.strength & 0xFF ? c.strength & 0xFF : 1;
    const int s2 = c.strength2 >> 8;
    // A low byte of 1 means a factor of one, so the centre is used as it is; otherwise it is
    // multiplied by s2/64, the shift by 6 below.
    const bool scaleCentre = (c.strength2 & 0xFF) != 1;
    const int divisor = c.divisor ? c.divisor : 1;  // a zero divisor counts as 1
    // Each output row needs kh input rows: with 5 valid rows and a height of 3, three rows come
    // out.
    for (int r = 0; r + kh <= s.valid; ++r) {
        uint8_t* out = s.next->appendRow();
        if (c.kind == 1) {
            for (int x = 0; x < width; ++x) {
                long sum = 0;
                for (int i = 0; i < kh; ++i) {
                    const uint8_t* in = s.ring[size_t(r + i)] + x;
                    for (int j = 0; j < kw; ++j) sum += long(c.weights[size_t(i * kw + j)]) * in[j];
                }
                if (divisor != 1) sum /= divisor;
                out[x] = static_cast<uint8_t>(std::clamp<long>(sum, 0, 255));
            }
            continue;
        }
        const uint8_t* a = s.ring[size_t(r)];
        const uint8_t* b = s.ring[size_t(r + 1)];
        const uint8_t* m = s.ring[size_t(r + 2)];
        for (int x = 0; x < width; ++x) {
            const int cc = b[x + 1];
            // The window starts at x, so its centre is x + 1 and each input row must hold two
            // pixels more than the output width.
            const int s9 = a[x] + a[x + 1] + a[x + 2] + b[x] + cc + b[x + 2] + m[x] + m[x + 1] + m[x + 2];
            const int n8 = s9 - cc;
            int v;
            switch (c.kind) {
            case 2: v = s9 / 9; break;
            // Blends pixel and average: with a pixel of 100, an average of 60 and 32/64, (32 * 100
            // + 32 * 60) / 64 = 80.
            case 3: v = ((d - sh) * cc + sh * (s9 / 9)) / d; break;
            case 4: v = 9 * cc - n8; break;
            // Adds a share of the pixel's difference from its neighbours: with 100, a neighbour
            // sum of 760 and 32/64, 32 * 40 / 64 = 20 is added, giving 120.
            case 5: v = cc + sh * (8 * cc - n8) / d; break;
            default: {
                const int c2 = scaleCentre ? (cc * s2) >> 6 : cc;
                v = c2 + sh * (8 * c2 - n8) / d;
                break;
            }
            }
            out[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
    // The last kh - 1 rows are the top of the next window; without them rows would be lost at each
    // batch boundary.
    s.keepLast(std::min(s.valid, kh - 1));
}

void opResize(Engine& e, Words& w) {
    int h, width;
    if (!w.popInt(h) || !w.popInt(width)) return;
    e.heightLimit = h;
    if (width < 1 || h < 1) {
        fail(IPE_RESIZE);
        return;
    }
    SourceParams& src = e.src;
    // Undoes the reduction an earlier RESIZE asked of the source.
    src.hFactor = src.vFactor = 1;
    src.hShift = src.vShift = 0;
    int reqW = width, reqH = h;
    if (e.bilevelOut) {
        int cell = 1;
        for (Stage* s = e.source; s; s = s->next)
            if (s->type == kScreenStage && s->screen->factor == 1) cell = s->screen->cols < 2 ? s->screen->rows : 1;
        // Bilevel rows are rounded up to whole bytes and whole screen cells before the size is
        // divided by the cell factor: a width of 101 becomes 104, and with a factor of 2, 52.
        reqW = (reqW + 7) / 8 * 8 / e.cellFactor;
        reqH = (reqH + cell - 1) / cell * cell / e.cellFactor;
    }
    // Stages with a border use up pixels around the picture, so the request grows by their
    // margins: 100 wide with one 3 x 3 convolution asks for 102.
    for (Stage* s = e.source; s; s = s->next) {
        if (s->type == kResizeStage) continue;
        reqW += s->left + s->right;
        reqH += s->top + s->bottom;
    }
    // A second RESIZE replaces the first.
    for (Stage* s = e.source; s && s->next; s = s->next)
        if (s->next->type == kResizeStage) s->next = s->next->next;
    e.resizePresent = false;
    e.resizeRequested = true;
    e.resizeW = reqW;
    e.resizeH = reqH;
    if (reqW < 1 || reqH < 1) {
        fail(IPE_RESIZE);
        return;
    }
    // When the crop already has the wanted size no stage is needed; resizePresent stays false
    // though resizeRequested is true.
    if (reqW == src.cropW && reqH == src.cropH) return;
    // The largest power of two not above the whole-number ratio: 1000 to 300 has ratio 3 and shift
    // 1. Enlarging has ratio 0 and shift 0.
    auto shiftOf = [](int from, int to) {
        int ratio = from / to, shift = 0;
        while (ratio > 1 && (1 << (shift + 1)) <= ratio) ++shift;
        return shift;
    };
    int hs = shiftOf(src.cropW, reqW), vs = shiftOf(src.cropH, reqH);
    // A shift of 7 would mean reducing by 128 or more, which is refused.
    if (hs >= 7 || vs >= 7) {
        fail(IPE_RESIZE);
        return;
    }
    // The reduction is split: the source takes the power of two and the new stage the rest. 1000
    // to 300 becomes 500 in the source and 500 to 300 here.
    src.hShift = hs;
    src.vShift = vs;
    src.hFactor = 1 << hs;
    src.vFactor = 1 << vs;
    Stage* s = e.newStage(kResizeStage);
    s->inBits = s->outBits = e.source->outBits;
    s->resize = std::make_unique<ResizeParams>();
    ResizeParams& r = *s->resize;
    r.srcW = std::max(1, src.cropW >> hs);
    r.srcH = std::max(1, src.cropH >> vs);
    r.dstW = reqW;
    r.dstH = reqH;
    // From or to a single row the scale has no span: enlarging from one row, nothing to span.
    r.scale = r.srcH > 1 ? double(reqH - 1) / double(r.srcH - 1) : double(reqH);
    if (r.scale < 1) {
        // Shrinking 500 rows to 300 gives a scale of about 0.6, whose inverse rounds to 2, so the
        // window is 8. A target of one row has scale 0 and must not be divided by.
        double window = r.scale > 0 ? std::trunc(1 / r.scale + 0.5) + 6 : 6;
        r.rowsWindow = window >= 32762 ? 6 : static_cast<int>(window);
    } else {
        r.rowsWindow = 5;
    }
    e.resizePresent = true;
    e.insert(s);
}

namespace {
void resampleRow(const ResizeParams& r, const uint8_t* in, uint8_t* out) {
    if (r.srcW == r.dstW) {
        std::memcpy(out, in, size_t(r.dstW));
    } else if (r.dstW > r.srcW) {
        // Spreads the pixels evenly with integers: each output adds srcW, and passing dstW moves
        // to the next input. 2 to 5 pixels gives 0, 0, 0, 1, 1.
        long acc = 0;
        int j = 0;
        for (int t = 0; t < r.dstW; ++t) {
            out[t] = in[j];
            acc += r.srcW;
            if (acc >= r.dstW) {
                acc -= r.dstW;
                ++j;
            }
        }
    } else {
        // The same counting the other way: each input adds dstW, and an output is due when the sum
        // reaches srcW. If inputs were skipped, the output averages the last two: 5 to 2 pixels
        // averages inputs 1 and 2, then 3 and 4.
        long acc = 0;
        int t = 0;
        bool skipped = false;
        for (int j = 0; j < r.srcW && t < r.dstW; ++j) {
            acc += r.dstW;
            if (acc < r.srcW) {
                skipped = true;
                continue;
            }
            out[t++] = skipped && j > 0 ? static_cast<uint8_t>((in[j - 1] + in[j]) >> 1) : in[j];
            acc -= r.srcW;
            skipped = false;
        }
    }
}
}  // namespace

void processResize(Engine&, Stage& s) {
    ResizeParams& r = *s.resize;
    const DWORD dstH = static_cast<DWORD>(r.dstH);
    // acc, skipped, prev and rowsDone live in the stage's parameters, so a picture can arrive in
    // batches of any size.
    for (int i = 0; i < s.valid && r.rowsDone < dstH; ++i) {
        const uint8_t* row = s.ring[size_t(i)];
        // A row narrower than srcW is widened by repeating its last pixel, because resampleRow
        // reads srcW pixels.
        if (r.rowW > 0 && r.rowW < r.srcW) {
            r.wide.assign(row, row + r.rowW);
            r.wide.resize(size_t(r.srcW), row[r.rowW - 1]);
            row = r.wide.data();
        }
        if (r.srcH == r.dstH) {
            resampleRow(r, row, s.next->appendRow());
            ++r.rowsDone;
        } else if (r.dstH > r.srcH) {
            const uint8_t* first = nullptr;
            for (;;) {
                uint8_t* out = s.next->appendRow();
                // Repeats of a row are copied from the one just written, which must therefore
                // still be in place after the next appendRow.
                if (first) std::memcpy(out, first, size_t(r.dstW));
                else resampleRow(r, row, out);
                first = out;
                ++r.rowsDone;
                r.acc += r.srcH;
                if (r.acc >= r.dstH) {
                    r.acc -= r.dstH;
                    break;
                }
                if (r.rowsDone >= dstH) break;
            }
        } else {
            r.acc += r.dstH;
            if (r.acc < r.srcH) {
                // The skipped row is copied because keepLast(0) may release it before the next row
                // comes.
                r.prev.assign(row, row + r.srcW);
                ++r.skipped;
                continue;
            }
            r.acc -= r.srcH;
            const uint8_t* use = row;
            // Averaging applies when exactly one row was skipped, as in 4 to 2. In 6 to 2 two are
            // skipped each time and the third is used alone.
            if (r.skipped == 1) {
                r.work.resize(size_t(r.srcW));
                for (int x = 0; x < r.srcW; ++x) r.work[size_t(x)] = static_cast<uint8_t>((r.prev[size_t(x)] + row[x]) >> 1);
                use = r.work.data();
            }
            r.skipped = 0;
            resampleRow(r, use, s.next->appendRow());
            ++r.rowsDone;
        }
    }
    s.keepLast(0);
}

}  // namespace ivr

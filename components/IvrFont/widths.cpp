// Width tables, text extents and text output: text is measured with the printer's widths
// and drawn on the screen with an advance array that spreads the difference between the
// two, plus any micro-justification amount, evenly and without drift.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fs.h"

namespace ivrfont {

namespace {
// Measures text by adding up printer character widths and draws it with advances computed for the
// screen. The printer table is filled on first lock and belongs to the current cache item;
// extentOf sums it when it can and otherwise asks GDI. For drawing, layoutPieces combines the
// screen table with the micro-justification amount and carries the fractions from character to
// character, and FSTEXTOUT outputs the resulting pieces one after another.
constexpr int kPiece = 256;  // characters drawn per ExtTextOut

int extentWidth(HDC dc, const char* text, int count) { return int(GetTextExtent(dc, text, count) & 0xFFFF); }

void buildPrinterWidths(Fsc& f, WORD* table) {
    // Must precede the measuring, since after a cache hit the DC may still hold an earlier font.
    ensurePrinterFont(f);
    FsPart& p = f.prn;
    int w[256] = {};
    if (GetCharWidth(p.dc, 0, 255, w) && w[32] != 0) {
        // Takes the overhang out of each width and puts the character extra in.
        int d = p.tm.tmOverhang - p.charExtra;
        if (d != 0)
            for (int& v : w) v -= d;
    } else {
        for (int c = 0; c < 256; ++c) {
            // The second of two equal characters adds exactly one advance, so the difference is
            // free of the overhang that a single extent includes.
            char two[2] = {char(c), char(c)};
            w[c] = extentWidth(p.dc, two, 2) - extentWidth(p.dc, two, 1);
        }
    }
    bool device = p.fontType & kScaledTypes;
    for (int c = 0; c < 256; ++c) {
        // Scaled types are stored in device units: 144 logical units with extents of 300 over 1440
        // give 30. extentOf converts the sum back, so rounding happens once per text and not per
        // character.
        int v = device ? scaled(p.vpExtX, w[c], p.winExtX) : w[c];
        table[c] = WORD(std::clamp(v, 0, 0xFFFF));
    }
}

LONG pack(int width, int height) { return LONG(WORD(sat16(width)) | (DWORD(WORD(sat16(height))) << 16)); }

// GetTextExtent with trailing blanks measured like blanks inside the text.
LONG measured(HDC dc, const char* text, int count) {
    if (count > 1 && text[count - 1] == ' ') {
        int k = count - 1;
        while (k >= 0 && text[k] == ' ') --k;
        if (k >= 0) {
            // Moving the last visible character behind the blanks keeps the length but puts the
            // blanks inside: "ab  " is measured as "a  b". Text of blanks alone is measured as it
            // stands.
            std::string moved(text, size_t(count));
            char c = moved[size_t(k)];
            moved.erase(size_t(k), 1);
            moved.push_back(c);
            return LONG(GetTextExtent(dc, moved.data(), count));
        }
    }
    return LONG(GetTextExtent(dc, text, count));
}

// The screen width table for drawing on dc, built when unbuilt or made for another extent.
FSSCREENWIDTHS* screenWidths(Fsc& f, FsPart& part, HDC dc) {
    // The spare table does not record which font it was built for, so it is rebuilt on each use; a
    // cache item's table is reused while the viewport extent stays the same.
    FSSCREENWIDTHS* t = (&part == &f.scr && f.scrWidths) ? f.scrWidths : &f.spare;
    int V = vpExtXOf(dc), W = winExtXOf(dc);
    if (t == &f.spare || !t->built || t->viewportX != WORD(V)) {
        int w[256] = {};
        if (GetCharWidth(dc, 0, 255, w)) {
            TEXTMETRIC tm{};
            GetTextMetrics(dc, &tm);
            if (tm.tmOverhang)
                for (int& v : w) v -= tm.tmOverhang;
        } else {
            // The extra is switched off while measuring and restored afterwards, so these widths
            // leave it out.
            int extra = SetTextCharacterExtra(dc, 0);
            for (int c = 0; c < 256; ++c) {
                char two[2] = {char(c), char(c)};
                w[c] = extentWidth(dc, two, 2) - extentWidth(dc, two, 1);
            }
            SetTextCharacterExtra(dc, extra);
        }
        bool device = part.fontType & kScaledTypes;
        int aw = std::abs(W);
        for (int c = 0; c < 256; ++c) {
            t->advance[c] = SHORT(sat16(w[c]));
            int rem = 0;
            if (device && aw) {
                // What is left when the width is turned into whole pixels. With w = 7, V = 1 and
                // aw = 4 the remainder 3 becomes -1: the width is two pixels less a quarter.
                rem = int(((long long)w[c] * V) % aw);
                if (rem < 0) rem += aw;
                // The remainder nearest zero: half a unit or more counts from the next one.
                if (2 * rem >= aw) rem -= aw;
            }
            t->rounding[c] = SHORT(sat16(rem));
        }
        t->viewportX = WORD(V);
        t->built = 1;
    }
    return t;
}
}  // namespace

LONG extentOf(Fsc& f, FsPart& part, HDC dc, const char* text, int count) {
    if (!text || count <= 0) count = 0;
    LONG result = -1;
    FsPart& p = f.prn;
    // Adding up single widths is only right without kerning and justification; in those cases GDI
    // measures the text.
    if (&part == &p && !(p.flags & kKernOn) && !(p.flags2 & kJustified)) {
        if (WORD* t = FSLOCKWIDTHTABLE(f.handle)) {
            long long sum = 0;
            for (int i = 0; i < count; ++i) {
                WORD v = t[BYTE(text[i])];
                if (v == 0) v = FSGETCHARWIDTH(f.handle, BYTE(text[i]));
                sum += v;
            }
            FSUNLOCKWIDTHTABLE(f.handle);
            int width = (p.fontType & kScaledTypes) ? scaled(int(std::min<long long>(sum, INT32_MAX)), p.winExtX, p.vpExtX)
                                                    : int(std::min<long long>(sum, INT32_MAX));
            result = pack(width + p.tm.tmOverhang, p.tm.tmHeight);
        }
    }
    if (result == -1) {
        if (&part == &p) ensurePrinterFont(f);
        result = measured(dc, text, count);
    }
    if (&part == &f.scr && f.mjAmount && f.mjCount) {
        long long a = (long long)f.mjAmount * count;
        long long half = f.mjCount / 2;
        // Half the count is added away from zero to round to nearest. Amount 10 over 4 characters
        // gives 3 characters (30 + 2) / 4 = 8, and amount -10 gives -8.
        int grow = int((a + (a < 0 ? -half : half)) / f.mjCount);
        result = pack(int(result & 0xFFFF) + grow, int(DWORD(result) >> 16));
    }
    return result;
}

bool layoutPieces(Fsc& f, FsPart& part, HDC dc, const char* text, int count, std::vector<TextPiece>& out) {
    out.clear();
    int W = winExtXOf(dc), V = vpExtXOf(dc);
    // Without an amount, or with extents the spreading cannot use: a plain TextOut.
    if (!f.mjAmount || !f.mjCount || W == 0 || V <= 0 || count <= 0) return false;
    ++f.scrWidthLocks;
    FSSCREENWIDTHS& t = *screenWidths(f, part, dc);
    int A = f.mjAmount, n = std::abs(f.mjCount);
    int sign = A < 0 ? -1 : 1;
    // The amount in device units is split into q whole pixels for each character and r left over.
    // With e = 10 and n = 4, q is 2 and r is 2.
    int e = scaled(V, A, W);
    int r = std::abs(e) % n;
    int u = sign * std::abs(W / V);
    int ur = (sign * std::abs(W)) % V;
    // Starting halfway centres the leftover pixels. With n = 4 and r = 2 the counter runs 0, 2, 0,
    // 2, so the second and fourth characters get one more pixel.
    int counter = n / 2;
    int q = e / n;
    int s = int((long long)W * q / V);
    int sr = int(((long long)W * q) % V);
    t.share = SHORT(sat16(s)), t.shareRem = SHORT(sat16(sr));
    t.unit = SHORT(sat16(u)), t.unitRem = SHORT(sat16(ur));
    t.devRem = SHORT(sat16(r)), t.count = SHORT(sat16(n));
    for (int at = 0; at < count; at += kPiece) {
        TextPiece piece;
        piece.at = at;
        int len = std::min(kPiece, count - at);
        // The error counts in V-ths of a logical unit and starts at one half. It gathers the
        // fractions dropped from the width, the share and the extra pixel.
        int err = V / 2;
        for (int i = 0; i < len; ++i) {
            BYTE c = BYTE(text[at + i]);
            int adv = t.advance[c] + s;
            counter -= r;
            if (counter < 0) {
                counter += n;
                adv += u;
                err -= ur;
            }
            err += t.rounding[c];
            err -= sr;
            while (err < 0) ++adv, err += V;
            while (unsigned(err) >= unsigned(V)) --adv, err -= V;
            // err is back within 0 to V - 1 here, so what was rounded off has either gone into
            // this advance or waits for the next character.
            piece.dx.push_back(adv);
        }
        out.push_back(std::move(piece));
    }
    // Unlike err, which restarts with each piece, the counter runs on through the whole text.
    t.counter = SHORT(sat16(counter));
    --f.scrWidthLocks;
    return true;
}

}  // namespace ivrfont

using namespace ivrfont;

WORD* FSLOCKWIDTHTABLE(HFSC h) {
    Fsc* f = fscOf(h);
    // No lock is taken when null is returned; each table returned needs one FSUNLOCKWIDTHTABLE.
    if (!f || (f->prn.flags & kKernOn) || !f->prnWidths) return nullptr;
    if (f->prnWidthLocks++ == 0) lockCache(*f);
    // A zero width for character 97 marks a table that has not been filled yet.
    if (f->prnWidths[97] == 0) buildPrinterWidths(*f, f->prnWidths);
    return f->prnWidths;
}

void FSUNLOCKWIDTHTABLE(HFSC h) {
    Fsc* f = fscOf(h);
    if (f && f->prnWidthLocks > 0 && --f->prnWidthLocks == 0) unlockCache(*f);
}

// The result is in the table's own units, which are device units for scaled font types. Only the
// low byte of the character counts.
WORD FSGETCHARWIDTH(HFSC h, WORD character) {
    Fsc* f = fscOf(h);
    if (!f) return 0;
    OomScope oom(*f);
    WORD* t = FSLOCKWIDTHTABLE(h);
    if (!t) return 0;
    WORD v = t[character & 0xFF];
    FSUNLOCKWIDTHTABLE(h);
    return v;
}

LONG FSGETTEXTEXTENT(HFSC h, HDC dc, LPCSTR text, int count) {
    Fsc* f = fscOf(h);
    FsPart* part = f ? partOf(*f, dc) : nullptr;
    if (!part) return LONG(GetTextExtent(dc, text, count));
    OomScope oom(*f);
    return extentOf(*f, *part, dc, text, count);
}

LONG FSGETPRINTERTEXTEXTENT(HDC dc, LPCSTR text, int count) {
    Fsc* f = fscOfDC(dc);
    if (!f || !f->prn.dc) return LONG(GetTextExtent(dc, text, count));
    OomScope oom(*f);
    // Rotated text is left to GDI, since a sum of widths gives its length along the baseline only.
    if (!f->prn.last.lf.lfEscapement && !f->prn.last.lf.lfOrientation) return extentOf(*f, f->prn, f->prn.dc, text, count);
    ensurePrinterFont(*f);
    return LONG(GetTextExtent(f->prn.dc, text, count));
}

LONG FSSETTEXTMICROJUSTIFICATION(HFSC h, int amount, int count) {
    Fsc* f = fscOf(h);
    if (!f) return 0;
    // The previous setting is returned with the amount in the low word and the count in the high
    // word.
    LONG previous = LONG(WORD(f->mjAmount) | (DWORD(WORD(f->mjCount)) << 16));
    f->mjCount = count;
    // A zero count turns the spreading off, which also keeps zero out of the divisions in extentOf
    // and layoutPieces.
    f->mjAmount = count ? amount : 0;
    return previous;
}

void FSTEXTOUT(HFSC h, HDC dc, int x, int y, LPCSTR text, int count) {
    Fsc* f = fscOf(h);
    FsPart* part = f ? partOf(*f, dc) : nullptr;
    if (!text || count <= 0) return;
    std::vector<TextPiece> pieces;
    if (!part || !layoutPieces(*f, *part, dc, text, count, pieces)) {
        TextOut(dc, x, y, text, count);
        return;
    }
    for (const TextPiece& p : pieces) {
        ExtTextOut(dc, x, y, 0, nullptr, text + p.at, UINT(p.dx.size()), p.dx.data());
        // The next piece starts where the advances of this one end.
        for (int d : p.dx) x += d;
    }
}

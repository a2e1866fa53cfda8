// The picture component's stored record and the program texts it writes.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <sstream>

#include "bytes/le.h"
#include "component.h"

namespace ivr::comp {

WORD Get16(const BYTE* r, size_t at) { return le::get16(r + at); }
void Put16(BYTE* r, size_t at, WORD v) { le::put16(r + at, v); }
DWORD Get32(const BYTE* r, size_t at) { return le::get32(r + at); }
void Put32(BYTE* r, size_t at, DWORD v) { le::put32(r + at, v); }

// The five settings are consecutive words, ten bytes in all. They are read unsigned, so a stored
// -1 arrives as 65535 and clamp must sort it out.
Settings GetSettings(const BYTE* r, size_t at) {
    Settings s;
    s.brightness = Get16(r, at);
    s.contrast = Get16(r, at + 2);
    s.edge = Get16(r, at + 4);
    s.smoothing = Get16(r, at + 6);
    s.invert = Get16(r, at + 8);
    return s;
}

void PutSettings(BYTE* r, size_t at, const Settings& s) {
    Put16(r, at, static_cast<WORD>(s.brightness));
    Put16(r, at + 2, static_cast<WORD>(s.contrast));
    Put16(r, at + 4, static_cast<WORD>(s.edge));
    Put16(r, at + 6, static_cast<WORD>(s.smoothing));
    Put16(r, at + 8, static_cast<WORD>(s.invert));
}

void NewRecord(BYTE* r) {
    std::memset(r, 0, kRecordSize);
    Put16(r, kVersion, kRecordVersion);
    PutSettings(r, kSaved, Settings{});
    PutSettings(r, kCurrent, Settings{});
    Put16(r, kHalftone, kHtFastest);
}

namespace {

bool knownHalftone(WORD id) { return id >= kHtAuto && id <= kHtPosterize; }

Settings clamp(Settings s) {
    // Going through SHORT brings back the sign of a stored word: 65535 is seen as -1 and becomes
    // 0, while 150 becomes 100.
    auto c = [](int v) { return static_cast<int>(static_cast<SHORT>(v)) < 0 ? 0 : std::min(v, 100); };
    s.brightness = c(s.brightness);
    s.contrast = c(s.contrast);
    s.edge = c(s.edge);
    s.smoothing = c(s.smoothing);
    s.invert = s.invert ? 1 : 0;
    return s;
}

// Takes settings, halftone and offsets from an older block when it holds them.
void takeOld(const BYTE* old, size_t size, BYTE* r, size_t saved, size_t current, size_t halftone) {
    // Each group is taken only if the old block is long enough to hold it. Otherwise the value set
    // by NewRecord stands.
    if (saved + 10 <= size) PutSettings(r, kSaved, GetSettings(old, saved));
    if (current + 10 <= size) PutSettings(r, kCurrent, GetSettings(old, current));
    if (halftone + 2 <= size) Put16(r, kHalftone, Get16(old, halftone));
    if (60 + 2 <= size) Put16(r, kOffsetX, Get16(old, 58));
    if (62 + 2 <= size) Put16(r, kOffsetY, Get16(old, 60));
}

}  // namespace

// Builds a current record in r from a stored block of any accepted layout. Blocks over 32 bytes
// are told apart by their version word, and shorter ones are read as a few bare words. An unknown
// version returns 11 and leaves r as a fresh record.
WORD UpgradeRecord(const BYTE* old, size_t size, BYTE* r) {
    BYTE copy[kRecordSize] = {0};
    // The copy is padded with zeros, so a short block of the current version can be copied whole
    // without reading past its end.
    std::memcpy(copy, old, std::min(size, kRecordSize));
    NewRecord(r);
    WORD version = size >= 2 ? Get16(copy, 0) : 0;
    if (size > 32 && version == kRecordVersion) {
        std::memcpy(r, copy, kRecordSize);
    } else if (size > 32 && version == 200) {
        takeOld(copy, size, r, 78, 88, 98);
    } else if (size > 32 && version == 100) {
        takeOld(copy, size, r, 143, 153, 163);
    } else if (size <= 32) {
        auto word = [&](size_t at) { return at + 2 <= size ? Get16(copy, at) : WORD{0}; };
        Put16(r, kOffsetX, word(0));
        // The short layout stores the vertical offset with the opposite sign, so -20 becomes 20.
        Put16(r, kOffsetY, static_cast<WORD>(-static_cast<SHORT>(word(2))));
        WORD flags = word(4), tone = word(6);
        Settings s;
        if (flags & 1) s.edge = 50;
        if (flags & 2) s.smoothing = 50;
        if (flags & 4) s.invert = 1;
        // The low byte of `tone` is brightness and the high byte contrast, scaled from 0-255 to
        // percent: 128 gives 50. A zero byte leaves the default in place.
        if ((flags & 8) && (tone & 0xFF)) s.brightness = (tone & 0xFF) * 100 / 255;
        if ((flags & 16) && (tone >> 8)) s.contrast = (tone >> 8) * 100 / 255;
        PutSettings(r, kCurrent, s);
    } else {
        return 11;
    }
    // Nothing live comes back from storage.
    Put16(r, kVersion, kRecordVersion);
    for (size_t at : {kActive, kOpen, kDialogShown, kInfoError, kZero62, kCacheW, kCacheH, kCacheBitmap, kMenu,
                      kUnused, kBandPresent, kBandWidth, kBandStride, kOpenFlag})
        Put16(r, at, 0);
    std::memset(r + kStreamProcs, 0, 28);
    std::memset(r + kBandOfs, 0, kBandOfsSize);
    std::memset(r + kContext2, 0, kRecordSize - kContext2);
    // Settings are brought into range last, so that values from every layout pass through the same
    // check.
    PutSettings(r, kSaved, clamp(GetSettings(r, kSaved)));
    PutSettings(r, kCurrent, clamp(GetSettings(r, kCurrent)));
    if (!knownHalftone(Get16(r, kHalftone))) Put16(r, kHalftone, kHtFastest);
    return 0;
}

// ---- Programs -------------------------------------------------------------------------------
namespace {

// Writes a percentage as a decimal fraction: 5 gives .05, 50 gives .50, and 100 or more gives 1.0.
// The added zero keeps 5 from reading as .5.
std::string strength(int v) {
    if (v >= 100) return "1.0 ";
    return "." + std::string(v < 10 ? "0" : "") + std::to_string(v);
}

}  // namespace

std::string ToneOperators(const Settings& s) {
    std::string p;
    int a = s.brightness, b = s.contrast;
    // 50 and 50 is the neutral setting and writes no lookup at all.
    if (!(a == 50 && b == 50)) {
        int c = (100 - a) * 255 / 100, d = (100 - b) * 255 / 100;
        int a2 = a * 255 / 100, b2 = b * 255 / 100;
        int x1, y1, x2, y2;
        // Contrast up to 50 narrows the output range, and above 50 it narrows the input range,
        // which makes the line steeper. At brightness 50, contrast 25 gives 0 64 to 255 190, while
        // contrast 75 gives 64 0 to 190 255.
        if (b <= 50) {
            x1 = 0, y1 = std::max(0, a2 - b2), x2 = 255, y2 = std::min(255, a2 + b2);
        } else {
            x1 = std::max(0, c - d), y1 = 0, x2 = std::min(255, c + d), y2 = 255;
        }
        int points = 2;
        // When the line does not span the whole input range, end points are added to cover the
        // rest. The number written is one less than the points, so four points give 3.
        if (x1 > 0) p += " 0 0", ++points;
        p += " " + std::to_string(x1) + " " + std::to_string(y1) + " " + std::to_string(x2) + " " +
             std::to_string(y2);
        if (x2 <= 254) p += " 255 255", ++points;
        p += " " + std::to_string(points - 1) + " linear lookup ";
    }
    if (s.invert) p += " 0 255 255 0 1 linear lookup ";
    // In both kernels the number before 3 3 is the sum of the weights, 9 here and 9 - 8 = 1 for
    // the edge kernel, so flat areas keep their tone.
    if (s.smoothing) {
        p += " 1 1 1  1 1 1  1 1 1  " + strength(s.smoothing);
        p += " 9 3 3 convolve ";
    }
    if (s.edge) {
        p += " -1 -1 -1  -1 9 -1  -1 -1 -1  " + strength(s.edge);
        p += " 1 3 3 convolve ";
    }
    return p;
}

// Resizes to one row more than wanted and then crops to h, so 200 by 100 asks for 200 101 and
// crops to 200 100.
std::string SizeOperators(int w, int h) {
    return " " + std::to_string(w) + " " + std::to_string(h + 1) + " resize " + " " + std::to_string(w) + " " +
           std::to_string(h) + " crop_output ";
}

std::string CropProgram(int left, int top, int w, int h, bool trailingSpace) {
    return "tiffprocs source  " + std::to_string(left) + " " + std::to_string(top) + " " + std::to_string(w) + " " +
           std::to_string(h) + (trailingSpace ? " crop " : " crop");
}

std::string DisplayHalftone(int levels, const std::vector<int>* grays) {
    if (levels <= 2) return " blue_noise halftone ";
    if (!grays) return " 0 0  128 128  192 192  255 255  4 correction  .5 blue_noise halftone ";
    // Each gray is paired with itself, followed by the number of pairs: 0 and 255 give 0 0 255 255
    // 2 correction.
    std::string p;
    for (int g : *grays) p += " " + std::to_string(g) + " " + std::to_string(g) + " ";
    p += " " + std::to_string(grays->size()) + " correction  .5 blue_noise halftone ";
    return p;
}

const char kDefaultCalibration[] =
    " -345.22 408.623 -5.0076 0.0319188 -9.96519e-5 1.20733e-7 0 0 255 16320 5 polynomial lookup .25 "
    "blue_noise halftone ";

namespace {
const char k5Level[] = " 0 22 64 23 128 26 192 79 255 248 5 correction\t.5 blue_noise halftone 0 1 3 2 2 2 1 2 screen halftone ";
const char k17Level[] =
    " 0 22   16 25   32 28   48 34 "
    " 64 43   80 49   96 50   112 55 "
    " 128 56   144 72   160 85   176 105 "
    " 192 125    208 146   224 175   239 216 "
    " 255 254  17 correction "
    " .5 blue_noise halftone "
    " 12 4 8 13 "
    " 11 0 1 5  "
    " 7 3 2 9 "
    " 15 10 6 14 "
    " 4 4 1 4 screen halftone ";
}  // namespace

std::string PrinterHalftone(WORD id, double ratio, const std::string& calibration) {
    switch (id) {
    case kHtAuto:
        // The ratio matters only for the automatic choice. A ratio of 2 picks the 5-level text,
        // and exactly 3.5 still does. Unknown ids fall to the 17-level text.
        if (ratio > 3.5) return k17Level;
        if (ratio > 1.75) return k5Level;
        return calibration;
    case kHtBest: return calibration;
    case kHt5: return k5Level;
    case kHtHi: return " 8 hi halftone ";
    case kHtPosterize: return " 127 threshold halftone ";
    default: return k17Level;
    }
}

// Accepts a text only if each word is a plain number or, in any letter case, one of the listed
// operators. A text without words is refused.
bool CalibrationAllowed(const std::string& text) {
    static const char* const kWords[] = {"LOOKUP", "CORRECTION", "HALFTONE",  "LINEAR",     "POLYNOMIAL",
                                         "TABLE",  "NOLOSS",     "HISTOEQ",   "TRIM_TAILS", "DITHER",
                                         "THRESHOLD", "LO1",     "LO2",       "HI",         "E1",
                                         "SCREEN", "MODULATE",   "BETTER_DOT", "BLUE_NOISE", "CALIBRATED"};
    std::istringstream in(text);
    std::string w;
    bool any = false;
    while (in >> w) {
        any = true;
        char* end = nullptr;
        std::strtod(w.c_str(), &end);
        bool number = end == w.c_str() + w.size() && (std::isdigit(static_cast<unsigned char>(w[0])) || w[0] == '-' ||
                                           w[0] == '+' || w[0] == '.');
        // strtod also takes hexadecimal, infinity and NaN. These letters rule them out, so 0x10
        // goes on to the word list and is refused there, while 1e5 passes.
        if (number && w.find_first_of("xXnNiIpP") == std::string::npos) continue;
        std::string upper;
        for (char c : w) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (std::none_of(std::begin(kWords), std::end(kWords), [&](const char* k) { return upper == k; }))
            return false;
    }
    return any;
}

std::vector<int> ThinGrays(const std::vector<int>& grays, size_t max) {
    // A max below 2 returns the list whole, which also keeps the division by max - 1 below from
    // dividing by zero.
    if (grays.size() <= max || max < 2) return grays;
    std::vector<int> out;
    size_t n = grays.size();
    // Picks evenly spaced entries and always keeps the first and last: ten grays cut to four take
    // indexes 0, 3, 6 and 9.
    for (size_t i = 0; i < max; ++i) out.push_back(grays[i * (n - 1) / (max - 1)]);
    return out;
}

void Autocontrast(const DWORD bins[256], int* brightness, int* contrast) {
    double total = 0;
    // Pure black and pure white are left out, so large blank areas do not sway the result.
    for (int i = 1; i <= 254; ++i) total += bins[i];
    double t = std::trunc(total * 0.05);
    int lo = 1, hi = 1;
    double run = 0;
    for (int i = 1; i <= 254; ++i) {
        run += bins[i];
        // Both ends stop where about 5% of the counted pixels lie beyond them. With no counted
        // pixels both reach 254.
        if (run <= t) lo = i;
        if (run <= total - t) hi = i;
    }
    // Equal ends mean no range to stretch, so contrast is 100. Otherwise the middle sets
    // brightness and half the range sets contrast: ends of 50 and 200 give 51 and 71.
    if (hi == lo) {
        *brightness = lo * 100 / 255;
        *contrast = 100;
    } else {
        *brightness = 100 + (-100 * ((hi + lo) / 2)) / 255;
        *contrast = 100 + (-100 * ((hi - lo) / 2)) / 255;
    }
}

void NaturalSize(WORD width, WORD height, DWORD xn, DWORD xd, DWORD yn, DWORD yd, int* tw, int* th) {
    double wi = xn ? static_cast<double>(width) * xd / xn : 0;
    double hi = yn ? static_cast<double>(height) * yd / yn : 0;
    // Sizes outside 0.1 to 20 are replaced by one whose longer side is 4, keeping the proportions.
    // 3000 by 1500 pixels at 72 becomes 4 by 2, or 5760 by 2880 at 1440 to the unit.
    if (wi > 20 || hi > 20 || wi < 0.1 || hi < 0.1) {
        double longer = std::max(wi, hi);
        if (longer > 0) {
            wi = wi * 4 / longer;
            hi = hi * 4 / longer;
        } else {
            wi = hi = 4;
        }
    }
    *tw = static_cast<int>(1440 * wi);
    *th = static_cast<int>(1440 * hi);
}

WORD MapEngineResult(WORD code) {
    switch (code) {
    case 0: return 0;
    case 4: case 10: case 19: case 36: case 37: case 59: return 11;
    case 26: return 4;
    case 33: case 203: return 5;
    case 56: return 7;
    case 201: return 9;
    case 202: return 8;
    case 207: return 6;
    // Codes without a number of their own move up by 1000, so 5 becomes 1005 and cannot be
    // mistaken for the mapped 5. Codes already above 1000 pass unchanged.
    default: return code > 1000 ? code : static_cast<WORD>(code + 1000);
    }
}

}  // namespace ivr::comp

// The picture component of IVRIMAGE: its stored tool record and the programs it writes for
// the engine. Everything here is pure (no GDI, no engine) so that it can be tested alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace ivr::comp {

// ---- The tool record (stored little-endian, 280 bytes) --------------------------------------
constexpr size_t kRecordSize = 280;
constexpr WORD kRecordVersion = 300;
enum : size_t {
    kVersion = 0,
    kActive = 2,
    kOpen = 4,
    kOpened = 6,
    kDialogShown = 8,
    kInfoError = 10,
    kWidth = 12,
    kHeight = 14,
    kBits = 16,
    kXResNum = 18,
    kXResDen = 22,
    kYResNum = 26,
    kYResDen = 30,
    kStreamProcs = 34,  // 24 bytes, written 0
    kContext1 = 58,     // 4 bytes, written 0
    kZero62 = 62,
    kOffsetX = 64,
    kOffsetY = 66,
    kDevOffsetX = 68,
    kDevOffsetY = 70,
    kNaturalW = 72,
    kNaturalH = 74,
    kCacheW = 76,
    kCacheH = 78,
    kCacheBitmap = 80,
    kMenu = 82,
    kSaved = 84,    // five words
    kCurrent = 94,  // five words
    kHalftone = 104,
    kUnused = 106,
    kBandPresent = 108,
    kBandOfs = 110,  // 136 bytes
    kBandWidth = 246,
    kBandStride = 248,
    kOpenFlag = 250,
    kContext2 = 252,   // 4 bytes, written 0
    kServiceProc = 256,  // 4 bytes, written 0
    kMemProcs = 260,   // 20 bytes, written 0
};
constexpr size_t kBandOfsSize = 136;

// Settings, in record order.
struct Settings {
    int brightness = 50, contrast = 50, edge = 0, smoothing = 0, invert = 0;
    bool operator==(const Settings&) const = default;
};

// Halftone command ids.
enum : WORD {
    kHtAuto = 10101,
    kHtBest = 10102,
    kHt5 = 10103,
    kHtFastest = 10104,
    kHtHi = 10105,
    kHtPosterize = 10106,
};

WORD Get16(const BYTE* r, size_t at);
void Put16(BYTE* r, size_t at, WORD v);
DWORD Get32(const BYTE* r, size_t at);
void Put32(BYTE* r, size_t at, DWORD v);
Settings GetSettings(const BYTE* r, size_t at);
void PutSettings(BYTE* r, size_t at, const Settings& s);

// A new record: version 300, settings {50, 50, 0, 0, 0} saved and current, halftone 10104.
void NewRecord(BYTE* r);
// Makes a whole record from the `size` stored bytes in `old` (a version 300 record, or one of
// the older forms); 0, or 11 for a version it does not know. Only bytes the old block holds
// are read. What a stored record cannot bring back (handles, files, state words) is cleared,
// the settings clamped to 0-100 and an unknown halftone id taken as 10104.
WORD UpgradeRecord(const BYTE* old, size_t size, BYTE* r);

// ---- Programs -------------------------------------------------------------------------------
// Tone and filter operators from the settings (brightness/contrast lookup, invert, smoothing,
// edge enhancement).
std::string ToneOperators(const Settings& s);
// Resize to w x (h + 1) and crop the output to w x h.
std::string SizeOperators(int w, int h);
// "tiffprocs source  L T W H crop" with a space at the end when `trailingSpace`.
std::string CropProgram(int left, int top, int w, int h, bool trailingSpace);
// The display halftone for a palette of the given gray values (in palette order); with no
// values and more than two levels the four-gray fallback; two levels or fewer: blue noise.
std::string DisplayHalftone(int levels, const std::vector<int>* grays);
// The printer halftone for halftone id and ratio; `calibration` is the calibration program.
std::string PrinterHalftone(WORD id, double ratio, const std::string& calibration);
extern const char kDefaultCalibration[];
// Whether a calibration entry may be used: only numbers, spaces and the words LOOKUP,
// CORRECTION, HALFTONE and the operator words they take (in any case).
bool CalibrationAllowed(const std::string& text);
// The display grays thinned evenly to at most `max` (kept in ascending order).
std::vector<int> ThinGrays(const std::vector<int>& grays, size_t max);
constexpr size_t kMaxGrays = 65;

// Autocontrast from a 256-bin histogram: brightness and contrast.
void Autocontrast(const DWORD bins[256], int* brightness, int* contrast);
// Natural size in twips from the picture's pixels and resolution (per inch).
void NaturalSize(WORD width, WORD height, DWORD xn, DWORD xd, DWORD yn, DWORD yd, int* tw, int* th);
// Engine result to component result.
WORD MapEngineResult(WORD code);

}  // namespace ivr::comp

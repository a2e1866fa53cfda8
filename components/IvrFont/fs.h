// Internals of the font mapper: the library-wide state, contexts and their three parts,
// the font cache, the screen font list, subfamilies and printer font lists.
//
// Units: "logical" are the DC's logical units; "device" its pixels (dots). Every conversion
// goes through scaled(), which never divides by zero.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ivrfont/ivrfont.h"

namespace ivrfont {

// ---- Part flags (FsPart::flags)
constexpr BYTE kPending = 0x01;       // selection pending: the font is made when needed
constexpr BYTE kForced = 0x02;        // forced reselection
constexpr BYTE kNoScreen = 0x04;      // no screen font of its own: printer metrics are used
constexpr BYTE kReselect = 0x08;      // reselect at the next request
constexpr BYTE kKernPairs = 0x10;     // pair kerning supported
constexpr BYTE kKernFixed = 0x20;     // kerning cannot be switched
constexpr BYTE kKernOn = 0x40;
constexpr BYTE kInUse = 0x80;
// ---- Part flags (FsPart::flags2)
constexpr BYTE kTempMode = 0x01;      // temporary-font mode (temporary part)
constexpr BYTE kJustified = 0x02;     // text justification on
constexpr BYTE kPrinterReselect = 0x04;

constexpr BYTE kVectorType = 0;       // font type with none of raster, device, TrueType
constexpr BYTE kScaledTypes = RASTER_FONTTYPE | DEVICE_FONTTYPE | TRUETYPE_FONTTYPE;

struct FsPart {
    HDC dc = nullptr;
    HDC second = nullptr;  // printer part: a metafile receiving the same fonts; screen: a third DC
    BYTE flags = 0, flags2 = 0;
    BYTE technology = 0;
    int winExtX = 0, vpExtX = 0;  // printer part
    int extentRatio = 0;          // three device pixels in logical units (printer part)
    BYTE scalePercent = 0;        // screen part
    FSREQUEST last{};
    TEXTMETRIC tm{};
    char face[LF_FACESIZE] = {};
    int charExtra = 0;
    int draftAbove = 0;
    BYTE fontType = 0;
    HFONT font = nullptr;
};

struct CacheItem {
    FSREQUEST req{};
    BYTE prnType = 0;
    char prnFace[LF_FACESIZE] = {};
    TEXTMETRIC prnTm{};
    int prnExtra = 0;
    BYTE scrType = 0;
    HFONT scrFont = nullptr;  // for a display reference DC, the printer part's own font
    TEXTMETRIC scrTm{};
    int scrExtra = 0;
    BYTE noScreen = 0;
    std::array<WORD, 256> prnWidths{};
    FSSCREENWIDTHS scrWidths{};
};

constexpr size_t kCacheItems = 8;

struct FontCache {
    std::vector<std::unique_ptr<CacheItem>> items;  // at most kCacheItems
    std::vector<CacheItem*> order;                  // most recently used first
};

// A shared printer font list.
struct PrinterFace {
    ATOM atom = 0;
    BYTE fontType = 0, charSet = 0, pitchAndFamily = 0;
    WORD firstSize = 0, sizeCount = 0;
};
struct PrinterSize {
    WORD height, flags;
};
struct PrinterList {
    int useCount = 1;
    WORD textCaps = 0;
    std::string device, driver, port;
    std::vector<PrinterFace> faces;
    std::vector<PrinterSize> sizes;
    const PrinterFace* find(ATOM atom) const;
};

struct Fsc {
    HFSC handle = 0;
    BYTE flags = 0;  // kOutOfMemory, kOutline
    PrinterList* list = nullptr;
    FSERRORPROC errorProc = nullptr;
    FsPart prn, scr, tmp;
    int mjAmount = 0, mjCount = 0;
    std::unique_ptr<FontCache> cache;
    int cacheLocks = 0;
    WORD* prnWidths = nullptr;  // current printer width table
    int prnWidthLocks = 0;
    FSSCREENWIDTHS* scrWidths = nullptr;
    int scrWidthLocks = 0;
    FSSCREENWIDTHS spare{};  // for DCs whose font is not in the cache
};
constexpr BYTE kOutOfMemory = 0x01;
constexpr BYTE kOutline = 0x02;

// One entry of the screen font list.
struct ScreenFont {
    WORD fontType;
    LOGFONT lf;  // height to pitch and family; the face is in `atom`
    ATOM atom;
    WORD subfamily;
    WORD charHeight;
};
struct ScreenList {
    std::vector<ScreenFont> fonts;
    char draftFace[LF_FACESIZE] = {};
    int draftHeight = 0;  // draft superscript height, device pixels
    ATOM helv = 0, tmsRmn = 0, greek = 0;
};

struct Library {
    BYTE flags = 0;  // kProtected, kWin31
    HGDIOBJ defaultFont = nullptr;
    WORD atmVersion = 0;  // Adobe Type Manager is absent here: 0, no forcing calls
    int openCount = 0;
    std::vector<Fsc*> contexts;  // newest first
    std::unordered_map<HFSC, std::unique_ptr<Fsc>> live;
    HFSC nextHandle = 1;
    Fsc* lastFound = nullptr;
    std::unique_ptr<ScreenList> screen;
    std::vector<std::pair<ATOM, WORD>> subfamilies;
    std::vector<std::unique_ptr<PrinterList>> printerLists;  // newest first
    uint32_t lastScore = 0xFFFFFFFF;  // score of the last screen match (for the host tool)
};
constexpr BYTE kProtected = 0x01;
constexpr BYTE kWin31 = 0x02;

Library& lib();

// ---- Start-up (module.cpp calls these from its entry and exit)
void startUp(HINSTANCE self);
void shutDown(HINSTANCE self);

// ---- Arithmetic
int scaled(int a, int b, int c);  // round(a * b / c), half away from zero; 0 when c is 0
int sat16(long long v);           // clamped to a SHORT

// ---- Contexts and parts
Fsc* fscOf(HFSC h);
Fsc* fscOfDC(HDC dc);
FsPart* partOf(Fsc& f, HDC dc);
void readPrinterExtents(FsPart& p);
void releasePart(Fsc& f, FsPart& p);
void deleteFont(Fsc& f, HFONT font);
int winExtY(HDC dc);
int vpExtY(HDC dc);
int winExtXOf(HDC dc);
int vpExtXOf(HDC dc);

// Out-of-memory protocol around an outer call.
struct OomScope {
    Fsc& f;
    bool was;
    explicit OomScope(Fsc& fsc) : f(fsc), was(fsc.flags & kOutOfMemory) { f.flags &= ~kOutOfMemory; }
    ~OomScope();
};

// ---- Subfamilies and printer lists
void readSubfamilies();
void freeSubfamilies();
WORD subfamilyOf(ATOM atom);
void releasePrinterList(Fsc& f);

// ---- Screen font list and matching
ScreenList* screenList();
void freeScreenList();
HFONT matchScreenFont(Fsc& f, FsPart& part, const LOGFONT& request, WORD* fontType);

// ---- Selection and cache
bool requestsEqual(const FSREQUEST& a, const FSREQUEST& b);
WORD printerSelect(Fsc& f, FsPart& p, const FSREQUEST& r);
bool makeAndSelect(Fsc& f, FsPart& p, const FSREQUEST& r, HFONT cached);
void ensurePrinterFont(Fsc& f);
// One ExtTextOut of FSTEXTOUT: where it starts in the text and its advances.
struct TextPiece {
    int at = 0;
    std::vector<int> dx;
};
// The pieces FSTEXTOUT draws; false when it draws with a plain TextOut.
bool layoutPieces(Fsc& f, FsPart& part, HDC dc, const char* text, int count, std::vector<TextPiece>& out);
LONG extentOf(Fsc& f, FsPart& part, HDC dc, const char* text, int count);
void freeScreenFonts(Fsc& f);
void freeCache(Fsc& f);
void lockCache(Fsc& f);
void unlockCache(Fsc& f);

}  // namespace ivrfont

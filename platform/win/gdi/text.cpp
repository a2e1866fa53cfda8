// Fonts and text: LOGFONT requests realized through fontconfig and FreeType at the device
// pixel size, GDI metrics from the TrueType tables, widths from hinted advances, glyphs
// rendered black and white; TextOut/ExtTextOut, extents, font enumeration and DrawText.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H
#include FT_SIZES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <strings.h>

#include "gdi/advances.h"
#include "gdi/internal.h"

#include "codepage/codepage.h"

namespace win::gdi {

namespace {

// FreeType and fontconfig start when text is first measured or drawn. Fontconfig reads the
// font list from its caches; it never looks at the font directories again while the program
// runs (a font installed meanwhile shows in the next run, or through AddFontResource).
FT_Library ftLibrary() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();
    return lib;
}

// A realization's face at its size: the sizes realized from one file share its face.
FT_Face faceAt(const Realized* r) {
    auto f = static_cast<FT_Face>(r->face);
    if (f && r->size) FT_Activate_Size(static_cast<FT_Size>(r->size));
    return f;
}

// The inked columns of a rendered glyph, in pixels from the pen; false when it has no ink.
bool inkColumns(const FT_GlyphSlot g, int* lo, int* hi) {
    const FT_Bitmap& bm = g->bitmap;
    *lo = INT32_MAX, *hi = INT32_MIN;
    for (unsigned y = 0; y < bm.rows; ++y)
        for (unsigned x = 0; x < bm.width; ++x)
            if ((bm.buffer[ptrdiff_t(y) * bm.pitch + (x >> 3)] >> (7 - (x & 7))) & 1)
                *lo = std::min(*lo, g->bitmap_left + int(x)), *hi = std::max(*hi, g->bitmap_left + int(x));
    return *lo <= *hi;
}

constexpr FT_Int32 kMono = FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME;
// How the shapes are drawn, as the kept ones record it: the auto-hinted load's flags and, in
// the top bits, a revision raised whenever loadMonoShape's drawing changes otherwise.
constexpr uint32_t kShapeRevision = 1;
constexpr uint32_t kShapeMethod = uint32_t(kMono | FT_LOAD_FORCE_AUTOHINT) | kShapeRevision << 28;

// Glyph shapes for black and white. The faces' own hinting is made for grey rendering and
// leaves spurs at mid-height on round glyphs when rendered to one bit, so the auto-hinter
// fitted to black and white draws the shape. The advances stay the native hinting's (the
// widths GDI reports), and the shape keeps the native one's place: `shift` pixels move its
// ink to be centred where the native ink is (a shape a pixel wider or narrower stays put).
bool loadMonoShape(FT_Face f, FT_UInt gi, int* shift) {
    *shift = 0;
    int nlo = 0, nhi = 0, alo = 0, ahi = 0;
    bool native = FT_Load_Glyph(f, gi, kMono) == 0 && f->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_MONO &&
                  inkColumns(f->glyph, &nlo, &nhi);
    // The outline's own centre, unhinted (26.6), settles a half-pixel distance.
    FT_Pos outline = 0;
    if (native && FT_Load_Glyph(f, gi, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0)
        outline = 2 * f->glyph->metrics.horiBearingX + f->glyph->metrics.width;
    if (FT_Load_Glyph(f, gi, kMono | FT_LOAD_FORCE_AUTOHINT) != 0) return false;
    if (native && f->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_MONO && inkColumns(f->glyph, &alo, &ahi)) {
        int d = (nlo + nhi) - (alo + ahi);  // twice the distance between the ink centres
        if (d % 2 == 0) {
            *shift = d / 2;
        } else {
            // Of the two whole shifts, the one that puts the ink's centre nearer the outline's.
            int down = (d - 1) / 2, up = down + 1;
            auto off = [&](int s) { return std::abs(int64_t(alo + ahi + 1 + 2 * s) * 64 - outline); };
            *shift = off(down) <= off(up) ? down : up;
        }
    }
    return true;
}

uint32_t ansiUnicode(unsigned char c) { return uint32_t(codepage::ansi_to_unicode(char(c))); }

// OEM fonts (Terminal, OEM_FIXED_FONT) show the OEM code page.
uint32_t unicodeOf(unsigned char c, bool oem) {
    if (oem) return uint32_t(codepage::oem_to_unicode(char(c)));
    return ansiUnicode(c);
}

// A symbol face's bytes are its own codes, which its character map holds at U+F000 up;
// others show the ANSI or OEM character.
FT_UInt glyphIndex(FT_Face f, unsigned char c, const Realized& r) {
    if (r.symbol)
        if (FT_UInt gi = FT_Get_Char_Index(f, 0xF000u | c)) return gi;
    return FT_Get_Char_Index(f, unicodeOf(c, r.oem));
}

// A symbol or dingbat face: a symbol character map, or too few of the Latin letters to be
// read as text.
bool symbolFace(FT_Face f) {
    for (int i = 0; i < f->num_charmaps; ++i)
        if (f->charmaps[i]->encoding == FT_ENCODING_MS_SYMBOL) return true;
    int letters = 0;
    for (int c = 'A'; c <= 'Z'; ++c) letters += (FT_Get_Char_Index(f, FT_ULong(c)) != 0) + (FT_Get_Char_Index(f, FT_ULong(c + 32)) != 0);
    return letters < 26;
}

struct FaceMap {
    const char* name;
    const char* family;
};
// Requests for the Windows faces go to metric-compatible faces.
const FaceMap kFaceMap[] = {
    {"Arial", "Liberation Sans"},           {"Helv", "Liberation Sans"},
    {"Helvetica", "Liberation Sans"},       {"MS Sans Serif", "Liberation Sans"},
    {"System", "Liberation Sans"},          {"Times New Roman", "Liberation Serif"},
    {"Tms Rmn", "Liberation Serif"},        {"Times", "Liberation Serif"},
    {"MS Serif", "Liberation Serif"},       {"Courier", "Liberation Mono"},
    {"Courier New", "Liberation Mono"},     {"Terminal", "Liberation Mono"},
    {"Fixedsys", "Liberation Mono"},
};

// Faces of symbols by name: a request for one of them may get whatever symbol face the
// system has in their place.
const char* const kSymbolFaces[] = {"Symbol", "ZapfDingbats", "Zapf Dingbats", "ITC Zapf Dingbats", "Dingbats", "Wingdings", "Webdings"};

bool symbolName(const std::string& name) {
    for (const char* n : kSymbolFaces)
        if (strcasecmp(n, name.c_str()) == 0) return true;
    return false;
}

const char* mappedFamily(const char* name) {
    for (auto& m : kFaceMap)
        if (strcasecmp(m.name, name) == 0) return m.family;
    return nullptr;
}

// PostScript names carry the style after a dash: "Helvetica-BoldOblique" is Helvetica, bold
// and slanted.
struct PsStyle {
    const char* suffix;
    bool bold, italic;
};
const PsStyle kPsStyles[] = {{"Roman", false, false},  {"Bold", true, false},      {"Oblique", false, true},
                             {"Italic", false, true},  {"BoldOblique", true, true}, {"BoldItalic", true, true}};

const char* mappedPostScript(const std::string& name, bool* bold, bool* italic) {
    size_t dash = name.rfind('-');
    if (dash == std::string::npos) return nullptr;
    for (const PsStyle& st : kPsStyles)
        if (strcasecmp(name.c_str() + dash + 1, st.suffix) == 0)
            if (const char* fam = mappedFamily(name.substr(0, dash).c_str())) {
                *bold = st.bold, *italic = st.italic;
                return fam;
            }
    return nullptr;
}

// The face asked for: the name, or the default face of the pitch and family.
std::string requestedFace(const LOGFONT& lf) {
    char name[LF_FACESIZE + 1] = {};
    std::memcpy(name, lf.lfFaceName, LF_FACESIZE);
    if (name[0]) return name;
    if ((lf.lfPitchAndFamily & 3) == FIXED_PITCH || (lf.lfPitchAndFamily & 0xF0) == FF_MODERN) return "Courier New";
    if ((lf.lfPitchAndFamily & 0xF0) == FF_ROMAN) return "Times New Roman";
    return "Arial";
}

std::map<std::string, std::unique_ptr<Realized>>& cache() {
    static std::map<std::string, std::unique_ptr<Realized>> c;
    return c;
}

// The hinted advances in pixels of a face file's glyphs: those measured by this run and
// those a run before kept (readable when the key is known).
struct FaceAdvances {
    bool keyed = false;
    bool looked = false;  // the face's file was looked at
    AdvanceKey key;
    std::vector<AdvanceSize> sizes;  // those of this run, the most recently measured first
    FT_Face face = nullptr;          // opened once: each size realized from it has its own FT_Size
};

// The load flags of a hinted advance.
constexpr FT_Int32 kAdvanceLoad = FT_LOAD_TARGET_MONO;

// By file and face index.
std::map<std::string, FaceAdvances>& hintedAdvances() {
    static std::map<std::string, FaceAdvances> a;
    return a;
}

// The black and white shapes of a face file's glyphs at the sizes drawn (with kept ones up to
// kShapeEmMax): those drawn by this run and those a run before kept. A shape depends on the
// face file, the glyph index and the pixel size alone (the face's character map, chosen by
// the file, only picks the glyph; bold is drawn over the shape), so requests for the face
// under any name, style or character set share them. The face's file is read once per size
// when its first glyph is drawn; shapes drawn anew are written when the run ends (or the
// fonts are reset), merged with what the file holds then.
struct FaceShapes {
    AdvanceKey key;  // loadFlags: kShapeMethod
    uint32_t numGlyphs = 0;
    std::vector<ShapeSize> sizes;  // those of this run, the most recently first drawn first
    bool drawn = false;            // shapes drawn here that the file may lack
};
struct KeptShapes {
    std::map<std::string, FaceShapes> faces;  // by file and face index
    void flush() {
        for (auto& [name, face] : faces)
            if (face.drawn) writeShapes(face.key, face.numGlyphs, &face.sizes), face.drawn = false;
    }
    ~KeptShapes() { flush(); }
};
KeptShapes& keptShapes() {
    static KeptShapes k;
    return k;
}

// LOGFONT bytes and device size to the realized font.
std::map<std::string, Realized*>& requests() {
    static std::map<std::string, Realized*> r;
    return r;
}

int roundDiv(int64_t a, int64_t b) { return b ? int((a >= 0 ? a + b / 2 : a - b / 2) / b) : 0; }

// The average character width the Windows faces carry: lower-case letters and the space
// weighted by their frequency in English text (newer tables average all glyphs instead,
// which would make dialog units of the metric-compatible faces wider than the originals).
int averageWidthUnits(FT_Face f, const TT_OS2* os2) {
    static const int kWeights[27] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6, 35, 20, 56,
                                     56, 17, 4,  49, 56,  71, 31, 10, 18, 3,  18, 2, 166};
    int64_t sum = 0;
    for (int i = 0; i < 27; ++i) {
        FT_UInt gi = FT_Get_Char_Index(f, i < 26 ? FT_ULong('a' + i) : FT_ULong(' '));
        FT_Fixed adv = 0;
        if (!gi || FT_Get_Advance(f, gi, FT_LOAD_NO_SCALE, &adv) != 0) {
            sum = 0;
            break;
        }
        sum += int64_t(adv) * kWeights[i];
    }
    if (sum > 0) return int(sum / 1000);
    return os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : (f->units_per_EM ? f->units_per_EM : 2048) / 2;
}

}  // namespace

const Realized::Glyph& Realized::glyph(unsigned char c) {
    // Glyphs of large sizes are rendered each time rather than kept.
    constexpr int kKeptUpTo = kShapeEmMax;
    if (raster) return glyphs[c];
    Glyph& g = emPixels <= kKeptUpTo ? glyphs[c] : scratch;
    if (g.done && &g != &scratch) return g;
    g = Glyph{};
    g.done = true;
    FT_Face f = faceAt(this);
    FT_UInt gi = glyphIndex(f, c, *this);
    // The shapes kept at this size, read when its first glyph is drawn.
    ShapeSize* sized = nullptr;
    auto* faceShapes = &g == &scratch ? nullptr : static_cast<FaceShapes*>(kept);
    if (faceShapes) {
        for (ShapeSize& s : faceShapes->sizes)
            if (s.emX == emX && s.em == emPixels) sized = &s;
        if (!sized) {
            ShapeSize stored;
            stored.emX = emX, stored.em = emPixels;
            readShapes(faceShapes->key, faceShapes->numGlyphs, emX, emPixels, &stored);
            faceShapes->sizes.insert(faceShapes->sizes.begin(), std::move(stored));
            sized = &faceShapes->sizes.front();
        }
        if (const KeptShape* k = sized->find(gi)) {
            g.left = k->left, g.top = k->top, g.w = k->w, g.h = k->h;
            g.bits = k->bits;
            return g;
        }
    }
    int shift = 0;
    if (!loadMonoShape(f, gi, &shift)) return g;
    FT_Bitmap& bm = f->glyph->bitmap;
    g.left = f->glyph->bitmap_left + shift;
    g.top = f->glyph->bitmap_top;
    g.w = int(bm.width);
    g.h = int(bm.rows);
    g.bits.assign(size_t(g.w) * g.h, 0);
    for (int y = 0; y < g.h; ++y) {
        const uint8_t* row = bm.buffer + ptrdiff_t(y) * bm.pitch;
        for (int x = 0; x < g.w; ++x) {
            bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x] >= 128;
            g.bits[size_t(y) * g.w + x] = on;
        }
    }
    if (sized && sized->add(KeptShape{gi, g.left, g.top, g.w, g.h, g.bits})) faceShapes->drawn = true;
    return g;
}

FontObj* fontOf(DC* dc) {
    return dc->st.font ? dc->st.font : static_cast<FontObj*>(stockObject(SYSTEM_FONT));
}

Realized* realizeNew(const LOGFONT& lf, int height, int widthPx);
void fillPolygonsMask(Mask& m, const std::vector<std::vector<POINT>>& polys, int fillMode);

Realized* realize(DC* dc) {
    const LOGFONT& lf = fontOf(dc)->lf;
    int height = lf.lfHeight == 0 ? 16 : std::abs(toDeviceDY(dc, lf.lfHeight));
    height = std::clamp(height, 1, 2000);
    int widthPx = lf.lfWidth ? std::clamp(std::abs(toDeviceDX(dc, lf.lfWidth)), 1, 2000) : 0;
    // Requests seen before skip fontconfig: text is measured a run at a time.
    std::string request(reinterpret_cast<const char*>(&lf), sizeof lf);
    request += std::to_string(height) + "x" + std::to_string(widthPx);
    auto& known = requests();
    if (auto it = known.find(request); it != known.end()) return it->second;
    Realized* r = realizeNew(lf, height, widthPx);
    if (r) known.emplace(std::move(request), r);
    return r;
}

// A raster face at the size nearest the request (the smaller of two as near); heights
// above zero ask for the cell, below zero for the character height.
Realized* realizeRaster(const RasterFace& rf, const LOGFONT& lf, int height) {
    const RasterSize* best = nullptr;
    int bestD = INT32_MAX;
    for (const RasterSize& z : rf.sizes) {
        int h = lf.lfHeight >= 0 ? z.pixHeight : z.pixHeight - z.internalLeading;
        int d = std::abs(h - height);
        if (d < bestD) bestD = d, best = &z;
    }
    if (!best) return nullptr;
    std::string key = "raster|" + rf.face + "|" + std::to_string(best->pixHeight) + "|" + (lf.lfUnderline ? "u" : "") +
                      (lf.lfStrikeOut ? "s" : "") + (lf.lfWeight >= FW_SEMIBOLD ? "b" : "");
    auto& c = cache();
    if (auto it = c.find(key); it != c.end()) return it->second.get();
    auto r = std::make_unique<Realized>();
    r->raster = true;
    r->family = rf.face;
    r->underline = lf.lfUnderline;
    r->strikeOut = lf.lfStrikeOut;
    r->synthBold = lf.lfWeight >= FW_SEMIBOLD && best->weight < FW_SEMIBOLD;
    r->emPixels = best->pixHeight;
    TEXTMETRIC& tm = r->tm;
    tm.tmHeight = best->pixHeight;
    tm.tmAscent = best->ascent;
    tm.tmDescent = best->pixHeight - best->ascent;
    tm.tmInternalLeading = best->internalLeading;
    tm.tmExternalLeading = best->externalLeading;
    tm.tmAveCharWidth = best->avgWidth + (r->synthBold ? 1 : 0);
    tm.tmMaxCharWidth = best->maxWidth + (r->synthBold ? 1 : 0);
    tm.tmWeight = r->synthBold ? FW_BOLD : best->weight;
    tm.tmItalic = best->italic;
    tm.tmUnderlined = lf.lfUnderline ? 1 : 0;
    tm.tmStruckOut = lf.lfStrikeOut ? 1 : 0;
    tm.tmFirstChar = best->firstChar;
    tm.tmLastChar = best->lastChar;
    tm.tmDefaultChar = BYTE(best->firstChar + best->defaultChar);
    tm.tmBreakChar = BYTE(best->firstChar + best->breakChar);
    bool variable = (best->pitchAndFamily & 0x0F) != FIXED_PITCH && best->avgWidth != best->maxWidth;
    tm.tmPitchAndFamily = BYTE((best->pitchAndFamily & 0xF0) | (variable ? TMPF_FIXED_PITCH : 0));
    tm.tmCharSet = best->charSet;
    tm.tmOverhang = r->synthBold ? 1 : 0;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    for (int ch = 0; ch < 256; ++ch) {
        r->widths[ch] = best->widths[ch] + (r->synthBold ? 1 : 0);
        Realized::Glyph& g = r->glyphs[ch];
        g.done = true;
        g.left = 0;
        g.top = best->ascent;
        g.w = best->widths[ch];
        g.h = best->pixHeight;
        g.bits = best->bits.empty() ? std::vector<uint8_t>() : best->bits[size_t(ch)];
        if (g.bits.size() != size_t(g.w) * size_t(g.h)) g.bits.assign(size_t(g.w) * g.h, 0);
    }
    Realized* out = r.get();
    c.emplace(key, std::move(r));
    return out;
}

Realized* realizeNew(const LOGFONT& lf, int height, int widthPx) {
    FT_Library lib = ftLibrary();
    if (!lib) return nullptr;
    std::string face = requestedFace(lf);
    if (const RasterFace* rf = findRasterFace(face)) return realizeRaster(*rf, lf, height);
    bool psBold = false, psItalic = false;
    const char* mapped = mappedFamily(face.c_str());
    if (!mapped) mapped = mappedPostScript(face, &psBold, &psItalic);
    bool bold = lf.lfWeight >= FW_SEMIBOLD || psBold;
    bool italic = lf.lfItalic || psItalic;
    bool cell = lf.lfHeight >= 0;

    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(mapped ? mapped : face.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcPattern* match = MatchFont(pat);
    FcPatternDestroy(pat);
    if (!match) return nullptr;
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    int index = 0;
    FcPatternGetString(match, FC_FILE, 0, &file);
    FcPatternGetString(match, FC_FAMILY, 0, &family);
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    std::string path = file ? reinterpret_cast<const char*>(file) : "";
    std::string fam = family ? reinterpret_cast<const char*>(family) : "";
    FcPatternDestroy(match);
    // A scalable file added with AddFontResource answers for its family.
    if (std::string added = addedScalableFile(face); !added.empty()) path = added, fam = face, index = 0;
    if (path.empty()) return nullptr;

    std::string key = path + "|" + std::to_string(index) + "|" + std::to_string(height) + (cell ? "c" : "e") + "|" +
                      std::to_string(widthPx) + "|" + (bold ? "b" : "") + (lf.lfUnderline ? "u" : "") +
                      (lf.lfStrikeOut ? "s" : "") + (lf.lfCharSet == OEM_CHARSET ? "o" : "") + "|" +
                      (mapped ? face : fam) + "|" + std::to_string(lf.lfWeight);
    // A symbol face answers for itself or for a symbol request, never in place of a text face
    // the system lacks: that request gets the default face of its pitch and family.
    bool standIn = lf.lfFaceName[0] && lf.lfCharSet != SYMBOL_CHARSET && !mapped && !symbolName(face) &&
                   strcasecmp(fam.c_str(), face.c_str()) != 0;
    auto textInstead = [&] {
        LOGFONT text = lf;
        std::memset(text.lfFaceName, 0, sizeof text.lfFaceName);
        return realizeNew(text, height, widthPx);
    };
    auto& c = cache();
    if (auto it = c.find(key); it != c.end()) return standIn && it->second->symbol ? textInstead() : it->second.get();

    // The file is looked at before it is opened: a file replaced in between is stored under
    // the old file's key, which the next run does not take.
    FaceAdvances& faceAdv = hintedAdvances()[path + "|" + std::to_string(index)];
    if (!faceAdv.looked && advanceKeyOf(path, uint32_t(index), &faceAdv.key)) {
        FT_Int major = 0, minor = 0, patch = 0;
        FT_Library_Version(lib, &major, &minor, &patch);
        faceAdv.key.freetype = uint32_t(major) << 16 | uint32_t(minor & 0xFF) << 8 | uint32_t(patch & 0xFF);
        faceAdv.key.loadFlags = uint32_t(kAdvanceLoad);
        faceAdv.keyed = true;
    }
    faceAdv.looked = true;
    FT_Face& f = faceAdv.face;
    if (!f && FT_New_Face(lib, path.c_str(), index, &f) != 0) {
        f = nullptr;
        return nullptr;
    }
    bool symbol = symbolFace(f);
    if (symbol && standIn) return textInstead();
    if (symbol) FT_Select_Charmap(f, FT_ENCODING_MS_SYMBOL);  // when it has one
    FT_Size size = nullptr;
    if (FT_New_Size(f, &size) != 0) return nullptr;
    FT_Activate_Size(size);
    auto r = std::make_unique<Realized>();
    r->symbol = symbol;
    r->file = path;
    r->fileIndex = index;
    r->face = f;
    r->size = size;
    r->family = mapped ? face : fam;
    r->underline = lf.lfUnderline;
    r->strikeOut = lf.lfStrikeOut;
    r->oem = lf.lfCharSet == OEM_CHARSET;
    r->synthBold = bold && !(f->style_flags & FT_STYLE_FLAG_BOLD);

    int upem = f->units_per_EM ? f->units_per_EM : 2048;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(f, FT_SFNT_HHEA));
    int winAsc = os2 ? os2->usWinAscent : f->ascender;
    int winDesc = os2 ? os2->usWinDescent : -f->descender;
    if (winAsc + winDesc <= 0) winAsc = upem * 9 / 10, winDesc = upem / 5;
    TEXTMETRIC& tm = r->tm;
    int em;
    if (cell) {
        em = std::max(1, roundDiv(int64_t(height) * upem, winAsc + winDesc));
        tm.tmHeight = height;
        tm.tmAscent = roundDiv(int64_t(winAsc) * height, winAsc + winDesc);
        tm.tmDescent = height - tm.tmAscent;
    } else {
        em = height;
        tm.tmAscent = roundDiv(int64_t(winAsc) * em, upem);
        tm.tmDescent = roundDiv(int64_t(winDesc) * em, upem);
        tm.tmHeight = tm.tmAscent + tm.tmDescent;
    }
    r->emPixels = em;
    int avgUnits = averageWidthUnits(f, os2);
    int emX = em;
    if (widthPx) emX = std::clamp(roundDiv(int64_t(em) * widthPx, std::max(1, roundDiv(int64_t(avgUnits) * em, upem))), 1, 4000);
    FT_Set_Pixel_Sizes(f, FT_UInt(emX), FT_UInt(em));
    r->emX = emX;
    if (faceAdv.keyed && em <= kShapeEmMax) {
        FaceShapes& shapes = keptShapes().faces[path + "|" + std::to_string(index)];
        if (shapes.key.path.empty()) {
            shapes.key = faceAdv.key;
            shapes.key.loadFlags = kShapeMethod;
            shapes.numGlyphs = uint32_t(f->num_glyphs);
        }
        r->kept = &shapes;
    }
    tm.tmInternalLeading = std::max(0, tm.tmHeight - em);
    if (hhea) {
        int gap = hhea->Line_Gap - ((winAsc + winDesc) - (hhea->Ascender - hhea->Descender));
        tm.tmExternalLeading = std::max(0, roundDiv(int64_t(gap) * em, upem));
    }
    tm.tmAveCharWidth = std::max(1, roundDiv(int64_t(avgUnits) * emX, upem));
    tm.tmWeight = psBold && lf.lfWeight < FW_SEMIBOLD ? FW_BOLD : lf.lfWeight ? lf.lfWeight : FW_NORMAL;
    tm.tmItalic = italic ? 1 : 0;
    tm.tmUnderlined = lf.lfUnderline ? 1 : 0;
    tm.tmStruckOut = lf.lfStrikeOut ? 1 : 0;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFF;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    bool fixed = FT_IS_FIXED_WIDTH(f);
    BYTE familyBits = fixed ? FF_MODERN : fam.find("Serif") != std::string::npos ? FF_ROMAN : FF_SWISS;
    tm.tmPitchAndFamily = BYTE(familyBits | TMPF_TRUETYPE | TMPF_VECTOR | (fixed ? 0 : TMPF_FIXED_PITCH));
    tm.tmCharSet = symbol ? BYTE(SYMBOL_CHARSET) : lf.lfCharSet == SYMBOL_CHARSET || lf.lfCharSet == OEM_CHARSET ? lf.lfCharSet : BYTE(ANSI_CHARSET);
    tm.tmOverhang = 0;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    // A hinted advance runs the face's instructions for the glyph: requests for the same face
    // at the same size (under other names, styles or character sets) take those known.
    // Those of a run before are read from the face's cache file, once per size; a size that
    // measured new ones (at most once per realization) rewrites it, this size first.
    auto sized = std::find_if(faceAdv.sizes.begin(), faceAdv.sizes.end(),
                              [&](const AdvanceSize& s) { return s.emX == emX && s.em == em; });
    if (sized == faceAdv.sizes.end()) {
        AdvanceSize stored{emX, em, {}};
        if (faceAdv.keyed) readAdvances(faceAdv.key, uint32_t(f->num_glyphs), emX, em, &stored);
        faceAdv.sizes.push_back(std::move(stored));
        sized = faceAdv.sizes.end() - 1;
    }
    bool measured = false;
    int adv[256];
    for (int ch = 0; ch < 256; ++ch) {
        FT_UInt gi = glyphIndex(f, uint8_t(ch), *r);
        bool fresh;
        int* at = sized->slot(gi, &fresh);
        if (fresh && FT_Load_Glyph(f, gi, kAdvanceLoad) == 0) *at = int((f->glyph->advance.x + 32) >> 6);
        measured |= fresh && storableAdvance(*at, emX, em);
        adv[ch] = *at;
    }
    if (measured && faceAdv.keyed) {
        std::rotate(faceAdv.sizes.begin(), sized, sized + 1);
        writeAdvances(faceAdv.key, uint32_t(f->num_glyphs), &faceAdv.sizes);
    }
    int maxW = 0;
    for (int ch = 0; ch < 256; ++ch) {
        int wv = adv[ch] + (r->synthBold ? 1 : 0);
        r->widths[ch] = wv;
        if (ch >= 0x20) maxW = std::max(maxW, wv);
    }
    tm.tmMaxCharWidth = maxW;
    Realized* out = r.get();
    c.emplace(key, std::move(r));
    return out;
}

void fontsReset() {
    requests().clear();
    cache().clear();
    for (auto& [k, a] : hintedAdvances())
        if (a.face) FT_Done_Face(a.face);  // and the sizes realized from it
    hintedAdvances().clear();
    forgetReadCacheFiles();
    keptShapes().flush();
    keptShapes().faces.clear();
}

// ---------------------------------------------------------------- layout
namespace {

// Device advances of a run, with character extra, justification or the caller's spacing.
// With a spacing array, glyph i starts at the device point of x plus the logical distances
// before it (x the logical reference), so rounding never adds up along the run.
std::vector<int> advances(DC* dc, Realized* f, const unsigned char* s, int n, const int* dx, int x = 0) {
    std::vector<int> adv(size_t(std::max(n, 0)));
    if (dx) {
        int64_t at = x;
        int from = toDevice(dc, x, 0).x;
        for (int i = 0; i < n; ++i) {
            at += dx[i];
            int to = toDevice(dc, int(std::clamp<int64_t>(at, INT32_MIN / 2, INT32_MAX / 2)), 0).x;
            adv[size_t(i)] = to - from;
            from = to;
        }
        return adv;
    }
    int extra = toDeviceDX(dc, dc->st.charExtra);
    int breaks = dc->st.breakCount, bextra = toDeviceDX(dc, dc->st.breakExtra);
    int seen = 0;
    for (int i = 0; i < n; ++i) {
        int a = f->widths[s[i]] + extra;
        if (breaks > 0 && s[i] == f->tm.tmBreakChar) {
            // The remainder goes to the first breaks of the line, counted across calls.
            int k = dc->st.breakSeen + seen;
            a += bextra / breaks + (k < bextra % breaks ? 1 : 0);
            ++seen;
        }
        adv[size_t(i)] = a;
    }
    return adv;
}

int sum(const std::vector<int>& v) {
    int64_t t = 0;
    for (int a : v) t += a;
    return int(std::clamp<int64_t>(t, INT32_MIN / 2, INT32_MAX / 2));
}

void recordText(Recorder* r, int x, int y, UINT opts, const RECT* rc, const char* s, int n, const int* dx, bool ext) {
    std::vector<uint16_t> w;
    auto addString = [&] {
        for (int i = 0; i < n; i += 2)
            w.push_back(uint16_t(uint8_t(s[i]) | (i + 1 < n ? uint8_t(s[i + 1]) << 8 : 0)));
    };
    if (!ext) {
        w.push_back(uint16_t(n));
        addString();
        w.push_back(uint16_t(y));
        w.push_back(uint16_t(x));
        metaRecordWords(r, META_TEXTOUT, w);
        return;
    }
    w = {uint16_t(y), uint16_t(x), uint16_t(n), uint16_t(opts)};
    if (rc && (opts & (ETO_OPAQUE | ETO_CLIPPED)))
        for (int v : {rc->left, rc->top, rc->right, rc->bottom}) w.push_back(uint16_t(v));
    addString();
    if (dx)
        for (int i = 0; i < n; ++i) w.push_back(uint16_t(dx[i]));
    metaRecordWords(r, META_EXTTEXTOUT, w);
}

// The characters of a printed run, kept for the page's searchable text: each glyph's pen
// point on the page and the baseline's angle (radians, counterclockwise).
void keepPrintedRun(DC* dc, const Realized* f, const unsigned char* s, int n, const std::vector<std::pair<double, double>>& at,
                    double angle) {
    constexpr size_t kMaxRuns = 100000;  // a page's worth; more is drawn but not kept
    PrintJob* job = dc->type == DCType::Printer ? dc->job.get() : nullptr;
    if (!job || !f->face || n <= 0 || job->runs.size() >= kMaxRuns) return;
    // A banded page is drawn once per band: the run is kept by the band holding its start.
    if (dc->limit && (at[0].second < dc->limit->top || at[0].second >= dc->limit->bottom)) return;
    FT_Face face = faceAt(f);
    PrintedRun run;
    run.file = f->file;
    run.index = f->fileIndex;
    run.emX = double(face->size->metrics.x_ppem);
    run.emY = double(face->size->metrics.y_ppem);
    run.angle = angle;
    for (int i = 0; i < n; ++i) {
        char c = char(s[i]);
        std::string u = f->oem ? codepage::oem_to_utf8(std::string_view(&c, 1)) : codepage::ansi_to_utf8(std::string_view(&c, 1));
        if (s[i] < 0x20 || u.empty()) u = " ";
        run.glyphs.push_back(glyphIndex(face, s[i], *f));
        run.xs.push_back(at[size_t(i)].first);
        run.ys.push_back(at[size_t(i)].second);
        run.utf8 += u;
        run.bytes.push_back(int(u.size()));
    }
    job->runs.push_back(std::move(run));
}

// Text with an escapement (tenths of a degree, counterclockwise): the baseline runs along
// the angle and FreeType renders the glyphs turned by it. Widths are those of level text.
void drawTurned(DC* dc, Realized* f, const unsigned char* s, int n, const std::vector<int>& adv, int width, double ox,
                double oy, UINT align, const RECT* limit, int escapement) {
    double th = (escapement % 3600) / 10.0 * M_PI / 180.0, c = std::cos(th), sn = std::sin(th);
    // Text frame (u along the baseline, v downwards across it) to surface pixels.
    auto at = [&](double u, double v) { return std::pair<double, double>{ox + u * c + v * sn, oy - u * sn + v * c}; };
    const TEXTMETRIC& tm = f->tm;
    double u0 = (align & TA_CENTER) == TA_RIGHT ? -width : (align & TA_CENTER) == TA_CENTER ? -width / 2.0 : 0;
    double v0 = (align & TA_BASELINE) == TA_BASELINE ? 0 : (align & TA_BOTTOM) ? -tm.tmDescent : tm.tmAscent;
    auto quad = [&](double ua, double ub, double va, double vb) {
        std::vector<POINT> q;
        for (auto [u, v] : {std::pair{ua, va}, {ub, va}, {ub, vb}, {ua, vb}}) {
            auto p = at(u, v);
            q.push_back({int(std::lround(p.first)), int(std::lround(p.second))});
        }
        return q;
    };
    std::vector<POINT> cell = quad(u0, u0 + width, v0 - tm.tmAscent, v0 + tm.tmDescent);
    std::vector<RECT> clip = clipRects(dc);
    if (clip.empty()) return;
    int em = f->emPixels;
    int64_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    for (POINT p : cell) l = std::min<int64_t>(l, p.x), t = std::min<int64_t>(t, p.y), r = std::max<int64_t>(r, p.x), b = std::max<int64_t>(b, p.y);
    l -= em, t -= em, r += em, b += em;
    RECT cb = clip[0];
    for (const RECT& k : clip)
        cb = {std::min(cb.left, k.left), std::min(cb.top, k.top), std::max(cb.right, k.right), std::max(cb.bottom, k.bottom)};
    l = std::max<int64_t>(l, cb.left), t = std::max<int64_t>(t, cb.top), r = std::min<int64_t>(r, cb.right), b = std::min<int64_t>(b, cb.bottom);
    if (l >= r || t >= b) return;
    if (dc->st.bkMode == OPAQUE) {
        Mask bg;
        bg.init(int(l), int(t), int(r - l), int(b - t));
        fillPolygonsMask(bg, {cell}, ALTERNATE);
        paintMaskSolid(dc, bg, resolveColor(dc, dc->st.bkColor), limit);
    }
    Mask m;
    m.init(int(l), int(t), int(r - l), int(b - t));
    FT_Face face = faceAt(f);
    FT_Matrix turn{FT_Fixed(std::lround(c * 65536)), FT_Fixed(std::lround(-sn * 65536)), FT_Fixed(std::lround(sn * 65536)),
                   FT_Fixed(std::lround(c * 65536))};
    if (dc->type == DCType::Printer && dc->job) {
        std::vector<std::pair<double, double>> pens;
        double u = u0;
        for (int i = 0; i < n; ++i) pens.push_back(at(u, v0)), u += adv[size_t(i)];
        keepPrintedRun(dc, f, s, n, pens, th);
    }
    FT_Set_Transform(face, &turn, nullptr);
    double pen = u0;
    for (int i = 0; i < n; ++i) {
        auto [gx, gy] = at(pen, v0);
        pen += adv[size_t(i)];
        if (gx < l - 2 * em || gx > r + 2 * em || gy < t - 2 * em || gy > b + 2 * em) continue;
        FT_UInt gi = glyphIndex(face, s[i], *f);
        int unused = 0;  // turned glyphs are not hinted across the baseline
        if (!loadMonoShape(face, gi, &unused)) continue;
        const FT_Bitmap& bm = face->glyph->bitmap;
        int bx = int(std::lround(gx)) + face->glyph->bitmap_left, by = int(std::lround(gy)) - face->glyph->bitmap_top;
        for (unsigned yy = 0; yy < bm.rows; ++yy) {
            const uint8_t* row = bm.buffer + ptrdiff_t(yy) * bm.pitch;
            for (unsigned xx = 0; xx < bm.width; ++xx) {
                bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO ? (row[xx >> 3] >> (7 - (xx & 7))) & 1 : row[xx] >= 128;
                if (on) m.set(bx + int(xx), by + int(yy));
            }
        }
    }
    FT_Set_Transform(face, nullptr, nullptr);
    int upem = face->units_per_EM ? face->units_per_EM : 2048;
    if (f->underline) {
        double pos = -double(face->underline_position) * em / upem, thick = std::max(1.0, double(face->underline_thickness) * em / upem);
        fillPolygonsMask(m, {quad(u0, u0 + width, v0 + pos, v0 + pos + thick)}, ALTERNATE);
    }
    if (f->strikeOut) {
        double pos = tm.tmAscent / 3.0;
        fillPolygonsMask(m, {quad(u0, u0 + width, v0 - pos, v0 - pos + 1)}, ALTERNATE);
    }
    paintMaskSolid(dc, m, resolveColor(dc, dc->st.textColor), limit);
}

BOOL drawText(HDC hdc, int x, int y, UINT opts, const RECT* rc, const char* text, int n, const int* dx, bool ext) {
    DC* dc = dcOf(hdc);
    if (!dc || n < 0 || (n > 0 && !text)) return FALSE;
    n = std::min(n, 0x7FFF);
    if (Recorder* r = recorderOf(hdc)) {
        recordText(r, x, y, opts, rc, text, n, dx, ext);
        return TRUE;
    }
    if (n == 0) {
        // No glyphs: the opaque rectangle alone, which needs no font (controls fill this way).
        if (rc && (opts & ETO_OPAQUE) && targetOf(dc))
            paintRectSolid(dc, surfaceRectOf(dc, rc->left, rc->top, rc->right, rc->bottom), resolveColor(dc, dc->st.bkColor));
        return TRUE;
    }
    Realized* f = realize(dc);
    if (!f) return FALSE;
    auto* s = reinterpret_cast<const unsigned char*>(text);
    UINT align = dc->st.textAlign;
    bool cp = align & TA_UPDATECP;
    POINT ref = cp ? dc->st.cur : POINT{x, y};
    std::vector<int> adv = advances(dc, f, s, n, dx, ref.x);
    int width = sum(adv);
    if (!dx && dc->st.breakCount > 0)
        for (int i = 0; i < n; ++i) dc->st.breakSeen += s[i] == f->tm.tmBreakChar;
    int esc = f->raster ? 0 : fontOf(dc)->lf.lfEscapement % 3600;
    if (cp) {
        int64_t logical = 0;
        if (dx)
            for (int i = 0; i < n; ++i) logical += dx[i];
        int dl = dx ? int(std::clamp<int64_t>(logical, INT32_MIN / 2, INT32_MAX / 2)) : toLogicalDX(dc, width);
        int sign = (align & TA_CENTER) == TA_RIGHT ? -1 : (align & TA_CENTER) == TA_CENTER ? 0 : 1;
        if (esc == 0) {
            dc->st.cur.x += sign * dl;
        } else {
            // The position moves along the turned baseline (device y grows downwards).
            double th = esc / 10.0 * M_PI / 180.0;
            double ddx = sign * width * std::cos(th), ddy = -sign * width * std::sin(th);
            dc->st.cur.x += toLogicalDX(dc, int(std::lround(ddx)));
            dc->st.cur.y += toLogicalDY(dc, int(std::lround(ddy)));
        }
    }
    if (!targetOf(dc)) return TRUE;
    RECT clipRc{};
    bool clipped = rc && (opts & ETO_CLIPPED);
    if (rc && (opts & (ETO_OPAQUE | ETO_CLIPPED))) clipRc = surfaceRectOf(dc, rc->left, rc->top, rc->right, rc->bottom);
    if (rc && (opts & ETO_OPAQUE)) paintRectSolid(dc, clipRc, resolveColor(dc, dc->st.bkColor));
    POINT o = toDevice(dc, ref.x, ref.y);
    int px = o.x + dc->origin.x, py = o.y + dc->origin.y;
    if (esc != 0) {
        drawTurned(dc, f, s, n, adv, width, px, py, align, clipped ? &clipRc : nullptr, esc);
        return TRUE;
    }
    switch (align & TA_CENTER) {
    case TA_RIGHT: px -= width; break;
    case TA_CENTER: px -= width / 2; break;
    }
    int baseline = py;
    if ((align & TA_BASELINE) == TA_BASELINE) baseline = py;
    else if (align & TA_BOTTOM) baseline = py - f->tm.tmDescent;
    else baseline = py + f->tm.tmAscent;
    RECT cell{px, baseline - f->tm.tmAscent, px + width, baseline + f->tm.tmDescent};
    if (dc->st.bkMode == OPAQUE) {
        RECT b = cell;
        if (clipped)
            b = {std::max(b.left, clipRc.left), std::max(b.top, clipRc.top), std::min(b.right, clipRc.right), std::min(b.bottom, clipRc.bottom)};
        if (b.left < b.right && b.top < b.bottom) paintRectSolid(dc, b, resolveColor(dc, dc->st.bkColor));
    }
    if (n == 0) return TRUE;
    if (dc->type == DCType::Printer && dc->job) {
        std::vector<std::pair<double, double>> at;
        double pen = px;
        for (int i = 0; i < n; ++i) at.push_back({pen, double(baseline)}), pen += adv[size_t(i)];
        keepPrintedRun(dc, f, s, n, at, 0);
    }
    int em = f->emPixels;
    // The glyph mask covers the text's box with room for overhangs, cut to the clip.
    std::vector<RECT> clip = clipRects(dc);
    if (clip.empty()) return TRUE;
    RECT cb = clip[0];
    for (const RECT& r : clip)
        cb = {std::min(cb.left, r.left), std::min(cb.top, r.top), std::max(cb.right, r.right), std::max(cb.bottom, r.bottom)};
    int64_t ml = std::max<int64_t>(int64_t(px) - 2 * em - 4, cb.left), mt = std::max<int64_t>(int64_t(cell.top) - em, cb.top);
    int64_t mr = std::min<int64_t>(int64_t(px) + width + 2 * em + 4, cb.right);
    int64_t mb = std::min<int64_t>(int64_t(cell.bottom) + em, cb.bottom);
    if (ml >= mr || mt >= mb) return TRUE;
    Mask m;
    m.init(int(ml), int(mt), int(mr - ml), int(mb - mt));
    int pen = px;
    for (int i = 0; i < n; ++i) {
        if (int64_t(pen) - 2 * em > mr) break;
        if (int64_t(pen) + 2 * em < ml) {
            pen += adv[size_t(i)];
            continue;
        }
        const Realized::Glyph& g = f->glyph(s[i]);
        for (int gy = 0; gy < g.h; ++gy)
            for (int gx = 0; gx < g.w; ++gx)
                if (g.bits[size_t(gy) * g.w + gx]) {
                    m.set(pen + g.left + gx, baseline - g.top + gy);
                    if (f->synthBold) m.set(pen + g.left + gx + 1, baseline - g.top + gy);
                }
        pen += adv[size_t(i)];
    }
    FT_Face face = faceAt(f);
    int upem = face && face->units_per_EM ? face->units_per_EM : 2048;
    auto bar = [&](int top, int thick) {
        int x0 = std::max(px, m.x0), x1 = std::min<int64_t>(int64_t(px) + width, m.x0 + m.w);
        for (int yy = std::max(top, m.y0); yy < std::min(top + thick, m.y0 + m.h); ++yy)
            for (int xx = x0; xx < x1; ++xx) m.set(xx, yy);
    };
    if (f->underline && !face) bar(baseline + 1, 1);  // raster fonts: the row under the baseline
    if (f->underline && face) {
        int thick = std::max(1, roundDiv(int64_t(face->underline_thickness) * em, upem));
        bar(baseline - roundDiv(int64_t(face->underline_position) * em, upem), thick);
    }
    if (f->strikeOut) {
        auto* os2 = face ? static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)) : nullptr;
        int pos = os2 ? roundDiv(int64_t(os2->yStrikeoutPosition) * em, upem) : f->tm.tmAscent / 3;
        int thick = os2 ? std::max(1, roundDiv(int64_t(os2->yStrikeoutSize) * em, upem)) : 1;
        bar(baseline - pos, thick);
    }
    paintMaskSolid(dc, m, resolveColor(dc, dc->st.textColor), clipped ? &clipRc : nullptr);
    return TRUE;
}

// Extent of a run in device pixels.
SIZE extentDevice(DC* dc, Realized* f, const char* s, int n) {
    auto adv = advances(dc, f, reinterpret_cast<const unsigned char*>(s), n, nullptr);
    return {sum(adv), f->tm.tmHeight};
}

}  // namespace

}  // namespace win::gdi

using namespace win::gdi;

HFONT CreateFontIndirect(const LOGFONT* lf) {
    if (!lf) return nullptr;
    auto* f = new FontObj;
    f->lf = *lf;
    f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
    return handle<HFONT>(f);
}

HFONT CreateFont(int height, int width, int esc, int orient, int weight, BYTE italic, BYTE underline, BYTE strike,
                 BYTE charset, BYTE outp, BYTE clipp, BYTE quality, BYTE pitch, LPCSTR face) {
    LOGFONT lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = esc;
    lf.lfOrientation = orient;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfUnderline = underline;
    lf.lfStrikeOut = strike;
    lf.lfCharSet = charset;
    lf.lfOutPrecision = outp;
    lf.lfClipPrecision = clipp;
    lf.lfQuality = quality;
    lf.lfPitchAndFamily = pitch;
    if (face) std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* tm) {
    DC* dc = dcOf(hdc);
    if (!dc || !tm) return FALSE;
    Realized* f = realize(dc);
    if (!f) return FALSE;
    *tm = f->tm;
    auto ly = [dc](int v) { return std::abs(toLogicalDY(dc, v)); };
    auto lx = [dc](int v) { return std::abs(toLogicalDX(dc, v)); };
    tm->tmHeight = ly(tm->tmHeight);
    tm->tmAscent = ly(tm->tmAscent);
    tm->tmDescent = ly(tm->tmDescent);
    tm->tmInternalLeading = ly(tm->tmInternalLeading);
    tm->tmExternalLeading = ly(tm->tmExternalLeading);
    tm->tmAveCharWidth = lx(tm->tmAveCharWidth);
    tm->tmMaxCharWidth = lx(tm->tmMaxCharWidth);
    return TRUE;
}

int GetTextFace(HDC hdc, int count, LPSTR out) {
    DC* dc = dcOf(hdc);
    if (!dc) return 0;
    Realized* f = realize(dc);
    if (!f) return 0;
    if (!out) return int(f->family.size()) + 1;
    if (count <= 0) return 0;
    size_t n = std::min(f->family.size(), size_t(count - 1));
    std::memcpy(out, f->family.data(), n);
    out[n] = 0;
    return int(n);
}

BOOL GetCharWidth(HDC hdc, UINT first, UINT last, LPINT widths) {
    DC* dc = dcOf(hdc);
    if (!dc || !widths || first > last || last > 255) return FALSE;
    Realized* f = realize(dc);
    if (!f) return FALSE;
    for (UINT c = first; c <= last; ++c) widths[c - first] = std::abs(toLogicalDX(dc, f->widths[c]));
    return TRUE;
}

BOOL GetTextExtentPoint(HDC hdc, LPCSTR s, int n, LPSIZE size) {
    DC* dc = dcOf(hdc);
    if (!dc || !size || n < 0 || (n > 0 && !s)) return FALSE;
    Realized* f = realize(dc);
    if (!f) return FALSE;
    SIZE d = extentDevice(dc, f, s, n);
    *size = {std::abs(toLogicalDX(dc, d.cx)), std::abs(toLogicalDY(dc, d.cy))};
    return TRUE;
}

DWORD GetTextExtent(HDC hdc, LPCSTR s, int n) {
    SIZE sz{0, 0};
    if (!GetTextExtentPoint(hdc, s, n, &sz)) return 0;
    return DWORD(WORD(sz.cx)) | DWORD(WORD(sz.cy)) << 16;
}

BOOL TextOut(HDC hdc, int x, int y, LPCSTR s, int n) { return drawText(hdc, x, y, 0, nullptr, s, n, nullptr, false); }

BOOL ExtTextOut(HDC hdc, int x, int y, UINT opts, const RECT* rc, LPCSTR s, UINT n, const int* dx) {
    return drawText(hdc, x, y, opts, rc, s, int(std::min<UINT>(n, 0x7FFF)), dx, true);
}

// ---------------------------------------------------------------- enumeration
namespace {
int enumFace(HDC hdc, const char* face, OLDFONTENUMPROC proc, LPARAM data, bool styles) {
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    int last = 1;
    const int variants[4][2] = {{FW_NORMAL, 0}, {FW_BOLD, 0}, {FW_NORMAL, 1}, {FW_BOLD, 1}};
    for (int i = 0; i < (styles ? 4 : 1) && last; ++i) {
        LOGFONT lf{};
        lf.lfHeight = 16;
        lf.lfWeight = variants[i][0];
        lf.lfItalic = BYTE(variants[i][1]);
        std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
        HFONT hf = CreateFontIndirect(&lf);
        HGDIOBJ old = SelectObject(ic, hf);
        TEXTMETRIC tm{};
        GetTextMetrics(ic, &tm);
        lf.lfCharSet = tm.tmCharSet;
        lf.lfPitchAndFamily = BYTE((tm.tmPitchAndFamily & TMPF_FIXED_PITCH ? VARIABLE_PITCH : FIXED_PITCH) |
                                   (tm.tmPitchAndFamily & 0xF0));
        SelectObject(ic, old);
        DeleteObject(hf);
        last = proc(&lf, &tm, TRUETYPE_FONTTYPE, data);
    }
    DeleteDC(ic);
    (void)hdc;
    return last;
}

std::vector<std::string> families() {
    std::vector<std::string> out;
    std::set<std::string, bool (*)(const std::string&, const std::string&)> seen(
        [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    for (const char* w : {"Arial", "Courier", "Courier New", "Helv", "MS Sans Serif", "System", "Times New Roman", "Tms Rmn"})
        if (seen.insert(w).second) out.push_back(w);
    StartFontConfig();
    FcPattern* pat = FcPatternCreate();
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fs = FcFontList(nullptr, pat, os);
    std::vector<std::string> fc;
    for (int i = 0; fs && i < fs->nfont; ++i) {
        FcChar8* fam = nullptr;
        if (FcPatternGetString(fs->fonts[i], FC_FAMILY, 0, &fam) == FcResultMatch && fam)
            fc.push_back(reinterpret_cast<const char*>(fam));
    }
    std::sort(fc.begin(), fc.end());
    for (auto& f : fc)
        if (f.size() < LF_FACESIZE && seen.insert(f).second) out.push_back(f);
    if (fs) FcFontSetDestroy(fs);
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    return out;
}
}  // namespace

namespace {
// One raster font of a face at one of its sizes, as the enumeration reports it.
int enumRasterSize(const RasterFace& rf, const RasterSize& z, OLDFONTENUMPROC proc, LPARAM data) {
    LOGFONT lf{};
    lf.lfHeight = z.pixHeight;
    lf.lfWidth = z.avgWidth;
    lf.lfWeight = z.weight;
    lf.lfItalic = z.italic;
    lf.lfUnderline = z.underline;
    lf.lfStrikeOut = z.strikeOut;
    lf.lfCharSet = z.charSet;
    lf.lfPitchAndFamily = z.pitchAndFamily;
    std::strncpy(lf.lfFaceName, rf.face.c_str(), LF_FACESIZE - 1);
    Realized* r = realizeRaster(rf, lf, z.pixHeight);
    TEXTMETRIC tm = r ? r->tm : TEXTMETRIC{};
    return proc(&lf, &tm, RASTER_FONTTYPE, data);
}

// A printer's own face: described through the matching scalable face at 12 points.
int enumDeviceFace(DC* dc, const std::string& face, OLDFONTENUMPROC proc, LPARAM data) {
    LOGFONT lf{};
    lf.lfHeight = -muldiv(12, dpiY(dc), 72);
    lf.lfWeight = FW_NORMAL;
    std::strncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    Realized* r = realizeNew(lf, -lf.lfHeight, 0);
    TEXTMETRIC tm = r ? r->tm : TEXTMETRIC{};
    tm.tmPitchAndFamily = BYTE((tm.tmPitchAndFamily & ~TMPF_TRUETYPE) | TMPF_DEVICE);
    lf.lfCharSet = tm.tmCharSet;
    lf.lfPitchAndFamily = BYTE((tm.tmPitchAndFamily & TMPF_FIXED_PITCH ? VARIABLE_PITCH : FIXED_PITCH) |
                               (tm.tmPitchAndFamily & 0xF0));
    return proc(&lf, &tm, DEVICE_FONTTYPE, data);
}

// Fonts of a device: its own faces (printers) or the raster faces (raster displays), then
// the scalable ones. With a face, every font of it (raster faces: each size); without,
// one font per face.
int enumerate(HDC hdc, LPCSTR face, OLDFONTENUMPROC proc, LPARAM data) {
    DC* dc = dcOf(hdc);
    if (!dc || !proc) return 0;
    bool printer = dc->printer != nullptr;
    std::set<std::string, bool (*)(const std::string&, const std::string&)> seen(
        [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    int last = 1;
    bool one = face && *face;
    if (printer) {
        for (const std::string& f : dc->printer->fonts) {
            if (one && strcasecmp(f.c_str(), face) != 0) continue;
            seen.insert(f);
            if (!(last = enumDeviceFace(dc, f, proc, data))) return 0;
        }
    } else {
        for (const RasterFace& rf : rasterFaces()) {
            if ((one && strcasecmp(rf.face.c_str(), face) != 0) || rf.sizes.empty()) continue;
            seen.insert(rf.face);
            for (const RasterSize& z : rf.sizes) {
                if (!(last = enumRasterSize(rf, z, proc, data))) return 0;
                if (!one) break;
            }
        }
    }
    if (one) return seen.count(face) ? last : enumFace(hdc, face, proc, data, true);
    std::vector<std::string> all = families();
    for (const std::string& f : addedScalableFamilies()) all.push_back(f);
    for (const std::string& f : all) {
        if (!seen.insert(f).second) continue;
        if (!(last = enumFace(hdc, f.c_str(), proc, data, false))) break;
    }
    return last;
}
}  // namespace

int EnumFonts(HDC hdc, LPCSTR face, OLDFONTENUMPROC proc, LPARAM data) { return enumerate(hdc, face, proc, data); }

int EnumFontFamilies(HDC hdc, LPCSTR family, FONTENUMPROC proc, LPARAM data) {
    return enumerate(hdc, family, proc, data);
}

// ---------------------------------------------------------------- DrawText
namespace {
struct Line {
    std::string text;     // prefixes removed
    int underline = -1;   // index of the prefixed character
};

int tabWidthOf(HDC hdc, UINT fmt) {
    TEXTMETRIC tm{};
    GetTextMetrics(hdc, &tm);
    int chars = (fmt & DT_TABSTOP) ? int((fmt >> 8) & 0xFF) : 8;
    return std::max(1, chars ? chars : 8) * std::max(1, tm.tmAveCharWidth);
}

// Width of a line, tabs expanded to stops from the line's start.
int lineWidth(HDC hdc, const std::string& s, UINT fmt, int tab) {
    if (!(fmt & DT_EXPANDTABS)) return LOWORD(GetTextExtent(hdc, s.data(), int(s.size())));
    int x = 0;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '\t') {
            x += LOWORD(GetTextExtent(hdc, s.data() + start, int(i - start)));
            if (i < s.size()) x = (x / tab + 1) * tab;
            start = i + 1;
        }
    }
    return x;
}

Line stripPrefix(const std::string& s, UINT fmt) {
    Line l;
    if (fmt & DT_NOPREFIX) {
        l.text = s;
        return l;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&' && i + 1 < s.size()) {
            ++i;
            if (s[i] != '&' && l.underline < 0) l.underline = int(l.text.size());
        } else if (s[i] == '&') {
            continue;
        }
        l.text += s[i];
    }
    return l;
}

std::vector<std::string> splitLines(const std::string& s, UINT fmt) {
    std::vector<std::string> out;
    if (fmt & DT_SINGLELINE) {
        std::string t;
        for (char c : s)
            if (c != '\r' && c != '\n') t += c;
        out.push_back(t);
        return out;
    }
    std::string cur;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' || s[i] == '\n') {
            out.push_back(cur);
            cur.clear();
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            cur += s[i];
        }
    }
    out.push_back(cur);
    return out;
}

// Breaks a line at spaces so that each piece fits `width`; a word wider than that stays whole.
std::vector<std::string> wrap(HDC hdc, const std::string& s, UINT fmt, int tab, int width) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size() || out.empty()) {
        size_t end = start, lastFit = std::string::npos;
        while (end < s.size()) {
            size_t next = s.find(' ', end);
            if (next == std::string::npos) next = s.size();
            std::string piece = s.substr(start, next - start);
            if (lineWidth(hdc, stripPrefix(piece, fmt).text, fmt, tab) > width && lastFit != std::string::npos) break;
            lastFit = next;
            end = next + (next < s.size() ? 1 : 0);
            if (next == s.size()) break;
        }
        if (lastFit == std::string::npos) lastFit = s.size();
        out.push_back(s.substr(start, lastFit - start));
        start = lastFit;
        while (start < s.size() && s[start] == ' ') ++start;
        if (start >= s.size()) break;
    }
    return out;
}

void drawLine(HDC hdc, const Line& l, int x, int y, UINT fmt, int tab, const RECT& clip, int ascent) {
    UINT opts = (fmt & DT_NOCLIP) ? 0 : ETO_CLIPPED;
    const std::string& s = l.text;
    int cx = x;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        bool tabHere = i < s.size() && s[i] == '\t' && (fmt & DT_EXPANDTABS);
        if (i == s.size() || tabHere) {
            if (i > start) ExtTextOut(hdc, cx, y, opts, &clip, s.data() + start, UINT(i - start), nullptr);
            cx += LOWORD(GetTextExtent(hdc, s.data() + start, int(i - start)));
            if (tabHere) cx = x + ((cx - x) / tab + 1) * tab;
            start = i + 1;
        }
    }
    if (l.underline >= 0 && size_t(l.underline) < s.size()) {
        int ux = x + lineWidth(hdc, s.substr(0, size_t(l.underline)), fmt, tab);
        int uw = LOWORD(GetTextExtent(hdc, s.data() + l.underline, 1));
        DC* dc = dcOf(hdc);
        HPEN pen = CreatePen(PS_SOLID, 1, dc->st.textColor);
        HGDIOBJ old = SelectObject(hdc, pen);
        MoveTo(hdc, ux, y + ascent + 1);
        LineTo(hdc, ux + uw, y + ascent + 1);
        SelectObject(hdc, old);
        DeleteObject(pen);
    }
}
}  // namespace

int DrawText(HDC hdc, LPCSTR text, int count, LPRECT rc, UINT fmt) {
    DC* dc = dcOf(hdc);
    if (!dc || !text || !rc) return 0;
    size_t n = count < 0 ? std::strlen(text) : size_t(count);
    std::string s(text, n);
    TEXTMETRIC tm{};
    GetTextMetrics(hdc, &tm);
    int lineH = tm.tmHeight + ((fmt & DT_EXTERNALLEADING) ? tm.tmExternalLeading : 0);
    int tab = tabWidthOf(hdc, fmt);
    int width = rc->right - rc->left;
    std::vector<Line> lines;
    for (auto& raw : splitLines(s, fmt)) {
        if ((fmt & DT_WORDBREAK) && !(fmt & DT_SINGLELINE))
            for (auto& piece : wrap(hdc, raw, fmt, tab, width)) lines.push_back(stripPrefix(piece, fmt));
        else
            lines.push_back(stripPrefix(raw, fmt));
    }
    int total = lineH * int(lines.size());
    if (fmt & DT_CALCRECT) {
        int maxW = 0;
        for (auto& l : lines) maxW = std::max(maxW, lineWidth(hdc, l.text, fmt, tab));
        if (lines.size() <= 1 || !(fmt & DT_WORDBREAK)) rc->right = rc->left + maxW;
        rc->bottom = rc->top + total;
        return total;
    }
    int y = rc->top;
    if (fmt & DT_SINGLELINE) {
        if (fmt & DT_VCENTER) y = rc->top + (rc->bottom - rc->top - lineH) / 2;
        else if (fmt & DT_BOTTOM) y = rc->bottom - lineH;
    }
    UINT oldAlign = SetTextAlign(hdc, TA_LEFT | TA_TOP);
    for (auto& l : lines) {
        int w = lineWidth(hdc, l.text, fmt, tab);
        int x = rc->left;
        if (fmt & DT_CENTER) x = rc->left + (width - w) / 2;
        else if (fmt & DT_RIGHT) x = rc->right - w;
        drawLine(hdc, l, x, y, fmt, tab, *rc, tm.tmAscent);
        y += lineH;
    }
    SetTextAlign(hdc, oldAlign);
    return (fmt & DT_SINGLELINE) && (fmt & (DT_VCENTER | DT_BOTTOM)) ? y - rc->top : total;
}

// ---------------------------------------------------------------- kerning and outline metrics
DWORD GetKerningPairs(HDC hdc, int count, KERNINGPAIR* pairs) {
    DC* dc = dcOf(hdc);
    Realized* f = dc ? realize(dc) : nullptr;
    if (!f || !f->face) return 0;
    FT_Face face = faceAt(f);
    if (!FT_HAS_KERNING(face)) return 0;
    DWORD n = 0;
    FT_UInt glyphs[256];
    for (int c = 0; c < 256; ++c) glyphs[c] = c >= 0x20 ? glyphIndex(face, uint8_t(c), *f) : 0;
    for (int a = 0x20; a < 256; ++a) {
        if (!glyphs[a]) continue;
        for (int b = 0x20; b < 256; ++b) {
            if (!glyphs[b]) continue;
            FT_Vector k;
            if (FT_Get_Kerning(face, glyphs[a], glyphs[b], FT_KERNING_DEFAULT, &k) != 0 || k.x == 0) continue;
            int px = int((k.x + (k.x >= 0 ? 32 : -32)) / 64);
            if (px == 0) continue;
            if (pairs) {
                if (int(n) >= count) return n;
                pairs[n] = {WORD(a), WORD(b), toLogicalDX(dc, px)};
            }
            ++n;
        }
    }
    return n;
}

UINT GetOutlineTextMetrics(HDC hdc, UINT size, OUTLINETEXTMETRIC* m) {
    DC* dc = dcOf(hdc);
    Realized* f = dc ? realize(dc) : nullptr;
    if (!f || !f->face) return 0;
    if (!m) return sizeof(OUTLINETEXTMETRIC);
    if (size < sizeof(OUTLINETEXTMETRIC)) return 0;
    FT_Face face = faceAt(f);
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
    int upem = face->units_per_EM ? face->units_per_EM : 2048;
    int em = f->emPixels;
    auto px = [&](int64_t units) { return toLogicalDY(dc, roundDiv(units * em, upem)); };
    std::memset(m, 0, sizeof *m);
    m->otmSize = sizeof *m;
    GetTextMetrics(hdc, &m->otmTextMetrics);
    if (os2) {
        std::memcpy(&m->otmPanoseNumber, os2->panose, sizeof m->otmPanoseNumber);
        m->otmfsSelection = os2->fsSelection;
        m->otmfsType = os2->fsType;
        m->otmsCapEmHeight = UINT(px(os2->sCapHeight));
        m->otmsXHeight = UINT(px(os2->sxHeight));
        m->otmsStrikeoutSize = UINT(px(os2->yStrikeoutSize));
        m->otmsStrikeoutPosition = px(os2->yStrikeoutPosition);
        m->otmptSubscriptSize = {px(os2->ySubscriptXSize), px(os2->ySubscriptYSize)};
        m->otmptSubscriptOffset = {px(os2->ySubscriptXOffset), px(os2->ySubscriptYOffset)};
        m->otmptSuperscriptSize = {px(os2->ySuperscriptXSize), px(os2->ySuperscriptYSize)};
        m->otmptSuperscriptOffset = {px(os2->ySuperscriptXOffset), px(os2->ySuperscriptYOffset)};
        m->otmAscent = px(os2->sTypoAscender);
        m->otmDescent = px(os2->sTypoDescender);
        m->otmLineGap = UINT(px(os2->sTypoLineGap));
    }
    m->otmsCharSlopeRise = 1;
    m->otmItalicAngle = post ? int(post->italicAngle / 6553.6) : 0;  // 16.16 degrees to tenths
    m->otmEMSquare = UINT(upem);
    m->otmrcFontBox = {px(face->bbox.xMin), px(face->bbox.yMax), px(face->bbox.xMax), px(face->bbox.yMin)};
    m->otmMacAscent = px(face->ascender);
    m->otmMacDescent = px(face->descender);
    m->otmMacLineGap = UINT(std::max(0, px(face->height - face->ascender + face->descender)));
    m->otmusMinimumPPEM = 9;
    m->otmsUnderscoreSize = px(face->underline_thickness);
    m->otmsUnderscorePosition = px(face->underline_position);
    return sizeof *m;
}

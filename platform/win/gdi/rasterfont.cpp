// Raster fonts: Windows .FNT fonts (versions 2 and 3) read alone or out of the FONT
// resources of a .FON module (an NE executable), the font resources AddFontResource adds
// (raster or scalable), and the built-in raster faces rendered from scalable faces at their
// fixed sizes. Every read of a font file goes through one bounded reader.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "gdi/internal.h"
#include "kernel/internal.h"

namespace win::gdi {

namespace {

constexpr size_t kMaxFontFile = 8u << 20;

// Bounded little-endian reads over a font file's bytes.
struct Bytes {
    const uint8_t* p;
    size_t n;
    bool has(size_t at, size_t len) const { return at <= n && len <= n - at; }
    unsigned u8(size_t at) const { return has(at, 1) ? p[at] : 0; }
    unsigned u16(size_t at) const { return has(at, 2) ? unsigned(p[at] | p[at + 1] << 8) : 0; }
    uint32_t u32(size_t at) const { return has(at, 4) ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16 : 0; }
};

// One .FNT font (a resource or a whole file) into a size of a face; false when damaged.
bool parseFnt(const Bytes& b, std::string* face, RasterSize* out) {
    unsigned version = b.u16(0);
    if ((version != 0x200 && version != 0x300) || !b.has(0, 118)) return false;
    if (b.u16(66) & 1) return false;  // vector fonts are not drawn here
    RasterSize s;
    s.points = int(b.u16(68));
    s.ascent = int(b.u16(74));
    s.internalLeading = int(b.u16(76));
    s.externalLeading = int(b.u16(78));
    s.italic = BYTE(b.u8(80));
    s.underline = BYTE(b.u8(81));
    s.strikeOut = BYTE(b.u8(82));
    s.weight = int(b.u16(83));
    s.charSet = BYTE(b.u8(85));
    int pixWidth = int(b.u16(86));
    s.pixHeight = int(b.u16(88));
    s.pitchAndFamily = BYTE(b.u8(90));
    s.avgWidth = int(b.u16(91));
    s.maxWidth = int(b.u16(93));
    s.firstChar = BYTE(b.u8(95));
    s.lastChar = BYTE(b.u8(96));
    s.defaultChar = BYTE(b.u8(97));
    s.breakChar = BYTE(b.u8(98));
    uint32_t faceAt = b.u32(105);
    if (s.pixHeight <= 0 || s.pixHeight > 255 || s.lastChar < s.firstChar || s.ascent > s.pixHeight) return false;
    // The face name: a zero-terminated string inside the font.
    if (!b.has(faceAt, 1)) return false;
    face->clear();
    for (size_t i = faceAt; i < b.n && b.p[i] && face->size() < LF_FACESIZE - 1; ++i) face->push_back(char(b.p[i]));
    if (face->empty()) return false;
    // Character table: width and offset of each glyph (and one more, the absolute space).
    bool v3 = version == 0x300;
    size_t table = v3 ? 148 : 118, entry = v3 ? 6 : 4;
    int count = s.lastChar - s.firstChar + 1;
    if (!b.has(table, entry * size_t(count + 1))) return false;
    s.bits.assign(256, {});
    for (int c = 0; c < count; ++c) {
        size_t e = table + entry * size_t(c);
        int w = int(b.u16(e));
        uint32_t off = v3 ? b.u32(e + 2) : b.u16(e + 2);
        if (pixWidth) w = pixWidth;  // fixed pitch: every glyph has the font's width
        if (w > 255) return false;
        size_t cols = (size_t(w) + 7) / 8;
        if (!b.has(off, cols * size_t(s.pixHeight))) return false;
        int ch = s.firstChar + c;
        s.widths[ch] = w;
        std::vector<uint8_t>& g = s.bits[size_t(ch)];
        g.assign(size_t(w) * s.pixHeight, 0);
        // Glyph bits are stored a column of bytes at a time, the high bit leftmost.
        for (size_t col = 0; col < cols; ++col)
            for (int y = 0; y < s.pixHeight; ++y) {
                unsigned byte = b.p[off + col * size_t(s.pixHeight) + size_t(y)];
                for (int bit = 0; bit < 8; ++bit) {
                    int x = int(col) * 8 + bit;
                    if (x < w && (byte & (0x80 >> bit))) g[size_t(y) * w + size_t(x)] = 1;
                }
            }
    }
    // Characters the font lacks show its default character.
    int def = std::clamp<int>(s.firstChar + s.defaultChar, s.firstChar, s.lastChar);
    for (int ch = 0; ch < 256; ++ch)
        if (ch < s.firstChar || ch > s.lastChar) s.widths[ch] = s.widths[def], s.bits[size_t(ch)] = s.bits[size_t(def)];
    *out = std::move(s);
    return true;
}

// The FONT resources (type 0x8008) of an NE module.
bool parseFon(const Bytes& b, std::vector<std::pair<std::string, RasterSize>>* out) {
    if (b.u16(0) != 0x5A4D) return false;  // "MZ"
    uint32_t ne = b.u32(0x3C);
    if (b.u16(ne) != 0x454E) return false;  // "NE"
    size_t rt = size_t(ne) + b.u16(ne + 0x24);
    if (!b.has(rt, 2)) return false;
    unsigned shift = b.u16(rt);
    if (shift > 16) return false;
    size_t at = rt + 2;
    for (int types = 0; types < 64 && b.has(at, 8); ++types) {
        unsigned type = b.u16(at), count = b.u16(at + 2);
        if (type == 0) break;
        at += 8;
        if (!b.has(at, size_t(count) * 12)) return false;
        for (unsigned i = 0; i < count; ++i, at += 12) {
            if (type != 0x8008) continue;
            size_t off = size_t(b.u16(at)) << shift, len = size_t(b.u16(at + 2)) << shift;
            if (!b.has(off, std::min(len, b.n - std::min(off, b.n)))) return false;
            Bytes res{b.p + off, std::min(len, b.n - off)};
            std::string face;
            RasterSize s;
            if (parseFnt(res, &face, &s)) out->push_back({face, std::move(s)});
        }
    }
    return !out->empty();
}

struct AddedFile {
    std::string path;
    std::vector<std::string> faces;  // raster faces it brought
    std::string scalableFamily;      // or the family of a scalable file
};

std::vector<RasterFace>& faces() {
    static std::vector<RasterFace> f;
    return f;
}
std::vector<AddedFile>& added() {
    static std::vector<AddedFile> a;
    return a;
}
std::vector<std::pair<std::string, std::string>>& scalables() {  // family, file
    static std::vector<std::pair<std::string, std::string>> s;
    return s;
}

RasterFace* faceNamed(const std::string& name) {
    for (RasterFace& f : faces())
        if (strcasecmp(f.face.c_str(), name.c_str()) == 0) return &f;
    return nullptr;
}

void addSize(const std::string& face, const std::string& file, RasterSize s) {
    RasterFace* f = faceNamed(face);
    if (!f) {
        faces().push_back({face, file, {}});
        f = &faces().back();
    }
    f->sizes.push_back(std::move(s));
    std::sort(f->sizes.begin(), f->sizes.end(), [](const RasterSize& a, const RasterSize& b) { return a.pixHeight < b.pixHeight; });
}

// A built-in raster face: a scalable family rendered once at fixed cell heights into raster
// glyphs (a fixed-pitch face gets one width for every glyph).
struct BuiltInFace {
    const char* face;
    const char* family;
    std::vector<int> cells;  // em sizes in pixels; the cell is one more
    int fixedWidth;          // 0: variable pitch
    BYTE pitchAndFamily;
};

void renderFace(FT_Library lib, const BuiltInFace& bf) {
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(bf.family));
    FcPattern* m = pat ? MatchFont(pat) : nullptr;
    if (pat) FcPatternDestroy(pat);
    FcChar8* file = nullptr;
    if (m) FcPatternGetString(m, FC_FILE, 0, &file);
    FT_Face f = nullptr;
    if (file && FT_New_Face(lib, reinterpret_cast<const char*>(file), 0, &f) == 0) {
        for (int cell : bf.cells) {
            FT_Set_Pixel_Sizes(f, 0, FT_UInt(cell));
            RasterSize s;
            s.pixHeight = cell + 1;
            s.ascent = std::min(int((f->size->metrics.ascender + 63) >> 6), s.pixHeight - 1);
            s.internalLeading = 1;
            s.points = cell * 72 / 96;
            s.weight = FW_NORMAL;
            s.charSet = ANSI_CHARSET;
            s.pitchAndFamily = bf.pitchAndFamily;
            s.firstChar = 0x20, s.lastChar = 0xFF, s.defaultChar = 0x80 - 0x20, s.breakChar = 0;
            s.bits.assign(256, {});
            int sum = 0, maxW = 0;
            for (int ch = 0; ch < 256; ++ch) {
                int c = ch < 0x20 || (ch >= 0x80 && ch < 0xA0) ? '?' : ch;
                // Widths from the face's own hinting, shapes from the auto-hinter fitted to
                // black and white (the native hinting leaves spurs on round glyphs).
                if (FT_Load_Char(f, FT_ULong(c), FT_LOAD_TARGET_MONO) != 0) continue;
                int w = bf.fixedWidth ? bf.fixedWidth : std::max(1, int((f->glyph->advance.x + 32) >> 6));
                s.widths[ch] = w;
                std::vector<uint8_t>& bits = s.bits[size_t(ch)];
                bits.assign(size_t(w) * s.pixHeight, 0);
                if (ch >= 'a' && ch <= 'z') sum += w;
                maxW = std::max(maxW, w);
                if (FT_Load_Char(f, FT_ULong(c), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME | FT_LOAD_FORCE_AUTOHINT) != 0)
                    continue;
                FT_GlyphSlot g = f->glyph;
                for (unsigned y = 0; y < g->bitmap.rows; ++y)
                    for (unsigned x = 0; x < g->bitmap.width; ++x) {
                        int px = g->bitmap_left + int(x), py = s.ascent - g->bitmap_top + int(y);
                        bool on = (g->bitmap.buffer[ptrdiff_t(y) * g->bitmap.pitch + (x >> 3)] >> (7 - (x & 7))) & 1;
                        if (on && px >= 0 && px < w && py >= 0 && py < s.pixHeight) bits[size_t(py) * w + size_t(px)] = 1;
                    }
            }
            s.avgWidth = std::max(1, sum / 26);
            s.maxWidth = maxW;
            addSize(bf.face, "", std::move(s));
        }
        FT_Done_Face(f);
    }
    if (m) FcPatternDestroy(m);
}

// The raster faces that ship with the system: "Small Fonts" in the small sizes Windows
// ships, and the fixed-pitch "Fixedsys" (8 pixels wide, 16 high as at 96 dpi). "System"
// stays on its scalable face so dialog units keep their measure.
const BuiltInFace kBuiltIns[] = {
    {"Small Fonts", "DejaVu Sans", {6, 8, 10, 11}, 0, VARIABLE_PITCH | FF_SWISS},
    {"Fixedsys", "DejaVu Sans Mono", {15}, 8, FIXED_PITCH | FF_MODERN},
};
constexpr size_t kBuiltInCount = sizeof kBuiltIns / sizeof kBuiltIns[0];

// Renders the built-in face named (all of them for null) the first time it is wanted, so a
// program pays only for the faces it uses. Built-in faces stay first, in the table's order.
void builtIns(const char* face = nullptr) {
    static bool done[kBuiltInCount] = {};
    bool any = false;
    for (size_t i = 0; i < kBuiltInCount; ++i)
        any |= !done[i] && (!face || strcasecmp(kBuiltIns[i].face, face) == 0);
    if (!any) return;
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return;
    for (size_t i = 0; i < kBuiltInCount; ++i) {
        if (done[i] || (face && strcasecmp(kBuiltIns[i].face, face) != 0)) continue;
        done[i] = true;
        renderFace(lib, kBuiltIns[i]);
    }
    FT_Done_FreeType(lib);
    auto rank = [](const RasterFace& f) {
        for (size_t i = 0; i < kBuiltInCount; ++i)
            if (f.file.empty() && strcasecmp(kBuiltIns[i].face, f.face.c_str()) == 0) return i;
        return kBuiltInCount;
    };
    std::stable_sort(faces().begin(), faces().end(), [&](const RasterFace& a, const RasterFace& b) { return rank(a) < rank(b); });
}

std::string fontPath(LPCSTR name) {
    if (!name || !*name) return {};
    std::string n = name;
    if (n.find("..") != std::string::npos) return {};  // never outside where it is looked for
    std::string host = win::kernel::HostPath(name);
    if (host.empty()) return {};
    // A bare name lies in the Windows directory only.
    if (host.find('/') == std::string::npos) host = win::kernel::WindowsDirectory() + "/" + host;
    return win::kernel::ResolveCase(host);
}

}  // namespace

const RasterFace* findRasterFace(const std::string& name) {
    builtIns(name.c_str());
    return faceNamed(name);
}

const std::vector<RasterFace>& rasterFaces() {
    builtIns();
    return faces();
}

std::string addedScalableFile(const std::string& family) {
    for (auto& [fam, file] : scalables())
        if (strcasecmp(fam.c_str(), family.c_str()) == 0) return file;
    return {};
}

std::vector<std::string> addedScalableFamilies() {
    std::vector<std::string> out;
    for (auto& [fam, file] : scalables()) out.push_back(fam);
    return out;
}

bool parseFontBytes(const uint8_t* p, size_t n, std::vector<std::pair<std::string, RasterSize>>* out) {
    Bytes b{p, n};
    if (parseFon(b, out)) return true;
    std::string face;
    RasterSize s;
    if (!parseFnt(b, &face, &s)) return false;
    out->push_back({face, std::move(s)});
    return true;
}

}  // namespace win::gdi

using namespace win::gdi;

int AddFontResource(LPCSTR fileName) {
    std::string path = fontPath(fileName);
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxFontFile) return 0;
    for (AddedFile& a : added())
        if (a.path == path) return int(std::max<size_t>(1, a.faces.size()));
    builtIns();
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::pair<std::string, RasterSize>> found;
    AddedFile rec{path, {}, {}};
    if (parseFontBytes(bytes.data(), bytes.size(), &found)) {
        for (auto& [face, size] : found) {
            addSize(face, path, std::move(size));
            if (std::find(rec.faces.begin(), rec.faces.end(), face) == rec.faces.end()) rec.faces.push_back(face);
        }
        int n = int(found.size());
        added().push_back(std::move(rec));
        fontsReset();
        return n;
    }
    // A scalable font FreeType reads.
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return 0;
    FT_Face f = nullptr;
    int n = 0;
    if (FT_New_Face(lib, path.c_str(), 0, &f) == 0) {
        if (FT_IS_SCALABLE(f) && f->family_name) {
            rec.scalableFamily = f->family_name;
            scalables().push_back({rec.scalableFamily, path});
            added().push_back(std::move(rec));
            n = 1;
        }
        FT_Done_Face(f);
    }
    FT_Done_FreeType(lib);
    if (n) fontsReset();
    return n;
}

BOOL RemoveFontResource(LPCSTR fileName) {
    std::string path = fontPath(fileName);
    auto& a = added();
    for (auto it = a.begin(); it != a.end(); ++it) {
        if (it->path != path) continue;
        auto& fs = faces();
        fs.erase(std::remove_if(fs.begin(), fs.end(), [&](const RasterFace& f) { return f.file == path; }), fs.end());
        auto& sc = scalables();
        sc.erase(std::remove_if(sc.begin(), sc.end(), [&](auto& e) { return e.second == path; }), sc.end());
        a.erase(it);
        fontsReset();
        return TRUE;
    }
    return FALSE;
}

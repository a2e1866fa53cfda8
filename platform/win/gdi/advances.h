// Hinted advances and glyph shapes kept between runs. Measuring a glyph's hinted advance runs
// the face's instructions, drawing its black and white shape runs them and the auto-hinter;
// the advances of the glyphs measured at each pixel size of a face are kept in a file of their
// own per face file ("advances-"), the shapes drawn in another ("shapes-"), in
// $XDG_CACHE_HOME/pellora (an absolute XDG_CACHE_HOME), else $HOME/.cache/pellora, so a later
// run reads them instead of hinting. The shapes are a file of their own: they are only needed
// where text is drawn, not where it is measured, are far larger than the advances, and are
// written once when a run ends rather than when a font is realized.
//
// Guarantees:
// - an entry counts only for the same face file (path, face index, device, inode, size and
//   modification time), FreeType version, hinting settings (FREETYPE_PROPERTIES) and load
//   flags (for shapes, the way they are drawn), and only with glyph indices below the face's
//   glyph count: anything else in the header or in the size read, or a size or count that
//   does not fit the file, makes the whole file count for nothing (a run reads the sizes it
//   draws or measures at, one read each, and walks the others by their counts);
// - shapes are kept for sizes of an em up to kShapeEmMax; those drawn anew by a run are
//   written when it ends, so a run that drew none writes none;
// - a file is replaced whole (written beside itself, then renamed): a reader never sees half
//   of one, and a damaged one is replaced by the next write;
// - when a face gets its first file, the files of faces whose file is gone are removed (and
//   files left beside by runs that ended while writing), so the directory stays as large as
//   the set of faces in use;
// - no cache directory, an unreadable or unwritable one, is the same as an empty cache: the
//   advances are measured, nothing fails.
//
// The file, little-endian:
//    0  4  magic "PLHA"
//    4  2  version, 1
//    6  2  path length P, 1..4096
//    8  2  settings length E, 0..1024
//   10  2  size count S, 0..64
//   12  4  face index
//   16  8  device
//   24  8  inode
//   32  8  file size in bytes
//   40  8  modification time, nanoseconds since 1970
//   48  4  FreeType version, major << 16 | minor << 8 | patch
//   52  4  load flags of the measuring FT_Load_Glyph
//   56  P  the face file's path
//      E  FREETYPE_PROPERTIES
// then S sizes, the most recently measured first, and nothing after the last:
//    0  2  emX (pixels, 1 up)
//    2  2  em (pixels, 1 up)
//    4  2  record count N, 1..1024
//    6 6N  records by rising glyph index: 4 glyph index, 2 advance in pixels
//          (at most 8 * max(emX, em) + 8)
//
// A shapes file has the same header, magic "PLHS", version 1, size count 0..16, and in place
// of the load flags the way shapes are drawn (kShapeMethod, chosen by the drawing code); a
// reader decodes only the size it asks for and walks the others by their records' lengths.
// Then S sizes, the most recently drawn first, and nothing after the last (at most 2 MB):
//    0  2  emX (pixels, 1 up)
//    2  2  em (pixels, 1..200)
//    4  2  record count N, 1..1024
//    6     N records by rising glyph index:
//            0  4  glyph index
//            4  2  left, signed: the shape's first column from the pen
//            6  2  top, signed: its first row above the baseline
//            8  2  width w
//           10  2  height h (w and h at most 8 * max(emX, em) + 8; w * h at most 2^20)
//           12     (w * h + 7) / 8 bytes: the pixels row by row, the first in the top bit,
//                  the bits after the last 0
// (|left| and |top| at most 8 * max(emX, em) + 8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <string>
#include <vector>

namespace win::gdi {

// ---- Records ------------------------------------------------------------------------------
// What a stored advance depends on.
struct AdvanceKey {
    std::string path;
    uint32_t index = 0;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtimeNs = 0;
    uint32_t freetype = 0;
    uint32_t loadFlags = 0;
    std::string settings;
};

// The advances measured at one pixel size, by rising glyph index (a file's sizes are read
// into one block each); a value outside the stored range is kept in memory but not written.
struct AdvanceSize {
    int emX = 0, em = 0;
    std::vector<std::pair<uint32_t, int>> advances;
    // The place of a glyph's advance, added as 0 when it is not there yet (fresh set); valid
    // until the next glyph is added.
    int* slot(uint32_t glyph, bool* fresh);
};

constexpr size_t kAdvanceFileMax = 1 << 20;  // bytes read at most
constexpr size_t kAdvanceSizesMax = 64;      // sizes kept per face; older ones are dropped
constexpr size_t kAdvanceRecordsMax = 1024;  // glyphs per size

bool storableAdvance(int advance, int emX, int em);

// A glyph's black and white shape as drawn at one pixel size.
struct KeptShape {
    uint32_t glyph = 0;
    int left = 0, top = 0, w = 0, h = 0;
    std::vector<uint8_t> bits;  // w * h, one byte per pixel, 0 or 1
};
// The shapes drawn at one pixel size, by rising glyph index.
struct ShapeSize {
    int emX = 0, em = 0;
    std::vector<KeptShape> shapes;
    const KeptShape* find(uint32_t glyph) const;
    // Adds a shape of a glyph not there yet; false (nothing added) when it cannot be stored.
    bool add(KeptShape shape);
};

constexpr size_t kShapeFileMax = 2 << 20;  // bytes read and written at most
constexpr size_t kShapeSizesMax = 16;      // sizes kept per face; older ones are dropped
constexpr size_t kShapeRecordsMax = 1024;  // glyphs per size
constexpr int kShapeEmMax = 200;           // sizes of a larger em are not kept

bool storableShape(const KeptShape& s, int emX, int em);

// ---- Bytes ---------------------------------------------------------------------------------
// The file of the sizes (the first kAdvanceSizesMax; glyphs and sizes out of the stored
// ranges left out).
std::string encodeAdvances(const AdvanceKey& key, const std::vector<AdvanceSize>& sizes);
// The sizes of a file for the key and a face of numGlyphs glyphs; false, with nothing
// taken, when the bytes are not such a file.
bool decodeAdvances(const uint8_t* p, size_t n, const AdvanceKey& key, uint32_t numGlyphs, std::vector<AdvanceSize>* out);
// The stored advances at one size (out->advances left empty when the file has none there);
// the other sizes are walked, not decoded. False, with nothing taken, when the bytes are not
// such a file.
bool decodeAdvanceSize(const uint8_t* p, size_t n, const AdvanceKey& key, uint32_t numGlyphs, int emX, int em,
                       AdvanceSize* out);

// The same for shapes (key.loadFlags the way they are drawn): the first sizes that fit the
// file's bounds, the whole file, one size of it.
std::string encodeShapes(const AdvanceKey& key, const std::vector<ShapeSize>& sizes);
bool decodeShapes(const uint8_t* p, size_t n, const AdvanceKey& key, uint32_t numGlyphs, std::vector<ShapeSize>* out);
bool decodeShapeSize(const uint8_t* p, size_t n, const AdvanceKey& key, uint32_t numGlyphs, int emX, int em, ShapeSize* out);

// ---- Files ---------------------------------------------------------------------------------
// The key of a face file as it is now (the caller fills in FreeType's version and the load
// flags); false when the file cannot be looked at or its settings are too long to store.
bool advanceKeyOf(const std::string& path, uint32_t index, AdvanceKey* key);
// The stored advances of a face at a size; false (nothing taken) when there are none that
// count.
bool readAdvances(const AdvanceKey& key, uint32_t numGlyphs, int emX, int em, AdvanceSize* out);
// Adds what the file holds now (sizes and glyphs another run measured) to sizes, then writes
// sizes as the face's file; false when it could not be written.
bool writeAdvances(const AdvanceKey& key, uint32_t numGlyphs, std::vector<AdvanceSize>* sizes);
// The same for shapes.
bool readShapes(const AdvanceKey& key, uint32_t numGlyphs, int emX, int em, ShapeSize* out);
bool writeShapes(const AdvanceKey& key, uint32_t numGlyphs, std::vector<ShapeSize>* sizes);
// A face's file is read once a run, for all its sizes; after this it is read again.
void forgetReadCacheFiles();

// Another file of the cache directory, by name: its bytes (at most `max`; empty when it is
// missing, not a plain file or larger), and its replacement whole (false when it could not
// be written; nothing half written is ever seen).
std::string readCacheFile(const char* name, size_t max);
bool replaceCacheFile(const char* name, const std::string& data);

}  // namespace win::gdi

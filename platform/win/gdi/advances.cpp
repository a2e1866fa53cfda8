// Hinted advances kept between runs: the file's bytes, and where it lives.
#include "gdi/advances.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace win::gdi {

namespace {

constexpr char kMagic[4] = {'P', 'L', 'H', 'A'};
constexpr char kShapeMagic[4] = {'P', 'L', 'H', 'S'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 56;
constexpr size_t kPathMax = 4096;
constexpr size_t kSettingsMax = 1024;
// A kind of file: its magic, the start of its name (then 16 hexadecimal digits) and its
// largest size.
struct Kind {
    const char* magic;
    const char* prefix;
    size_t max;
};
constexpr Kind kAdvanceKind{kMagic, "advances-", kAdvanceFileMax};
constexpr Kind kShapeKind{kShapeMagic, "shapes-", kShapeFileMax};
constexpr const Kind* kKinds[] = {&kAdvanceKind, &kShapeKind};

void put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF), s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF), put16(s, v >> 16);
}
void put64(std::string& s, uint64_t v) {
    put32(s, uint32_t(v)), put32(s, uint32_t(v >> 32));
}

// Every read of the file's bytes goes through here: false once a read would pass the end.
struct Reader {
    const uint8_t* p;
    size_t n, at = 0;
    bool take(size_t len, const uint8_t** out) {
        if (len > n - at) return false;
        *out = p + at;
        at += len;
        return true;
    }
    bool u16(uint32_t* v) {
        const uint8_t* b;
        if (!take(2, &b)) return false;
        *v = uint32_t(b[0]) | uint32_t(b[1]) << 8;
        return true;
    }
    bool u32(uint32_t* v) {
        uint32_t lo, hi;
        if (!u16(&lo) || !u16(&hi)) return false;
        *v = lo | hi << 16;
        return true;
    }
    bool u64(uint64_t* v) {
        uint32_t lo, hi;
        if (!u32(&lo) || !u32(&hi)) return false;
        *v = uint64_t(lo) | uint64_t(hi) << 32;
        return true;
    }
    bool bytes(size_t len, std::string* out) {
        const uint8_t* b;
        if (!take(len, &b)) return false;
        out->assign(reinterpret_cast<const char*>(b), len);
        return true;
    }
};

bool storableSize(int emX, int em) {
    return emX >= 1 && emX <= 0xFFFF && em >= 1 && em <= 0xFFFF;
}

// The cache directory, made (mode 0700, as its parent when that is the default one) when
// make is set; empty when there is none.
std::string cacheDir(bool make) {
    std::string base, parent;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && x[0] == '/') {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        parent = h;
        base = parent + "/.cache";
    } else {
        return {};
    }
    std::string dir = base + "/pellora";
    if (make) {
        struct stat st;
        if (stat(dir.c_str(), &st) != 0) {
            if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return {};
            if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
        }
    }
    return dir;
}

// One file per face file, named by a hash of its path and face index (the path itself is
// in the file, so two faces of one hash only take each other's place).
std::string cacheFile(const std::string& dir, const Kind& kind, const AdvanceKey& key) {
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    auto mix = [&](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 0x100000001b3ull;
    };
    mix(key.path.data(), key.path.size());
    uint8_t idx[5] = {0, uint8_t(key.index), uint8_t(key.index >> 8), uint8_t(key.index >> 16), uint8_t(key.index >> 24)};
    mix(idx, sizeof idx);
    char name[40];
    std::snprintf(name, sizeof name, "/%s%016llx", kind.prefix, static_cast<unsigned long long>(h));
    return dir + name;
}

// The file's bytes with one read; empty when it is missing, not a plain file or over max
// (with head, its first max bytes).
std::string readWhole(const std::string& file, size_t max, bool head = false) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {};
    std::string data;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && (head || size_t(st.st_size) <= max)) {
        data.resize(std::min(size_t(st.st_size), max));
        size_t got = 0;
        while (got < data.size()) {
            ssize_t r = read(fd, data.data() + got, data.size() - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += size_t(r);
        }
        data.resize(got);
    }
    close(fd);
    return data;
}

// Writes the bytes as the file: beside it first (a new file only this run can have
// opened), then renamed over it. The file beside is removed when anything fails.
bool replaceWhole(const std::string& file, const std::string& data) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%d.%u.%lx", int(getpid()), ++counter, static_cast<unsigned long>(now.tv_nsec));
        std::string tmp = file + suffix;
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        size_t put = 0;
        bool ok = true;
        while (put < data.size()) {
            ssize_t w = write(fd, data.data() + put, data.size() - put);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            put += size_t(w);
        }
        ok = close(fd) == 0 && ok;
        ok = ok && rename(tmp.c_str(), file.c_str()) == 0;
        if (!ok) unlink(tmp.c_str());
        return ok;
    }
    return false;
}

// The face file a cache file of the kind is for; false when it is not one.
bool pathOf(const std::string& data, const Kind& kind, std::string* path) {
    Reader r{reinterpret_cast<const uint8_t*>(data.data()), data.size()};
    const uint8_t* magic;
    uint32_t version, pathLen;
    if (!r.take(sizeof kMagic, &magic) || std::memcmp(magic, kind.magic, sizeof kMagic) != 0 || !r.u16(&version) ||
        version != kVersion || !r.u16(&pathLen) || pathLen == 0 || pathLen > kPathMax)
        return false;
    if (data.size() < kHeaderSize) return false;
    r.at = kHeaderSize;
    return r.bytes(pathLen, path);
}

// Called when a face gets its first file: removes the files of faces whose file is gone
// and files left beside by runs that ended while writing, so the directory holds no more
// files than there are faces.
void prune(const std::string& dir) {
    constexpr int kLooked = 4096;          // entries looked at, at most
    constexpr time_t kLeftOver = 60 * 60;  // a file beside this old was left by a run that ended
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    int looked = 0;
    while (dirent* e = readdir(d)) {
        if (++looked > kLooked) break;
        const Kind* kind = nullptr;
        for (const Kind* k : kKinds)
            if (std::strncmp(e->d_name, k->prefix, std::strlen(k->prefix)) == 0) kind = k;
        if (!kind) continue;
        std::string file = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (std::strlen(e->d_name) > std::strlen(kind->prefix) + 16) {
            if (now.tv_sec - st.st_mtim.tv_sec > kLeftOver) unlink(file.c_str());
            continue;
        }
        std::string path;
        struct stat face;
        if (pathOf(readWhole(file, kHeaderSize + kPathMax, true), *kind, &path) && stat(path.c_str(), &face) != 0 && errno == ENOENT)
            unlink(file.c_str());
    }
    closedir(d);
}

}  // namespace

int* AdvanceSize::slot(uint32_t glyph, bool* fresh) {
    auto it = std::lower_bound(advances.begin(), advances.end(), glyph, [](const auto& a, uint32_t g) { return a.first < g; });
    *fresh = it == advances.end() || it->first != glyph;
    if (*fresh) it = advances.insert(it, {glyph, 0});
    return &it->second;
}

bool storableAdvance(int advance, int emX, int em) {
    return advance >= 0 && advance <= std::min(8 * std::max(emX, em) + 8, 0xFFFF);
}

namespace {

// The header of a file of the kind (magic) for the key: true, with the reader after it and
// the size count taken, when it is one.
bool readHeader(Reader& r, const char* magic, size_t maxSizes, const AdvanceKey& key, uint32_t* count) {
    const uint8_t* m;
    uint32_t version, pathLen, settingsLen, index, freetype, loadFlags;
    uint64_t device, inode, size, mtime;
    if (!r.take(sizeof kMagic, &m) || std::memcmp(m, magic, sizeof kMagic) != 0) return false;
    if (!r.u16(&version) || version != kVersion || !r.u16(&pathLen) || !r.u16(&settingsLen) || !r.u16(count) ||
        !r.u32(&index) || !r.u64(&device) || !r.u64(&inode) || !r.u64(&size) || !r.u64(&mtime) || !r.u32(&freetype) ||
        !r.u32(&loadFlags))
        return false;
    if (pathLen == 0 || pathLen > kPathMax || settingsLen > kSettingsMax || *count > maxSizes) return false;
    const uint8_t *path, *settings;
    if (!r.take(pathLen, &path) || !r.take(settingsLen, &settings)) return false;
    return key.path.size() == pathLen && std::memcmp(path, key.path.data(), pathLen) == 0 &&
           key.settings.size() == settingsLen && std::memcmp(settings, key.settings.data(), settingsLen) == 0 &&
           index == key.index && device == key.device && inode == key.inode && size == key.size &&
           int64_t(mtime) == key.mtimeNs && freetype == key.freetype && loadFlags == key.loadFlags;
}

// A size's head: its pixel size (checked, and not one seen before in the file) and record
// count.
bool readSizeHead(Reader& r, std::vector<std::pair<int, int>>& seen, size_t maxRecords, int* emX, int* em, uint32_t* records) {
    uint32_t x, y;
    if (!r.u16(&x) || !r.u16(&y) || !r.u16(records)) return false;
    *emX = int(x), *em = int(y);
    if (!storableSize(*emX, *em) || *records == 0 || *records > maxRecords) return false;
    for (auto [sx, sy] : seen)
        if (sx == *emX && sy == *em) return false;
    seen.push_back({*emX, *em});
    return true;
}

// The advances of a file: every size (all) or the one at emX x em; false when the bytes are
// not a file for the key.
bool decodeAdvanceFile(const uint8_t* p, size_t n, const AdvanceKey& key, uint32_t numGlyphs, bool all, int wantX, int want,
                       std::vector<AdvanceSize>* out) {
    if (n > kAdvanceFileMax) return false;
    Reader r{p, n};
    uint32_t count;
    if (!readHeader(r, kMagic, kAdvanceSizesMax, key, &count)) return false;
    std::vector<std::pair<int, int>> seen;
    std::vector<AdvanceSize> sizes;
    for (uint32_t i = 0; i < count; ++i) {
        AdvanceSize s;
        uint32_t records;
        if (!readSizeHead(r, seen, kAdvanceRecordsMax, &s.emX, &s.em, &records)) return false;
        if (!all && (s.emX != wantX || s.em != want)) {
            const uint8_t* skipped;
            if (!r.take(6 * size_t(records), &skipped)) return false;
            continue;
        }
        s.advances.reserve(records);
        for (uint32_t k = 0; k < records; ++k) {
            uint32_t gi, adv;
            if (!r.u32(&gi) || !r.u16(&adv)) return false;
            if (gi >= numGlyphs || (k > 0 && gi <= s.advances.back().first) || !storableAdvance(int(adv), s.emX, s.em))
                return false;
            s.advances.emplace_back(gi, int(adv));
        }
        sizes.push_back(std::move(s));
    }
    if (r.at != n) return false;
    *out = std::move(sizes);
    return true;
}

int shapeBound(int emX, int em) { return std::min(8 * std::max(emX, em) + 8, 0x7FFF); }
constexpr size_t kShapePixelsMax = 1 << 20;

// A shape's place and extent are in the stored ranges.
bool shapeFits(const KeptShape& s, int emX, int em) {
    int bound = shapeBound(emX, em);
    return storableSize(emX, em) && em <= kShapeEmMax && s.w >= 0 && s.h >= 0 && s.w <= bound && s.h <= bound &&
           size_t(s.w) * size_t(s.h) <= kShapePixelsMax && std::abs(s.left) <= bound && std::abs(s.top) <= bound;
}

// The shapes of a file: every size (all) or the one at emX x em.
bool decodeShapeFile(const uint8_t* p, size_t n, const AdvanceKey& key, uint32_t numGlyphs, bool all, int wantX, int want,
                     std::vector<ShapeSize>* out) {
    if (n > kShapeFileMax) return false;
    Reader r{p, n};
    uint32_t count;
    if (!readHeader(r, kShapeMagic, kShapeSizesMax, key, &count)) return false;
    std::vector<std::pair<int, int>> seen;
    std::vector<ShapeSize> sizes;
    for (uint32_t i = 0; i < count; ++i) {
        ShapeSize s;
        uint32_t records;
        if (!readSizeHead(r, seen, kShapeRecordsMax, &s.emX, &s.em, &records) || s.em > kShapeEmMax) return false;
        bool decode = all || (s.emX == wantX && s.em == want);
        if (decode) s.shapes.reserve(records);
        uint32_t last = 0;
        for (uint32_t k = 0; k < records; ++k) {
            KeptShape g;
            uint32_t gi, left, top, w, h;
            if (!r.u32(&gi) || !r.u16(&left) || !r.u16(&top) || !r.u16(&w) || !r.u16(&h)) return false;
            if (gi >= numGlyphs || (k > 0 && gi <= last)) return false;
            last = gi;
            g.glyph = gi, g.left = int16_t(left), g.top = int16_t(top), g.w = int(w), g.h = int(h);
            if (!shapeFits(g, s.emX, s.em)) return false;
            size_t pixels = size_t(g.w) * size_t(g.h);
            const uint8_t* b;
            if (!r.take((pixels + 7) / 8, &b)) return false;
            if (pixels % 8 && (b[pixels / 8] & (0xFF >> (pixels % 8)))) return false;  // bits after the last
            if (!decode) continue;
            g.bits.resize(pixels);
            for (size_t k2 = 0; k2 < pixels; ++k2) g.bits[k2] = (b[k2 >> 3] >> (7 - (k2 & 7))) & 1;
            s.shapes.push_back(std::move(g));
        }
        if (decode) sizes.push_back(std::move(s));
    }
    if (r.at != n) return false;
    *out = std::move(sizes);
    return true;
}

// The bytes of a shape's record.
void putShape(std::string& out, const KeptShape& g) {
    put32(out, g.glyph);
    put16(out, uint32_t(uint16_t(int16_t(g.left))));
    put16(out, uint32_t(uint16_t(int16_t(g.top))));
    put16(out, uint32_t(g.w));
    put16(out, uint32_t(g.h));
    size_t pixels = size_t(g.w) * size_t(g.h), at = out.size();
    out.append((pixels + 7) / 8, '\0');
    for (size_t k = 0; k < pixels; ++k)
        if (g.bits[k]) out[at + (k >> 3)] = char(uint8_t(out[at + (k >> 3)]) | 0x80 >> (k & 7));
}

std::string encodeHeader(const char* magic, const AdvanceKey& key, size_t count) {
    std::string out(magic, sizeof kMagic);
    put16(out, kVersion);
    put16(out, uint32_t(key.path.size()));
    put16(out, uint32_t(key.settings.size()));
    put16(out, uint32_t(count));
    put32(out, key.index);
    put64(out, key.device);
    put64(out, key.inode);
    put64(out, key.size);
    put64(out, uint64_t(key.mtimeNs));
    put32(out, key.freetype);
    put32(out, key.loadFlags);
    out += key.path;
    out += key.settings;
    return out;
}

}  // namespace

std::string encodeAdvances(const AdvanceKey& key, const std::vector<AdvanceSize>& sizes) {
    std::vector<std::pair<const AdvanceSize*, size_t>> kept;  // size, records
    for (const AdvanceSize& s : sizes) {
        if (kept.size() == kAdvanceSizesMax) break;
        if (!storableSize(s.emX, s.em)) continue;
        size_t n = 0;
        for (auto& [gi, adv] : s.advances) n += storableAdvance(adv, s.emX, s.em);
        if (n > 0 && n <= kAdvanceRecordsMax) kept.push_back({&s, n});
    }
    std::string out = encodeHeader(kMagic, key, kept.size());
    for (auto& [s, n] : kept) {
        put16(out, uint32_t(s->emX));
        put16(out, uint32_t(s->em));
        put16(out, uint32_t(n));
        for (auto& [gi, adv] : s->advances)
            if (storableAdvance(adv, s->emX, s->em)) put32(out, gi), put16(out, uint32_t(adv));
    }
    return out;
}

bool decodeAdvances(const uint8_t* p, size_t n, const AdvanceKey& key, uint32_t numGlyphs, std::vector<AdvanceSize>* out) {
    return decodeAdvanceFile(p, n, key, numGlyphs, true, 0, 0, out);
}

bool decodeAdvanceSize(const uint8_t* p, size_t n, const AdvanceKey& key, uint32_t numGlyphs, int emX, int em,
                       AdvanceSize* out) {
    std::vector<AdvanceSize> got;
    if (!decodeAdvanceFile(p, n, key, numGlyphs, false, emX, em, &got)) return false;
    *out = got.empty() ? AdvanceSize{emX, em, {}} : std::move(got[0]);
    return true;
}

const KeptShape* ShapeSize::find(uint32_t glyph) const {
    auto it = std::lower_bound(shapes.begin(), shapes.end(), glyph, [](const KeptShape& s, uint32_t g) { return s.glyph < g; });
    return it != shapes.end() && it->glyph == glyph ? &*it : nullptr;
}

bool ShapeSize::add(KeptShape shape) {
    if (!storableShape(shape, emX, em) || shapes.size() >= kShapeRecordsMax) return false;
    auto it = std::lower_bound(shapes.begin(), shapes.end(), shape.glyph, [](const KeptShape& s, uint32_t g) { return s.glyph < g; });
    if (it != shapes.end() && it->glyph == shape.glyph) return false;
    shapes.insert(it, std::move(shape));
    return true;
}

bool storableShape(const KeptShape& s, int emX, int em) {
    return shapeFits(s, emX, em) && s.bits.size() == size_t(s.w) * size_t(s.h);
}

std::string encodeShapes(const AdvanceKey& key, const std::vector<ShapeSize>& sizes) {
    std::string body;
    size_t count = 0, room = kShapeFileMax - std::min(kShapeFileMax, 56 + key.path.size() + key.settings.size());
    for (const ShapeSize& s : sizes) {
        if (count == kShapeSizesMax) break;
        if (!storableSize(s.emX, s.em) || s.em > kShapeEmMax) continue;
        std::string one;
        size_t n = 0;
        for (const KeptShape& g : s.shapes)
            if (n < kShapeRecordsMax && storableShape(g, s.emX, s.em)) putShape(one, g), ++n;
        if (n == 0 || body.size() + 6 + one.size() > room) continue;
        put16(body, uint32_t(s.emX));
        put16(body, uint32_t(s.em));
        put16(body, uint32_t(n));
        body += one;
        ++count;
    }
    return encodeHeader(kShapeMagic, key, count) + body;
}

bool decodeShapes(const uint8_t* p, size_t n, const AdvanceKey& key, uint32_t numGlyphs, std::vector<ShapeSize>* out) {
    return decodeShapeFile(p, n, key, numGlyphs, true, 0, 0, out);
}

bool decodeShapeSize(const uint8_t* p, size_t n, const AdvanceKey& key, uint32_t numGlyphs, int emX, int em, ShapeSize* out) {
    std::vector<ShapeSize> got;
    if (!decodeShapeFile(p, n, key, numGlyphs, false, emX, em, &got)) return false;
    if (got.empty()) {
        *out = ShapeSize{};
        out->emX = emX, out->em = em;
    } else {
        *out = std::move(got[0]);
    }
    return true;
}

bool advanceKeyOf(const std::string& path, uint32_t index, AdvanceKey* key) {
    struct stat st;
    if (path.empty() || path.size() > kPathMax || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const char* settings = std::getenv("FREETYPE_PROPERTIES");
    if (settings && std::strlen(settings) > kSettingsMax) return false;
    key->path = path;
    key->index = index;
    key->device = uint64_t(st.st_dev);
    key->inode = uint64_t(st.st_ino);
    key->size = uint64_t(st.st_size);
    key->mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    key->settings = settings ? settings : "";
    return true;
}

namespace {

// The stored sizes of a kind: the one asked for read, the whole file merged into what this
// run holds and written.
template <class Size>
struct Store {
    const Kind& kind;
    bool (*decodeSize)(const uint8_t*, size_t, const AdvanceKey&, uint32_t, int, int, Size*);
    bool (*decodeAll)(const uint8_t*, size_t, const AdvanceKey&, uint32_t, std::vector<Size>*);
    std::string (*encode)(const AdvanceKey&, const std::vector<Size>&);
    void (*merge)(Size& into, Size& stored);  // what this run holds stays
    size_t sizesKept;                          // sizes held past this are dropped before writing
};

// The files read this run, as they were read or last written: a face's second size takes its
// file from here. One that another run rewrites meanwhile costs only glyphs measured again.
struct ReadFiles {
    std::mutex lock;
    std::map<std::string, std::string> bytes;
};

ReadFiles& readFiles() {
    static ReadFiles* r = new ReadFiles;  // shapes are written as the process ends
    return *r;
}

template <class Size>
bool readStored(const Store<Size>& store, const AdvanceKey& key, uint32_t numGlyphs, int emX, int em, Size* out) {
    std::string dir = cacheDir(false);
    if (dir.empty()) return false;
    std::string file = cacheFile(dir, store.kind, key);
    ReadFiles& r = readFiles();
    std::lock_guard g(r.lock);
    auto it = r.bytes.find(file);
    if (it == r.bytes.end()) it = r.bytes.emplace(file, readWhole(file, store.kind.max)).first;
    const std::string& data = it->second;
    return !data.empty() &&
           store.decodeSize(reinterpret_cast<const uint8_t*>(data.data()), data.size(), key, numGlyphs, emX, em, out);
}

// Adds what the file holds now to sizes, then writes sizes as the file; a face's first file
// prunes the directory.
template <class Size>
bool writeStored(const Store<Size>& store, const AdvanceKey& key, uint32_t numGlyphs, std::vector<Size>* sizes) {
    std::string dir = cacheDir(true);
    if (dir.empty()) return false;
    std::string file = cacheFile(dir, store.kind, key);
    std::vector<Size> stored;
    std::string now = readWhole(file, store.kind.max);
    if (now.empty() && access(file.c_str(), F_OK) != 0) prune(dir);
    if (!now.empty() && store.decodeAll(reinterpret_cast<const uint8_t*>(now.data()), now.size(), key, numGlyphs, &stored)) {
        for (Size& s : stored) {
            auto it = std::find_if(sizes->begin(), sizes->end(), [&](const Size& m) { return m.emX == s.emX && m.em == s.em; });
            if (it == sizes->end())
                sizes->push_back(std::move(s));
            else
                store.merge(*it, s);
        }
    }
    if (sizes->size() > store.sizesKept) sizes->resize(store.sizesKept);
    std::string data = store.encode(key, *sizes);
    if (!replaceWhole(file, data)) return false;
    ReadFiles& r = readFiles();
    std::lock_guard g(r.lock);
    r.bytes[file] = std::move(data);
    return true;
}

const Store<AdvanceSize> kAdvanceStore{
    kAdvanceKind, decodeAdvanceSize, decodeAdvances, encodeAdvances,
    [](AdvanceSize& into, AdvanceSize& stored) {
        for (auto [gi, adv] : stored.advances) {
            bool fresh;
            int* at = into.slot(gi, &fresh);
            if (fresh) *at = adv;
        }
    },
    kAdvanceSizesMax};
// All the shapes sizes are kept in memory; encodeShapes writes those that fit.
const Store<ShapeSize> kShapeStore{
    kShapeKind, decodeShapeSize, decodeShapes, encodeShapes,
    [](ShapeSize& into, ShapeSize& stored) {
        for (KeptShape& g : stored.shapes) into.add(std::move(g));
    },
    SIZE_MAX};

}  // namespace

bool readAdvances(const AdvanceKey& key, uint32_t numGlyphs, int emX, int em, AdvanceSize* out) {
    return readStored(kAdvanceStore, key, numGlyphs, emX, em, out);
}
bool writeAdvances(const AdvanceKey& key, uint32_t numGlyphs, std::vector<AdvanceSize>* sizes) {
    return writeStored(kAdvanceStore, key, numGlyphs, sizes);
}
bool readShapes(const AdvanceKey& key, uint32_t numGlyphs, int emX, int em, ShapeSize* out) {
    return readStored(kShapeStore, key, numGlyphs, emX, em, out);
}
bool writeShapes(const AdvanceKey& key, uint32_t numGlyphs, std::vector<ShapeSize>* sizes) {
    return writeStored(kShapeStore, key, numGlyphs, sizes);
}

void forgetReadCacheFiles() {
    ReadFiles& r = readFiles();
    std::lock_guard g(r.lock);
    r.bytes.clear();
}

std::string readCacheFile(const char* name, size_t max) {
    std::string dir = cacheDir(false);
    return dir.empty() ? std::string() : readWhole(dir + "/" + name, max);
}

bool replaceCacheFile(const char* name, const std::string& data) {
    std::string dir = cacheDir(true);
    return !dir.empty() && replaceWhole(dir + "/" + name, data);
}

}  // namespace win::gdi

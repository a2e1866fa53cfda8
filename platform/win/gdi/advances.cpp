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

namespace win::gdi {

namespace {

constexpr char kMagic[4] = {'P', 'L', 'H', 'A'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 56;
constexpr size_t kPathMax = 4096;
constexpr size_t kSettingsMax = 1024;
constexpr size_t kNameLength = 25;  // "advances-" and 16 hexadecimal digits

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
std::string cacheFile(const std::string& dir, const AdvanceKey& key) {
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    auto mix = [&](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 0x100000001b3ull;
    };
    mix(key.path.data(), key.path.size());
    uint8_t idx[5] = {0, uint8_t(key.index), uint8_t(key.index >> 8), uint8_t(key.index >> 16), uint8_t(key.index >> 24)};
    mix(idx, sizeof idx);
    char name[40];
    std::snprintf(name, sizeof name, "/advances-%016llx", static_cast<unsigned long long>(h));
    return dir + name;  // kNameLength after the slash
}

// The file's bytes with one read; empty when it is missing, not a plain file or too large.
std::string readWhole(const std::string& file) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {};
    std::string data;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && size_t(st.st_size) <= kAdvanceFileMax) {
        data.resize(size_t(st.st_size));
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

// The face file a cache file is for; false when it is not one.
bool pathOf(const std::string& data, std::string* path) {
    Reader r{reinterpret_cast<const uint8_t*>(data.data()), data.size()};
    const uint8_t* magic;
    uint32_t version, pathLen;
    if (!r.take(sizeof kMagic, &magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0 || !r.u16(&version) ||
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
        if (std::strncmp(e->d_name, "advances-", 9) != 0) continue;
        std::string file = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (std::strlen(e->d_name) > kNameLength) {
            if (now.tv_sec - st.st_mtim.tv_sec > kLeftOver) unlink(file.c_str());
            continue;
        }
        std::string path;
        struct stat face;
        if (pathOf(readWhole(file), &path) && stat(path.c_str(), &face) != 0 && errno == ENOENT) unlink(file.c_str());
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

std::string encodeAdvances(const AdvanceKey& key, const std::vector<AdvanceSize>& sizes) {
    std::vector<std::pair<const AdvanceSize*, size_t>> kept;  // size, records
    for (const AdvanceSize& s : sizes) {
        if (kept.size() == kAdvanceSizesMax) break;
        if (!storableSize(s.emX, s.em)) continue;
        size_t n = 0;
        for (auto& [gi, adv] : s.advances) n += storableAdvance(adv, s.emX, s.em);
        if (n > 0 && n <= kAdvanceRecordsMax) kept.push_back({&s, n});
    }
    std::string out(kMagic, sizeof kMagic);
    put16(out, kVersion);
    put16(out, uint32_t(key.path.size()));
    put16(out, uint32_t(key.settings.size()));
    put16(out, uint32_t(kept.size()));
    put32(out, key.index);
    put64(out, key.device);
    put64(out, key.inode);
    put64(out, key.size);
    put64(out, uint64_t(key.mtimeNs));
    put32(out, key.freetype);
    put32(out, key.loadFlags);
    out += key.path;
    out += key.settings;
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
    if (n > kAdvanceFileMax) return false;
    Reader r{p, n};
    const uint8_t* magic;
    uint32_t version, pathLen, settingsLen, count, index, freetype, loadFlags;
    uint64_t device, inode, size, mtime;
    if (!r.take(sizeof kMagic, &magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return false;
    if (!r.u16(&version) || version != kVersion || !r.u16(&pathLen) || !r.u16(&settingsLen) || !r.u16(&count) ||
        !r.u32(&index) || !r.u64(&device) || !r.u64(&inode) || !r.u64(&size) || !r.u64(&mtime) || !r.u32(&freetype) ||
        !r.u32(&loadFlags))
        return false;
    if (pathLen == 0 || pathLen > kPathMax || settingsLen > kSettingsMax || count > kAdvanceSizesMax) return false;
    std::string path, settings;
    if (!r.bytes(pathLen, &path) || !r.bytes(settingsLen, &settings)) return false;
    if (path != key.path || settings != key.settings || index != key.index || device != key.device || inode != key.inode ||
        size != key.size || int64_t(mtime) != key.mtimeNs || freetype != key.freetype || loadFlags != key.loadFlags)
        return false;
    std::vector<AdvanceSize> sizes;
    for (uint32_t i = 0; i < count; ++i) {
        AdvanceSize s;
        uint32_t emX, em, records;
        if (!r.u16(&emX) || !r.u16(&em) || !r.u16(&records)) return false;
        s.emX = int(emX), s.em = int(em);
        if (!storableSize(s.emX, s.em) || records == 0 || records > kAdvanceRecordsMax) return false;
        for (const AdvanceSize& o : sizes)
            if (o.emX == s.emX && o.em == s.em) return false;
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

bool readAdvances(const AdvanceKey& key, uint32_t numGlyphs, std::vector<AdvanceSize>* out) {
    std::string dir = cacheDir(false);
    if (dir.empty()) return false;
    std::string data = readWhole(cacheFile(dir, key));
    return !data.empty() && decodeAdvances(reinterpret_cast<const uint8_t*>(data.data()), data.size(), key, numGlyphs, out);
}

bool writeAdvances(const AdvanceKey& key, uint32_t numGlyphs, std::vector<AdvanceSize>* sizes) {
    std::string dir = cacheDir(true);
    if (dir.empty()) return false;
    std::string file = cacheFile(dir, key);
    std::vector<AdvanceSize> stored;
    std::string now = readWhole(file);
    if (now.empty() && access(file.c_str(), F_OK) != 0) prune(dir);
    if (!now.empty() && decodeAdvances(reinterpret_cast<const uint8_t*>(now.data()), now.size(), key, numGlyphs, &stored)) {
        for (AdvanceSize& s : stored) {
            auto it = std::find_if(sizes->begin(), sizes->end(), [&](const AdvanceSize& m) { return m.emX == s.emX && m.em == s.em; });
            if (it == sizes->end())
                sizes->push_back(std::move(s));
            else
                for (auto [gi, adv] : s.advances) {  // those measured here stay
                    bool fresh;
                    int* at = it->slot(gi, &fresh);
                    if (fresh) *at = adv;
                }
        }
    }
    if (sizes->size() > kAdvanceSizesMax) sizes->resize(kAdvanceSizesMax);
    return replaceWhole(file, encodeAdvances(key, *sizes));
}

}  // namespace win::gdi

// What the font cache tests share: the cache files' common header, the files of a cache
// directory, and a child process that runs over a cache directory of its own.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "canvas.h"

namespace cachetest {

// ---- Bytes -------------------------------------------------------------------------------
inline uint64_t le(const std::string& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(b.at(at + size_t(i)));
    return v;
}
inline void putLe(std::string& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b += char((v >> (8 * i)) & 0xFF);
}
// The bytes with n bytes at `at` set to v, little-endian.
inline std::string patched(std::string b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return b;
}
// Bytes of no meaning, the same each run.
inline std::string garbage(size_t n) {
    std::mt19937 rng(57);
    std::string g(n, '\0');
    for (char& c : g) c = char(rng());
    return g;
}

// The 56 bytes, path and settings every cache file starts with.
struct Header {
    uint16_t version = 0;
    uint32_t index = 0;
    uint64_t device = 0, inode = 0, size = 0, mtime = 0;
    uint32_t freetype = 0;
    uint32_t loadFlags = 0;  // of a shapes file: the way they are drawn
    std::string path, settings;
};
constexpr size_t kHeaderSize = 56;

// The header of a file of the magic: the offset after it and the size count, 0 when it is
// not one.
inline size_t parseHeader(const std::string& b, const char* magic, Header* f, size_t* count) {
    if (b.size() < kHeaderSize || b.compare(0, 4, magic) != 0) return 0;
    f->version = uint16_t(le(b, 4, 2));
    size_t pathLen = le(b, 6, 2), settingsLen = le(b, 8, 2);
    *count = le(b, 10, 2);
    f->index = uint32_t(le(b, 12, 4));
    f->device = le(b, 16, 8), f->inode = le(b, 24, 8), f->size = le(b, 32, 8), f->mtime = le(b, 40, 8);
    f->freetype = uint32_t(le(b, 48, 4)), f->loadFlags = uint32_t(le(b, 52, 4));
    if (b.size() < kHeaderSize + pathLen + settingsLen) return 0;
    f->path = b.substr(kHeaderSize, pathLen);
    f->settings = b.substr(kHeaderSize + pathLen, settingsLen);
    return kHeaderSize + pathLen + settingsLen;
}

inline std::string buildHeader(const char* magic, const Header& f, size_t count) {
    std::string b = magic;
    putLe(b, f.version, 2);
    putLe(b, f.path.size(), 2);
    putLe(b, f.settings.size(), 2);
    putLe(b, count, 2);
    putLe(b, f.index, 4);
    putLe(b, f.device, 8);
    putLe(b, f.inode, 8);
    putLe(b, f.size, 8);
    putLe(b, f.mtime, 8);
    putLe(b, f.freetype, 4);
    putLe(b, f.loadFlags, 4);
    return b + f.path + f.settings;
}

// A size's head: its pixel size and record count, the offset moved past it; false when the
// bytes end first.
inline bool parseSizeHead(const std::string& b, size_t* at, uint16_t* emX, uint16_t* em, size_t* records) {
    if (*at + 6 > b.size()) return false;
    *emX = uint16_t(le(b, *at, 2)), *em = uint16_t(le(b, *at + 2, 2));
    *records = le(b, *at + 4, 2);
    *at += 6;
    return true;
}
inline void buildSizeHead(std::string& b, uint16_t emX, uint16_t em, size_t records) {
    putLe(b, emX, 2);
    putLe(b, em, 2);
    putLe(b, records, 2);
}

// A whole file of the magic: the header, then each size's head and its records (read by
// records(b, &at, count, &size), false when they do not fit), nothing after the last.
template <class File, class Records>
bool parseFile(const std::string& b, const char* magic, File* f, Records records) {
    size_t count;
    size_t at = parseHeader(b, magic, f, &count);
    if (at == 0) return false;
    f->sizes.clear();
    for (size_t i = 0; i < count; ++i) {
        typename decltype(f->sizes)::value_type s;
        size_t n;
        if (!parseSizeHead(b, &at, &s.emX, &s.em, &n) || !records(b, &at, n, &s)) return false;
        f->sizes.push_back(std::move(s));
    }
    return at == b.size();
}
// The bytes of a file: the header, then each size's head (count(size) records) and records.
template <class File, class Count, class Records>
std::string buildFile(const char* magic, const File& f, Count count, Records records) {
    std::string b = buildHeader(magic, f, f.sizes.size());
    for (const auto& s : f.sizes) {
        buildSizeHead(b, s.emX, s.em, count(s));
        records(b, s);
    }
    return b;
}

// The bytes of a file (parsed) with a change made to it.
template <class File, class Build>
auto editor(const File& f, Build build) {
    return [&f, build](const std::function<void(File&)>& change) {
        File c = f;
        change(c);
        return build(c);
    };
}

// A face file opened by FreeType here, to hold a cache file's contents against.
struct FtFace {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    explicit FtFace(const char* path) {
        if (FT_Init_FreeType(&lib) == 0) FT_New_Face(lib, path, 0, &face);
    }
    ~FtFace() {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
    FtFace(const FtFace&) = delete;
    FtFace& operator=(const FtFace&) = delete;
};

// The FreeType version as a file holds it.
inline uint32_t freetypeVersion() {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return 0;
    FT_Int major, minor, patch;
    FT_Library_Version(lib, &major, &minor, &patch);
    FT_Done_FreeType(lib);
    return uint32_t(major << 16 | minor << 8 | patch);
}

// A header written for the first face of the face file as it is now, without hinting
// settings, by this FreeType.
inline void expectHeaderOf(const Header& f, const char* face) {
    EXPECT_EQ(f.version, 1);
    EXPECT_EQ(f.index, 0u);
    EXPECT_EQ(f.settings, "");
    struct stat st{};
    ASSERT_EQ(stat(face, &st), 0);
    EXPECT_EQ(f.device, uint64_t(st.st_dev));
    EXPECT_EQ(f.inode, uint64_t(st.st_ino));
    EXPECT_EQ(f.size, uint64_t(st.st_size));
    EXPECT_EQ(f.mtime, uint64_t(st.st_mtim.tv_sec) * 1000000000 + uint64_t(st.st_mtim.tv_nsec));
    EXPECT_EQ(f.freetype, freetypeVersion());
}

// ---- Files -------------------------------------------------------------------------------
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
inline void spit(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}
inline void removeTree(const std::string& dir) {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}
// The names in a directory starting with prefix, sorted.
inline std::vector<std::string> names(const std::string& dir, const char* prefix = "") {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
                std::strncmp(e->d_name, prefix, std::strlen(prefix)) == 0)
                out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}
// The cache files of a kind (names starting with prefix, then 16 digits) of a cache
// directory by the face file each is for; every one must parse.
template <class File, class Parse>
std::map<std::string, std::string> filesByFace(const std::string& cacheHome, const char* prefix, Parse parse) {
    std::map<std::string, std::string> out;
    for (const std::string& n : names(cacheHome + "/pellora", prefix)) {
        File f;
        std::string path = cacheHome + "/pellora/" + n;
        EXPECT_TRUE(parse(slurp(path), &f)) << n;
        EXPECT_EQ(n.size(), std::strlen(prefix) + 16) << n << ": no file left beside";
        out[f.path] = path;
    }
    return out;
}

// The file a run wrote for a face (files: by face), parsed into f: it builds again to the
// same bytes, and its header is that of the face.
template <class File, class Parse, class Build>
void expectFileOf(const std::map<std::string, std::string>& files, const char* face, Parse parse, Build build, File* f) {
    ASSERT_TRUE(files.count(face)) << face;
    std::string bytes = slurp(files.at(face));
    ASSERT_TRUE(parse(bytes, f));
    EXPECT_TRUE(build(*f) == bytes) << "round trip";
    expectHeaderOf(*f, face);
}

// Files as they are now (mode 0600), to tell later whether any was written again.
using Snapshot = std::map<std::string, std::pair<std::string, ino_t>>;  // path: bytes, inode
inline Snapshot snapshot(const std::vector<std::string>& paths) {
    Snapshot out;
    for (const std::string& p : paths) {
        struct stat st{};
        EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
        out[p] = {slurp(p), st.st_ino};
    }
    return out;
}
inline void expectUntouched(const Snapshot& was) {
    for (auto& [p, bytes] : was) {
        struct stat st{};
        ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_ino, bytes.second) << p << " written again";
        EXPECT_TRUE(slurp(p) == bytes.first) << p;
    }
}

// ---- Damage ------------------------------------------------------------------------------
struct Damage {
    const char* what;
    std::string bytes;
    bool pipe = false;  // a pipe in the file's place
};

// What any cache file (bytes, parsed as f) can come to in its header and sizes' frame.
template <class File, class Build>
std::vector<Damage> commonDamage(const std::string& bytes, const File& f, Build build, const char* otherMagic) {
    auto edit = editor(f, build);
    return {
        {"empty", ""},
        {"cut in the header", bytes.substr(0, 30)},
        {"garbage", garbage(bytes.size())},
        {"other magic", otherMagic + bytes.substr(4)},
        {"a later version", patched(bytes, 4, 2, 2)},
        {"more sizes than it holds", patched(bytes, 10, f.sizes.size() + 1, 2)},
        {"bytes after the last size", bytes + "xyz"},
        {"the same size twice", edit([](File& c) { c.sizes.push_back(c.sizes[0]); })},
        {"a size of no pixels", edit([](File& c) { c.sizes[0].emX = 0; })},
        {"another path", edit([](File& c) { c.path += "x"; })},
        {"another face index", edit([](File& c) { c.index = 1; })},
        {"the file changed since", edit([](File& c) { c.mtime += 1; })},
        {"another inode", edit([](File& c) { c.inode += 1; })},
        {"another FreeType", edit([](File& c) { c.freetype += 1; })},
        {"other hinting settings", edit([](File& c) { c.settings = "truetype:interpreter-version=35"; })},
        {"a pipe", {}, true},
    };
}

// Each damage in the place of the file `name` of a copy of the cache home good: the run
// over it counts the file for nothing (same tells it ran as over no file) and writes it
// anew as it was (genuine), beside the others.
inline void expectDamageIgnored(const std::string& good, const std::string& name, const std::string& genuine,
                                const std::vector<Damage>& damage, const std::function<bool(const std::string&)>& same) {
    const std::vector<std::string> kept = names(good + "/pellora");
    for (const Damage& c : damage) {
        std::string home = tempDir();
        EXPECT_EQ(mkdir((home + "/pellora").c_str(), 0700), 0);
        for (const std::string& n : kept) spit(home + "/pellora/" + n, slurp(good + "/pellora/" + n));
        std::string target = home + "/pellora/" + name;
        if (c.pipe) {
            unlink(target.c_str());
            EXPECT_EQ(mkfifo(target.c_str(), 0600), 0) << c.what;
        } else {
            spit(target, c.bytes);
        }
        EXPECT_TRUE(same(home)) << c.what;
        EXPECT_TRUE(slurp(target) == genuine) << c.what << ": written anew";
        EXPECT_EQ(names(home + "/pellora").size(), kept.size()) << c.what;
        removeTree(home);
    }
}

// ---- The child ---------------------------------------------------------------------------
const char* const kMono = "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf";
const char* const kSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const char* const kSerif = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";

inline bool readable(std::initializer_list<const char*> files) {
    for (const char* f : files)
        if (access(f, R_OK) != 0) return false;
    return true;
}

struct Env {
    const char* name;
    const char* value;  // null: unset
};

// The bytes body made in a child process with the environment changed (hinting settings
// unset); nothing when it failed or body gave nothing. The child ends as programs end
// (exit: what a run keeps when it ends is written) when asProgram is set, else at once.
inline std::optional<std::string> runChild(const std::vector<Env>& env, bool asProgram,
                                           const std::function<std::optional<std::string>()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) {
        close(fds[0]);
        unsetenv("FREETYPE_PROPERTIES");
        for (const Env& e : env)
            if (e.value)
                setenv(e.name, e.value, 1);
            else
                unsetenv(e.name);
        std::optional<std::string> got = body();
        if (!got) _exit(2);
        bool ok = write(fds[1], got->data(), got->size()) == ssize_t(got->size());
        close(fds[1]);
        if (asProgram) std::exit(ok ? 0 : 1);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    std::string bytes;
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) bytes.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return bytes;
}

// Runs over cache homes a run cannot keep anything in: same(env) for each, and nothing
// made or changed there.
inline void expectSameWithoutCache(const std::function<bool(const std::vector<Env>&)>& same) {
    std::string blocked = tempDir();
    spit(blocked + "/pellora", "in the way");
    const std::vector<std::vector<Env>> kNoCache = {
        {{"XDG_CACHE_HOME", "/proc/self"}},                           // cannot be made
        {{"XDG_CACHE_HOME", blocked.c_str()}},                        // a file in the way
        {{"XDG_CACHE_HOME", nullptr}, {"HOME", nullptr}},             // nowhere
        {{"XDG_CACHE_HOME", "relative"}, {"HOME", "also/relative"}},  // neither absolute
    };
    for (size_t i = 0; i < kNoCache.size(); ++i) EXPECT_TRUE(same(kNoCache[i])) << "no cache " << i;
    EXPECT_EQ(slurp(blocked + "/pellora"), "in the way");
    EXPECT_EQ(names(blocked), std::vector<std::string>{"pellora"});
    removeTree(blocked);
}

}  // namespace cachetest

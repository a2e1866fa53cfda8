// Settings records by class and index, kept in one file that is rewritten whole.
//
// File: "QVST", then per record WORD class, WORD index, WORD size and the data, all
// little-endian, in the order first written. A file that does not parse is left alone:
// reads find nothing in it and writes refuse, so no record is lost by rewriting it.
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "internal.h"

namespace {

// A type of this file, so the map's code stays inside the library.
struct Key {
    WORD cls, index;
    bool operator<(const Key& o) const { return cls != o.cls ? cls < o.cls : index < o.index; }
};
using Records = std::map<Key, std::string>;

std::string settingsPath() {
    std::string dir = qvutil::UserDirectory();
    if (dir.empty()) {
        char w[QVUTIL_MAXPATH];
        GetWindowsDirectory(w, sizeof w);
        dir = w;
    }
    return qvutil::HostPath((dir + "\\qvutil.set").c_str());
}

WORD get16(const std::string& s, size_t at) {
    return static_cast<WORD>(static_cast<BYTE>(s[at]) | static_cast<BYTE>(s[at + 1]) << 8);
}
void put16(std::string& s, WORD v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

// The records of the file; empty for a missing file, nothing for a damaged one.
std::optional<Records> load(const std::string& path) {
    Records r;
    std::ifstream in(path, std::ios::binary);
    if (!in) return r;
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.size() < 4 || s.compare(0, 4, "QVST") != 0) return std::nullopt;
    size_t at = 4;
    while (at < s.size()) {
        if (s.size() - at < 6) return std::nullopt;
        WORD cls = get16(s, at), index = get16(s, at + 2), size = get16(s, at + 4);
        at += 6;
        if (s.size() - at < size) return std::nullopt;
        r[{cls, index}] = s.substr(at, size);
        at += size;
    }
    return r;
}

bool save(const std::string& path, const Records& r) {
    std::string s = "QVST";
    for (auto& [key, data] : r) {
        put16(s, key.cls);
        put16(s, key.index);
        put16(s, static_cast<WORD>(data.size()));
        s += data;
    }
    return qvutil::ReplaceFile(path, s);
}

}  // namespace

WORD UTILWRITESETTING(WORD cls, WORD index, const void* data, WORD size) {
    if (!data && size) return 0;
    std::string path = settingsPath();
    auto r = load(path);
    if (path.empty() || !r) return 0;
    (*r)[{cls, index}] = std::string(static_cast<const char*>(data), size);
    return save(path, *r) ? 1 : 0;
}

WORD UTILREADSETTING(WORD cls, WORD index, HGLOBAL* handleOut, WORD* sizeOut) {
    if (handleOut) *handleOut = nullptr;
    if (sizeOut) *sizeOut = 0;
    auto r = load(settingsPath());
    if (!r || !handleOut) return 0;
    auto it = r->find({cls, index});
    if (it == r->end()) return 0;
    HGLOBAL h = GlobalAlloc(GHND, static_cast<DWORD>(it->second.size()) ? static_cast<DWORD>(it->second.size()) : 1);
    if (!h) return 0;
    memcpy(GlobalLock(h), it->second.data(), it->second.size());
    GlobalUnlock(h);
    *handleOut = h;
    if (sizeOut) *sizeOut = static_cast<WORD>(it->second.size());
    return 1;
}

void UTILDELETESETTING(WORD cls, WORD index) {
    std::string path = settingsPath();
    auto r = load(path);
    if (!r || !r->erase({cls, index})) return;
    save(path, *r);
}

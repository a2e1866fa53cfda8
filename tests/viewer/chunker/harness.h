// Drives the scripted test filter KQVSTEST through the real KQFILTA, KQCHUNK and KQTEXT.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chunkedfile.h"
#include "kq/kqchunk.h"
#include "kq/kqfilta.h"
#include "kq/kqutil.h"
#include "sandbox.h"
#include "win/windows.h"

constexpr WORD kTestFormat = 9990;

// A user directory and a filter directory of the test's own.
struct Environment : ViewerSandbox {
    std::string filters;
    explicit Environment(bool copyFilter = true) : ViewerSandbox(nullptr), filters(root.file("filters")) {
        std::filesystem::create_directories(filters);
        if (copyFilter) addFilter("KQVSTEST.DLL");
        FASetFilterDirectory(filters.c_str());
    }
    void addFilter(const std::string& name) const {
        std::filesystem::copy_file(std::string(KQVSTEST_DIR) + "/KQVSTEST.DLL", filters + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::string script(const std::string& name, const std::string& body) const {
        std::string p = root.file(name);
        std::ofstream(p, std::ios::binary) << body;
        return p;
    }
};

inline std::string scriptText(const std::string& header, const std::string& sections) {
    return "KQVSTEST\n" + header + "begin\n" + sections;
}

// One open stream with the chunker on it.
struct Chunked : ChunkedFile {
    std::map<std::pair<WORD, WORD>, std::vector<BYTE>> firstPass;

    explicit Chunked(const std::string& path, bool chunk = true) : ChunkedFile(path, kTestFormat, chunk) {}
    // A file of a real format, read by the filter for `format`.
    Chunked(WORD format, const std::string& path) : ChunkedFile(path, format) {}
    CHSECTIONINFO* section(WORD s) { return _CHLOCKSECTIONINFO(fa, s); }
    const CHCHUNKINFO& info(WORD s, WORD c) {
        CHSECTIONINFO* si = section(s);
        const CHCHUNKINFO* t = static_cast<const CHCHUNKINFO*>(GlobalLock(si->chunkTable));
        GlobalUnlock(si->chunkTable);
        return t[c];
    }
    // The meaningful bytes of a chunk (text: up to and with the end token; others: its size).
    std::vector<BYTE> content(WORD s, WORD c) {
        HGLOBAL h = _CHGETCHUNK(s, c, fa);
        CHSECTIONINFO* si = section(s);
        const CHCHUNKINFO& e = info(s, c);
        DWORD size = e.size ? e.size : 4096;
        if (si->type == SOSECTION_DOCUMENT) size = e.text.used + 2u;
        return bytes(h, size);
    }
    // Reads ahead to the end, keeping each chunk as it was first produced.
    int readAll(int guard = 1000000) {
        int steps = 0;
        WORD s = 0, first = 0;
        while (steps < guard && _CHREADAHEAD(fa, &s, &first)) {
            ++steps;
            for (WORD sec = 0; sec < CHSectionCount(fa); ++sec) {
                CHSECTIONINFO* si = section(sec);
                for (WORD c = 0; c <= si->lastChunk; ++c) {
                    if (!(info(sec, c).flags & CHCF_COMPLETE) || firstPass.count({sec, c})) continue;
                    firstPass[{sec, c}] = content(sec, c);
                }
            }
        }
        return steps;
    }
};

inline std::vector<BYTE> B(std::initializer_list<int> v) { return std::vector<BYTE>(v.begin(), v.end()); }
inline std::vector<BYTE> S(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }
inline std::vector<BYTE> cat(std::initializer_list<std::vector<BYTE>> parts) {
    std::vector<BYTE> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The 204-byte tab prologue of a chunk that does not begin inside a paragraph.
inline std::vector<BYTE> tabPrologue() {
    std::vector<BYTE> p = {0xFF, 0x06, 20, 0};
    for (int i = 0; i < 20; ++i) {
        std::vector<BYTE> slot(10, 0);
        slot[0] = 5;
        p.insert(p.end(), slot.begin(), slot.end());
    }
    return p;
}

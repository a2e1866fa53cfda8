// A filter through the real KQFILTA and KQCHUNK (the filters of bin/), and the command
// hosts kqtext and kqdump over a file: what the chunker and text access make of it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "chunkedfile.h"
#include "filterhost.h"
#include "kq/kqchunk.h"
#include "kq/kqfilta.h"
#include "kq/kqutil.h"
#include "sandbox.h"
#include "win/windows.h"

// A temporary Windows directory with its own user directory, holding the file; the filters
// load from bin/.
struct ChunkEnv : ViewerSandbox {
    std::string path;
    ChunkEnv(const std::vector<uint8_t>& bytes, const std::string& name)
        : ViewerSandbox(nullptr, "kqchk"), path(root.write(name, bytes)) {}
    // Standard output of a host of bin/ over the file.
    std::string tool(const std::string& name) const {
        const char* bin = std::getenv("PELLORA_BIN");
        std::string cmd = "ASAN_OPTIONS=detect_leaks=0 WINDIR='" + root.path + "' '" + (bin ? bin : PELLORA_BIN_DIR) + "/" + name + "' '" + path + "' 2>&1";
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
        return out;
    }
};

// The chunker over one file of a format.
struct ChunkRun : ChunkedFile {
    std::map<std::pair<WORD, WORD>, std::vector<BYTE>> firstPass;

    ChunkRun(const std::string& path, WORD format) : ChunkedFile(path, format) {}
    CHSECTIONINFO* section(WORD s) { return _CHLOCKSECTIONINFO(fa, s); }
    CHCHUNKINFO info(WORD s, WORD c) {
        CHSECTIONINFO* si = section(s);
        CHCHUNKINFO e = static_cast<const CHCHUNKINFO*>(GlobalLock(si->chunkTable))[c];
        GlobalUnlock(si->chunkTable);
        _CHUNLOCKSECTIONINFO();
        return e;
    }
    std::vector<BYTE> content(WORD s, WORD c) {
        HGLOBAL h = _CHGETCHUNK(s, c, fa);
        CHSECTIONINFO* si = section(s);
        WORD type = si->type;
        _CHUNLOCKSECTIONINFO();
        CHCHUNKINFO e = info(s, c);
        DWORD size = e.size ? e.size : 4096;
        if (type == SOSECTION_DOCUMENT) size = e.text.used + 2u;
        return bytes(h, size);
    }
    // Reads ahead to the end, keeping every chunk as first produced; answers the chunks.
    size_t readAll() {
        readAhead();
        for (WORD sec = 0; sec < CHSectionCount(fa); ++sec) {
            CHSECTIONINFO* si = section(sec);
            WORD last = si->lastChunk;
            _CHUNLOCKSECTIONINFO();
            for (WORD c = 0; c <= last; ++c) firstPass[{sec, c}] = content(sec, c);
        }
        return firstPass.size();
    }
    // Every chunk rebuilt after a flush equals its first pass byte for byte, in order and in reverse.
    void expectRebuildsEqual() {
        ASSERT_FALSE(firstPass.empty());
        for (int round = 0; round < 2; ++round) {
            for (WORD s = 0; s < CHSectionCount(fa); ++s) _CHFLUSHCHUNKS(s, 0xFFFF, fa);
            std::vector<std::pair<WORD, WORD>> keys;
            for (auto& [k, v] : firstPass) keys.push_back(k);
            if (round) std::reverse(keys.begin(), keys.end());
            for (auto k : keys) {
                const std::vector<BYTE>& first = firstPass[k];
                std::vector<BYTE> again = content(k.first, k.second);
                size_t at = 0;
                while (at < again.size() && at < first.size() && again[at] == first[at]) ++at;
                EXPECT_TRUE(again == first) << "section " << k.first << " chunk " << k.second
                                            << (round ? " (reverse)" : "") << ": sizes " << first.size() << " and "
                                            << again.size() << ", first difference at " << at;
            }
        }
    }
};

// The texts appear in `out` in this order.
inline bool inOrder(const std::string& out, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const auto& t : texts) {
        at = out.find(t, at);
        if (at == std::string::npos) return false;
        at += t.size();
    }
    return true;
}

// The restart check of the host: at least `points` restart points, every rebuild equal.
inline void expectRestartsMatch(FilterHost& h, size_t points) {
    std::vector<FilterHost::Mismatch> m;
    EXPECT_GE(h.restartCheck(m), points);
    for (size_t i = 0; i < m.size() && i < 5; ++i)
        ADD_FAILURE() << "point " << m[i].point << ": " << m[i].first << " / " << m[i].rebuilt;
}

// Opens the bytes, starts the section and reads to the end; answers the log.
inline std::vector<std::string> readThrough(FilterHost& h, const std::vector<uint8_t>& bytes, WORD format) {
    EXPECT_TRUE(h.loaded());
    EXPECT_EQ(h.openBytes(bytes, format), 0);
    h.section();
    h.readAll();
    return h.log;
}

// Arbitrary bytes through identification, filter loading, the chunker and text access.
// The bytes become a script of the scripted test filter (after its first line), so that
// every output routine, break and restart path is reached; repeat counts are kept small.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kq/fiformat.h"
#include "kq/kqchunk.h"
#include "kq/kqfilta.h"
#include "kq/kqtext.h"
#include "kq/kqutil.h"
#include "sandbox.h"
#include "win/windows.h"

namespace {

struct Setup {
    ViewerSandbox sandbox{nullptr, "kqfuzz"};
    std::string file;
    Setup() {
        // The scripted filter beside copies of the real filters, so that identified inputs
        // reach their own reader. Each is held loaded for the whole run: the fuzzer keeps
        // coverage counters inside them, so they must stay mapped when the chunker frees them.
        std::string filters = sandbox.file("filters");
        std::filesystem::create_directories(filters);
        std::error_code ec;
        std::filesystem::copy_file(KQVSTEST_DIR "/KQVSTEST.DLL", filters + "/KQVSTEST.DLL", ec);
        for (auto& e : std::filesystem::directory_iterator(PELLORA_BIN_DIR, ec)) {
            std::string name = e.path().filename().string();
            if (name.rfind("KQVS", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".DLL")
                std::filesystem::copy_file(e.path(), filters + "/" + name, ec);
        }
        for (auto& e : std::filesystem::directory_iterator(filters, ec)) LoadLibrary(e.path().c_str());
        FASetFilterDirectory(filters.c_str());
        file = sandbox.file("input.txt");
        _FAINIT(1);
    }
    ~Setup() { _FADEINIT(); }
};

Setup& setup() {
    static Setup s;
    return s;
}

// At most two digits after a repeat mark (the count may follow blanks or a sign, as the
// filter reads it), so one input costs milliseconds, not seconds: the paths a long repeat
// reaches (full chunks, grown buffers) are reached by a few lines of 99 too.
std::string script(const uint8_t* data, size_t size) {
    std::string out = "KQVSTEST\n";
    int digits = -1;
    for (size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(data[i]);
        if (digits >= 0 && c >= '0' && c <= '9') {
            if (++digits > 2) continue;
        } else if (digits == 0 && (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '+')) {
            // still before the count
        } else {
            digits = c == '*' ? 0 : -1;
        }
        out += c;
    }
    return out;
}

void chunk(IOFILE f, WORD format) {
    WORD result = 0, error = 0;
    HGLOBAL fa = _FAOPEN(f, format, &result, &error);
    if (!fa) return;
    if (_CHINIT(fa)) {
        WORD s = 0, first = 0;
        for (int i = 0; i < 200 && _CHREADAHEAD(fa, &s, &first); ++i) {
        }
        for (WORD sec = 0; sec < CHSectionCount(fa); ++sec) {
            _CHFLUSHCHUNKS(sec, 0xFFFF, fa);
            CHSECTIONINFO* si = _CHLOCKSECTIONINFO(fa, sec);
            WORD n = si ? si->completedChunks : 0;
            for (WORD c = 0; c < n && c < 16; ++c) _CHGETCHUNK(sec, c, fa);
        }
        _CHDEINIT(fa);
    }
    _FACLOSE(fa);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup& s = setup();
    for (int asScript = 0; asScript < 2; ++asScript) {
        {
            // a new file each time: truncating and rewriting one makes the file system flush it
            std::remove(s.file.c_str());
            std::ofstream out(s.file, std::ios::binary | std::ios::trunc);
            if (asScript) {
                std::string text = script(data, size);
                out.write(text.data(), std::streamsize(text.size()));
            } else {
                out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
            }
        }
        IOFILE f = nullptr;
        if (IOOPEN(&f, IOTYPE_ANSIPATH, s.file.data(), IOF_READ) != 0) continue;
        WORD format = FIFORMAT_UNKNOWN;
        _FIIDHANDLE(f, &format);
        chunk(f, asScript ? 9990 : format);
        f->Close(f);
        if (asScript) {
            HTEXT h = nullptr;
            if (KQVOPENFILEFORTEXT(&h, IOTYPE_ANSIPATH, s.file.data(), 0) == 0) {
                static BYTE buffer[257];
                DWORD n = 0;
                SHORT r = KQVREADFIRSTBLOCK(h, buffer, sizeof buffer, &n);
                for (int i = 0; r == 0 && i < 200; ++i) r = KQVREADNEXTBLOCK(h, buffer, sizeof buffer, &n);
                if (r != TXERR_ABORTED) KQVCLOSEFILEFORTEXT(h);
            }
        }
    }
    return 0;
}

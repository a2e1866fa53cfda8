// One file opened through the filter access with the chunker on it; everything is closed
// again in reverse order, the filter access last.
#pragma once

#include <string>
#include <vector>

#include "kq/kqchunk.h"
#include "kq/kqfilta.h"
#include "kq/kqutil.h"
#include "win/windows.h"

struct ChunkedFile {
    IOFILE file = nullptr;
    HGLOBAL fa = nullptr;
    WORD openResult = 0, error = 0;
    bool ready = false;  // the chunker is on the stream

    // `chunk` false: the stream is opened but the chunker is not started.
    ChunkedFile(const std::string& path, WORD format, bool chunk = true) {
        _FAINIT(1);
        if (IOOPEN(&file, IOTYPE_ANSIPATH, const_cast<char*>(path.c_str()), IOF_READ) != 0) return;
        fa = _FAOPEN(file, format, &openResult, &error);
        if (fa && chunk) ready = _CHINIT(fa) == 1;
    }
    ~ChunkedFile() {
        if (ready) _CHDEINIT(fa);
        if (fa) _FACLOSE(fa);
        if (file) file->Close(file);
        _FADEINIT();
    }
    ChunkedFile(const ChunkedFile&) = delete;
    ChunkedFile& operator=(const ChunkedFile&) = delete;

    // Reads ahead until the end or `guard` steps; answers the steps taken.
    int readAhead(int guard = 1000000) {
        int steps = 0;
        WORD s = 0, first = 0;
        while (steps < guard && _CHREADAHEAD(fa, &s, &first)) ++steps;
        return steps;
    }
    // At most `size` bytes of a global block (none for a null handle).
    static std::vector<BYTE> bytes(HGLOBAL h, DWORD size) {
        std::vector<BYTE> out;
        if (!h) return out;
        const BYTE* p = static_cast<const BYTE*>(GlobalLock(h));
        DWORD n = GlobalSize(h) < size ? DWORD(GlobalSize(h)) : size;
        out.assign(p, p + n);
        GlobalUnlock(h);
        return out;
    }
};

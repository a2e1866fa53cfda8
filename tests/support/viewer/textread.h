// A file read to its end through text access, from TXINIT to TXDEINIT, in blocks of 64 KB.
#pragma once

#include <string>

#include "kq/kqtext.h"
#include "kq/kqutil.h"
#include "win/windows.h"

// False when the file does not open for text.
inline bool readAsText(const std::string& path) {
    static BYTE buffer[65536];
    TXINIT();
    HTEXT h = nullptr;
    if (KQVOPENFILEFORTEXT(&h, IOTYPE_ANSIPATH, const_cast<char*>(path.c_str()), 0) != 0) {
        TXDEINIT();
        return false;
    }
    SHORT r = 0;
    DWORD n = 0;
    for (bool first = true; r == 0; first = false)
        r = first ? KQVREADFIRSTBLOCK(h, buffer, sizeof buffer, &n) : KQVREADNEXTBLOCK(h, buffer, sizeof buffer, &n);
    KQVCLOSEFILEFORTEXT(h);
    TXDEINIT();
    return true;
}

// kqtext [--filters DIR] FILE: prints a file's text through text access, as UTF-8, each carriage return
// ending a line. Exits 1 with the TXERR_* name when the text cannot be had. --filters looks for
// the stream filters in DIR instead of beside the libraries, for this run only: the filter
// list the other programs share (KQSCFLT.BIN) is left as it is.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "codepage/codepage.h"
#include "kq/iofile.h"
#include "kq/kqfilta.h"
#include "kq/kqtext.h"
#include "win/windows.h"

int main(int argc, char** argv) {
    if (argc > 3 && std::strcmp(argv[1], "--filters") == 0) {
        struct stat st;
        if (stat(argv[2], &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "kqtext: %s is not a directory\n", argv[2]);
            return 1;
        }
        FAUseFilterDirectory(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: kqtext [--filters DIR] FILE\n");
        return 2;
    }
    if (TXINIT() != 0) {
        std::fprintf(stderr, "kqtext: the filter list cannot be built\n");
        return 1;
    }
    HTEXT h = nullptr;
    SHORT r = KQVOPENFILEFORTEXT(&h, IOTYPE_HOSTPATH, argv[1], 0);
    static BYTE block[16384];
    std::string line;
    bool first = true;
    while (r == 0) {
        DWORD n = 0;
        r = first ? KQVREADFIRSTBLOCK(h, block, sizeof block, &n) : KQVREADNEXTBLOCK(h, block, sizeof block, &n);
        first = false;
        for (DWORD i = 0; i < n; ++i) {
            if (block[i] == 13) {
                std::fputs(codepage::ansi_to_utf8(line).c_str(), stdout);
                std::fputc('\n', stdout);
                line.clear();
            } else {
                line += static_cast<char>(block[i]);
            }
        }
    }
    if (!line.empty()) std::fputs(codepage::ansi_to_utf8(line).c_str(), stdout);
    if (h && r != TXERR_ABORTED) KQVCLOSEFILEFORTEXT(h);
    TXDEINIT();
    if (r != TXERR_LASTBLOCK) {
        const char* name = TXErrorName(r);
        std::fprintf(stderr, "kqtext: %s: %s\n", argv[1], name ? name : "TXERR_FILTEROPEN");
        return 1;
    }
    return 0;
}

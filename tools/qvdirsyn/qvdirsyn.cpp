// qvdirsyn PO FOLDER: applies the directory update items of folder FOLDER ("a-b") of the
// post office directory PO, as the mail client would, and prints the notifications, the
// report lines, the resulting directory entries and the address files.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qvdirsyn/qvdirsyn.h"
#include "qvengine/qvengine.h"

namespace {

// Codes without a case fall out of the switch and come back as "?", so the result can go straight
// to printf.
const char* notifyName(WORD code) {
    switch (code) {
    case DIRSYN_NOTIFY_RECORD: return "record";
    case DIRSYN_NOTIFY_ITEM: return "item";
    case DIRSYN_NOTIFY_REFUSED: return "refused";
    case DIRSYN_NOTIFY_CLOSE: return "close";
    case DIRSYN_NOTIFY_YIELDED: return "yielded";
    case DIRSYN_NOTIFY_ABORT: return "abort: the directory is full";
    }
    return "?";
}

// Handed to the updater through the last field of DIRSYNBLOCK. It prints the code and answers 0
// whatever the code is.
DWORD notify(HWND, WORD code, WORD, DWORD) {
    printf("notify %u %s\n", code, notifyName(code));
    return 0;
}

template <typename F>
F proc(HINSTANCE m, LPCSTR name) { return WinProcAs<F>(GetProcAddress(m, name)); }

// Leaves a and b untouched when it refuses the text, so the caller may use them only after true.
bool parseFolder(const char* s, WORD& a, WORD& b) {
    unsigned x, y;
    char end;
    // The trailing %c catches leftovers: "1-1" converts two fields and passes, "1-1x" converts
    // three and is refused. The range test keeps the casts to WORD from cutting a number, so
    // 65536-1 fails instead of becoming 0-1.
    if (sscanf(s, "%u-%u%c", &x, &y, &end) != 2 || x > 0xFFFF || y > 0xFFFF) return false;
    a = static_cast<WORD>(x);
    b = static_cast<WORD>(y);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    WORD a, b;
    // The count is tested first, so argv[2] is read only when it was given.
    if (argc != 3 || !parseFolder(argv[2], a, b)) {
        fprintf(stderr, "usage: qvdirsyn PO FOLDER   (FOLDER as a-b, e.g. 1-1)\n");
        return 2;
    }
    HINSTANCE engine = LoadLibrary("QVENGINE.DLL");
    HINSTANCE dirsyn = LoadLibrary("QVDIRSYN.DLL");
    if (WinLoadFailed(engine) || WinLoadFailed(dirsyn)) {
        fprintf(stderr, "qvdirsyn: QVENGINE.DLL or QVDIRSYN.DLL not found\n");
        return 1;
    }
    // The engine's entries are looked up by ordinal, those of the updater library by name.
    auto openSession = proc<MEOPENSESSIONPROC>(engine, MAKEINTRESOURCE(QVENGINE_OPENSESSION));
    auto closeSession = proc<MECLOSESESSIONPROC>(engine, MAKEINTRESOURCE(QVENGINE_CLOSESESSION));
    auto init = proc<DIRINITQVDIRSYNEPROC>(dirsyn, "DIRINITQVDIRSYNE");
    auto process = proc<DIRPROCESSQVDIRSYNEPROC>(dirsyn, "DIRPROCESSQVDIRSYNE");
    auto close = proc<DIRCLOSEQVDIRSYNEPROC>(dirsyn, "DIRCLOSEQVDIRSYNE");
    auto report = proc<DIRSYNHOSTGETREPORTPROC>(dirsyn, "DIRSYNHOSTGETREPORT");
    DWORD session = openSession(argv[1], "qvdirsyn", 0, 0);
    if (!session) {
        fprintf(stderr, "qvdirsyn: %s is not a post office that can be opened\n", argv[1]);
        return 1;
    }
    HWND window = CreateWindow("STATIC", "qvdirsyn", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    DIRSYNBLOCK block{window, session, 0, nullptr, notify};
    DIRSYNUPDATER* updater = init(&block);
    if (!updater) {
        fprintf(stderr, "qvdirsyn: no updater\n");
        closeSession(session);
        return 1;
    }
    process(updater, a, b);
    // Taken before close ends the updater; the string keeps its own copy for printing later.
    std::string lines = report(updater);
    close(updater);
    DestroyWindow(window);
    closeSession(session);  // writes the directory back

    printf("Directory Update Errors:\n%s", lines.c_str());
    std::string po = argv[1];
    printf("Entries:\n");
    // Read only after closeSession, since that call writes the directory; earlier the listing
    // could show the old entries.
    std::ifstream tab(po + "/DIRECTRY.TAB");
    for (std::string line; std::getline(tab, line);) printf("  %s\n", line.c_str());
    std::vector<std::string> files;
    if (DIR* d = opendir(po.c_str())) {
        while (dirent* e = readdir(d))
            if (strncasecmp(e->d_name, "adr", 3) == 0) files.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives names in no fixed order; sorting makes the output repeatable between runs.
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
        printf("Address file %s:\n", f.c_str());
        std::ifstream in(po + "/" + f);
        for (std::string line; std::getline(in, line);) {
            // getline drops only the line feed, so the carriage return of a CR LF ending is
            // removed here.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            printf("  %s\n", line.c_str());
        }
    }
    return 0;
}

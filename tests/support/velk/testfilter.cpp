// A graphic filter for tests: MainRoutine at ordinal 1, answering from the script and logging
// each call (script.h). Commands:
//   result N       MainRoutine answers N (default 0)
//   format TEXT    the format written into the format buffer (default ".out")
//   formatfill     the whole format buffer filled with 'x', no terminator
//   output TEXT    written into the output file (its words joined by single spaces)
// Logged: "MainRoutine INPUT OUTPUT-EXISTS FORMAT-BUFFER-EMPTY". Built also without
// MainRoutine (TESTNOMR).
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "script.h"
#include "velk/filter.h"

using namespace velktest;

namespace {

#ifndef VELKTEST_NO_MAIN
WORD MainRoutine(LPCSTR input, LPCSTR output, HANDLE*, HDC*, VelkFilterRecord, LPSTR format, HGLOBAL scratch) {
    struct stat st;
    bool outputExists = stat(output, &st) == 0 && st.st_size == 0;
    Log(std::string("MainRoutine ") + input + " " + (outputExists ? "1" : "0") + " " + (format[0] ? "0" : "1") +
        " " + (scratch ? "1" : "0"));
    auto out = Lookup("output");
    if (!out.empty()) {
        std::string text;
        for (const std::string& w : out) text += (text.empty() ? "" : " ") + w;
        std::ofstream(output, std::ios::binary) << text;
    }
    if (!Lookup("formatfill").empty() || !LookupAll("formatfill").empty()) {
        memset(format, 'x', kVelkFilterFormatSize);
    } else {
        auto f = Lookup("format");
        std::string text = f.empty() ? ".out" : f[0];
        strncpy(format, text.c_str(), kVelkFilterFormatSize - 1);
    }
    auto r = Lookup("result");
    return r.empty() ? 0 : static_cast<WORD>(Number(r[0]));
}
#endif
int Other() { return 0; }

const WinExport kExports[] = {
#ifndef VELKTEST_NO_MAIN
    {1, "MainRoutine", WIN_PROC(MainRoutine)},
#endif
    {2, "Other", WIN_PROC(Other)},
};

}  // namespace

WIN_MODULE(kModule, "TESTFLT", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);

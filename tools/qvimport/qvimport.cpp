// qvimport SOURCE TARGET [--oem] [--filter FILE]: converts a document to a text file as the
// mail client does, through IMPORTTEXTFILE (the filter chosen by the file, the [FILTER] list
// of qvfilter.ini and the text question) or, with --filter, IMPORTTEXTFILELIB with that
// filter; prints the result code and its text. The filters are looked for in the program
// directory of the QVUTIL settings ([Directories] Program); the text question gets its
// default answer ("Text only") unless the display is shown.
#include <cstdio>
#include <cstring>
#include <string>

#include "qvfilter/qvfilter.h"

int main(int argc, char** argv) {
    const char* source = nullptr;
    const char* target = nullptr;
    const char* filter = nullptr;
    bool oem = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--oem") == 0) oem = true;
        else if (strcmp(argv[i], "--filter") == 0 && i + 1 < argc) filter = argv[++i];
        else if (!source && argv[i][0] != '-') source = argv[i];
        else if (!target && argv[i][0] != '-') target = argv[i];
        else source = target = nullptr, i = argc;
    }
    if (!source || !target) {
        fprintf(stderr, "usage: qvimport SOURCE TARGET [--oem] [--filter FILE]\n");
        return 2;
    }
    HINSTANCE lib = LoadLibrary("QVFILTER.DLL");
    if (WinLoadFailed(lib)) {
        fprintf(stderr, "qvimport: QVFILTER.DLL not found\n");
        return 1;
    }
    WORD result;
    if (filter) {
        auto import = WinProcAs<IMPORTTEXTFILELIBPROC>(GetProcAddress(lib, MAKEINTRESOURCE(QVFILTER_IMPORTTEXTFILELIB)));
        result = import(nullptr, source, target, filter);
    } else {
        auto import = WinProcAs<IMPORTTEXTFILEPROC>(GetProcAddress(lib, MAKEINTRESOURCE(QVFILTER_IMPORTTEXTFILE)));
        result = import(nullptr, source, target, oem ? QVFILTER_OEM : QVFILTER_ANSI);
    }
    char text[256] = "";
    if (result != QVFILTER_OK) LoadString(lib, result, text, sizeof text);
    printf("%u %s\n", result, result == QVFILTER_OK ? "converted" : text);
    return result == QVFILTER_OK ? 0 : 1;
}

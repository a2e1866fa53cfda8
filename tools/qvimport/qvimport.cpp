// qvimport SOURCE TARGET [--oem] [--filter FILE]: converts a document to a text file as the
// mail client does, through IMPORTTEXTFILE (the filter chosen by the file, the [FILTER] list
// of qvfilter.ini and the text question) or, with --filter, IMPORTTEXTFILELIB with that
// filter; prints the result code, or on standard error the code and its text when it fails
// (the target is then left as it was). The filters are looked for in the program directory
// of the QVUTIL settings ([Directories] Program); the text question gets its default answer
// ("Text only") unless the display is shown.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvfilter/qvfilter.h"

namespace {

mode_t currentUmask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

}  // namespace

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
    FILE* readable = std::fopen(source, "rb");
    if (!readable || (std::getc(readable) == EOF && std::ferror(readable))) {  // missing, unreadable or a directory
        if (readable) std::fclose(readable);
        fprintf(stderr, "qvimport: cannot read %s\n", source);
        return 1;
    }
    std::fclose(readable);
    HINSTANCE lib = LoadLibrary("QVFILTER.DLL");
    if (WinLoadFailed(lib)) {
        fprintf(stderr, "qvimport: QVFILTER.DLL not found\n");
        return 1;
    }
    // The text goes to a file beside the target, which it replaces only when the conversion
    // succeeds: a failed one leaves the target as it was.
    std::string part = std::string(target) + ".XXXXXX";
    int fd = mkstemp(part.data());
    if (fd < 0) {
        fprintf(stderr, "qvimport: cannot write %s\n", target);
        return 1;
    }
    close(fd);
    WORD result;
    if (filter) {
        auto import = WinProcAs<IMPORTTEXTFILELIBPROC>(GetProcAddress(lib, MAKEINTRESOURCE(QVFILTER_IMPORTTEXTFILELIB)));
        result = import(nullptr, source, part.c_str(), filter);
    } else {
        auto import = WinProcAs<IMPORTTEXTFILEPROC>(GetProcAddress(lib, MAKEINTRESOURCE(QVFILTER_IMPORTTEXTFILE)));
        result = import(nullptr, source, part.c_str(), oem ? QVFILTER_OEM : QVFILTER_ANSI);
    }
    if (result != QVFILTER_OK) {
        std::remove(part.c_str());
        char text[256] = "";
        LoadString(lib, result, text, sizeof text);
        fprintf(stderr, "qvimport: %s: %u %s\n", source, result, text);
        return 1;
    }
    struct stat st;
    if (stat(target, &st) == 0) chmod(part.c_str(), st.st_mode & 07777);
    else chmod(part.c_str(), 0666 & ~currentUmask());
    if (std::rename(part.c_str(), target) != 0) {
        std::remove(part.c_str());
        fprintf(stderr, "qvimport: cannot write %s\n", target);
        return 1;
    }
    printf("%u converted\n", result);
    return 0;
}

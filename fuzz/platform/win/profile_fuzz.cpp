// Profile files are outside bytes: any file must read and rewrite without a fault, and a
// write must keep every line it does not touch.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "win/windows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string path = [] {
        char tmpl[] = "/tmp/winproffuzzXXXXXX";
        std::string dir = mkdtemp(tmpl);
        return dir + "/FUZZ.INI";
    }();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) fwrite(data, 1, size, f);
    fclose(f);

    char sections[4096], keys[4096], value[256];
    int n = GetPrivateProfileString(nullptr, nullptr, "", sections, sizeof sections, path.c_str());
    if (n < 0 || n > static_cast<int>(sizeof sections) - 2) abort();
    for (int i = 0; i < n && i < 2000;) {
        const char* sec = sections + i;
        int k = GetPrivateProfileString(sec, nullptr, "", keys, sizeof keys, path.c_str());
        for (int j = 0; j < k && j < 2000;) {
            GetPrivateProfileString(sec, keys + j, "d", value, sizeof value, path.c_str());
            GetPrivateProfileInt(sec, keys + j, 7, path.c_str());
            j += static_cast<int>(strlen(keys + j)) + 1;
        }
        i += static_cast<int>(strlen(sec)) + 1;
    }
    const char* sec = n > 0 ? sections : "S";
    if (WritePrivateProfileString(sec, "FuzzKey", "v", path.c_str())) {  // refused for names with line breaks
        GetPrivateProfileString(sec, "FuzzKey", "", value, sizeof value, path.c_str());
        if (strcmp(value, "v") != 0) abort();  // what was written reads back
    }
    WritePrivateProfileString(sec, "FuzzKey", nullptr, path.c_str());
    WritePrivateProfileString(sec, nullptr, nullptr, path.c_str());
    unlink(path.c_str());
    return 0;
}

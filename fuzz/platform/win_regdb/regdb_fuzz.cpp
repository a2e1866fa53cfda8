// Registration database files from outside: read, walked key by key with every value
// queried, and changed once (a damaged file must stay as it is).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/shell.h"

namespace {
void walk(HKEY key, int depth) {
    char name[256], value[64];
    for (DWORD i = 0; depth < 8 && i < 64 && RegEnumKey(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
        LONG size = sizeof value;
        RegQueryValue(key, name, value, &size);
        HKEY sub;
        if (RegOpenKey(key, name, &sub) == ERROR_SUCCESS) {
            walk(sub, depth + 1);
            RegCloseKey(sub);
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string path = [] {
        char tmpl[] = "/tmp/regdb_fuzz.XXXXXX";
        std::string dir = mkdtemp(tmpl);
        std::string p = dir + "/REG.DAT";
        setenv("WIN_REGDB", p.c_str(), 1);
        return p;
    }();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    walk(HKEY_CLASSES_ROOT, 0);
    RegSetValue(HKEY_CLASSES_ROOT, "fuzz\\key", REG_SZ, "value", 5);
    RegDeleteKey(HKEY_CLASSES_ROOT, "fuzz");
    return 0;
}

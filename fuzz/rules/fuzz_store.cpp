// Any bytes as a rule store "qvrule.cfg": records read by key, one deleted, two written
// (in place or anew), the store compacted and read again; every step must end in a result,
// never a fault, a hang or a leak.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rulestore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/qvstorefuzz.XXXXXX";
        return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
    }();
    const std::string path = dir + "/qvrule.cfg";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    rulestore::Store store(nullptr);
    store.SetPath(path);
    const DWORD keys[] = {0x000, 0x001, 0x002, 0x103, 0x2FF, 0xF00, 0xFFF, 0x0A07};
    for (DWORD key : keys) {
        HGLOBAL h = nullptr;
        WORD n = 0;
        if (store.Read(key, &h, &n)) GlobalFree(h);
    }
    store.IsCorrectVersion();
    store.Delete(rulestore::RecordIdOfKey(0x001));
    const char text[] = "fuzz";
    store.Write(0x002, text, sizeof text);
    store.Write(0x103, text, sizeof text - 1);
    store.Reclaim();
    HGLOBAL h = nullptr;
    WORD n = 0;
    if (store.Read(0x103, &h, &n)) GlobalFree(h);
    store.Cleanup();
    unlink(path.c_str());
    return 0;
}

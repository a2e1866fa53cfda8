// The registry cache as a damaged or hostile file: the input is the cache file, read by the
// registry's cache reader against a settings file whose stamp is the one the input carries,
// so the records are reached. Every read must end in a registry or VERR_FAILED with the
// registry emptied, never a fault.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "entries.h"
#include "registry.h"
#include "session.h"

namespace {

VLONG host(VLONG, SHORT, VLONG, VLONG) { return 1; }

struct StampedSettings : ASettingsSource {
    explicit StampedSettings(ASession* s) : ASettingsSource(s) {}
    int ReadString(LPCSTR, LPCSTR, LPCSTR, LPSTR buffer, WORD) override {
        buffer[0] = 0;
        return -1;
    }
    LONG GetTimeStamp() override { return stamp; }
    bool Present() override { return true; }
    LONG stamp = 0;
};

std::string cachePath() {
    // In memory when the machine has a RAM file system: one file written per input.
    static std::string path = [] {
        for (const char* dir : {"/dev/shm", "/tmp"}) {
            std::string tmpl = std::string(dir) + "/qvtavlo-cachefuzz.XXXXXX";
            int fd = mkstemp(tmpl.data());
            if (fd < 0) continue;
            close(fd);
            static std::string made = tmpl;
            atexit([] { unlink(made.c_str()); });
            return tmpl;
        }
        return std::string("/tmp/qvtavlo-cachefuzz");
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ASession* session = VELKREALCREATESESSION(&host, "Fuzz", nullptr, 0);
    static StampedSettings* settings = New<StampedSettings>(session);
    std::string path = cachePath();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    settings->stamp = size >= 6 ? static_cast<LONG>(data[2] | data[3] << 8 | data[4] << 16 |
                                                    static_cast<uint32_t>(data[5]) << 24)
                                : 0;
    bool ok = InFrame<bool>(session, false, [&] {
        ReadRegistryCache(session, settings, path.c_str());
        return true;
    });
    // A failed read leaves nothing behind.
    if (!ok && NextEntry(session, nullptr)) abort();
    for (ARegistryEntry* e = NextEntry(session, nullptr); e; e = NextEntry(session, e)) {
        char buffer[kVelkTextMax + 1] = "";
        while (NextFormat(e->Formats(), buffer)) {
        }
    }
    ClearRegistry(session);
    return 0;
}

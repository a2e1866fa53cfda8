// PELLORA.INI as the reader meets it: lookups, expansion and a section walk on any bytes.
#include <cstdlib>

#include "config.h"
#include "scratch.h"

// Looks up nine section and key pairs, then walks section S, aborting if a result is longer than
// the limit passed in: 256 for expanded values, 80 for entries.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unsetenv("QVCONFIG");
    scratch_write("PELLORA.INI", data, size);
    std::string found;
    if (porepack::cfg_open(scratch_dir(), found) == porepack::CFG_LOADED) {
        for (const char* section : {"POREPACK", "Common Parameters", "S"})
            for (const char* key : {"CMD", "Admin Resource", "K"})
                if (porepack::cfg_get_expanded(section, key, "d", 256).size() > 256) std::abort();
        std::string e = porepack::cfg_first_entry("S", 80);
        // An empty string ends the walk; the cap of 1000 ends it if entries keep coming.
        for (int i = 0; i < 1000 && !e.empty(); ++i) {
            if (e.size() > 80) std::abort();
            e = porepack::cfg_next_entry(80);
        }
    }
    porepack::cfg_close();
    return 0;
}

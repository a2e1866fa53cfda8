// ADMIN.RI as the reader meets it: any bytes are loaded and every id POREPACK uses is looked up.
#include <cstring>

#include "resource.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scratch_write("ADMIN.RI", data, size);
    if (porepack::res_open(scratch_dir() + "ADMIN.RI", porepack::RES_PROGRAM_POREPACK) == porepack::RES_OK) {
        for (unsigned id = 0; id < 3100; ++id)  // every string ends inside the file
            if (std::strlen(porepack::res_string(static_cast<uint16_t>(id))) >= size) std::abort();
    }
    porepack::res_close();
    return 0;
}

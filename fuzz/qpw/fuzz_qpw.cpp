// Any bytes as a Quattro Pro for Windows notebook: opened as both format ids, every section
// read (at most 2000 breaks), then restarts replayed from the first, middle and last states.
#include <cstddef>
#include <cstdint>

#include "qpwhost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qpwtest::Driver* driver = new qpwtest::Driver(KQVSQPW2_PATH);
    qpwtest::Driver& d = *driver;
    if (!d.loaded()) return 0;
    d.quiet = true;
    qpwtest::Bytes bytes(data, data + size);
    for (WORD id : {WORD(1420), WORD(1429)}) {
        d.breakLimit = 2000;  // enough to reach every record kind; more only repeats them
        if (d.open(bytes, id) == 0) {
            d.readAll(64);
            size_t n = d.restarts.size();
            d.breakLimit = -1;
            for (size_t k : {size_t(0), n / 2, n ? n - 1 : 0})
                if (k < n) d.replay(k, 40);
        }
        d.close();
    }
    return 0;
}

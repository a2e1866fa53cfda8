// The container file reader of PRQBEN01: the input is a container file. A file that reads
// must write back as the same bytes; anything else is refused, never a fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> again;
    if (prqben::ReadContainerBytes(data, size, &again) && (again.size() != size || memcmp(again.data(), data, size)))
        abort();
    return 0;
}

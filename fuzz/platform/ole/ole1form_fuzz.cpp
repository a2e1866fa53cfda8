// The OLE 1 object stream form: the input is a stored object. What reads must write and read
// back as the same object; anything else is refused, never a fault.
#include <cstdint>
#include <cstdlib>

#include "ole/ole1stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ole1::ObjectForm o;
    if (ole1::DecodeObject(data, size, &o) != ole1::FormStatus::Ok) return 0;
    std::vector<uint8_t> bytes = ole1::EncodeObject(o);
    ole1::ObjectForm back;
    size_t used = 0;
    if (ole1::DecodeObject(bytes.data(), bytes.size(), &back, &used) != ole1::FormStatus::Ok || used != bytes.size() ||
        ole1::EncodeObject(back) != bytes)
        abort();
    return 0;
}

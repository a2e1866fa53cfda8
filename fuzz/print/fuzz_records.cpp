// Any bytes as a saved DEVNAMES, DEVMODE or font slots record: decoded, and what decodes
// encoded again and compared.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qvfont/qvfont.h"
#include "qvprint/qvprint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> record(data, data + size);  // exact size: an over-read is seen
    if (auto names = qvprint::DecodeDevNames(record.data(), record.size())) {
        auto again = qvprint::EncodeDevNames(*names);
        auto back = qvprint::DecodeDevNames(again.data(), again.size());
        if (!back || back->driver != names->driver || back->device != names->device || back->port != names->port)
            std::abort();
    }
    qvprint::DevModeDriverVersion(record.data(), record.size());
    for (size_t at = 0; at + QVFONT_LOGFONT_SIZE <= size; at += QVFONT_LOGFONT_SIZE) {
        LOGFONT f = qvfont::QvFontDecode(record.data() + at);
        uint8_t out[QVFONT_LOGFONT_SIZE];
        qvfont::QvFontEncode(f, out);
        if (qvfont::QvFontDecode(out).lfHeight != f.lfHeight || std::strcmp(qvfont::QvFontDecode(out).lfFaceName, f.lfFaceName))
            std::abort();
    }
    return 0;
}

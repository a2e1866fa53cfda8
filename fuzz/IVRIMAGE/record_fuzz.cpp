// Fuzz harness over the picture component's stored tool record and its calibration entry:
// any block handed back is made into a whole record (or refused) and the record's settings
// become operators; the same bytes as text are checked as a calibration entry.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "component.h"

using namespace ivr::comp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BYTE r[kRecordSize];
    if (UpgradeRecord(data, size, r) == 0) {
        Settings s = GetSettings(r, kCurrent);
        if (s.brightness > 100 || s.contrast > 100 || s.edge > 100 || s.smoothing > 100) std::abort();
        WORD ht = Get16(r, kHalftone);
        if (ht < kHtAuto || ht > kHtPosterize || Get16(r, kBandPresent) || Get16(r, kCacheBitmap)) std::abort();
        std::string p = ToneOperators(s) + PrinterHalftone(ht, 2.0, kDefaultCalibration);
        if (p.find("cmd") != std::string::npos) std::abort();
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    if (CalibrationAllowed(text)) {
        for (const char* bad : {"CMD", "cmd", "TIFF", "SOURCE", "{", "}", "\"", "["})
            if (text.find(bad) != std::string::npos) std::abort();
    }
    return 0;
}

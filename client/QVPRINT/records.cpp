// The DEVNAMES and DEVMODE settings records.
#include <cstring>

#include "bytes/le.h"
#include "qvprint/qvprint.h"

namespace qvprint {


// Four words, the offsets of driver, device and port and the default flag, then the strings with
// their nulls. For "ps", "Laser" and "LPT1:" the offsets are 8, 11 and 17 and the record has 23
// bytes.
std::vector<uint8_t> EncodeDevNames(const PrinterNames& n) {
    std::vector<uint8_t> r(8);
    auto add = [&](const std::string& s, size_t at) {
        le::put16(r.data() + at, static_cast<uint16_t>(r.size()));
        r.insert(r.end(), s.begin(), s.end());
        r.push_back(0);
    };
    add(n.driver, 0);
    add(n.device, 2);
    add(n.port, 4);
    le::put16(r.data() + 6, n.isDefault);
    return r;
}

// Accepts a block only when the three offsets lie past the 8-byte header and inside the size, and
// each string ends before the block does.
std::optional<PrinterNames> DecodeDevNames(const uint8_t* p, size_t size) {
    if (!p || size < 8) return std::nullopt;
    auto name = [&](size_t at) -> std::optional<std::string> {
        size_t off = le::get16(p + at);
        if (off < 8 || off >= size) return std::nullopt;
        const void* end = std::memchr(p + off, 0, size - off);
        if (!end) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(p + off), static_cast<const uint8_t*>(end) - (p + off));
    };
    auto driver = name(0), device = name(2), port = name(4);
    if (!driver || !device || !port) return std::nullopt;
    return PrinterNames{*driver, *device, *port, le::get16(p + 6)};
}

// Needs 36 bytes, because dmDriverVersion is the word at offset 34.
std::optional<WORD> DevModeDriverVersion(const uint8_t* p, size_t size) {
    if (!p || size < 36) return std::nullopt;
    return le::get16(p + 34);
}

}  // namespace qvprint

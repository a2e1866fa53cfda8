// FulText Document Format files: the CSI "11h" mark, text, and control
// sequences (CSI, parameters, intermediate and final bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ftd {

constexpr char kCsi = char(0x9B);

struct Writer {
    std::string bytes;
    explicit Writer(bool mark = true) {
        if (mark) bytes = std::string(1, kCsi) + "11h";
        else bytes = "    ";
    }
    Writer& text(const std::string& t) {
        bytes += t;
        return *this;
    }
    Writer& byte(int b) {
        bytes += char(b);
        return *this;
    }
    // CSI, the parameter text as given ("720", "0:1:46;1440:3:0"), then the final bytes.
    Writer& seq(const std::string& params, const std::string& final) {
        bytes += kCsi + params + final;
        return *this;
    }
    // A font definition: id, then "font", a tab and the face name.
    Writer& font(int id, const std::string& face) {
        return seq(std::to_string(id) + ";" + std::to_string(face.size() + 5), "{").text("font\t" + face);
    }
    Writer& para() { return byte('\n'); }
    std::vector<uint8_t> data() const { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }
};

}  // namespace ftd

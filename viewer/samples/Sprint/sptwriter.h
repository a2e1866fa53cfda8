// Sprint documents: text, attribute and special bytes, format lines and
// decimal-tab groups. Every document starts with three empty paragraphs in which command
// text begins and ends (0F 0E 0D 0A), the evidence by which identification tells Sprint
// text (0E 0D 0A and 0D 0A 0F).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace spt {

enum : char {
    kBold = 0x02,
    kItalic = 0x05,
    kDecimal = 0x06,
    kTab = 0x09,
    kFormat = 0x0B,
    kPage = 0x0C,
    kPara = 0x0D,
    kEnd = 0x0E,
    kCommand = 0x0F,
    kSub = 0x11,
    kSuper = 0x13,
    kUnder = 0x15,
    kWordUnder = 0x17,
    kStrike = 0x18,
    kHardSpace = 0x1C,
    kSoftHyphen = 0x1E,
    kSpace = 0x1F,
};

struct Writer {
    std::string bytes;
    explicit Writer(bool evidence = true) {
        if (evidence)
            for (int i = 0; i < 3; ++i) bytes += "\x0F\x0E\r\n";
    }
    Writer& text(const std::string& t) {
        bytes += t;
        return *this;
    }
    Writer& byte(char b) {
        bytes += b;
        return *this;
    }
    // A format line: 0x0B, the commands ("L10,R70,I15"), a line feed.
    Writer& format(const std::string& commands) {
        bytes += std::string(1, kFormat) + commands + "\n";
        return *this;
    }
    Writer& para() { return byte(kPara).byte('\n'); }
    // A decimal-tab group: 0x06, a tab, the number, 0x06.
    Writer& decimal(const std::string& number) {
        bytes += std::string(1, kDecimal) + char(kTab) + number + char(kDecimal);
        return *this;
    }
    std::vector<uint8_t> data() const { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }
};

}  // namespace spt

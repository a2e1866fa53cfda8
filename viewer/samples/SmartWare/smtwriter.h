// SmartWare II documents: the family header (signature 53 04 02 01, then the
// words end, start and check at 4, 6 and 8, the check making the words from start + 32 to
// end + 32 sum to 0), the skipped bytes up to 0xDA, the font table, the text and 0xEE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smt {

struct Writer {
    std::string fonts;
    std::string text;
    bool endCode = true;
    bool noDA = false;

    static std::string w16(unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }

    Writer& font(unsigned id, unsigned height, unsigned style, unsigned script, const std::string& name) {
        std::string e = std::string(1, '\xE2') + w16(40) + '\0' + char(id) + std::string(4, '\0') + w16(height) +
                        w16(style) + w16(script) + std::string(4, '\0') + w16(12) + std::string(4, '\0') + name + '\0';
        fonts += e;
        return *this;
    }
    Writer& emptyFont() {
        fonts += std::string(1, '\xE2') + w16(2) + std::string(2, '\0');
        return *this;
    }
    // Text as a SmartWare file holds it: a space is the ordinary space 0xE4 (0x20 is a hard
    // space, written by hardSpace()).
    static std::string words(std::string t) {
        for (char& c : t)
            if (c == ' ') c = '\xE4';
        return t;
    }
    Writer& add(const std::string& t) {
        text += words(t);
        return *this;
    }
    Writer& hardSpace() {
        text += ' ';
        return *this;
    }
    Writer& byte(int b) {
        text += char(b);
        return *this;
    }
    // Paragraph format: first-line indent, left and right margins (twips), alignment code, spacing.
    Writer& format(int first, unsigned left, unsigned right, int align, int spacing) {
        text += std::string(1, '\xF4') + w16(unsigned(first) & 0xFFFF) + w16(0) + w16(left) + w16(right) + char(align) +
                char(spacing);
        return *this;
    }
    // A ruler definition with stops {type, position in twips}.
    Writer& ruler(const std::vector<std::pair<int, unsigned>>& stops) {
        text += std::string(1, '\xE7') + w16(unsigned(stops.size() * 3));
        for (auto& [type, pos] : stops) text += char(type) + w16(pos);
        return *this;
    }
    // A header and footer block: the lines of each, every line ended by a zero byte. Their
    // text is characters as they are (no codes there, so a space is 0x20).
    Writer& headerFooter(const std::vector<std::string>& header, const std::vector<std::string>& footer) {
        std::string h, f;
        for (auto& l : header) h += l + '\0';
        for (auto& l : footer) f += l + '\0';
        if (header.empty()) h = std::string(10, '\0');
        if (footer.empty()) f = std::string(10, '\0');
        text += std::string(1, '\xF2') + '\0' + w16(unsigned(h.size())) + h + w16(unsigned(f.size())) + f + w16(0);
        return *this;
    }
    // A note with its lines (characters as they are, as in a header).
    Writer& note(const std::vector<std::string>& lines) {
        std::string n;
        for (auto& l : lines) n += l + '\0';
        text += std::string(1, '\xF7') + w16(0) + '\0' + w16(unsigned(n.size())) + n;
        return *this;
    }

    std::vector<uint8_t> data() const {
        std::string f(200, ' ');
        f[0] = 0x53, f[1] = 0x04, f[2] = 0x02, f[3] = 0x01;
        const unsigned start = 0, end = 160;
        f[4] = char(end), f[5] = 0, f[6] = char(start), f[7] = 0, f[8] = f[9] = 0;
        unsigned sum = 0;
        for (unsigned p = start + 32; p < end + 32; p += 2) sum += uint8_t(f[p]) | uint8_t(f[p + 1]) << 8;
        unsigned check = (0x10000 - (sum & 0xFFFF)) & 0xFFFF;
        f[8] = char(check & 0xFF), f[9] = char(check >> 8);
        f += "skipped";
        if (!noDA) f += std::string(1, '\xDA') + '\x01' + '\0';
        f += fonts + text;
        if (endCode) f += '\xEE';
        return std::vector<uint8_t>(f.begin(), f.end());
    }
};

}  // namespace smt

/*
 * Turns text lines of numbered strings into the bytes of a resource file, in two passes joined by
 * the `Strings` map. The parser fills the map line by line and stops at the first bad line; the
 * builder then splits the ids into groups of 256, builds each group's body in memory and writes
 * the header, the size words and the bodies in group order. The map's ascending order matters,
 * because the builder takes its last key as the highest id. Neither pass keeps state between
 * calls.
 */
#include "riformat.h"

#include <algorithm>

namespace ricomp {

namespace {
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Low byte first. Bits above 16 are dropped silently, and `out` must already reach `at + 1`.
void put_word(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
}  // namespace

// Entries are added to whatever `out` holds, and those from lines before a failing one stay in it.
bool parse_source(std::string_view source, Strings& out, std::string& error) {
    size_t line_no = 0;
    while (!source.empty()) {
        ++line_no;
        const size_t nl = source.find('\n');
        std::string_view line = source.substr(0, nl);
        source = nl == std::string_view::npos ? std::string_view() : source.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;

        auto fail = [&](const std::string& what) {
            error = "line " + std::to_string(line_no) + ": " + what;
            return false;
        };
        size_t i = 0;
        uint32_t id = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
            id = id * 10 + static_cast<uint32_t>(line[i++] - '0');
            // Checked after each digit, so `id` never exceeds 655359 before it is refused and
            // cannot wrap round.
            if (id > 0xFFFF) return fail("id above 65535");
        }
        if (i == 0) return fail("a line must start with a string id");
        if (i < line.size() && line[i] != ' ' && line[i] != '\t') return fail("blank expected after the id");
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;

        std::string text;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (c != '\\') {
                text += c;
                continue;
            }
            if (++i >= line.size()) return fail("escape at the end of the line");
            switch (line[i]) {
            case 'n': text += '\n'; break;
            case 'r': text += '\r'; break;
            case 't': text += '\t'; break;
            case 's': text += ' '; break;
            case '\\': text += '\\'; break;
            case '"': text += '"'; break;
            case 'x': {
                const int hi = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
                const int lo = i + 2 < line.size() ? hex_digit(line[i + 2]) : -1;
                if (hi < 0 || lo < 0) return fail("\\x needs two hexadecimal digits");
                text += static_cast<char>(hi * 16 + lo);
                // Stops on the second digit; the loop's own `++i` then steps past it.
                i += 2;
                break;
            }
            default: return fail(std::string("unknown escape \\") + line[i]);
            }
        }
        if (!out.emplace(static_cast<uint16_t>(id), text).second)
            return fail("string " + std::to_string(id) + " given twice");
    }
    return true;
}

bool build(const Strings& strings, std::vector<uint8_t>& out, std::string& error,
           unsigned min_groups) {
    unsigned groups = min_groups;
    // Id 600 lies in group 2 (600 / 256) at index 88, so three groups are needed.
    if (!strings.empty()) groups = std::max(groups, strings.rbegin()->first / 256u + 1);

    std::vector<std::map<unsigned, std::string>> by_group(groups);
    for (const auto& [id, text] : strings) by_group[id / 256u][id % 256u] = text;

    std::vector<std::vector<uint8_t>> bodies(groups);
    for (unsigned g = 0; g < groups; ++g) {
        // An unused group keeps an empty body and a size word of 0, without an offset table.
        if (by_group[g].empty()) continue;
        const unsigned count = by_group[g].rbegin()->first + 1;
        std::vector<uint8_t>& body = bodies[g];
        // The offset table comes first, and offsets count from the start of the body. With indexes
        // 0 ("A") and 2 ("B"), the table takes 6 bytes, the strings start at 6 and 8, and index 1
        // points to a lone NUL at 10.
        body.assign(2u * count, 0);
        bool need_empty = false;
        for (unsigned index = 0; index < count; ++index) {
            if (!by_group[g].count(index)) {
                need_empty = true;
                continue;
            }
            const std::string& text = by_group[g][index];
            // Must precede the insert, while the body's size is still the string's start.
            put_word(body, 2u * index, static_cast<uint32_t>(body.size()));
            body.insert(body.end(), text.begin(), text.end());
            body.push_back(0);
        }
        if (need_empty) {  // missing indexes share one empty string at the end of the group
            const uint32_t empty_at = static_cast<uint32_t>(body.size());
            for (unsigned index = 0; index < count; ++index)
                if (!by_group[g].count(index)) put_word(body, 2u * index, empty_at);
            body.push_back(0);
        }
        // Every offset is below the body's size, so this check also shows that no offset was cut
        // to 16 bits.
        if (body.size() > 0xFFFF) {
            error = "group " + std::to_string(g) + " is larger than 65535 bytes";
            return false;
        }
    }

    out.assign(8 + 2u * groups, 0);
    put_word(out, 0, 0xAD9C);
    put_word(out, 2, 1);
    put_word(out, 4, 1);
    put_word(out, 6, groups);
    for (unsigned g = 0; g < groups; ++g) {
        put_word(out, 8 + 2u * g, static_cast<uint32_t>(bodies[g].size()));
        out.insert(out.end(), bodies[g].begin(), bodies[g].end());
    }
    return true;
}

}  // namespace ricomp

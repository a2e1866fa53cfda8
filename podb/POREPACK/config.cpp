/*
 * Reads sections and key=value entries out of one text held in g_cfg, which cfg_open fills and
 * cfg_close empties. Each lookup starts a new Scan at the beginning of the text, finds the
 * section, steps past its header line and goes through the entries until the key matches or the
 * section ends. cfg_first_entry and cfg_next_entry share the offset g_cfg.walk, so one walk can
 * run at a time; cfg_get leaves it alone and may be called in between. While nothing is loaded,
 * lookups give the cut default and walks give "".
 */
#include "config.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "dosio.h"
#include "textutil.h"

namespace porepack {

namespace {

struct Loaded {
    std::vector<char> text;  // exactly the file's bytes
    size_t end = 0;          // first NUL or 0xFF, or the size
    uint16_t handle = 0;     // kept open while loaded
    bool open = false;
    std::optional<size_t> walk;  // where the last walked entry ended
};
Loaded g_cfg;

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// A scanner over the loaded text. Every loop moves forward and stops at `end`.
struct Scan {
    // Refers to g_cfg.text without copying it, so a Scan must not be used after cfg_close; the
    // lookups make one per call.
    const std::vector<char>& t;
    size_t end;
    size_t pos;

    bool at_end() const { return pos >= end; }
    char cur() const { return t[pos]; }
    void to_next_line() {
        while (pos < end && t[pos] != '\n') ++pos;
        if (pos < end) ++pos;
    }

    // Positions the scanner after the header line of the first section named `section`.
    bool find_section(const std::string& section) {
        for (;;) {
            while (pos < end && t[pos] != '[') ++pos;
            if (pos >= end) return false;
            ++pos;
            std::string name;
            while (pos < end && t[pos] != ']') {
                if (is_line_end(t[pos])) {
                    name.clear();  // a line end restarts the collection on the next line
                } else {
                    name += t[pos];
                    if (name.size() > CFG_MAX_TEXT) return false;
                }
                ++pos;
            }
            if (pos >= end) return false;
            ++pos;  // the ]
            // pos now stands just behind the ], still on the header's line, which is why the
            // callers run to_next_line before they ask for entries.
            if (str_equal_nocase(name, section)) return true;
        }
    }

    // From the start of an entry line: the next entry of the section, as key and the value's
    // start, or nothing when the section or the text ends.
    bool next_entry(std::string& key, size_t& value_start) {
        for (;;) {
            if (pos >= end) return false;
            const char c = t[pos];
            // pos stays on the [, so asking again gives the same answer.
            if (c == '[') return false;
            if (c == ';' || is_line_end(c)) {
                to_next_line();
                continue;
            }
            std::string k;
            bool line_ended = false;
            while (pos < end && t[pos] != '=') {
                if (is_line_end(t[pos])) {
                    line_ended = true;
                    break;
                }
                k += t[pos++];
                if (k.size() > CFG_MAX_TEXT) return false;
            }
            if (line_ended) {  // no = on this line: look at the next one afresh
                // pos is on the CR or LF that ended the key, so this skips the rest of the line
                // end.
                to_next_line();
                continue;
            }
            if (pos >= end) return false;
            while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.pop_back();
            // Blanks before the = are gone by now: "Name =x" gives the key "Name".
            key = k;
            value_start = ++pos;
            return true;
        }
    }

    // The limit counts leading blanks too, as they are removed last: ten blanks and a long text
    // leave 246 characters.
    std::string value_at(size_t start) const {
        std::string v;
        for (size_t i = start; i < end && v.size() < CFG_MAX_TEXT; ++i) {
            // Unsigned, because a signed char would never equal 0xFF or 0xBE.
            const auto c = static_cast<unsigned char>(t[i]);
            if (c == '\r' || c == '\n' || c == 0 || c == 0xFF || c == 0xBE) break;
            v += static_cast<char>(c);
        }
        size_t lead = 0;
        while (lead < v.size() && (v[lead] == ' ' || v[lead] == '\t')) ++lead;
        return v.substr(lead);
    }
};

std::string cut(std::string s, size_t size) {
    if (s.size() > size) s.resize(size);
    return s;
}

// Takes the path only when it names exactly one file of a non-zero 16-bit size.
bool usable(const std::string& path) {
    // probe_size gives 0 for no match, for several and for an empty file, so all three are refused
    // here.
    return !path.empty() && (io::probe_size(path) & 0xFFFF) != 0;
}

}  // namespace

int cfg_open(const std::string& program_dir, std::string& found) {
    found.clear();
    if (g_cfg.open) return CFG_ALREADY_OPEN;
    std::string path = program_dir + "PELLORA.INI";
    // An unusable QVCONFIG is passed over without an error, and the program directory's file gets
    // its turn.
    if (const char* env = std::getenv("QVCONFIG"); env && usable(env)) path = env;
    else if (!usable(path)) return CFG_NOT_FOUND;

    const size_t size = io::probe_size(path) & 0xFFFF;
    std::vector<char> text;
    try {
        text.resize(size);
    } catch (const std::bad_alloc&) {
        return CFG_NO_MEMORY;
    }
    const uint16_t h = io::open(path, io::OPEN_READ_SHARED);
    if (h == 0) return CFG_NOT_FOUND;
    if (io::read(h, text.data(), size) != size) {
        io::close(h);
        return CFG_SHORT_READ;
    }
    // g_cfg is filled only after the whole file has been read, so a failed cfg_open leaves it
    // closed and can be tried again.
    g_cfg.text = std::move(text);
    g_cfg.end = 0;
    while (g_cfg.end < size && g_cfg.text[g_cfg.end] != 0 &&
           static_cast<unsigned char>(g_cfg.text[g_cfg.end]) != 0xFF)
        ++g_cfg.end;
    g_cfg.handle = h;
    g_cfg.open = true;
    g_cfg.walk.reset();
    found = path;
    return CFG_LOADED;
}

void cfg_close() {
    if (!g_cfg.open) return;
    io::close(g_cfg.handle);
    // Drops the text, its end and the walk together, after which cfg_open accepts a new file.
    g_cfg = Loaded{};
}

bool cfg_loaded() { return g_cfg.open; }

std::string cfg_get(const std::string& section, const std::string& key, const std::string& def,
                    size_t size) {
    if (!g_cfg.open) return cut(def, size);
    Scan s{g_cfg.text, g_cfg.end, 0};
    if (!s.find_section(section)) return cut(def, size);
    s.to_next_line();
    std::string k;
    size_t value_start = 0;
    while (s.next_entry(k, value_start)) {
        // The first matching key wins, and a key with an empty value gives "", not the default.
        if (str_equal_nocase(k, key)) return cut(s.value_at(value_start), size);
        s.pos = value_start;
        s.to_next_line();
    }
    return cut(def, size);
}

// A first % opens a reference and the next one closes it. With TEMP set to C:\T, "%TEMP%\X" has
// its % signs at 0 and 5, becomes "C:\T\X", and the scan goes on at 4, the backslash.
std::string cfg_expand(const std::string& input, size_t size) {
    std::string text = cut(input, size);
    size_t open = std::string::npos;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            ++i;
            continue;
        }
        if (open == std::string::npos) {
            open = i++;
            continue;
        }
        std::string name = text.substr(open + 1, i - open - 1);
        // Names are looked up in upper case, so %temp% and %Temp% both read TEMP.
        str_upper(name);
        std::optional<std::string> replacement;
        if (name.empty()) replacement = "%";
        else if (const char* v = std::getenv(name.c_str())) replacement = v;
        if (replacement) {
            text = cut(text.substr(0, open) + *replacement + text.substr(i + 1), size);
            i = open + replacement->size();  // after the replacement: a value is not rescanned
        } else {
            // The closing % of an unset variable is used up with it and does not open the next
            // reference.
            ++i;
        }
        open = std::string::npos;
    }
    return text;
}

std::string cfg_get_expanded(const std::string& section, const std::string& key,
                             const std::string& def, size_t size) {
    // The value is cut before expansion as well as after, so a reference that loses its closing %
    // to the first cut stays as plain text.
    return cfg_expand(cfg_get(section, key, def, size), size);
}

namespace {
std::string walk_from(Scan& s, size_t size) {
    std::string k;
    size_t value_start = 0;
    if (!s.next_entry(k, value_start)) {
        // Parks the walk at the end of the text, so further calls keep answering "" and do not run
        // into the next section.
        g_cfg.walk = g_cfg.end;
        return "";
    }
    std::string entry = k + "=" + s.value_at(value_start);
    s.pos = value_start;
    s.to_next_line();
    // The walk moves by whole lines of the text, so an entry cut to a small size does not disturb
    // the next one.
    g_cfg.walk = s.pos;
    return cut(entry, size);
}
}  // namespace

std::string cfg_first_entry(const std::string& section, size_t size) {
    // Reset before anything can fail: after an unknown section cfg_next_entry gives "" and does
    // not resume an older walk.
    g_cfg.walk.reset();
    if (!g_cfg.open) return "";
    Scan s{g_cfg.text, g_cfg.end, 0};
    if (!s.find_section(section)) return "";
    s.to_next_line();
    return walk_from(s, size);
}

std::string cfg_next_entry(size_t size) {
    if (!g_cfg.open || !g_cfg.walk) return "";
    Scan s{g_cfg.text, g_cfg.end, *g_cfg.walk};
    return walk_from(s, size);
}

}  // namespace porepack

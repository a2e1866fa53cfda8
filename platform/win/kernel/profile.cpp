// Profile (.INI) files with Windows semantics, read fresh on every call and rewritten
// atomically so that a failed write leaves the old file.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kernel/internal.h"
#include "win/kernel.h"
#include "win/seam.h"

namespace {

// 16 MiB. load stops at this size and marks the profile as cut.
constexpr size_t kMaxProfileBytes = 16u << 20;

// The file as a list of lines without their endings. Comments, blank lines and order are kept, so
// a rewrite changes only the lines meant to change; the flags tell save how to put the endings
// back.
struct Profile {
    std::vector<std::string> lines;
    // The defaults of both newline flags also serve a missing or empty file, so a newly created
    // profile gets CRLF endings.
    bool crlf = true;
    bool finalNewline = true;
    bool exists = false;
    bool tooLarge = false;  // read only in part: never rewritten
};

// Strips spaces and tabs only; other control characters stay part of the text.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// The file's path as named, a bare name in the Windows directory.
std::string namedPath(LPCSTR fileName) {
    std::string p = win::kernel::HostPath(fileName);
    if (p.empty()) return p;
    if (p.find('/') == std::string::npos) p = win::kernel::WindowsDirectory() + "/" + p;
    return p;
}

// Used for writing: an existing file spelled in another case is updated, rather than a second one
// created beside it.
std::string profilePath(LPCSTR fileName) {
    std::string p = namedPath(fileName);
    return p.empty() ? p : win::kernel::ResolveCase(p);
}

// `fd`: the file opened, or -1 to open `path`.
Profile load(const std::string& path, int fd = -1) {
    Profile prof;
    // Either way load owns the descriptor from here and closes it. A file that can't be opened
    // gives an empty Profile, so lookups in it fall back to their defaults.
    if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return prof;
    prof.exists = true;
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is repeated, or the rest of the file would be lost.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxProfileBytes) {
            prof.tooLarge = true;
            text.resize(kMaxProfileBytes);
            break;
        }
    }
    close(fd);
    if (text.empty()) return prof;
    // One CRLF anywhere, or no newline at all, selects CRLF for the whole file, so a file with
    // mixed endings becomes uniform when it is next saved.
    prof.crlf = text.find("\r\n") != std::string::npos || text.find('\n') == std::string::npos;
    prof.finalNewline = text.back() == '\n';
    size_t start = 0;
    // A newline at the end leaves `start` at the text's size and adds no empty line: "a\n" and "a"
    // both give one line and differ only in finalNewline.
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        prof.lines.push_back(line);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return prof;
}

// Gives nullopt for a line that is no header, but an empty name for "[]", which still starts a
// section. "[ Main ] x" gives "Main"; without a ']' the rest of the line is the name.
std::optional<std::string> sectionName(const std::string& line) {
    std::string t = trim(line);
    if (t.empty() || t[0] != '[') return std::nullopt;
    size_t close = t.find(']');
    return trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

// Splits at the first '=', so "a = b=c" gives key "a" and value "b=c". Comments, headers and lines
// without '=' return false and leave `key` and `value` as they were.
bool keyLine(const std::string& line, std::string& key, std::string& value) {
    std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '[') return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = trim(t.substr(0, eq));
    value = trim(t.substr(eq + 1));
    // "=value" is an entry whose key name is empty: a lookup of "" finds it.
    return true;
}

// Index of the first header of `section`, or -1.
long findSection(const Profile& p, const char* section) {
    // When a section name occurs twice, the first one wins and the later one is not consulted by
    // lookups or writes.
    for (size_t i = 0; i < p.lines.size(); ++i)
        if (auto n = sectionName(p.lines[i]); n && strcasecmp(n->c_str(), section) == 0) return static_cast<long>(i);
    return -1;
}

// One past the section's last line.
size_t sectionEnd(const Profile& p, long header) {
    // `header` must be a real index, not -1. Comments and blank lines before the next header count
    // as part of this section.
    size_t i = static_cast<size_t>(header) + 1;
    while (i < p.lines.size() && !sectionName(p.lines[i])) ++i;
    return i;
}

// Takes the -1 of findSection as it comes, so the two calls can be chained. The first of duplicate
// keys wins. `value` may be null when only the line's index is wanted.
long findKey(const Profile& p, long header, const char* key, std::string* value) {
    if (header < 0) return -1;
    std::string k, v;
    for (size_t i = header + 1, end = sectionEnd(p, header); i < end; ++i)
        if (keyLine(p.lines[i], k, v) && strcasecmp(k.c_str(), key) == 0) {
            if (value) *value = v;
            return static_cast<long>(i);
        }
    return -1;
}

// Removes one pair of equal quotes: "'a'" gives "a". Mismatched quotes, or a single quote
// character alone, stay.
std::string unquote(const std::string& v) {
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
    return v;
}

// Names that differ only in case count as one, and the first spelling met is kept.
void addUnique(std::vector<std::string>& names, const std::string& n) {
    for (const std::string& e : names)
        if (strcasecmp(e.c_str(), n.c_str()) == 0) return;
    names.push_back(n);
}

// A list of names, each ending in 0, one more 0 at the end; cut to fit as Windows does.
int copyList(const std::vector<std::string>& names, LPSTR out, int size) {
    // Two bytes are needed for the closing pair of zeros; with less room no name is copied.
    if (size < 2) {
        if (size == 1) out[0] = 0;
        return 0;
    }
    int pos = 0;
    for (const std::string& n : names) {
        for (char c : n) {
            // Holding back two bytes leaves room for both zeros. Names "ab" and "cd" with size 6
            // give a, b, 0, c, 0, 0 and return 4. A return of size - 2 is how a caller sees that
            // the buffer was used up.
            if (pos >= size - 2) {
                out[pos] = 0;
                out[pos + 1] = 0;
                return size - 2;
            }
            out[pos++] = c;
        }
        if (pos >= size - 2) {
            out[pos] = 0;
            out[pos + 1] = 0;
            return size - 2;
        }
        out[pos++] = 0;
    }
    out[pos] = 0;
    // Counts each name's own zero but not the last one: "ab" and "cd" in a large buffer return 6.
    return pos;
}

// Cuts to size - 1 characters, ends the text with 0 and returns the length without that 0.
int copyText(const std::string& s, LPSTR out, int size) {
    if (size <= 0) return 0;
    int n = static_cast<int>(std::min(s.size(), static_cast<size_t>(size - 1)));
    memcpy(out, s.data(), n);
    out[n] = 0;
    return n;
}

bool save(const std::string& path, const Profile& p) {
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    // Only the Windows directory is created on demand; a profile elsewhere needs its directory to
    // be there already.
    if (dir == win::kernel::WindowsDirectory()) {
        // Creates each leading part in turn, "/a" and then "/a/b". The results are ignored because
        // the parts may exist already; a real failure shows when ReplaceFile can't create its
        // temporary file.
        for (size_t i = 1; i <= dir.size(); ++i)
            if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
    }
    std::string text;
    const char* nl = p.crlf ? "\r\n" : "\n";
    for (size_t i = 0; i < p.lines.size(); ++i) {
        text += p.lines[i];
        if (i + 1 < p.lines.size() || p.finalNewline) text += nl;
    }
    return win::kernel::ReplaceFile(path, text);
}

}  // namespace

namespace {

// A null section asks for all section names, a null key for the section's key names, and otherwise
// one value is looked up. A key present with nothing after '=' gives an empty text, not the
// default.
int stringOf(const Profile& p, LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, int size) {
    if (!out || size <= 0) return 0;
    if (!section) {
        std::vector<std::string> names;
        for (const std::string& l : p.lines)
            if (auto n = sectionName(l)) addUnique(names, *n);
        return copyList(names, out, size);
    }
    long header = findSection(p, section);
    if (!key) {
        std::vector<std::string> names;
        if (header >= 0) {
            std::string k, v;
            // Entries with an empty key name are left out, because an empty name would read as the
            // end of the list.
            for (size_t i = header + 1, end = sectionEnd(p, header); i < end; ++i)
                if (keyLine(p.lines[i], k, v) && !k.empty()) addUnique(names, k);
        }
        return copyList(names, out, size);
    }
    std::string value;
    if (findKey(p, header, key, &value) >= 0) return copyText(unquote(value), out, size);
    // The default loses its trailing blanks but, unlike a value from the file, keeps its quotes.
    std::string def = defaultValue ? defaultValue : "";
    while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.pop_back();
    return copyText(def, out, size);
}

// The default is used only when the key is missing. A value is read up to its first non-digit:
// "12abc" gives 12 and "abc" gives 0.
UINT intOf(const Profile& p, LPCSTR section, LPCSTR key, int defaultValue) {
    if (!section || !key) return static_cast<UINT>(defaultValue);
    std::string value;
    if (findKey(p, findSection(p, section), key, &value) < 0) return static_cast<UINT>(defaultValue);
    value = unquote(value);
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    long long v = 0;
    // Once v reaches 2^32 further digits are passed over without being added, which keeps v below
    // 10 * 2^32 and far from overflow.
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        if (v < 0x100000000ll) v = v * 10 + (value[i] - '0');
    // The result is reduced to 32 bits, so "-1" returns 0xFFFFFFFF, which a caller can cast back
    // to int.
    return static_cast<UINT>(negative ? -v : v);
}

// The name as spelled is tried first; only a name not there is looked for in another case.
Profile loadNamed(LPCSTR fileName) {
    std::string path = namedPath(fileName);
    if (path.empty()) return Profile{};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return load(path, fd);
    // ResolveCaseOfAbsent needs a path known to be absent, which only ENOENT proves. After other
    // errors, such as denied access, ResolveCase checks for itself.
    if (errno != ENOENT) return load(win::kernel::ResolveCase(path));
    std::string other = win::kernel::ResolveCaseOfAbsent(path);
    // An unchanged path means no other spelling was found, so a second open is spared.
    return other == path ? Profile{} : load(other);
}

}  // namespace

int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, int size, LPCSTR fileName) {
    // Tested here as well as in stringOf, so that a call with no room for an answer doesn't read
    // the file.
    if (!out || size <= 0) return 0;
    return stringOf(loadNamed(fileName), section, key, defaultValue, out, size);
}

UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, int defaultValue, LPCSTR fileName) {
    if (!section || !key) return static_cast<UINT>(defaultValue);
    return intOf(loadNamed(fileName), section, key, defaultValue);
}

namespace win::seam {

// A snapshot taken when the ProfileFile is constructed: many lookups share one read, and later
// changes to the file are not seen through it.
struct ProfileFile::Data {
    Profile p;
};

ProfileFile::ProfileFile(LPCSTR fileName) : data_(new Data{loadNamed(fileName)}) {}
ProfileFile::~ProfileFile() = default;

int ProfileFile::String(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, int size) const {
    return stringOf(data_->p, section, key, defaultValue, out, size);
}

UINT ProfileFile::Int(LPCSTR section, LPCSTR key, int defaultValue) const {
    return intOf(data_->p, section, key, defaultValue);
}

}  // namespace win::seam

// Loads the whole file, edits its lines and saves it. A null key removes the section and a null
// value removes the key; if there is nothing to remove, the call succeeds without touching the
// file.
BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    if (!section) return TRUE;  // flush: nothing is cached
    std::string path = profilePath(fileName);
    if (path.empty()) return FALSE;
    Profile p = load(path);
    // Saving a profile that was read in part would drop everything past the limit.
    if (p.tooLarge) return FALSE;
    long header = findSection(p, section);
    if (!key) {
        if (header < 0) return TRUE;
        // Removes the header and everything up to the next one, comments included.
        p.lines.erase(p.lines.begin() + header, p.lines.begin() + sectionEnd(p, header));
        return save(path, p);
    }
    long line = findKey(p, header, key, nullptr);
    if (!value) {
        if (line < 0) return TRUE;
        p.lines.erase(p.lines.begin() + line);
        return save(path, p);
    }
    std::string entry = std::string(key) + "=" + value;
    // A line break would split the entry into several lines, and a ']' in the section would end
    // its name early when read back.
    if (entry.find_first_of("\r\n") != std::string::npos || strpbrk(section, "\r\n]")) return FALSE;  // would break the file
    if (line >= 0) {
        // The whole line is replaced, so the key takes the caller's spelling and any blanks around
        // '=' or quotes go.
        p.lines[line] = entry;
    } else if (header >= 0) {
        // Steps back over blank lines, so the new entry follows the section's last text and the
        // gap before the next header stays where it was.
        size_t at = sectionEnd(p, header);
        while (at > static_cast<size_t>(header) + 1 && trim(p.lines[at - 1]).empty()) --at;
        p.lines.insert(p.lines.begin() + at, entry);
    } else {
        // A new section is set off by one blank line, unless the file is empty or already ends in
        // one.
        if (!p.lines.empty() && !trim(p.lines.back()).empty()) p.lines.push_back("");
        p.lines.push_back("[" + std::string(section) + "]");
        p.lines.push_back(entry);
        p.finalNewline = true;
    }
    return save(path, p);
}

// "WIN.INI" is a bare name, so this and the two calls below work on the file in the Windows
// directory.
int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, int size) {
    return GetPrivateProfileString(section, key, defaultValue, out, size, "WIN.INI");
}
UINT GetProfileInt(LPCSTR section, LPCSTR key, int defaultValue) {
    return GetPrivateProfileInt(section, key, defaultValue, "WIN.INI");
}
BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value) {
    return WritePrivateProfileString(section, key, value, "WIN.INI");
}

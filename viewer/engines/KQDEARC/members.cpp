// KQDEARC: member records, field texts, sort orders, clipboard lines and safe targets.
#include "members.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "bytes/le.h"
#include "kq/kqchunk.h"
#include "kq/kqlocal.h"

namespace arc {
namespace {

// Copies the fields of the record [start, end) into m; the first of each id counts.
void readFields(const BYTE* chunk, size_t start, size_t end, Member& m) {
    // One flag per known id. Ids of 16 and above are skipped before the array is indexed.
    bool seen[16] = {};
    size_t at = start;
    while (at + 2 <= end) {
        WORD id = le::get16(chunk + at);
        if (id == 0xFFFF || at + 4 > end) break;
        size_t len = le::get16(chunk + at + 2);
        size_t data = at + 4;
        // Compared by subtraction, which cannot wrap: the test above has already shown that data
        // is not past end.
        if (len > end - data) break;  // a field running past its record ends the member
        at = data + len;
        if (id >= 16 || seen[id]) continue;
        seen[id] = true;
        const char* text = reinterpret_cast<const char*>(chunk + data);
        // Text stops at the first zero byte or at the field's length, whichever comes first, so a
        // field needs no terminator.
        auto asText = [&] { return std::string(text, strnlen(text, len)); };
        auto number = [&](size_t bytes) {
            DWORD v = 0;
            // Builds the value from the low byte up: 34 12 gives 0x1234. A field shorter than
            // expected leaves the high bytes zero, and extra bytes are ignored.
            for (size_t i = 0; i < bytes && i < len; ++i) v |= DWORD(chunk[data + i]) << (8 * i);
            return v;
        };
        switch (id) {
        case KQAF_NAME: m.name = asText(); break;
        case KQAF_PATH: m.path = asText(); break;
        case KQAF_TEXT: m.text = asText(); break;
        case KQAF_STATUS: m.status = asText(); break;
        case KQAF_METHOD: m.method = WORD(number(2)); break;
        case KQAF_DATE: m.date = WORD(number(2)); break;
        case KQAF_TIME: m.time = WORD(number(2)); break;
        case KQAF_SIZE: m.size = number(4); break;
        default: break;
        }
    }
}

std::string twoDigits(unsigned v) {
    // Keeps the last two digits, so 7 gives "07" and 124 gives "24".
    char b[4] = {char('0' + v / 10 % 10), char('0' + v % 10), 0};
    return b;
}

// For fixed arrays that may be filled to the last byte without a terminator.
std::string bounded(const char* s, size_t n) { return std::string(s, strnlen(s, n)); }

}  // namespace

void readChunk(const BYTE* chunk, size_t chunkSize, WORD count, DWORD firstNumber, std::vector<Member>& out) {
    // A count the slot table cannot hold names no members.
    if (2u * count > CHSLOTBASE) return;
    // Nothing is read past the data actually supplied, even when the chunk is shorter than a full
    // one.
    size_t limit = std::min<size_t>(chunkSize, CHSLOTBASE + 2);
    // The slot table grows down from 4094; records must end below it.
    size_t table = count && 2u * count <= CHSLOTBASE ? CHSLOTBASE + 2 - 2u * count : 0;
    for (WORD k = 0; k < count; ++k) {
        Member m;
        m.number = firstNumber + k;
        // Slots run backwards from the end of the chunk. With three members they sit at 4094, 4092
        // and 4090, so records must end by 4090.
        size_t slot = CHSLOTBASE - 2u * k;
        if (slot + 2 <= limit && table) {
            size_t start = le::get16(chunk + slot);
            size_t end = table;
            if (k + 1 < count) {
                size_t next = le::get16(chunk + slot - 2);
                // A record normally ends where the next one starts. If the next slot points
                // backwards or into the slot table, the table itself is the limit.
                if (next >= start && next < end) end = next;
            }
            if (start < end) {
                // The last member ends at its 0xFFFF.
                readFields(chunk, start, std::min(end, limit), m);
            }
        }
        // Added even when its slot was unusable, leaving the fields at their defaults, so that
        // each member keeps its place in number order.
        out.push_back(std::move(m));
    }
}

std::string loString(WORD id) {
    char b[256] = {};
    LOGETSTRING(MAKELOID(id, LOID_STRING), b, sizeof b, 0);
    return b;
}

std::string dateText(WORD date, const VWINTL& intl) {
    // Packed DOS date: years since 1980 in the top seven bits, then four bits of month and five of
    // day. 0x5821 gives 44, 1 and 1, shown month first as 01/01/24.
    std::string y = twoDigits((80u + (date >> 9)) % 100), m = twoDigits((date >> 5) & 15), d = twoDigits(date & 31);
    char sep = intl.date ? intl.date : '/';
    switch (intl.dateOrder) {
    case 1: return d + sep + m + sep + y;
    case 2: return y + sep + m + sep + d;
    default: return m + sep + d + sep + y;
    }
}

std::string timeText(WORD time, const VWINTL& intl) {
    // Packed DOS time, with seconds stored in steps of two. 0x6C20 is 13:33:00, which becomes
    // "01:33:00" plus the suffix when a pm text is set and stays at 13 when it is not.
    unsigned h = time >> 11, minutes = (time >> 5) & 63, seconds = 2u * (time & 31);
    std::string am = bounded(intl.am, sizeof intl.am), pm = bounded(intl.pm, sizeof intl.pm);
    bool afternoon = h >= 12 && h <= 23;
    unsigned shown = h;
    if (!pm.empty()) {
        if (afternoon) shown = h - 12;
        if (shown == 0 || h == 24) shown = 12;
    }
    // Midnight shows as 12 if either suffix is set; the block above covers only the case of a pm
    // text.
    if (!am.empty() && h == 0) shown = 12;
    char sep = intl.time ? intl.time : ':';
    return twoDigits(shown) + sep + twoDigits(minutes) + sep + twoDigits(seconds) + ' ' + (afternoon ? pm : am);
}

namespace {
// The size suffix and the method names (275-282), read once.
const std::string& fieldString(WORD id) {
    static std::string cache[8];
    static bool read[8] = {};
    size_t i = size_t(id - 275) & 7;
    // A separate flag marks a string as read, so one that loaded empty is not fetched again.
    if (!read[i]) {
        cache[i] = loString(WORD(275 + i));
        read[i] = true;
    }
    return cache[i];
}
}  // namespace

std::string sizeText(DWORD size) { return std::to_string(size) + fieldString(275); }

// Methods 0 to 5 map to strings 276 to 281, and anything higher shares 282.
std::string methodText(WORD method) { return fieldString(method <= 5 ? WORD(276 + method) : WORD(282)); }

std::string backslashed(const std::string& path) {
    std::string s = path;
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

int compare(const Member& a, const Member& b, DWORD order) {
    auto sign = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    switch (order) {
    case 1: return sign(a.number, b.number);
    case 2: {
        int r = lstrcmp(a.name.c_str(), b.name.c_str());
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    case 3: return sign(a.size, b.size);
    // Time decides only between members of the same date.
    case 4: return a.date != b.date ? sign(a.date, b.date) : sign(a.time, b.time);
    default: return 0;
    }
}

void sortMembers(const std::vector<Member>& members, DWORD order, std::vector<DWORD>& numbers) {
    // The result holds indexes into members, starting in archive order. Order 1 and unknown orders
    // keep it that way, and the stable sorts fall back on it for equal keys.
    numbers.resize(members.size());
    for (size_t i = 0; i < members.size(); ++i) numbers[i] = DWORD(i);
    if (order == 1 || order < 1 || order > 4) return;
    if (order == 2) {
        // Names compare often: keep their C strings at hand.
        std::stable_sort(numbers.begin(), numbers.end(), [&](DWORD x, DWORD y) {
            return lstrcmp(members[x].name.c_str(), members[y].name.c_str()) < 0;
        });
        return;
    }
    std::stable_sort(numbers.begin(), numbers.end(),
                     [&](DWORD x, DWORD y) { return compare(members[x], members[y], order) < 0; });
}

std::string clipLine(const Member& m, const VWINTL& intl) {
    std::string s = m.name + '\t' + dateText(m.date, intl) + '\t' + timeText(m.time, intl) + '\t' + sizeText(m.size) +
                    '\t' + methodText(m.method);
    if (!m.path.empty()) s += '\t' + backslashed(m.path);
    return s;
}

// Writes one line per member and reports through blockSize a size at least 128 bytes larger than
// the text. That size grows in steps of 1024: at 900 bytes of text, 900 + 128 exceeds 1024, so it
// becomes 2048.
std::string clipText(const std::vector<const Member*>& members, const VWINTL& intl, DWORD* blockSize) {
    constexpr DWORD BLOCK = 1024, MARGIN = 128, LONGLIMIT = 896, LONGCUT = 768;
    // The block grows as the lines are written: its size decides whether a long further
    // text goes in whole.
    std::string text;
    DWORD size = BLOCK;
    auto grow = [&] {
        while (text.size() + MARGIN > size) size += BLOCK;
    };
    for (const Member* m : members) {
        std::string line = clipLine(*m, intl);
        if (!m->text.empty()) {
            DWORD limit = size - DWORD(text.size());
            // A further text that fits in the room left goes in whole whatever its length.
            // Otherwise up to 894 bytes are kept whole, and a longer one is cut to its first 768.
            if (m->text.size() + line.size() + 1 < limit) {
                text += line + '\t' + m->text;
            } else {
                text += line;
                grow();
                text += '\t';
                text += m->text.size() + 1 < LONGLIMIT ? m->text : m->text.substr(0, LONGCUT);
            }
        } else {
            text += line;
        }
        text += "\r\n";
        grow();
    }
    if (blockSize) *blockSize = size;
    return text;
}

bool plainName(const std::string& part) {
    // Refuses "." and ".." and, below, separators, colons and control characters, so an accepted
    // name is a single component that cannot lead out of its directory.
    if (part.empty() || part.size() > 255 || part == "." || part == "..") return false;
    for (unsigned char c : part)
        if (c < 0x20 || c == '/' || c == '\\' || c == ':') return false;
    // DOS device names, with or without an extension.
    std::string base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    // Upper-cased after the extension and trailing spaces are removed, so "con.txt" and "Nul .x"
    // are both refused. The port names need exactly one digit: "lpt1.dat" is refused, but "COM10"
    // passes.
    for (char& c : base) c = char(std::toupper(static_cast<unsigned char>(c)));
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
    for (const char* d : kDevices)
        if (base == d) return false;
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '0' &&
        base[3] <= '9')
        return false;
    return true;
}

bool splitPath(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    if (path.empty()) return true;
    // A path that starts with a separator is absolute and is refused.
    if (path[0] == '/' || path[0] == '\\') return false;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find_first_of("/\\", at);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(at, end - at);
        // Empty components (a doubled or trailing separator) add nothing.
        if (!part.empty()) {
            // One bad component refuses the whole path. parts then still holds those before it, as
            // "a" for "a/../b", so callers should use it only after a true result.
            if (!plainName(part)) return false;
            parts.push_back(part);
        }
        at = end + 1;
    }
    return true;
}

int openBelow(int root, const std::vector<std::string>& parts, std::string& failed) {
    // Works on a duplicate, so root stays open for the caller, and an empty parts list still
    // returns a descriptor the caller owns and must close.
    int cur = fcntl(root, F_DUPFD_CLOEXEC, 0);
    for (const std::string& p : parts) {
        if (cur < 0) break;
        // Each component is opened relative to the one before it and a link makes the open fail. A
        // missing directory is created and then opened under the same rule.
        int next = openat(cur, p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && mkdirat(cur, p.c_str(), 0755) == 0)
            next = openat(cur, p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The parent is released as soon as its child has been tried, so only one directory is
        // held between steps.
        close(cur);
        cur = next;
        if (cur < 0) {
            failed = p;
            return -1;
        }
    }
    return cur;
}

void stampFile(int fd, WORD date, WORD time) {
    std::tm t{};
    t.tm_year = 80 + (date >> 9);
    // Month and day are raised to at least 1, so an all-zero date becomes 1 January 1980. tm_mon
    // counts from 0, hence the final subtraction.
    t.tm_mon = std::max(1, (date >> 5) & 15) - 1;
    t.tm_mday = std::max(1, date & 31);
    t.tm_hour = time >> 11;
    t.tm_min = (time >> 5) & 63;
    t.tm_sec = 2 * (time & 31);
    // Lets mktime work out whether daylight saving applied on that date, since the packed time is
    // taken as local time.
    t.tm_isdst = -1;
    std::time_t when = std::mktime(&t);
    // A time that cannot be represented leaves the file with the times it already has.
    if (when == std::time_t(-1)) return;
    timespec ts[2] = {{when, 0}, {when, 0}};
    futimens(fd, ts);
}

}  // namespace arc

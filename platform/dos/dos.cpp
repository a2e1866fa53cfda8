// sys_int: dispatch of the software interrupts, and the INT 21h services that are neither
// files nor console: drives and free space, clock, country, vectors, break state, and the
// critical-error path.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "internal.h"

namespace dos {
namespace detail {
namespace {

void default_break() {}
BYTE default_crit(WORD, WORD) { return 3; }  // fail the call

// Handlers are kept as plain pointers because they arrive and leave in the dsdx and esdi fields.
// Each user casts back to the type that its vector number implies.
void* g_vectors[256];
bool g_vectors_set = false;
bool g_extended_break = false;
std::function<timespec()> g_clock;

// Returns a reference, so 25h stores through it and 35h and critical_error read through it. The
// defaults go in on the first access, whichever of these comes first, and the flag keeps a later
// access from overwriting a handler the program has set. Vectors without a default read as null
// until they are set.
void*& vector(BYTE n) {
    if (!g_vectors_set) {
        g_vectors[0x23] = reinterpret_cast<void*>(&default_break);
        g_vectors[0x1B] = reinterpret_cast<void*>(&default_break);
        g_vectors[0x24] = reinterpret_cast<void*>(&default_crit);
        g_vectors_set = true;
    }
    return g_vectors[n];
}

// A clock installed with set_clock takes precedence; with an empty function the system's real-time
// clock answers.
timespec now() {
    if (g_clock) return g_clock();
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

// Breaks the current instant down in the local time zone. nsec may be null when the caller needs
// no fraction of a second, as for the date.
struct tm local_now(long* nsec) {
    timespec ts = now();
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    if (nsec) *nsec = ts.tv_nsec;
    return tm;
}

// Country blocks: date format, currency, thousands, decimal, date and time separators,
// currency format, digits, time format (1 = 24-hour), list separator.
struct Country {
    WORD code;
    WORD date_format;
    const char* currency;
    char thousands, decimal, date_sep, time_sep;
    BYTE currency_format, digits, time_format;
    char list_sep;
};
// The first row doubles as the fallback of country(), so it has to stay first.
constexpr Country kCountries[] = {
    {1, 0, "$", ',', '.', '-', ':', 0, 2, 0, ','},     {2, 2, "$", ' ', ',', '-', ':', 3, 2, 1, ';'},
    {31, 1, "f", '.', ',', '-', ':', 2, 2, 1, ';'},    {32, 1, "F", '.', ',', '/', ':', 2, 2, 1, ';'},
    {33, 1, "F", ' ', ',', '/', ':', 3, 2, 1, ';'},    {34, 1, "\xA8", '.', ',', '/', ':', 0, 2, 1, ';'},
    {39, 1, "Lit.", '.', ',', '/', '.', 0, 0, 1, ';'}, {41, 1, "Fr", '\'', '.', '.', '.', 2, 2, 1, ','},
    {44, 1, "\x9C", ',', '.', '/', ':', 0, 2, 1, ','}, {45, 1, "DKK", '.', ',', '-', '.', 2, 2, 1, ';'},
    {46, 2, "SEK", ' ', ',', '-', '.', 3, 2, 1, ';'},  {47, 1, "KR", '.', ',', '.', '.', 2, 2, 1, ';'},
    {49, 1, "DM", '.', ',', '.', '.', 3, 2, 1, ';'},   {61, 1, "$", ',', '.', '-', ':', 0, 2, 0, ','},
    {81, 2, "\x9D", ',', '.', '-', ':', 0, 0, 1, ','},
};

// The environment is read again on each call. An unset variable gives code 1; text that is not a
// number becomes 0 in atoi, matches no row and ends at the first row, as does any unlisted code.
const Country& country() {
    const char* env = std::getenv("PELLORA_COUNTRY");
    int code = env ? std::atoi(env) : 1;
    for (const Country& c : kCountries)
        if (c.code == code) return c;
    return kCountries[0];
}

// b must have room for COUNTRY_SIZE bytes. Each separator is a two-byte string, character and NUL,
// so only the odd offsets 7 to 13 are written and the clearing supplies the terminators.
void fill_country(BYTE* b, const Country& c) {
    std::memset(b, 0, COUNTRY_SIZE);
    b[0] = static_cast<BYTE>(c.date_format);
    b[1] = static_cast<BYTE>(c.date_format >> 8);
    // Four characters at most go to offsets 2 to 5. "Lit." fills them all, and the cleared byte at
    // offset 6 still ends the string.
    std::strncpy(reinterpret_cast<char*>(b + 2), c.currency, 4);
    b[7] = static_cast<BYTE>(c.thousands);
    b[9] = static_cast<BYTE>(c.decimal);
    b[11] = static_cast<BYTE>(c.date_sep);
    b[13] = static_cast<BYTE>(c.time_sep);
    b[15] = c.currency_format;
    b[16] = c.digits;
    b[COUNTRY_TIME_FORMAT] = c.time_format;
    b[22] = static_cast<BYTE>(c.list_sep);  // 18..21: case map routine, none here
}

// Linux directory for a drive number (0 default, 1 = A:), "" when invalid.
std::string drive_dir(BYTE n) {
    char letter = n == 0 ? current_drive() : static_cast<char>('A' + n - 1);
    if (n > 26) return {};
    std::string root = drive_root(letter);
    if (!root.empty()) return root;
    // An unmapped default drive falls back to the working directory, while an unmapped letter
    // asked for by number is invalid.
    return n == 0 ? "." : std::string();
}

// An invalid drive is told by AX = FFFFh alone, without carry, so int21 returns 0 either way. On
// that path the other registers keep the caller's values.
void free_space(BYTE drive, Regs& out) {
    std::string dir = drive_dir(drive);
    struct statvfs vfs;
    if (dir.empty() || statvfs(dir.c_str(), &vfs) != 0) {
        out.ax = 0xFFFF;
        return;
    }
    // Clusters of 64 sectors of 512 bytes; counts capped at 65535 as DOS reports them.
    constexpr uint64_t kCluster = 64 * 512;
    // f_bavail counts the blocks open to unprivileged users, so space reserved for root is left
    // out. The product is taken in 64 bits. With 10 GiB free the division gives 327680 clusters,
    // reported as 65535, which a program reads as just under 2 GiB.
    uint64_t free_bytes = uint64_t{vfs.f_bavail} * vfs.f_frsize;
    uint64_t total_bytes = uint64_t{vfs.f_blocks} * vfs.f_frsize;
    out.ax = 64;
    out.cx = 512;
    out.bx = static_cast<WORD>(std::min<uint64_t>(free_bytes / kCluster, 0xFFFF));
    out.dx = static_cast<WORD>(std::min<uint64_t>(total_bytes / kCluster, 0xFFFF));
}

// 7303h: free space of the file system a path lies on, in the extended free space record
// (little-endian): +0 size of the record, +2 version 0, +4 sectors per cluster, +8 bytes per
// sector, +12 free clusters, +16 total clusters, +20 free sectors, +24 total sectors, +28 free
// and +32 total allocation units. Any path the file functions take is accepted: with a drive
// letter, without one, or a Linux path.
WORD extended_free_space(const char* path, BYTE* rec) {
    // The directory the path names, or the one its last component lies in.
    const Resolved r = resolve(path, Last::Pattern);
    if (r.error) return r.error;
    struct statvfs vfs;
    if (statvfs(r.path.empty() ? "/" : r.path.c_str(), &vfs) != 0) return ERROR_PATH_NOT_FOUND;
    constexpr uint64_t kSector = 512, kPerCluster = 64;
    const uint64_t free_clusters = uint64_t{vfs.f_bavail} * vfs.f_frsize / (kSector * kPerCluster);
    const uint64_t total_clusters = uint64_t{vfs.f_blocks} * vfs.f_frsize / (kSector * kPerCluster);
    // Stores a value low byte first, capped at 32 bits rather than wrapped. With 4 TiB free, the
    // cluster count 134217728 fits, but the sector count 8589934592 is stored as 4294967295. Free
    // bytes are therefore exact to the cluster when computed from the cluster fields, as
    // ext_free_bytes does.
    auto put = [&](int at, uint64_t v) {
        const DWORD d = static_cast<DWORD>(std::min<uint64_t>(v, 0xFFFFFFFFu));
        for (int i = 0; i < 4; ++i) rec[at + i] = static_cast<BYTE>(d >> (8 * i));
    };
    std::memset(rec, 0, EXT_FREE_SIZE);
    rec[0] = static_cast<BYTE>(EXT_FREE_SIZE);
    put(4, kPerCluster);
    put(8, kSector);
    put(12, free_clusters);
    put(16, total_clusters);
    put(20, free_clusters * kPerCluster);
    put(24, total_clusters * kPerCluster);
    put(28, free_clusters);
    put(32, total_clusters);
    return 0;
}

// Gives the working directory relative to the drive's root. With the root at /srv/post and the
// process in /srv/post/in/box, buf receives IN\BOX. An empty string means the root itself, and is
// also the answer when the working directory lies outside that root. buf must hold 64 bytes.
WORD current_directory(BYTE drive, char* buf) {
    char letter = drive == 0 ? current_drive() : static_cast<char>('A' + drive - 1);
    if (drive > 26) return ERROR_INVALID_DRIVE;
    std::string root = drive_root(letter);
    // Without a mapping only the current drive has a directory to report; its empty root then
    // makes the whole Linux path the relative part.
    if (root.empty() && !(drive == 0 || letter == current_drive())) return ERROR_INVALID_DRIVE;
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here)) return ERROR_PATH_NOT_FOUND;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // With "/" kept as root, the boundary test below would look at the character after the slash
    // and miss /home. Cleared, it finds the leading slash at index 0.
    if (root == "/") root.clear();
    std::string rel;
    std::string h(here);
    // The prefix must end at a component boundary, otherwise a root of /srv/post would also claim
    // /srv/postal.
    if (h.compare(0, root.size(), root) == 0 && (h.size() == root.size() || h[root.size()] == '/'))
        rel = h.substr(root.size());
    while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    std::string oem;
    for (char c : rel) oem += c == '/' ? '\\' : c;
    oem = upper_ascii(oem);
    // strncpy adds no NUL when the path has 63 characters or more, so the last byte is set
    // separately; longer paths are cut.
    std::strncpy(buf, oem.c_str(), 63);
    buf[63] = 0;
    return 0;
}

// Puts the error in AX and returns the carry flag, so that a service can end with return
// fail(...).
WORD fail(Regs& out, WORD err) {
    out.ax = err;
    return FLAG_CARRY;
}

// The file functions over Linux files.
class StandInFiles final : public FileCalls {
public:
    WORD open(const char* path, BYTE mode, WORD* handle) override { return file_open(path, mode, handle); }
    WORD create(const char* path, WORD attr, WORD* handle) override { return file_create(path, attr, handle); }
    WORD close(WORD handle) override { return file_close(handle); }
    WORD commit(WORD handle) override { return file_commit(handle); }
    WORD read(WORD handle, void* buf, WORD count, WORD* done) override { return file_read(handle, buf, count, done); }
    WORD write(WORD handle, const void* buf, WORD count, WORD* done) override {
        return file_write(handle, buf, count, done);
    }
    WORD seek(WORD handle, BYTE origin, int32_t offset, DWORD* pos) override {
        return file_seek(handle, origin, offset, pos);
    }
    WORD remove(const char* path) override { return file_delete(path); }
    WORD rename(const char* from, const char* to, bool replace) override { return file_rename(from, to, replace); }
    WORD lock(WORD handle, DWORD offset, DWORD length, bool on) override {
        return region_lock(handle, offset, length, on);
    }
    // The detail:: qualifier is essential here and in the three methods below: unqualified, the
    // name would find the member itself and recurse without end.
    WORD find_first(const char* pattern, WORD attr) override { return detail::find_first(pattern, attr); }
    WORD find_next() override { return detail::find_next(); }
    void set_dta(void* p) override { detail::set_dta(p); }
    void* dta() override { return detail::dta(); }
};

// File functions are offered to the shared decoder first; only an AH it declines reaches the
// switch. out already holds a copy of in, so a case sets just the registers its service returns.
// The result is the flags word, 0 for success.
WORD int21(const Regs& in, Regs& out) {
    static StandInFiles files;
    WORD err = 0, flags = 0;
    if (decode_file_call(files, in, out, &flags)) return flags;
    switch (in.ah()) {
        case 0x02: {
            char c = static_cast<char>(in.dl());
            console_write(&c, 1);
            out.set_al(in.dl());
            return 0;
        }
        case 0x19: out.set_al(static_cast<BYTE>(current_drive() - 'A')); return 0;
        case 0x25: vector(in.al()) = in.dsdx; return 0;
        case 0x35: out.esdi = vector(in.al()); return 0;
        case 0x2A: {
            struct tm tm = local_now(nullptr);
            out.cx = static_cast<WORD>(tm.tm_year + 1900);
            // tm_mon counts from 0, hence the added 1: month 11 and day 25 give 0C19h. tm_wday
            // already counts from Sunday as 0, as DOS does.
            out.dx = static_cast<WORD>((tm.tm_mon + 1) << 8 | tm.tm_mday);
            out.set_al(static_cast<BYTE>(tm.tm_wday));
            return 0;
        }
        case 0x2C: {
            long ns;
            struct tm tm = local_now(&ns);
            out.cx = static_cast<WORD>(tm.tm_hour << 8 | tm.tm_min);
            // Ten million nanoseconds make one hundredth, so 9 seconds and 987654321 ns give
            // 0962h: DH 9, DL 98.
            out.dx = static_cast<WORD>(tm.tm_sec << 8 | (ns / 10000000));
            return 0;
        }
        case 0x33:
            if (in.al() == 0) {
                // Only DL carries the answer; DH is passed back unchanged.
                out.dx = static_cast<WORD>((in.dx & 0xFF00) | (g_extended_break ? 1 : 0));
                return 0;
            }
            if (in.al() == 1) {
                g_extended_break = in.dl() != 0;
                return 0;
            }
            return fail(out, ERROR_INVALID_FUNCTION);
        case 0x36: free_space(in.dl(), out); return 0;
        case 0x38: {
            // Only AL = 0, the current country, is served; asking for another country by code
            // fails, as does a missing buffer.
            if (in.al() != 0 || !in.dsdx) return fail(out, ERROR_INVALID_FUNCTION);
            const Country& c = country();
            fill_country(static_cast<BYTE*>(in.dsdx), c);
            out.bx = c.code;
            return 0;
        }
        case 0x44:
            if (in.al() == 0x0B) {
                // The order of arguments is retries, then delay loops, the reverse of the register
                // order.
                share_retry(in.dx, in.cx);
                return 0;
            }
            return fail(out, ERROR_INVALID_FUNCTION);
        case 0x47:
            if (!in.dssi) return fail(out, ERROR_INVALID_FUNCTION);
            if ((err = current_directory(in.dl(), static_cast<char*>(in.dssi)))) return fail(out, err);
            return 0;
        case 0x4C:
            con_flush();
            std::exit(in.al());
        case 0x73:
            if (in.al() == 0x03) {
                // The size in CX is checked before anything is written, because the record is
                // always filled to its full 44 bytes.
                if (!in.dsdx || !in.esdi || in.cx < EXT_FREE_SIZE) return fail(out, ERROR_INVALID_FUNCTION);
                if ((err = extended_free_space(static_cast<const char*>(in.dsdx), static_cast<BYTE*>(in.esdi))))
                    return fail(out, err);
                return 0;
            }
            return fail(out, ERROR_INVALID_FUNCTION);
        default: return fail(out, ERROR_INVALID_FUNCTION);
    }
}

}  // namespace

// Works on ASCII letters alone, whatever the locale, so bytes above 7Fh keep their OEM meaning.
std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// Asks the program's handler what to do about a failed disk operation. True tells the caller to
// try again and leaves *error alone; false means give up with the code in *error. A terminate
// answer does not return.
bool critical_error(int err, bool write, char drive, WORD* error) {
    static int retries = 0;
    auto handler = reinterpret_cast<CritHandler>(vector(0x24));
    // EROFS is tested first, so a read-only disk reports write protect whatever the direction.
    BYTE code = err == EROFS ? 0x00 : write ? 0x0A : 0x0B;  // write protect, write/read fault
    // A failed write on C: gives AX = 1F02h, a failed read on A: gives 1E00h.
    WORD ax = static_cast<WORD>((0x08 | 0x10 | 0x06 | (write ? 0x01 : 0)) << 8);
    if (drive >= 'A' && drive <= 'Z') ax |= static_cast<BYTE>(drive - 'A');
    BYTE answer = handler ? handler(ax, code) : 3;
    // Once the count stands at 10, a further retry answer falls through, resets the count and is
    // treated as fail.
    if (answer == 1 && retries < 10) {
        ++retries;
        return true;
    }
    retries = 0;
    if (answer == 2) {
        con_flush();
        std::exit(1);
    }
    *error = ERROR_FAIL_I24;
    return false;
}

}  // namespace detail

WORD sys_int(int intno, const Regs& in, Regs& out) {
    // Interrupts are served one at a time across threads. The mutex is recursive so that a
    // critical-error handler, called while an interrupt is being served, can itself call sys_int
    // on the same thread.
    static std::recursive_mutex lock;
    std::lock_guard guard(lock);
    detail::console_init();
    // Registers a service does not set come back as they went in. Since both may be the same
    // block, a service has to read an input before it overwrites that register.
    out = in;
    switch (intno) {
        case 0x21: return detail::int21(in, out);
        case 0x16: {
            WORD key = 0;
            WORD flags = detail::keyboard(in.ah(), &key);
            // AX takes the key unless carry is set, and the zero flag of a peek passes through in
            // the returned flags. When no key waits, callers must go by that flag and not by AX.
            if (!(flags & FLAG_CARRY)) out.ax = key;
            if (flags & FLAG_CARRY) out.ax = ERROR_INVALID_FUNCTION;
            return flags;
        }
        case 0x10: detail::video(in, out); return 0;
        default: out.ax = ERROR_INVALID_FUNCTION; return FLAG_CARRY;
    }
}

void set_clock(std::function<timespec()> clock) { detail::g_clock = std::move(clock); }

}  // namespace dos

/*
 * Turns file, lock, clock, search and vector requests into DOS and BIOS interrupt calls, which
 * sys_int hands to the current backend. Opening, reading, writing and locking run through dos21,
 * where a carry flag or a critical error noted by on_critical_error counts as failure. Reads,
 * seeks and locks wait with db_wait_tenth and try again; seeks and locks end in db_fatal when the
 * tries run out. Messages go through handlers that can be replaced, and random bytes come from the
 * operating system without the backend.
 */
#include "podb/sys.h"

#include "podb/crypt.h"
#include "podb/le.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>
#include <unistd.h>
#include <fcntl.h>

namespace podb {

namespace {

class DosBackend final : public SysBackend {
public:
    WORD call(int intno, const Regs& in, Regs& out) override { return dos::sys_int(intno, in, out); }
};
DosBackend g_dos;
SysBackend* g_backend = &g_dos;

void default_fatal(int code, const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
    std::exit(code);
}
void default_print(const char* text) { std::fputs(text, stdout); }
void default_escape() {}

FatalHandler g_fatal = default_fatal;
PrintHandler g_print = default_print;
EscapeCheck g_escape = default_escape;

bool g_exclusive = false;
WORD g_crit_local = 0;
// Not null at any time, so dos21 can write through it without a test.
WORD* g_crit_flag = &g_crit_local;  // set by the critical-error handler

constexpr WORD ERR_ACCESS_DENIED = 5;

// One INT 21h call with the critical-error flag cleared first; true on success.
bool dos21(Regs& in, Regs& out) {
    *g_crit_flag = 0;
    WORD flags = podb::sys_int(0x21, in, out);
    return !(flags & dos::FLAG_CARRY) && *g_crit_flag == 0;
}

}  // namespace

// Null selects the DOS backend; the old one is returned so that the caller can put it back.
SysBackend* sys_set_backend(SysBackend* backend) {
    SysBackend* old = g_backend;
    g_backend = backend ? backend : &g_dos;
    return old;
}
SysBackend* sys_backend() { return g_backend; }
SysBackend* sys_dos_backend() { return &g_dos; }

WORD sys_int(int intno, const Regs& in, Regs& out) { return g_backend->call(intno, in, out); }

// Null brings back the default, so g_fatal can be called untested; the print and escape setters
// work the same way.
FatalHandler db_set_fatal_handler(FatalHandler h) {
    FatalHandler old = g_fatal;
    g_fatal = h ? h : default_fatal;
    return old;
}
PrintHandler db_set_print_handler(PrintHandler h) {
    PrintHandler old = g_print;
    g_print = h ? h : default_print;
    return old;
}
EscapeCheck db_set_escape_check(EscapeCheck h) {
    EscapeCheck old = g_escape;
    g_escape = h ? h : default_escape;
    return old;
}

void db_fatal_text(const std::string& text, int code) {
    g_fatal(code, text.c_str());
    // A handler that returns would let the caller run on with a broken state.
    std::abort();
}

// Outside the MBXPORT build the line ends are added here, which is why callers pick between two
// spellings of a text.
void db_fatal(const char* message) {
    if (MBXPORT_BUILD) db_fatal_text(message);
    db_fatal_text(std::string("\n") + message + "\n");
}

void db_print(const char* text) { g_print(text); }
void db_escape_check() { g_escape(); }

void db_set_exclusive(bool on) { g_exclusive = on; }
bool db_exclusive() { return g_exclusive; }

namespace {
void* g_saved_23 = nullptr;
void* g_saved_1b = nullptr;
void* g_saved_24 = nullptr;
bool g_break_saved = false, g_crit_saved = false;

void ignore_break() {}

// Critical error: note it for the call in progress; fail the call when DOS allows it.
BYTE on_critical_error(WORD ax, WORD) {
    *g_crit_flag = 1;
    if (MBXPORT_BUILD) {
        db_print("\n\rCritical Error...Aborting\n\r");
        return 2;
    }
    // The 0x0800 bit says that DOS accepts the fail answer, 3; otherwise the answer is 2, abort.
    return (ax & 0x0800) ? 3 : 2;
}

void* get_vector(BYTE n) {
    Regs in, out;
    in.ax = static_cast<WORD>(0x3500 | n);
    podb::sys_int(0x21, in, out);
    return out.esdi;
}
void set_vector(BYTE n, void* handler) {
    Regs in, out;
    in.ax = static_cast<WORD>(0x2500 | n);
    in.dsdx = handler;
    podb::sys_int(0x21, in, out);
}
}  // namespace

// Pair with sys_break_restore: a second install before it would save ignore_break as the old
// handler.
void sys_break_install() {
    g_saved_23 = get_vector(0x23);
    g_saved_1b = get_vector(0x1B);
    g_break_saved = true;
    auto h = reinterpret_cast<void*>(&ignore_break);
    set_vector(0x23, h);
    set_vector(0x1B, h);
    Regs in, out;
    // Turns on extended Ctrl-C checking in DOS; sys_break_restore leaves that setting as it is.
    in.ax = 0x3301;
    in.dx = 1;
    podb::sys_int(0x21, in, out);
}

void sys_break_restore() {
    if (!g_break_saved) return;
    set_vector(0x23, g_saved_23);
    set_vector(0x1B, g_saved_1b);
    g_break_saved = false;
}

// The flag is written by dos21 and on critical errors, so it must stay alive until
// sys_crit_restore.
void sys_crit_install(WORD* flag) {
    g_crit_flag = flag ? flag : &g_crit_local;
    g_saved_24 = get_vector(0x24);
    g_crit_saved = true;
    set_vector(0x24, reinterpret_cast<void*>(&on_critical_error));
}

void sys_crit_restore() {
    if (g_crit_saved) set_vector(0x24, g_saved_24);
    g_crit_saved = false;
    g_crit_flag = &g_crit_local;
}

// The zero flag means that no key waits; a waiting key stays in the buffer for a later read.
WORD sys_key_peek() {
    Regs in, out;
    in.ax = 0x0100;
    WORD flags = podb::sys_int(0x16, in, out);
    return (flags & dos::FLAG_ZERO) ? 0 : out.ax;
}

// Calls found for each match until it returns false. The same dta is refilled for the next match,
// so found must copy what it wants to keep.
void sys_find_files(const char* pattern, WORD attributes, const std::function<bool(const BYTE* dta)>& found) {
    BYTE dta[128] = {};
    Regs in, out;
    in.ax = 0x1A00;
    in.dsdx = dta;
    podb::sys_int(0x21, in, out);
    in = Regs{};
    in.ax = 0x4E00;
    in.cx = attributes;
    in.dsdx = const_cast<char*>(pattern);
    for (bool ok = dos21(in, out); ok && found(dta); ok = dos21(in, out)) {
        in = Regs{};
        in.ax = 0x4F00;
        in.dsdx = dta;
    }
}

// The search stops at a second match, because the size counts only if the pattern fits exactly one
// file.
DWORD sys_file_size_probe(const char* pattern) {
    int matches = 0;
    DWORD size = 0;
    sys_find_files(pattern, 0, [&](const BYTE* dta) {
        size = le::get32(dta + dos::DTA_SIZE_FIELD);
        return ++matches < 2;
    });
    return matches == 1 ? size : 0;
}

void sys_share_retry(bool on) {
    Regs in, out;
    in.ax = 0x440B;
    // DX is the number of retries on a sharing conflict, CX the pause between them.
    in.dx = on ? 182 : 3;
    in.cx = 1;
    podb::sys_int(0x21, in, out);
}

WORD db_file_open(const char* path, WORD mode) {
    // Drops the sharing bits and keeps the access bits: 0x42 becomes 0x02.
    if (!MBXPORT_BUILD && g_exclusive) mode &= 0x0F;
    Regs in, out;
    in.ax = static_cast<WORD>(0x3D00 | (mode & 0xFF));
    in.dsdx = const_cast<char*>(path);
    return dos21(in, out) ? out.ax : 0;
}

void db_file_hold(WORD handle) {
    if (g_backend == &g_dos) dos::hold_alone(handle);
}

WORD db_file_create(const char* path) {
    Regs in, out;
    in.ax = 0x3C00;
    in.cx = 0;
    in.dsdx = const_cast<char*>(path);
    return dos21(in, out) ? out.ax : 0;
}

int db_file_close(WORD handle) {
    if (handle == 0) return 1;
    // Done while the handle number still belongs to this file, since DOS may give it to the next
    // one opened.
    crypt_slot_release(handle);
    Regs in, out;
    in.ax = 0x3E00;
    in.bx = handle;
    return dos21(in, out) ? 1 : 0;
}

int db_file_commit(WORD handle) {
    Regs in, out;
    in.ax = 0x6800;
    in.bx = handle;
    return dos21(in, out) ? 1 : 0;
}

int db_file_delete(const char* path) {
    Regs in, out;
    in.ax = 0x4100;
    in.dsdx = const_cast<char*>(path);
    return dos21(in, out) ? 1 : 0;
}

int db_file_rename(const char* from, const char* to) {
    Regs in, out;
    in.ax = 0x5600;
    in.dsdx = const_cast<char*>(from);
    in.esdi = const_cast<char*>(to);
    return dos21(in, out) ? 1 : 0;
}

// Waits and tries again only on access denied, as when another station holds a lock on the region.
// A result of 0 stands for the end of the file as well as for failure.
WORD db_file_read(WORD handle, WORD count, void* buffer) {
    if (count == 0) return 0;
    for (int tries = 0;; ++tries) {
        Regs in, out;
        in.ax = 0x3F00;
        in.bx = handle;
        in.cx = count;
        in.dsdx = buffer;
        if (dos21(in, out)) return out.ax > count ? count : out.ax;
        if (out.ax != ERR_ACCESS_DENIED || tries >= RETRIES) return 0;
        db_wait_tenth();
    }
}

WORD db_file_write(WORD handle, WORD count, const void* buffer) {
    // DOS takes a write of 0 bytes as an order to cut or extend the file at the current position.
    if (count == 0) return 0;
    Regs in, out;
    in.ax = 0x4000;
    in.bx = handle;
    in.cx = count;
    in.dsdx = const_cast<void*>(buffer);
    if (!dos21(in, out)) return 0;
    return out.ax > count ? count : out.ax;
}

void db_file_seek(WORD handle, DWORD offset) {
    for (int tries = 0;; ++tries) {
        Regs in, out;
        in.ax = 0x4200;
        in.bx = handle;
        // Offset 0x12345 goes out as CX 1 and DX 0x2345.
        in.cx = static_cast<WORD>(offset >> 16);
        in.dx = static_cast<WORD>(offset);
        if (dos21(in, out)) return;
        if (tries >= RETRIES) db_fatal(MBXPORT_BUILD ? "Database file cannot be accessed.\n"
                                                     : "Database file cannot be accessed.");
        db_wait_tenth();
    }
}

DWORD db_file_tell(WORD handle) {
    Regs in, out;
    in.ax = 0x4201;
    in.bx = handle;
    if (!dos21(in, out)) return 0;
    return (static_cast<DWORD>(out.dx) << 16) | out.ax;
}

// Moves the file position to the end, so seek again before reading or writing elsewhere.
DWORD db_file_size(WORD handle) {
    Regs in, out;
    in.ax = 0x4202;
    in.bx = handle;
    if (!dos21(in, out)) return 0;
    return (static_cast<DWORD>(out.dx) << 16) | out.ax;
}

uint64_t db_disk_free_bytes(const char* path) {
    Regs in, out;
    // The file system the path itself lies on (7303h takes every path form the file calls
    // take); DOS without it answers for the drive (36h).
    if (path && path[0]) {
        BYTE rec[dos::EXT_FREE_SIZE] = {};
        in.ax = 0x7303;
        in.dsdx = const_cast<char*>(path);
        in.esdi = rec;
        in.cx = sizeof rec;
        if ((podb::sys_int(0x21, in, out) & dos::FLAG_CARRY) == 0) return dos::ext_free_bytes(rec);
    }
    in = Regs{};
    in.ax = 0x3600;
    if (path && path[0] && path[1] == ':') {
        char c = path[0];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        // Drives count from A = 1: c becomes C, and 67 - 64 = 3.
        in.dx = static_cast<WORD>(static_cast<uint8_t>(c) - 64);
    }
    podb::sys_int(0x21, in, out);
    if (out.ax == 0xFFFF) return 0;
    // Sectors per cluster, bytes per sector and free clusters, widened first so that the product
    // does not overflow.
    return static_cast<uint64_t>(out.ax) * out.cx * out.bx;
}

DWORD db_disk_free(const char* path) {
    const uint64_t free = db_disk_free_bytes(path);
    // Limited, since a plain cast would turn exactly 4 GB into 0.
    return free > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(free);
}

bool db_space_ok(const char* path) { return db_disk_free(path) >= 512; }

DWORD db_files_size(const char* directory, const char* pattern, bool largest) {
    std::string full = std::string(directory) + pattern;
    DWORD total = 0;
    bool first = true;
    sys_find_files(full.c_str(), 0, [&](const BYTE* dta) {
        const DWORD s = le::get32(dta + dos::DTA_SIZE_FIELD);
        if (!first) db_escape_check();
        first = false;
        if (largest) {
            if (s > total) total = s;
        } else {
            total += s;
        }
        return true;
    });
    return total;
}

// Locks 512 bytes at offset and returns only on success. The cache is dropped first, as it may
// hold data from before the lock.
int db_region_lock(WORD handle, DWORD offset) {
    crypt_cache_drop();
    for (int tries = 0;; ++tries) {
        Regs in, out;
        in.ax = 0x5C00;
        in.bx = handle;
        in.cx = static_cast<WORD>(offset >> 16);
        in.dx = static_cast<WORD>(offset);
        in.si = 0;
        in.di = 512;
        if (dos21(in, out)) return 1;
        if (tries >= RETRIES) {
            if (MBXPORT_BUILD)
                db_fatal_text("Database file cannot be locked.\nMake sure SHARE.EXE is loaded.\n");
            db_fatal("Database file cannot be locked.");
        }
        db_wait_tenth();
    }
}

// Offset and length must match those of the lock. One try is made, and the caller deals with a 0.
int db_region_unlock(WORD handle, DWORD offset) {
    crypt_cache_drop();
    Regs in, out;
    in.ax = 0x5C01;
    in.bx = handle;
    in.cx = static_cast<WORD>(offset >> 16);
    in.dx = static_cast<WORD>(offset);
    in.si = 0;
    in.di = 512;
    return dos21(in, out) ? 1 : 0;
}

DosTime sys_time() {
    Regs in, out;
    in.ax = 0x2C00;
    podb::sys_int(0x21, in, out);
    return {out.cx >> 8, out.cx & 0xFF, out.dx >> 8, out.dx & 0xFF};
}

DosDate sys_date() {
    Regs in, out;
    in.ax = 0x2A00;
    podb::sys_int(0x21, in, out);
    return {out.cx, out.dx >> 8, out.dx & 0xFF};
}

// country is changed only on success.
bool sys_country(DosCountry& country) {
    BYTE block[dos::COUNTRY_SIZE] = {};
    Regs in, out;
    in.ax = 0x3800;
    in.dsdx = block;
    if (podb::sys_int(0x21, in, out) & dos::FLAG_CARRY) return false;
    country.date_format = le::get16(block + dos::COUNTRY_DATE_FORMAT);
    country.time_format = block[dos::COUNTRY_TIME_FORMAT];
    return true;
}

DWORD db_time_hundredths() {
    DosTime t = sys_time();
    return static_cast<DWORD>(t.hour) * 360000u + static_cast<DWORD>(t.minute) * 6000u +
           static_cast<DWORD>(t.second) * 100u + static_cast<DWORD>(t.hundredths);
}

// A negative difference means that midnight passed: from 8639995 to 5 is -8639990 + 8640000 = 10.
// Whole days in between are not seen.
DWORD db_elapsed(DWORD start, DWORD now) {
    auto d = static_cast<LONG>(now - start);
    if (d < 0) d += 8640000;
    return static_cast<DWORD>(d);
}

void db_wait_tenth() {
    DWORD start = db_time_hundredths();
    // Bounded: a clock that never moves must not hang the program.
    for (long spins = 0; spins < 100000000L; ++spins)
        if (db_elapsed(start, db_time_hundredths()) >= 10) break;
    // Others may have written to the files during the wait.
    crypt_cache_drop();
}

void db_random_bytes(void* out, size_t n) {
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        // getrandom may give fewer bytes than asked, so the loop carries on with the rest.
        ssize_t got = getrandom(p, n, 0);
        if (got <= 0) {
            int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
            // The fallback must deliver the whole rest in one read; anything less is fatal, so the
            // caller never gets a partly filled buffer.
            if (fd < 0 || ::read(fd, p, n) != static_cast<ssize_t>(n)) {
                if (fd >= 0) ::close(fd);
                db_fatal("Random source cannot be read.");
            }
            ::close(fd);
            return;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
}

}  // namespace podb

// POREPACK's file, clock and country calls through the database library's system interface.

#include <algorithm>
#include <array>
#include <cstring>

#include "dos/dos.h"
#include "dosio.h"
#include "podb/le.h"
#include "podb/sys.h"

namespace porepack::io {

namespace {

using dos::Regs;
using dos::WORD;

// DOS reports failure by setting the carry flag, so true means success.
bool call21(Regs& in, Regs& out) { return (podb::sys_int(0x21, in, out) & dos::FLAG_CARRY) == 0; }

// DOS takes NUL-terminated paths; the string keeps its buffer alive for the call.
struct Path {
    std::string s;
    explicit Path(const std::string& p) : s(p) {}
    void* ptr() { return s.data(); }
};

// On failure AX holds an error code, which must not be passed on as a handle.
uint16_t handle_result(bool ok, const Regs& out) { return ok ? out.ax : 0; }

}  // namespace

uint16_t open(const std::string& path, uint8_t mode) {
    Path p(path);
    Regs in, out;
    // Function 3Dh goes in AH and the mode in AL: OPEN_READWRITE_SHARED makes 3D42h.
    in.ax = static_cast<WORD>(0x3D00 | mode);
    in.dsdx = p.ptr();
    return handle_result(call21(in, out), out);
}

uint16_t open_error(const std::string& path, uint8_t mode) {
    Path p(path);
    Regs in, out;
    in.ax = static_cast<WORD>(0x3D00 | mode);
    in.dsdx = p.ptr();
    // With carry set, AX is the DOS error code; without it, AX is the handle, which is closed at
    // once.
    if (!call21(in, out)) return out.ax;
    close(out.ax);
    return 0;
}

uint16_t create(const std::string& path) {
    Path p(path);
    Regs in, out;
    // DOS empties an existing file of this name.
    in.ax = 0x3C00;
    in.dsdx = p.ptr();
    return handle_result(call21(in, out), out);
}

bool close(uint16_t handle) {
    // Closing "no handle" succeeds, so callers need not test for 0 first.
    if (handle == 0) return true;
    Regs in, out;
    in.ax = 0x3E00;
    in.bx = handle;
    return call21(in, out);
}

size_t read(uint16_t handle, void* buffer, size_t count) {
    size_t done = 0;
    auto* b = static_cast<char*>(buffer);
    while (done < count) {  // DOS moves at most 65535 bytes per call
        Regs in, out;
        in.ax = 0x3F00;
        in.bx = handle;
        // A request of 100,000 bytes goes out as 65,520 and then 34,480.
        in.cx = static_cast<WORD>(std::min<size_t>(count - done, 0xFFF0));
        in.dsdx = b + done;
        if (!call21(in, out)) break;
        done += out.ax;
        // Fewer bytes than asked for means the end of the file. The caller gets the bytes read so
        // far, also after an error, and must compare the result with `count`.
        if (out.ax < in.cx) break;
    }
    return done;
}

size_t write(uint16_t handle, const void* buffer, size_t count) {
    size_t done = 0;
    auto* b = static_cast<const char*>(buffer);
    // A count of 0 makes no call at all; DOS would take a write of 0 bytes as an order to set the
    // file's length at the current position.
    while (done < count) {
        Regs in, out;
        in.ax = 0x4000;
        in.bx = handle;
        in.cx = static_cast<WORD>(std::min<size_t>(count - done, 0xFFF0));
        in.dsdx = const_cast<char*>(b + done);
        if (!call21(in, out)) break;
        done += out.ax;
        // A short write without carry is how DOS reports a full disk; going on would gain nothing.
        if (out.ax < in.cx) break;
    }
    return done;
}

bool seek(uint16_t handle, uint32_t offset) {
    Regs in, out;
    in.ax = 0x4200;
    in.bx = handle;
    // The offset is split over CX:DX: 12345h gives CX 1 and DX 2345h.
    in.cx = static_cast<WORD>(offset >> 16);
    in.dx = static_cast<WORD>(offset & 0xFFFF);
    return call21(in, out);
}

uint32_t file_size(uint16_t handle) {
    Regs in, out;
    // Seeking to the end returns the position in DX:AX, which is the size. A caller that wants to
    // read next must seek back; 0 stands for a failed call as well as an empty file.
    in.ax = 0x4202;
    in.bx = handle;
    if (!call21(in, out)) return 0;
    return static_cast<uint32_t>(out.dx) << 16 | out.ax;
}

bool remove(const std::string& path) {
    Path p(path);
    Regs in, out;
    in.ax = 0x4100;
    in.dsdx = p.ptr();
    return call21(in, out);
}

bool rename(const std::string& from, const std::string& to, bool replace) {
    Path a(from), b(to);
    Regs in, out;
    // Plain 5600h fails when `to` already exists.
    in.ax = replace ? 0x5601 : 0x5600;
    in.dsdx = a.ptr();
    in.esdi = b.ptr();
    return call21(in, out);
}

std::vector<FoundFile> find_files(const std::string& pattern, size_t limit) {
    std::vector<FoundFile> found;
    // The callback tests the limit only after adding a file, so a limit of 0 has to be answered
    // here.
    if (limit == 0) return found;
    // normal files only
    podb::sys_find_files(pattern.c_str(), 0, [&](const podb::BYTE* dta) {
        FoundFile f;
        f.attributes = dta[dos::DTA_ATTR];
        f.size = podb::le::get32(dta + dos::DTA_SIZE_FIELD);
        const char* name = reinterpret_cast<const char*>(dta + dos::DTA_NAME);
        // The name field holds 13 bytes: eight, the dot, three and a NUL; strnlen keeps within it
        // even without the NUL.
        f.name.assign(name, strnlen(name, 13));
        found.push_back(std::move(f));
        return found.size() < limit;
    });
    return found;
}

uint32_t probe_size(const std::string& pattern) {
    // Two matches are enough to tell "exactly one" from "several", so the search need not go
    // further.
    const std::vector<FoundFile> f = find_files(pattern, 2);
    return f.size() == 1 ? f[0].size : 0;
}

// Unlike a test of probe_size, this also holds for an empty file or a pattern with several
// matches.
bool file_exists(const std::string& path) { return !find_files(path, 1).empty(); }

uint64_t disk_free(const std::string& path) { return podb::db_disk_free_bytes(path.c_str()); }

bool country_info(CountryInfo& info) {
    podb::DosCountry c;
    // On failure `info` is left as the caller set it.
    if (!podb::sys_country(c)) return false;
    info.date_format = c.date_format;
    info.time_format = c.time_format;
    return true;
}

DosDate date_now() {
    const podb::DosDate d = podb::sys_date();
    // The year is kept as years since 1900 to fit a byte: 2024 becomes 124.
    return DosDate{static_cast<uint8_t>(d.day), static_cast<uint8_t>(d.month), static_cast<uint8_t>(d.year - 1900)};
}

DosTime time_now() {
    const podb::DosTime t = podb::sys_time();
    return DosTime{static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute), static_cast<uint8_t>(t.second)};
}

}  // namespace porepack::io

// POREPACK's file, clock and country calls through the DOS layer.

#include <algorithm>
#include <array>
#include <cstring>

#include "dos/dos.h"
#include "dosio.h"

namespace porepack::io {

namespace {

using dos::Regs;
using dos::WORD;

bool call21(Regs& in, Regs& out) { return (dos::sys_int(0x21, in, out) & dos::FLAG_CARRY) == 0; }

// DOS takes NUL-terminated paths; the string keeps its buffer alive for the call.
struct Path {
    std::string s;
    explicit Path(const std::string& p) : s(p) {}
    void* ptr() { return s.data(); }
};

uint16_t handle_result(bool ok, const Regs& out) { return ok ? out.ax : 0; }

}  // namespace

uint16_t open(const std::string& path, uint8_t mode) {
    Path p(path);
    Regs in, out;
    in.ax = static_cast<WORD>(0x3D00 | mode);
    in.dsdx = p.ptr();
    return handle_result(call21(in, out), out);
}

uint16_t create(const std::string& path) {
    Path p(path);
    Regs in, out;
    in.ax = 0x3C00;
    in.dsdx = p.ptr();
    return handle_result(call21(in, out), out);
}

bool close(uint16_t handle) {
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
        in.cx = static_cast<WORD>(std::min<size_t>(count - done, 0xFFF0));
        in.dsdx = b + done;
        if (!call21(in, out)) break;
        done += out.ax;
        if (out.ax < in.cx) break;
    }
    return done;
}

size_t write(uint16_t handle, const void* buffer, size_t count) {
    size_t done = 0;
    auto* b = static_cast<const char*>(buffer);
    while (done < count) {
        Regs in, out;
        in.ax = 0x4000;
        in.bx = handle;
        in.cx = static_cast<WORD>(std::min<size_t>(count - done, 0xFFF0));
        in.dsdx = const_cast<char*>(b + done);
        if (!call21(in, out)) break;
        done += out.ax;
        if (out.ax < in.cx) break;
    }
    return done;
}

bool seek(uint16_t handle, uint32_t offset) {
    Regs in, out;
    in.ax = 0x4200;
    in.bx = handle;
    in.cx = static_cast<WORD>(offset >> 16);
    in.dx = static_cast<WORD>(offset & 0xFFFF);
    return call21(in, out);
}

uint32_t file_size(uint16_t handle) {
    Regs in, out;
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
    in.ax = replace ? 0x5601 : 0x5600;
    in.dsdx = a.ptr();
    in.esdi = b.ptr();
    return call21(in, out);
}

std::vector<FoundFile> find_files(const std::string& pattern, size_t limit) {
    std::vector<FoundFile> found;
    std::array<uint8_t, dos::DTA_SIZE> dta{};
    Regs in, out;
    in.ax = 0x1A00;  // our own transfer area
    in.dsdx = dta.data();
    call21(in, out);
    Path p(pattern);
    in = Regs{};
    in.ax = 0x4E00;
    in.cx = 0;  // normal files only
    in.dsdx = p.ptr();
    bool ok = call21(in, out);
    while (ok && found.size() < limit) {
        FoundFile f;
        f.attributes = dta[dos::DTA_ATTR];
        std::memcpy(&f.size, &dta[dos::DTA_SIZE_FIELD], 4);  // little-endian host
        const char* name = reinterpret_cast<const char*>(&dta[dos::DTA_NAME]);
        f.name.assign(name, strnlen(name, 13));
        found.push_back(std::move(f));
        in = Regs{};
        in.ax = 0x4F00;
        in.dsdx = dta.data();
        ok = call21(in, out);
    }
    return found;
}

uint32_t probe_size(const std::string& pattern) {
    const std::vector<FoundFile> f = find_files(pattern, 2);
    return f.size() == 1 ? f[0].size : 0;
}

bool file_exists(const std::string& path) { return !find_files(path, 1).empty(); }

uint64_t disk_free(const std::string& path) {
    // The file system the path lies on, whatever its form (7303h); else its drive (36h).
    Regs in, out;
    dos::BYTE rec[dos::EXT_FREE_SIZE] = {};
    in.ax = 0x7303;
    in.dsdx = const_cast<char*>(path.c_str());
    in.esdi = rec;
    in.cx = sizeof rec;
    if ((dos::sys_int(0x21, in, out) & dos::FLAG_CARRY) == 0) return dos::ext_free_bytes(rec);
    const bool has_drive = path.size() >= 2 && path[1] == ':' &&
                           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    in = Regs{};
    in.ax = 0x3600;
    if (has_drive) in.dx = static_cast<WORD>((path[0] & ~0x20) - 'A' + 1);
    dos::sys_int(0x21, in, out);
    if (out.ax == 0xFFFF) return 0;
    return static_cast<uint64_t>(out.ax) * out.cx * out.bx;
}

bool country_info(CountryInfo& info) {
    std::array<uint8_t, dos::COUNTRY_SIZE> block{};
    Regs in, out;
    in.ax = 0x3800;
    in.dsdx = block.data();
    if (!call21(in, out)) return false;
    info.date_format = static_cast<uint16_t>(block[dos::COUNTRY_DATE_FORMAT] |
                                             block[dos::COUNTRY_DATE_FORMAT + 1] << 8);
    info.time_format = block[dos::COUNTRY_TIME_FORMAT];
    return true;
}

DosDate date_now() {
    Regs in, out;
    in.ax = 0x2A00;
    dos::sys_int(0x21, in, out);
    return DosDate{out.dl(), out.dh(), static_cast<uint8_t>(out.cx - 1900)};
}

DosTime time_now() {
    Regs in, out;
    in.ax = 0x2C00;
    dos::sys_int(0x21, in, out);
    return DosTime{out.ch(), out.cl(), out.dh()};
}

}  // namespace porepack::io

// Test helpers: register blocks for the INT 21h calls, and the private drive M: fixture.
#include "dos_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace dostest {

// The wrappers end here: each fills the registers its function reads, and ax replaces whatever
// in.ax held. Failure is neither thrown nor asserted but left in the carry flag, so Call::error()
// gives 0 or the code found in AX.
Call int21(WORD ax, Regs in) {
    in.ax = ax;
    Call c;
    c.flags = dos::sys_int(0x21, in, c.out);
    return c;
}

Call open(const char* path, BYTE mode) {
    Regs in;
    in.dsdx = const_cast<char*>(path);
    return int21(static_cast<WORD>(0x3D00 | mode), in);
}

Call create(const char* path, WORD attr) {
    Regs in;
    in.cx = attr;
    in.dsdx = const_cast<char*>(path);
    return int21(0x3C00, in);
}

WORD close(WORD h) {
    Regs in;
    in.bx = h;
    return int21(0x3E00, in).error();
}

Call read(WORD h, void* buf, WORD n) {
    Regs in;
    in.bx = h;
    in.cx = n;
    in.dsdx = buf;
    return int21(0x3F00, in);
}

Call write(WORD h, const void* buf, WORD n) {
    Regs in;
    in.bx = h;
    in.cx = n;
    in.dsdx = const_cast<void*>(buf);
    return int21(0x4000, in);
}

// The count is 16 bits, so s has to stay below 65536 bytes. An empty s becomes a DOS write of 0
// bytes, which cuts the file at the current position.
Call write(WORD h, const std::string& s) { return write(h, s.data(), static_cast<WORD>(s.size())); }

Call seek(WORD h, BYTE origin, int32_t offset) {
    Regs in;
    in.bx = h;
    // CX:DX carries the signed offset: -2 is FFFFFFFEh as a DWORD, giving CX = FFFFh and DX =
    // FFFEh.
    in.cx = static_cast<WORD>(static_cast<DWORD>(offset) >> 16);
    in.dx = static_cast<WORD>(offset);
    return int21(static_cast<WORD>(0x4200 | origin), in);
}

Call lock(WORD h, DWORD offset, DWORD length, bool on) {
    Regs in;
    in.bx = h;
    in.cx = static_cast<WORD>(offset >> 16);
    in.dx = static_cast<WORD>(offset);
    in.si = static_cast<WORD>(length >> 16);
    in.di = static_cast<WORD>(length);
    return int21(on ? 0x5C00 : 0x5C01, in);
}

Call rename(const char* from, const char* to, BYTE al) {
    Regs in;
    in.dsdx = const_cast<char*>(from);
    in.esdi = const_cast<char*>(to);
    return int21(static_cast<WORD>(0x5600 | al), in);
}

void share_retry(WORD retries) {
    Regs in;
    in.dx = retries;
    in.cx = 1;
    int21(0x440B, in);
}

void DriveTest::SetUp() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dostest.XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    // mkdtemp has replaced the X's inside tmpl, so root can be taken only now.
    root = tmpl;
    setenv("DOSDRIVE_M", root.c_str(), 1);
    // Tests use Q: as the unmapped drive, so a setting inherited from the shell must go.
    unsetenv("DOSDRIVE_Q");
    share_retry(0);  // conflicts fail at once
}

void DriveTest::TearDown() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

void DriveTest::write_file(const std::string& rel, const std::string& content) const {
    // Bypasses the DOS layer, so rel is case-sensitive. The temporary stream closes at the end of
    // the statement, before a DOS call can open the file.
    std::ofstream(linux_path(rel), std::ios::binary) << content;
}

std::string DriveTest::read_file(const std::string& rel) const {
    std::ifstream in(linux_path(rel), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool DriveTest::exists(const std::string& rel) const {
    struct stat st;
    return stat(linux_path(rel).c_str(), &st) == 0;
}

}  // namespace dostest

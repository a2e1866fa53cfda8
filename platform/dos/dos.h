// Stand-in for the MS-DOS and BIOS services that the post office programs call.
//
// The programs reach DOS only through sys_int() with the eight-word register block of a
// real-mode software interrupt. An address does not fit a segment register here, so the
// block also carries native pointers for the buffers that DOS would find at DS:DX, DS:SI
// and ES:DI; the segment words themselves are kept but ignored.
//
// Supported: INT 21h file, find, disk, clock, country, vector, break and lock functions,
// INT 16h keyboard and INT 10h cursor. Results come back as DOS returns them: carry set in
// the returned flags word and the DOS error code in AX.
#pragma once

#include <cstdint>

namespace dos {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;

// Argument and result of sys_int: AX BX CX DX SI DI DS ES, then the buffers.
struct Regs {
    WORD ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
    void* dsdx = nullptr;  // buffer at DS:DX (paths, read/write data, country block, DTA)
    void* dssi = nullptr;  // buffer at DS:SI
    void* esdi = nullptr;  // buffer at ES:DI (second path of a rename)

    BYTE ah() const { return static_cast<BYTE>(ax >> 8); }
    BYTE al() const { return static_cast<BYTE>(ax & 0xFF); }
    void set_ah(BYTE v) { ax = static_cast<WORD>((ax & 0x00FF) | (v << 8)); }
    void set_al(BYTE v) { ax = static_cast<WORD>((ax & 0xFF00) | v); }
    BYTE dh() const { return static_cast<BYTE>(dx >> 8); }
    BYTE dl() const { return static_cast<BYTE>(dx & 0xFF); }
};

constexpr WORD FLAG_CARRY = 0x0001;  // set: the call failed, AX holds the DOS error
constexpr WORD FLAG_ZERO = 0x0040;   // INT 16h AH=1: set when no key waits

// Runs interrupt `intno` (0x21, 0x16 or 0x10) and returns the flags word after it.
WORD sys_int(int intno, const Regs& in, Regs& out);

}  // namespace dos

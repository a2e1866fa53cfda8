// The file functions of INT 21h decoded from the registers into FileCalls.
#include "dos/dos.h"

namespace dos {

// Picks the operation by AH, hands the register operands to the matching FileCalls method and
// turns its result into DOS form: carry clear on success, carry set with the error code in AX on
// failure. The return value says only whether AH was recognised, so a call that ends in a DOS
// error still returns true.
bool decode_file_call(FileCalls& calls, const Regs& in, Regs& out, WORD* flags) {
    WORD err = 0;
    // AX is written here only on error, so calls without a result leave out.ax as it came in;
    // *flags is replaced whole, not merged.
    auto done = [&](WORD e) {
        if (e) out.ax = e;
        *flags = e ? FLAG_CARRY : 0;
        return true;
    };
    switch (in.ah()) {
        case 0x1A: calls.set_dta(in.dsdx); return done(0);
        case 0x2F: out.esdi = calls.dta(); return done(0);
        case 0x3C:
        case 0x3D: {
            WORD h = 0;
            const char* path = static_cast<const char*>(in.dsdx);
            err = in.ah() == 0x3C ? calls.create(path, in.cx, &h) : calls.open(path, in.al(), &h);
            if (!err) out.ax = h;
            return done(err);
        }
        case 0x3E: return done(calls.close(in.bx));
        case 0x3F:
        case 0x40: {
            WORD moved = 0;
            err = in.ah() == 0x3F ? calls.read(in.bx, in.dsdx, in.cx, &moved)
                                  : calls.write(in.bx, in.dsdx, in.cx, &moved);
            if (!err) out.ax = moved;
            return done(err);
        }
        case 0x41: return done(calls.remove(static_cast<const char*>(in.dsdx)));
        case 0x42: {
            DWORD pos = 0;
            // CX is the high half: CX=FFFFh with DX=FFFEh makes FFFFFFFEh, a move of -2.
            const int32_t off = static_cast<int32_t>(static_cast<DWORD>(in.cx) << 16 | in.dx);
            err = calls.seek(in.bx, in.al(), off, &pos);
            if (!err) {
                // Position 12345h returns as AX=2345h, DX=0001h.
                out.ax = static_cast<WORD>(pos);
                out.dx = static_cast<WORD>(pos >> 16);
            }
            return done(err);
        }
        case 0x4E: return done(calls.find_first(static_cast<const char*>(in.dsdx), in.cx));
        case 0x4F: return done(calls.find_next());
        case 0x56:
            return done(calls.rename(static_cast<const char*>(in.dsdx), static_cast<const char*>(in.esdi),
                                     in.al() == 1));
        case 0x5C: {
            // AL=0 passes true to lock and AL=1 false; larger values stop here.
            if (in.al() > 1) return done(ERROR_INVALID_FUNCTION);
            const DWORD off = static_cast<DWORD>(in.cx) << 16 | in.dx;
            const DWORD len = static_cast<DWORD>(in.si) << 16 | in.di;
            return done(calls.lock(in.bx, off, len, in.al() == 0));
        }
        case 0x68: return done(calls.commit(in.bx));
        // For an unknown AH, out and *flags stay untouched.
        default: return false;
    }
}

}  // namespace dos

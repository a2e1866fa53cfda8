// Stand-in for the MS-DOS and BIOS services that the post office programs call.
//
// The programs reach DOS only through sys_int() with the eight-word register block of a
// real-mode software interrupt. An address does not fit a segment register here, so the
// block also carries native pointers for the buffers that DOS would find at DS:DX, DS:SI
// and ES:DI; the segment words themselves are kept but ignored. Text in those buffers is
// OEM (codepage/codepage.h); it becomes UTF-8 only where it reaches Linux (file names, the
// terminal).
//
// Supported: INT 21h file, find, disk, clock, country, vector, break and lock functions,
// INT 16h keyboard and INT 10h cursor. Results come back as DOS returns them: carry set in
// the returned flags word and the DOS error code in AX. Any other function fails with
// carry and error 1.
//
// INT 21h (AH, or AX where a subfunction is named):
//   02h  character output DL                 19h  current drive -> AL (0 = A:)
//   1Ah  set DTA to dsdx                     2Fh  get DTA -> esdi (ES:BX in DOS)
//   25h  set vector AL to dsdx               35h  get vector AL -> esdi (ES:BX in DOS)
//   2Ah  date: CX year, DH month, DL day, AL weekday
//   2Ch  time: CH hour, CL minute, DH second, DL hundredths
//   3300h/3301h get/set extended break (DL)  36h  free space of drive DL (AX=FFFFh: invalid)
//   38h  country block (34 bytes) to dsdx, country code -> BX
//   3Ch  create dsdx (CX attribute)          3Dh  open dsdx, AL = access | sharing
//   3Eh  close BX   3Fh read / 40h write BX, CX bytes at dsdx -> AX
//   41h  delete dsdx                         42h  seek BX, AL origin, CX:DX -> DX:AX
//   47h  current directory of drive DL to dssi (64 bytes, no drive, no leading '\')
//   4Ch  end the process with exit code AL (the screen line written out first)
//   4Eh  find first dsdx, CX attribute       4Fh  find next (state in the DTA)
//   5600h rename dsdx -> esdi; fails with 5 when the new name exists (DOS semantics)
//   5601h (private) replace: rename dsdx over esdi in one atomic rename(2)
//   5C00h/5C01h lock/unlock BX, offset CX:DX, length SI:DI
//   68h  commit BX: what was written to the handle reaches the disk (fsync)
//   440Bh sharing retry: DX retries, CX delay loops (about 1 ms of waiting per loop)
//   7303h extended free space of the file system the path at dsdx lies on (any path form
//         the file functions take), record of CX >= 44 bytes to esdi (EXT_FREE_SIZE)
// INT 16h: AH=00h/10h read key -> AX (scan code high, character low); AH=01h/11h peek:
//   ZF set when no key waits, else AX = key, left in the buffer.
// INT 10h (page 0 only): AH=02h set cursor DH row, DL column; AH=03h get cursor -> DH, DL
//   (CX cursor shape 0607h); AH=06h/07h scroll a window up/down (AL=0 blanks it); AH=09h/0Ah
//   write CX copies of AL at the cursor (cursor stays); AH=0Eh teletype output of AL.
//
// Paths: '\' and '/' both separate. "X:" maps through the environment variable
// DOSDRIVE_<X> (DOSDRIVE_M=/srv/post); an unmapped letter is error 15. A path without a
// letter is relative to the working directory, or with a leading '\' to the root of the
// current drive (the mapped drive whose root holds the working directory; else C: on "/").
// A path that starts with '/' is a Linux path from "/", whatever the working directory: the
// programs' own directory, QVCONFIG and Linux paths on their command lines resolve the same
// from inside a mapped drive and outside it.
// "X:NAME" is relative to the working directory when that lies inside X:'s root, else to
// the root. ".." never climbs above a drive's root (error 3). Each component matches an
// existing name case-insensitively (a-z folded; names that are not valid 8.3 are invisible);
// a new name is truncated to 8.3 as DOS does and created upper-case. Wildcards or other
// characters invalid in DOS names give error 3 (2 in the last component of an open).
//
// Sharing: every open holds an OFD lock on a presence byte at kPresenceOffset, far beyond
// any 32-bit offset. Deny-none (40h) opens share it; compatibility-mode (00h, also what 3Ch
// uses), deny-all (10h), deny-write (20h) and deny-read (30h) opens hold it exclusively, so
// they fail with 32 while any other handle has the file open, and keep every other open out
// while held. Compatibility-mode handles of one process share their claim, as DOS lets one
// program open a file several times in that mode. Region locks (5C00h) are exclusive OFD
// locks per handle: another handle's lock or read/write on the range fails with 33 (lock)
// or 5 (read/write); a handle may not lock a range overlapping its own locks (33), and an
// unlock must name a locked range exactly (33). Conflicts are retried as 440Bh sets
// (default 3 retries, 1 loop) before the error is returned.
//
// Critical errors: an I/O error DOS would report through INT 24h (EIO, EROFS, ENXIO) calls
// the handler set with 25h for vector 24h (a CritHandler) with AH bit 3 (fail allowed) and
// bit 4 (retry allowed) set, bit 0 for writes, and the DOS critical error code in DI. Its
// answer: 1 retry (at most 10 times), 2 terminate (exit code 1), 0 and 3 fail: the call
// fails with carry and error 83.
//
// Console: see keyboard conventions below; output of 02h, 40h to handles 1 and 2, INT 10h
// and con_write() is OEM, shown on the terminal as UTF-8 (control bytes other than BEL, BS,
// TAB, LF and CR as their glyphs). When standard output is not a terminal the current line
// is kept in memory: cursor moves, CR and BS work on it, and it is written out (trailing
// blanks dropped) at LF; what stands so far is written at con_flush(), at exit, and before
// a key is awaited from a terminal. So a captured run shows what the screen showed. All
// console output must go through this layer (02h, 40h, con_write): text printed past it
// with stdio is flushed first but is not part of the screen line and is not converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>

namespace dos {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;

// Argument and result of sys_int: AX BX CX DX SI DI DS ES, then the buffers.
struct Regs {
    WORD ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
    void* dsdx = nullptr;  // buffer at DS:DX (paths, read/write data, country block, DTA)
    void* dssi = nullptr;  // buffer at DS:SI
    void* esdi = nullptr;  // buffer at ES:DI (second path of a rename; ES:BX results)

    BYTE ah() const { return static_cast<BYTE>(ax >> 8); }
    BYTE al() const { return static_cast<BYTE>(ax & 0xFF); }
    void set_ah(BYTE v) { ax = static_cast<WORD>((ax & 0x00FF) | (v << 8)); }
    void set_al(BYTE v) { ax = static_cast<WORD>((ax & 0xFF00) | v); }
    BYTE ch() const { return static_cast<BYTE>(cx >> 8); }
    BYTE cl() const { return static_cast<BYTE>(cx & 0xFF); }
    BYTE dh() const { return static_cast<BYTE>(dx >> 8); }
    BYTE dl() const { return static_cast<BYTE>(dx & 0xFF); }
};

constexpr WORD FLAG_CARRY = 0x0001;  // set: the call failed, AX holds the DOS error
constexpr WORD FLAG_ZERO = 0x0040;   // INT 16h AH=1: set when no key waits

// Runs interrupt `intno` (0x21, 0x16 or 0x10) and returns the flags word after it. `out`
// starts as a copy of `in`; both may be the same block.
WORD sys_int(int intno, const Regs& in, Regs& out);

// The file functions of INT 21h as one DOS answers them: the DOS stand-in over Linux files,
// the in-memory DOS of the tests over bytes. Each returns 0 or the DOS error.
class FileCalls {
public:
    virtual ~FileCalls() = default;
    virtual WORD open(const char* path, BYTE mode, WORD* handle) = 0;
    virtual WORD create(const char* path, WORD attr, WORD* handle) = 0;
    virtual WORD close(WORD handle) = 0;
    virtual WORD commit(WORD handle) = 0;
    virtual WORD read(WORD handle, void* buf, WORD count, WORD* done) = 0;
    virtual WORD write(WORD handle, const void* buf, WORD count, WORD* done) = 0;
    // origin 0 from the start (`offset` taken unsigned), 1 from the position, 2 from the end.
    virtual WORD seek(WORD handle, BYTE origin, int32_t offset, DWORD* pos) = 0;
    virtual WORD remove(const char* path) = 0;
    virtual WORD rename(const char* from, const char* to, bool replace) = 0;
    virtual WORD lock(WORD handle, DWORD offset, DWORD length, bool lock) = 0;
    virtual WORD find_first(const char* pattern, WORD attr) = 0;  // into the DTA
    virtual WORD find_next() = 0;
    virtual void set_dta(void* dta) = 0;
    virtual void* dta() = 0;
};

// The one decoder of the file functions (1Ah, 2Fh, 3Ch-42h, 4Eh, 4Fh, 56h, 5Ch, 68h): calls
// `calls` with what the registers say, fills `out` and *flags. False when AH names none of
// them (out and flags untouched).
bool decode_file_call(FileCalls& calls, const Regs& in, Regs& out, WORD* flags);

// DOS error codes
constexpr WORD ERROR_INVALID_FUNCTION = 1;
constexpr WORD ERROR_FILE_NOT_FOUND = 2;
constexpr WORD ERROR_PATH_NOT_FOUND = 3;
constexpr WORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr WORD ERROR_ACCESS_DENIED = 5;
constexpr WORD ERROR_INVALID_HANDLE = 6;
constexpr WORD ERROR_INVALID_ACCESS = 12;
constexpr WORD ERROR_INVALID_DRIVE = 15;
constexpr WORD ERROR_NOT_SAME_DEVICE = 17;
constexpr WORD ERROR_NO_MORE_FILES = 18;
constexpr WORD ERROR_WRITE_PROTECT = 19;  // returned for EROFS: the file lies on a read-only disk
constexpr WORD ERROR_SEEK = 25;
constexpr WORD ERROR_SHARING_VIOLATION = 32;
constexpr WORD ERROR_LOCK_VIOLATION = 33;
constexpr WORD ERROR_DISK_FULL = 39;  // returned for ENOSPC (DOS itself writes short)
constexpr WORD ERROR_FAIL_I24 = 83;   // the critical-error handler answered fail

// Open modes (AL of 3Dh): access | sharing
constexpr BYTE OPEN_READ = 0x00;
constexpr BYTE OPEN_WRITE = 0x01;
constexpr BYTE OPEN_READWRITE = 0x02;
constexpr BYTE SHARE_COMPAT = 0x00;
constexpr BYTE SHARE_DENY_ALL = 0x10;
constexpr BYTE SHARE_DENY_WRITE = 0x20;
constexpr BYTE SHARE_DENY_READ = 0x30;
constexpr BYTE SHARE_DENY_NONE = 0x40;
constexpr BYTE SHARE_MASK = 0x70;

// The sharing rule, the one table both this layer and the in-memory DOS of the tests keep:
// whether an open with sharing mode `wanted` (AL & 70h; 00h for 3Ch) may stand beside a handle
// already open on the file with `held`, `one_program` when both are the same program's.
// Deny-none opens share with each other; compatibility-mode opens share with each other
// within one program; every other pair is refused with ERROR_SHARING_VIOLATION.
constexpr bool share_allows(BYTE held, BYTE wanted, bool one_program) {
    held &= SHARE_MASK;
    wanted &= SHARE_MASK;
    if (held == SHARE_DENY_NONE && wanted == SHARE_DENY_NONE) return true;
    return one_program && held == SHARE_COMPAT && wanted == SHARE_COMPAT;
}

// File attributes (find, create)
constexpr BYTE ATTR_READONLY = 0x01;
constexpr BYTE ATTR_HIDDEN = 0x02;
constexpr BYTE ATTR_SYSTEM = 0x04;
constexpr BYTE ATTR_VOLUME = 0x08;
constexpr BYTE ATTR_DIRECTORY = 0x10;
constexpr BYTE ATTR_ARCHIVE = 0x20;

// The presence byte of the sharing protocol.
constexpr int64_t kPresenceOffset = int64_t{1} << 40;

// Disk transfer area of find first/next, byte layout as DOS keeps it (43 bytes).
constexpr size_t DTA_SIZE = 43;
constexpr size_t DTA_ATTR = 0x15;  // BYTE
constexpr size_t DTA_TIME = 0x16;  // WORD hour << 11 | minute << 5 | second / 2
constexpr size_t DTA_DATE = 0x18;  // WORD (year - 1980) << 9 | month << 5 | day
constexpr size_t DTA_SIZE_FIELD = 0x1A;  // DWORD, little-endian
constexpr size_t DTA_NAME = 0x1E;  // 13 bytes "NAME.EXT", NUL-terminated, upper case

// Country block of 38h (34 bytes); the fields the programs read.
constexpr size_t COUNTRY_SIZE = 34;
constexpr WORD EXT_FREE_SIZE = 44;  // extended free space record of 7303h
// Free bytes of a 7303h record: sectors per cluster (+4) x bytes per sector (+8) x free
// clusters (+12), little-endian dwords.
inline uint64_t ext_free_bytes(const BYTE* rec) {
    auto d = [rec](int at) {
        return static_cast<uint64_t>(rec[at]) | static_cast<uint64_t>(rec[at + 1]) << 8 |
               static_cast<uint64_t>(rec[at + 2]) << 16 | static_cast<uint64_t>(rec[at + 3]) << 24;
    };
    return d(4) * d(8) * d(12);
}
constexpr size_t COUNTRY_DATE_FORMAT = 0;  // WORD 0 m/d/y, 1 d/m/y, 2 y/m/d
constexpr size_t COUNTRY_TIME_FORMAT = 17;  // BYTE bit 0: 0 12-hour, 1 24-hour clock
// The country is the number in PELLORA_COUNTRY (1 USA, the default; 2 Canada (French),
// 31 Netherlands, 32 Belgium, 33 France, 34 Spain, 39 Italy, 41 Switzerland, 44 United
// Kingdom, 45 Denmark, 46 Sweden, 47 Norway, 49 Germany, 61 Australia, 81 Japan).

// Handlers for vectors 23h and 1Bh (break) and 24h (critical error), passed in dsdx of 25h.
using BreakHandler = void (*)();
// ax: AH flags (bit 0 write, bit 3 fail allowed, bit 4 retry allowed), AL drive (0 = A:);
// di: critical error code. Returns 0 ignore, 1 retry, 2 terminate, 3 fail.
using CritHandler = BYTE (*)(WORD ax, WORD di);

// Files: the atomic replace of 5601h. Returns 0 or the DOS error.
WORD replace_file(const char* from, const char* to);
// Files: the program holds the handle's file alone (no other program opens it while the
// handle is open), so its reads and writes look only at this program's own region locks
// instead of asking the system. A handle whose open kept every other program out is held
// so already. False when the handle is not open.
bool hold_alone(WORD handle);

// Keyboard (INT 16h).
// On a terminal: raw mode while the program runs, restored at exit and on signals. Esc
// alone (no byte within 50 ms) is 011Bh; Enter 1C0Dh; Backspace (7Fh or 08h) 0E08h; Tab
// 0F09h; F1-F10 3B00h-4400h, F11/F12 8500h/8600h; arrows, Home, End, PgUp, PgDn, Ins, Del
// their extended codes (4800h up ...). Other characters arrive as OEM with scan code 0.
// When standard input is not a terminal it is read a line at a time (the scripted form):
//   - a line gives its characters (UTF-8 converted to OEM, a final CR dropped), then Enter;
//   - in a line, "<ESC>" (or an ESC byte) is Esc 011Bh, "<F10>" F10 4400h, "<BS>" Backspace
//     0E08h and "<ENTER>" Enter 1C0Dh; no Enter is added after a line that ends in <ESC>,
//     <F10> or <ENTER>. So "secret\n" answers a prompt, "<ESC>\n" aborts it, "abc<BS>d\n"
//     types abd, and "name<F10>\n" ends a field with F10;
//   - at the end of input, reads give Esc, so a script that runs out aborts the run.
//   Peeks (AH=1) report only keys of a line already taken; they never read a new line, so
//   each scripted line is kept for the prompt that reads it.
// Ctrl-C (SIGINT), SIGTERM and SIGHUP request an orderly abort: one Esc is put in the
// keyboard buffer and every later read with the buffer empty returns Esc. A second signal
// restores the terminal and ends the process as the signal would.
bool abort_requested();

// Console output of OEM text (also what 02h and INT 10h use).
void con_write(const char* oem, size_t n);
void con_flush();

// Clock used by 2Ah and 2Ch; tests may pin it. An empty function restores the real clock.
void set_clock(std::function<timespec()> clock);

// Test hook: the next `count` file reads or writes fail with `err` (an errno value) as
// the disk would report it, before the critical-error handling.
void inject_io_error(int err, int count = 1);

}  // namespace dos

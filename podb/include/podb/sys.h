// System interface of the database library: the one road to DOS, the program's exits, the
// DOS file calls with their retry rules, and the clock.
//
// Every DOS call of the library goes through podb::sys_int, which hands the register block to
// the installed backend: by default the DOS stand-in (dos::sys_int); in tests an in-memory DOS
// or the fault injector of faultio.h stacked on either. Nothing else in the library touches a
// file.
//
// Fatal conditions end the program through the fatal handler that the program installs: the
// library passes the exit code and the exact text to print, and the handler must not return
// (the programs end through their one exit routine; tests throw). Plain operator messages of
// the library go through the print handler.
#pragma once

#include "dos/dos.h"
#include "podb/config.h"

#include <functional>
#include <string>

namespace podb {

using dos::Regs;

// ---- Backend ----------------------------------------------------------------------------
class SysBackend {
public:
    virtual ~SysBackend() = default;
    virtual WORD call(int intno, const Regs& in, Regs& out) = 0;
};

// Installs a backend (nullptr restores the DOS stand-in); returns the previous one.
SysBackend* sys_set_backend(SysBackend* backend);
SysBackend* sys_backend();
// The DOS stand-in itself, for stacking the fault injector on it.
SysBackend* sys_dos_backend();

// Flags word after the interrupt; carry set = failure with the DOS error in AX.
WORD sys_int(int intno, const Regs& in, Regs& out);

// ---- Program hooks ----------------------------------------------------------------------
// Must not return. Receives the exit code (1) and the complete text to print.
using FatalHandler = void (*)(int code, const char* text);
// Prints a message of the library as it stands (line breaks included).
using PrintHandler = void (*)(const char* text);
// The program's abort check between long steps; it ends the run itself (code 2) on Esc.
using EscapeCheck = void (*)();

FatalHandler db_set_fatal_handler(FatalHandler h);
PrintHandler db_set_print_handler(PrintHandler h);
EscapeCheck db_set_escape_check(EscapeCheck h);

// Ends the program: text printed by the handler, code 1. A plain message is framed the way the
// program prints its errors ("\n%s\n" in POREPACK, as stored in MBXPORT); a preformatted one is
// passed unchanged.
[[noreturn]] void db_fatal(const char* message);
[[noreturn]] void db_fatal_text(const std::string& text, int code = 1);
void db_print(const char* text);
void db_escape_check();

// ---- Process-wide switches --------------------------------------------------------------
// POREPACK: while on, database files are opened with the sharing bits cleared.
void db_set_exclusive(bool on);
bool db_exclusive();
// POREPACK's FAULTOVERRIDE: keep a page that failed its check 20 times.
void db_set_fault_override(bool on);
bool db_fault_override();

// ---- Break, critical error, keyboard, probes --------------------------------------------
void sys_break_install();
void sys_break_restore();
void sys_crit_install(WORD* flag);
void sys_crit_restore();
WORD sys_key_peek();
// DOS find first/next (4Eh/4Fh) over a private transfer area: `found` gets the transfer area
// of each match (dos::DTA_* fields) and returns false to stop.
void sys_find_files(const char* pattern, WORD attributes, const std::function<bool(const BYTE* dta)>& found);
DWORD sys_file_size_probe(const char* pattern);
void sys_share_retry(bool on);  // MBXPORT

// ---- DOS file calls ----------------------------------------------------------------------
constexpr WORD OPEN_SHARED_RW = 0x42;    // read/write, deny none
constexpr WORD OPEN_SHARED_READ = 0x40;  // read only, deny none

WORD db_file_open(const char* path, WORD mode);
WORD db_file_create(const char* path);
// The run holds the handle's file alone: the DOS stand-in then leaves other programs' region
// locks unasked on its reads and writes. No effect through another backend.
void db_file_hold(WORD handle);
int db_file_close(WORD handle);
int db_file_commit(WORD handle);  // what was written reaches the disk; 1 done, 0 failed
int db_file_delete(const char* path);
int db_file_rename(const char* from, const char* to);
WORD db_file_read(WORD handle, WORD count, void* buffer);
WORD db_file_write(WORD handle, WORD count, const void* buffer);
void db_file_seek(WORD handle, DWORD offset);  // fatal after 200 refusals
DWORD db_file_tell(WORD handle);               // current position, 0 on failure
DWORD db_file_size(WORD handle);               // leaves the position at the end
DWORD db_disk_free(const char* path);
// Free bytes of the file system the path lies on (any path form), not capped at 32 bits.
uint64_t db_disk_free_bytes(const char* path);
bool db_space_ok(const char* path);
DWORD db_files_size(const char* directory, const char* pattern, bool largest);
int db_region_lock(WORD handle, DWORD offset);  // fatal after 200 refusals
int db_region_unlock(WORD handle, DWORD offset);  // 1 released, 0 refused (one try)

// ---- Clock -------------------------------------------------------------------------------
DWORD db_time_hundredths();
DWORD db_elapsed(DWORD start, DWORD now);
void db_wait_tenth();

// Date and time as DOS gives them (functions 2Ah and 2Ch).
struct DosDate { int year; int month; int day; };
struct DosTime { int hour; int minute; int second; int hundredths; };
DosDate sys_date();
DosTime sys_time();
// Country settings (function 38h): date format 0 m/d/y, 1 d/m/y, 2 y/m/d; time format bit 0
// clear for a 12-hour clock. False when DOS answers none.
struct DosCountry { WORD date_format; BYTE time_format; };
bool sys_country(DosCountry& out);

// Random bytes from the operating system's source.
void db_random_bytes(void* out, size_t n);

}  // namespace podb

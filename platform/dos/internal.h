// Pieces shared by the files of the DOS stand-in; not part of its interface.
#pragma once

#include "dos/dos.h"

#include <string>
#include <string_view>

namespace dos::detail {

// Result of mapping a DOS path to a Linux one.
struct Resolved {
    WORD error = 0;       // 0, or the DOS error that stops the call
    std::string path;     // Linux path of the file (existing or to be created)
    bool exists = false;  // the last component names an existing entry
    bool is_dir = false;  // ... and it is a directory
    char drive = 0;       // drive letter the path lies on ('A'..'Z')
};

enum class Last {
    Existing,  // must exist: error 2 when missing
    Create,    // may be new: the name is normalised to upper-case 8.3
    Pattern,   // find pattern: kept as given (wildcards allowed), only the directory resolved
};

// Maps a NUL-terminated OEM path. For Last::Pattern, `path` is the directory and
// `pattern` receives the last component.
Resolved resolve(const char* dos_path, Last last, std::string* pattern = nullptr);

// Drive letter of the working directory and the Linux root of a drive ("" when unmapped).
char current_drive();
char current_drive_of(const std::string& linux_dir);
std::string drive_root(char letter);

// 11-character FCB form ("NAME    EXT") of a DOS name, upper-cased; false when the name is
// not a valid 8.3 name (with wildcards allowed when `wild` is set: '*' fills its field
// with '?').
bool fcb_name(std::string_view name, bool wild, char out[11]);

// Linux directory entry name to its OEM 8.3 name ("NAME.EXT"), or false when DOS cannot
// see it.
bool dos_name_of(const char* linux_name, std::string& out);

// Tells the directory index that this process created (`present`) or removed the entry at
// `linux_path`.
void note_entry(const std::string& linux_path, bool present);

// Current errno as the DOS error the file functions return.
WORD dos_error(int err);

// Files (file.cpp). Each returns 0 or the DOS error.
WORD file_open(const char* path, BYTE mode, WORD* handle);
WORD file_create(const char* path, WORD attr, WORD* handle);
WORD file_close(WORD handle);
WORD file_commit(WORD handle);  // written data reaches the disk
WORD file_read(WORD handle, void* buf, WORD count, WORD* done);
WORD file_write(WORD handle, const void* buf, WORD count, WORD* done);
WORD file_seek(WORD handle, BYTE origin, int32_t offset, DWORD* pos);
WORD file_delete(const char* path);
WORD file_rename(const char* from, const char* to, bool replace);
WORD region_lock(WORD handle, DWORD offset, DWORD length, bool lock);
void share_retry(WORD retries, WORD delay);
WORD find_first(const char* path, WORD attr);
WORD find_next();
BYTE* dta();
void set_dta(void* dta);

// a-z to A-Z.
std::string upper_ascii(std::string s);

// Console (console.cpp).
void console_init();  // signal handlers and exit hook; idempotent
void console_write(const char* oem, size_t n);
WORD keyboard(BYTE ah, WORD* key);  // returns the flags word
void video(const Regs& in, Regs& out);

// Critical-error (INT 24h) handling of an I/O error: true when the caller should retry.
// Otherwise *error gets the DOS error to return.
bool critical_error(int err, bool write, char drive, WORD* error);

}  // namespace dos::detail

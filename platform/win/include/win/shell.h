// SHELL's registration database in the Windows 3.x stand-in.
//
// The database is a file of our own, REG.DAT in the Windows directory (the setting
// WIN_REGDB names another file): a tree of keys under HKEY_CLASSES_ROOT, each with a value
// (a string, empty when never set) and named subkeys (compared case-insensitively, kept in
// the order they were made). Paths separate their keys with '\'. Every change rewrites the
// file atomically (a temporary file renamed over it), so a failed write keeps the old
// database. A damaged file reads as an error (ERROR_BADDB), never as a partial tree, and is
// left as it is.
//
// File layout, little-endian: "SHCC3.10" (8 bytes); DWORD count of keys; then each key in
// depth-first order as WORD depth (0 for children of the root), WORD name length, name
// bytes, DWORD value length, value bytes. Names are 1 to 255 bytes without '\'; values at
// most 65535 bytes; the file at most 16 MB.
#pragma once

#include "win/types.h"

WIN_DECLARE_HANDLE(HKEY);
using PHKEY = HKEY*;
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(1)))

#define ERROR_SUCCESS 0L
#define ERROR_BADDB 1L
#define ERROR_BADKEY 2L
#define ERROR_CANTOPEN 3L
#define ERROR_CANTREAD 4L
#define ERROR_CANTWRITE 5L
#define ERROR_OUTOFMEMORY 6L
#define ERROR_INVALID_PARAMETER 7L
#define ERROR_ACCESS_DENIED 8L
#define REG_SZ 1

// Opens (or with RegCreateKey makes, with every missing key on the path) the key at `subKey`
// under `key`; a null or empty path answers `key` itself again.
WIN_EXPORT LONG RegOpenKey(HKEY key, LPCSTR subKey, PHKEY result);
WIN_EXPORT LONG RegCreateKey(HKEY key, LPCSTR subKey, PHKEY result);
WIN_EXPORT LONG RegCloseKey(HKEY key);
// Deletes the key at `subKey` with all its subkeys.
WIN_EXPORT LONG RegDeleteKey(HKEY key, LPCSTR subKey);
// The value of the key at `subKey` (null: `key` itself). `size` holds the buffer's size and
// gets the bytes of the value with its 0; a value longer than the buffer is cut (with a 0).
WIN_EXPORT LONG RegQueryValue(HKEY key, LPCSTR subKey, LPSTR value, LONG* size);
// Sets the value of the key at `subKey`, making missing keys; only REG_SZ.
WIN_EXPORT LONG RegSetValue(HKEY key, LPCSTR subKey, DWORD type, LPCSTR value, DWORD length);
// The name of subkey `index` (from 0) of `key`; ERROR_BADKEY past the last.
WIN_EXPORT LONG RegEnumKey(HKEY key, DWORD index, LPSTR name, DWORD size);

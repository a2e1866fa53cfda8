// KERNEL of the Windows 3.x stand-in: memory, profiles, resources, files, atoms, strings,
// the clock.
//
// Memory blocks are named by handles that stay valid when a block moves; a pointer from
// GlobalLock stays valid until the matching GlobalUnlock (a locked block never moves unless
// GlobalReAlloc is told GMEM_MOVEABLE). Bad handles are answered with failures, never faults.
//
// Paths: '\' and '/' both separate; "X:" maps through the environment variable DOSDRIVE_X;
// an existing file matches its name case-insensitively. A profile name without a directory
// lies in the Windows directory: the environment variable WINDIR, else
// $HOME/.pellora/windows (created when first written), else /tmp/pellora-windows. OpenFile
// looks for a bare name in the working directory, the Windows directory and the program's
// directory, and creates it in the working directory.
#pragma once

#include <cstdarg>
#include <ctime>

#include "win/module.h"
#include "win/types.h"

// ---- Global and local memory ---------------------------------------------------------------
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_NOCOMPACT 0x0010
#define GMEM_NODISCARD 0x0020
#define GMEM_ZEROINIT 0x0040
#define GMEM_MODIFY 0x0080
#define GMEM_DISCARDABLE 0x0100
#define GMEM_NOT_BANKED 0x1000
#define GMEM_LOWER GMEM_NOT_BANKED
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE 0x2000
#define GMEM_NOTIFY 0x4000
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
// GlobalFlags results.
#define GMEM_DISCARDED 0x4000
#define GMEM_LOCKCOUNT 0x00FF

#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_NOCOMPACT 0x0010
#define LMEM_NODISCARD 0x0020
#define LMEM_ZEROINIT 0x0040
#define LMEM_MODIFY 0x0080
#define LMEM_DISCARDABLE 0x0F00
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define LMEM_DISCARDED 0x4000
#define LMEM_LOCKCOUNT 0x00FF

// A global block holds at most the setting WIN_GLOBAL_LIMIT (bytes, default 1 GB, read once),
// a local block 65535 bytes.
WIN_EXPORT HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
WIN_EXPORT HGLOBAL GlobalReAlloc(HGLOBAL mem, DWORD bytes, UINT flags);
WIN_EXPORT HGLOBAL GlobalFree(HGLOBAL mem);  // null on success, the handle on failure
WIN_EXPORT LPVOID GlobalLock(HGLOBAL mem);
WIN_EXPORT BOOL GlobalUnlock(HGLOBAL mem);  // TRUE while still locked
WIN_EXPORT DWORD GlobalSize(HGLOBAL mem);
WIN_EXPORT UINT GlobalFlags(HGLOBAL mem);
WIN_EXPORT HGLOBAL GlobalHandle(const void* pointer);  // the block a GlobalLock pointer belongs to
WIN_EXPORT HGLOBAL GlobalDiscard(HGLOBAL mem);
WIN_EXPORT DWORD GlobalCompact(DWORD minFree);

WIN_EXPORT HLOCAL LocalAlloc(UINT flags, UINT bytes);
WIN_EXPORT HLOCAL LocalReAlloc(HLOCAL mem, UINT bytes, UINT flags);
WIN_EXPORT HLOCAL LocalFree(HLOCAL mem);
WIN_EXPORT LPVOID LocalLock(HLOCAL mem);
WIN_EXPORT BOOL LocalUnlock(HLOCAL mem);
WIN_EXPORT UINT LocalSize(HLOCAL mem);
WIN_EXPORT UINT LocalFlags(HLOCAL mem);
WIN_EXPORT HLOCAL LocalHandle(const void* pointer);

// Stand-in helper: live blocks of both heaps (for leak checks in tests).
WIN_EXPORT size_t WinLiveMemoryBlocks();

// ---- Profiles -------------------------------------------------------------------------------
// Sections and keys compare case-insensitively; the first of duplicate sections or keys
// counts. A null section lists the section names, a null key the keys of the section, each
// ending in 0 with one more 0 after the last. Writes rewrite the file atomically and keep
// every other line as it was.
WIN_EXPORT int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, int size,
                                       LPCSTR fileName);
WIN_EXPORT UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, int defaultValue, LPCSTR fileName);
WIN_EXPORT BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);
// The same on WIN.INI in the Windows directory ([intl], [windows], ...).
WIN_EXPORT int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, int size);
WIN_EXPORT UINT GetProfileInt(LPCSTR section, LPCSTR key, int defaultValue);
WIN_EXPORT BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value);

WIN_EXPORT UINT GetWindowsDirectory(LPSTR out, UINT size);
WIN_EXPORT UINT GetSystemDirectory(LPSTR out, UINT size);

// ---- Resources ------------------------------------------------------------------------------
// A module's resources are its WinModuleDef tables. Resource handles are not memory handles:
// LoadResource answers a handle that LockResource turns into the resource's bytes.
WIN_EXPORT int LoadString(HINSTANCE hInstance, UINT id, LPSTR out, int size);
WIN_EXPORT HRSRC FindResource(HINSTANCE hInstance, LPCSTR name, LPCSTR type);
WIN_EXPORT HGLOBAL LoadResource(HINSTANCE hInstance, HRSRC res);
WIN_EXPORT LPVOID LockResource(HGLOBAL res);
WIN_EXPORT BOOL FreeResource(HGLOBAL res);
WIN_EXPORT DWORD SizeofResource(HINSTANCE hInstance, HRSRC res);

// ---- Files ----------------------------------------------------------------------------------
using HFILE = int;
#define HFILE_ERROR (-1)

#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_SHARE_COMPAT 0x0000
#define OF_SHARE_EXCLUSIVE 0x0010
#define OF_SHARE_DENY_WRITE 0x0020
#define OF_SHARE_DENY_READ 0x0030
#define OF_SHARE_DENY_NONE 0x0040
#define OF_PARSE 0x0100
#define OF_DELETE 0x0200
#define OF_VERIFY 0x0400
#define OF_CANCEL 0x0800
#define OF_CREATE 0x1000
#define OF_PROMPT 0x2000
#define OF_EXIST 0x4000
#define OF_REOPEN 0x8000

#define READ 0
#define WRITE 1
#define READ_WRITE 2

#define OFS_MAXPATHNAME 128
struct OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    UINT nErrCode;
    BYTE reserved[4];
    char szPathName[OFS_MAXPATHNAME];  // the host path that was opened
};
using LPOFSTRUCT = OFSTRUCT*;

// Share modes are kept with OFD locks, as the DOS stand-in does: deny-write and exclusive
// opens fail while another opener conflicts.
WIN_EXPORT HFILE OpenFile(LPCSTR fileName, LPOFSTRUCT ofs, UINT style);
WIN_EXPORT HFILE _lopen(LPCSTR path, int readWrite);
WIN_EXPORT HFILE _lcreat(LPCSTR path, int attribute);
WIN_EXPORT UINT _lread(HFILE file, void* buffer, UINT bytes);
WIN_EXPORT UINT _lwrite(HFILE file, const void* buffer, UINT bytes);
WIN_EXPORT LONG _hread(HFILE file, void* buffer, LONG bytes);
WIN_EXPORT LONG _hwrite(HFILE file, const void* buffer, LONG bytes);
WIN_EXPORT LONG _llseek(HFILE file, LONG offset, int origin);
WIN_EXPORT HFILE _lclose(HFILE file);

#define TF_FORCEDRIVE 0x80
WIN_EXPORT BYTE GetTempDrive(char drive);
// Creates the file (exclusively, mode 0600) under $TMPDIR or /tmp and answers its unique
// number; the name is DIR/~PPPXXXX.TMP (prefix up to 3 characters, 4 hex digits). With
// `unique` nonzero the name is only formed, not created, as Windows does.
WIN_EXPORT int GetTempFileName(BYTE drive, LPCSTR prefix, UINT unique, LPSTR tempFileName);

// ---- Atoms ----------------------------------------------------------------------------------
// Case-insensitive, reference counted; "#123" and MAKEINTATOM values are integer atoms.
#define MAKEINTATOM(i) (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))
WIN_EXPORT ATOM AddAtom(LPCSTR name);
WIN_EXPORT ATOM FindAtom(LPCSTR name);
WIN_EXPORT ATOM DeleteAtom(ATOM atom);  // 0 on success
WIN_EXPORT UINT GetAtomName(ATOM atom, LPSTR out, int size);
WIN_EXPORT ATOM GlobalAddAtom(LPCSTR name);
WIN_EXPORT ATOM GlobalFindAtom(LPCSTR name);
WIN_EXPORT ATOM GlobalDeleteAtom(ATOM atom);
WIN_EXPORT UINT GlobalGetAtomName(ATOM atom, LPSTR out, int size);

// ---- Clock ----------------------------------------------------------------------------------
// One clock serves GetTickCount, USER's timers and WinTime. It follows real time unless a
// test installs the manual clock, which moves only by WinAdvanceClock.
WIN_EXPORT DWORD GetTickCount();
WIN_EXPORT DWORD GetCurrentTime();
WIN_EXPORT void WinUseManualClock(DWORD startTicks, std::time_t startTime);
WIN_EXPORT void WinUseRealClock();
WIN_EXPORT bool WinClockIsManual();
WIN_EXPORT void WinAdvanceClock(DWORD milliseconds);
// Manual clock only: every GetTickCount read moves it on by `milliseconds` afterwards, so code
// that waits by polling GetTickCount ends (0, the default, keeps it still). Reset by
// WinUseManualClock.
WIN_EXPORT void WinSetManualClockStep(DWORD milliseconds);
// Seconds since 1970 on the same clock.
WIN_EXPORT std::time_t WinTime();

// ---- Tasks and versions ---------------------------------------------------------------------
// Low byte major 3, high byte minor 10 (the setting WIN_VERSION=3.0 answers minor 0);
// high word the DOS version 5.0.
WIN_EXPORT DWORD GetVersion();
WIN_EXPORT HTASK GetCurrentTask();
WIN_EXPORT BOOL IsTask(HTASK task);
// GDI's rounding: (a * b + c / 2) / c with 32-bit intermediates wide enough; -1 when c is 0
// or the result overflows.
WIN_EXPORT int MulDiv(int number, int numerator, int denominator);
WIN_EXPORT void MessageBeep(UINT type);

// ---- Strings (ANSI, code page 1252) ---------------------------------------------------------
WIN_EXPORT int lstrlen(LPCSTR s);
WIN_EXPORT LPSTR lstrcpy(LPSTR dst, LPCSTR src);
WIN_EXPORT LPSTR lstrcpyn(LPSTR dst, LPCSTR src, int max);
WIN_EXPORT LPSTR lstrcat(LPSTR dst, LPCSTR src);
WIN_EXPORT int lstrcmp(LPCSTR a, LPCSTR b);
WIN_EXPORT int lstrcmpi(LPCSTR a, LPCSTR b);
// Windows formatting: %[-][#][0][width][.precision][l|h]type with types c d i u x X s,
// lower limit 1024 bytes of output (wsprintf writes at most 1024 characters plus the 0).
WIN_EXPORT int wsprintf(LPSTR out, LPCSTR format, ...);
WIN_EXPORT int wvsprintf(LPSTR out, LPCSTR format, va_list args);
WIN_EXPORT LPSTR AnsiUpper(LPSTR s);  // a string, or one character in the low word of the pointer
WIN_EXPORT LPSTR AnsiLower(LPSTR s);
WIN_EXPORT UINT AnsiUpperBuff(LPSTR s, UINT length);
WIN_EXPORT UINT AnsiLowerBuff(LPSTR s, UINT length);
WIN_EXPORT LPSTR AnsiNext(LPCSTR s);
WIN_EXPORT LPSTR AnsiPrev(LPCSTR start, LPCSTR s);
WIN_EXPORT BOOL IsCharAlpha(char c);
WIN_EXPORT BOOL IsCharAlphaNumeric(char c);
WIN_EXPORT BOOL IsCharUpper(char c);
WIN_EXPORT BOOL IsCharLower(char c);

// ---- System state ---------------------------------------------------------------------------
#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOGPFAULTERRORBOX 0x0002
#define SEM_NOOPENFILEERRORBOX 0x8000
WIN_EXPORT UINT SetErrorMode(UINT mode);  // the previous mode; no system boxes are ever shown here

#define WF_PMODE 0x0001
#define WF_CPU286 0x0002
#define WF_CPU386 0x0004
#define WF_CPU486 0x0008
#define WF_STANDARD 0x0010
#define WF_ENHANCED 0x0020
#define WF_80x87 0x0400
WIN_EXPORT DWORD GetWinFlags();  // protected, 486, enhanced mode, coprocessor
// Free global memory in bytes (the host's available memory, at most 0xFFFFFFFF), unless a
// test set a figure with WinSetFreeSpace (0 returns to the real one).
WIN_EXPORT DWORD GetFreeSpace(UINT flags);
WIN_EXPORT void WinSetFreeSpace(DWORD bytes);
// Windows 3.0's KERNEL export: free bytes of a module's local heap (USER's or GDI's) in the
// low word, the heap's size in the high word, after the free resource figures that
// WinSetFreeSystemResources sets (90 % by default); 0 for other modules.
WIN_EXPORT DWORD GetHeapSpaces(HINSTANCE module);

// ---- File status on Windows paths (drive mapping, '\', letter case) ---------------------
struct WinFileStatus {
    DWORD size;          // bytes (at most 0xFFFFFFFF)
    std::time_t mtime;   // last change, seconds since 1970
    bool directory;
};
// The status of an existing file or directory; FALSE when there is none.
WIN_EXPORT BOOL WinGetFileStatus(LPCSTR path, WinFileStatus* status);
// Whether the file can be opened for reading (READ), writing (WRITE) or both (READ_WRITE).
WIN_EXPORT BOOL WinFileAccess(LPCSTR path, int mode);

// Procedure instances and segments are not needed with flat pointers.
WIN_EXPORT FARPROC MakeProcInstance(FARPROC proc, HINSTANCE hInstance);
WIN_EXPORT void FreeProcInstance(FARPROC proc);
WIN_EXPORT void LockSegment(UINT segment);
WIN_EXPORT void UnlockSegment(UINT segment);
WIN_EXPORT BOOL Yield();

// Base types of the Windows 3.x stand-in.
//
// Integer widths follow Win16 where bytes reach a file or a record (BYTE, WORD, DWORD,
// SHORT, LONG). Handles and message parameters are widened to pointer size, as the 64-bit
// port of the API did: a handle is an opaque pointer, WPARAM/LPARAM/LRESULT are
// pointer-sized. Far and huge pointers are plain pointers.
#pragma once

#include <cstddef>
#include <cstdint>

// WIN_EXPORT marks what WIN16.DLL offers beyond itself: the Windows routines, the Win* hooks
// of hosts and tests, the module registration WIN_MODULE expands to and the seam routines
// tests draw through. WIN16.DLL is built with hidden visibility, so nothing else appears
// among its dynamic symbols; helpers shared by its own files stay inside. Put it in front of
// the declaration in the header.
#define WIN_EXPORT __attribute__((visibility("default")))

#define FAR
#define NEAR
#define HUGE_
#define PASCAL
#define CDECL
#define WINAPI
#define CALLBACK
#define EXPORT
#define _export
#define _loadds

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using LONG = int32_t;
using ULONG = uint32_t;
using BOOL = int;
using UINT = unsigned int;
using CHAR = char;
using UCHAR = unsigned char;

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPBYTE = BYTE*;
using LPWORD = WORD*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;
using LPINT = int*;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Handles: distinct opaque pointer types; HANDLE and HGDIOBJ take any of their family.
using HANDLE = void*;
using HGDIOBJ = void*;
#define WIN_DECLARE_HANDLE(name) \
    struct name##__;             \
    using name = name##__*
WIN_DECLARE_HANDLE(HWND);
WIN_DECLARE_HANDLE(HINSTANCE);
WIN_DECLARE_HANDLE(HDC);
WIN_DECLARE_HANDLE(HPEN);
WIN_DECLARE_HANDLE(HBRUSH);
WIN_DECLARE_HANDLE(HFONT);
WIN_DECLARE_HANDLE(HBITMAP);
WIN_DECLARE_HANDLE(HRGN);
WIN_DECLARE_HANDLE(HPALETTE);
WIN_DECLARE_HANDLE(HMENU);
WIN_DECLARE_HANDLE(HICON);
WIN_DECLARE_HANDLE(HMETAFILE);
WIN_DECLARE_HANDLE(HRSRC);
WIN_DECLARE_HANDLE(HTASK);
using HMODULE = HINSTANCE;
using HCURSOR = HICON;
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;
using ATOM = WORD;
using COLORREF = DWORD;

using FARPROC = intptr_t (*)();
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct POINT {
    int x, y;
};
struct SIZE {
    int cx, cy;
};
struct RECT {
    int left, top, right, bottom;
};
using LPPOINT = POINT*;
using LPSIZE = SIZE*;
using LPRECT = RECT*;
using LPCRECT = const RECT*;

constexpr WORD LOWORD(uintptr_t l) { return static_cast<WORD>(l & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t l) { return static_cast<WORD>((l >> 16) & 0xFFFF); }
constexpr BYTE LOBYTE(WORD w) { return static_cast<BYTE>(w & 0xFF); }
constexpr BYTE HIBYTE(WORD w) { return static_cast<BYTE>(w >> 8); }
constexpr LONG MAKELONG(WORD lo, WORD hi) { return static_cast<LONG>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16)); }
constexpr WORD MAKEWORD(BYTE lo, BYTE hi) { return static_cast<WORD>(lo | (hi << 8)); }
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) { return static_cast<LPARAM>(MAKELONG(lo, hi)); }
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return static_cast<COLORREF>(r | (g << 8) | (b << 16)); }
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

// The view window's font cache: engines describe a font with a VWFONTSPEC and ask for it
// through the display header's getFont; they get a shared VWFONTINFO with its metrics and the
// width of every character, and give it back with releaseFont. Up to VWFONTCACHESIZE fonts are
// kept for all views; the least recently used entry without references is reused when full.
#pragma once

#include <cstddef>

#include "win/windows.h"

// Style bits of VWFONTSPEC::style.
constexpr WORD VWFS_UNDERLINE = 1;
constexpr WORD VWFS_ITALIC = 2;
constexpr WORD VWFS_BOLD = 4;
constexpr WORD VWFS_STRIKEOUT = 8;
// VWFONTSPEC::flags: `code` is a pitch-and-family byte given as is.
constexpr BYTE VWFF_PITCHGIVEN = 0x10;
// VWFONTSPEC::code with bit 0x10 (and no VWFF_PITCHGIVEN): a character set by its low five bits.
constexpr BYTE VWFC_CHARSET = 0x10;

// The font description, 46 bytes as stored in option files.
#pragma pack(push, 1)
struct VWFONTSPEC {
    char face[40];  // empty: "Arial"; at most 31 characters are used
    WORD size;      // half points
    WORD style;     // VWFS_*
    BYTE code;      // character set code, or with VWFF_PITCHGIVEN the pitch and family
    BYTE flags;     // VWFF_*
};
#pragma pack(pop)
static_assert(sizeof(VWFONTSPEC) == 46);

// The device of a font: VWFD_FORMAT the formatting device, anything else the screen.
constexpr WORD VWFD_FORMAT = 1;
constexpr WORD VWFD_SCREEN = 2;

// One cache entry. The metrics and widths are in units of the device the font was made for.
// The first 570 bytes have the stored layout; the links and the handle are native.
struct VWFONTINFO {
    WORD device;          // 0
    WORD overhang;        // 2  tmOverhang
    WORD lineHeight;      // 4  tmHeight + tmExternalLeading
    WORD ascent;          // 6  tmAscent + tmExternalLeading
    WORD descent;         // 8  tmDescent
    WORD aveWidth;        // 10 tmAveCharWidth
    WORD widths[256];     // 12 each character's width less the overhang
    VWFONTSPEC spec;      // 524 the request, its style reduced to the low four bits
    VWFONTINFO* self;
    HFONT font;           // null when the font could not be made
    WORD device2;
    LONG height;          // as created: negative, the character height in pixels
    WORD filled;          // 1 when the entry holds a font
    WORD refs;
    VWFONTINFO* next;     // most recently used order; null after the last
};
static_assert(offsetof(VWFONTINFO, widths) == 12 && offsetof(VWFONTINFO, spec) == 524);

constexpr int VWFONTCACHESIZE = 10;

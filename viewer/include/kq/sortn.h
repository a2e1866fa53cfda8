// Output routine numbers and the codes that travel with them.
//
// A stream filter writes a document only by calling the routine installed under a number
// (1..64). Every routine takes its own arguments, then the two user values the filter was
// given with VWSETUSER, and answers a WORD (only SORTN_PUTBREAK's and
// SORTN_USERSAVEDATA's answers mean something). The chunker and text access each own a
// full set; SOProc<N>::type is the exact type of the routine behind number N, so an
// installer and a caller can never disagree on the arguments.
#pragma once

#include "win/types.h"

// A user value: a handle or pointer widened from the original dword.
using SOUSER = uintptr_t;
// An output routine as a slot holds it; cast to SOProc<N>::type to call it.
using SOPROC = void (*)();

template <WORD N>
struct SOProc;

// number, name, argument types (before the two user values)
#define KQ_SORTN_TABLE(X)                                                        \
    X(1, PUTCHAR, WORD)                                                          \
    X(2, PUTCHARX, WORD, WORD)                                                   \
    X(3, PUTSPECIALCHARX, WORD, WORD)                                            \
    X(4, PUTCHARATTR, WORD, WORD)                                                \
    X(5, PUTCHARHEIGHT, WORD)                                                    \
    X(6, PUTPARAALIGN, WORD)                                                     \
    X(7, PUTPARAINDENTS, LONG, LONG, LONG)                                       \
    X(8, STARTTABSTOPS)                                                          \
    X(9, ENDTABSTOPS)                                                            \
    X(10, PUTTABSTOP, const struct CHTABSTOP*)                                   \
    X(11, PUTMARGINS, LONG, LONG)                                                \
    X(12, RESERVED12)                                                            \
    X(13, PUTBREAK, WORD, DWORD)                                                 \
    X(14, PUTDATACELL, const BYTE*)                                              \
    X(15, PUTTEXTCELL, const BYTE*, WORD, const char*, WORD)                     \
    X(16, PUTMORETEXT, WORD, const char*, WORD)                                  \
    X(17, PUTFIELD, const void*)                                                 \
    X(18, PUTVARFIELD, const char*, WORD, WORD)                                  \
    X(19, PUTMOREVARFIELD, const char*, WORD, WORD)                              \
    X(20, STARTCELLINFO)                                                         \
    X(21, STARTFIELDINFO)                                                        \
    X(22, PUTCOLUMNINFO, const BYTE*)                                            \
    X(23, PUTFIELDINFO, const BYTE*)                                             \
    X(24, ENDCELLINFO)                                                           \
    X(25, ENDFIELDINFO)                                                          \
    X(26, PUTSECTIONTYPE, WORD)                                                  \
    X(27, PUTSECTIONNAME, const char*)                                           \
    X(28, SETDATEBASE, DWORD, WORD)                                              \
    X(29, BAILOUT, WORD)                                                         \
    X(30, TAGBEGIN, DWORD)                                                       \
    X(31, TAGEND)                                                                \
    X(32, GETINFO, WORD, void*)                                                  \
    X(33, PUTSTRING, const BYTE*, WORD)                                          \
    X(34, USERSAVEDATA, const void*)                                             \
    X(35, USERRETRIEVEDATA, WORD, void*)                                         \
    X(36, PUTBITMAPHEADER, const BYTE*)                                          \
    X(37, STARTPALETTE)                                                          \
    X(38, PUTPALETTEENTRY, WORD, WORD, WORD)                                     \
    X(39, ENDPALETTE)                                                            \
    X(40, PUTSCANLINEDATA, const BYTE*)                                          \
    X(41, STARTFONTTABLE)                                                        \
    X(42, PUTFONTTABLEENTRY, DWORD, WORD, const char*)                           \
    X(43, ENDFONTTABLE)                                                          \
    X(44, PUTCHARFONTBYID, DWORD)                                                \
    X(45, PUTCHARFONTBYNAME, WORD, const char*)                                  \
    X(46, PUTPARASPACING, WORD, LONG, LONG, LONG)                                \
    X(47, PUTARCHIVEFIELD, WORD, WORD, const void*)                              \
    X(48, STARTHDRINFO)                                                          \
    X(49, ENDHDRINFO)                                                            \
    X(50, PUTHDRENTRY, const char*, const char*, WORD)                           \
    X(51, PUTVECTORHEADER, const BYTE*)                                          \
    X(52, VECTOROBJECT, WORD, WORD, const void*)                                 \
    X(53, VECTORATTR, WORD, WORD, const void*)                                   \
    X(54, BEGINTABLE)                                                            \
    X(55, ENDTABLE)                                                              \
    X(56, PUTTABLEROWFORMAT, LONG, WORD, WORD, WORD, WORD, WORD)                 \
    X(57, PUTTABLECELLINFO, const BYTE*)                                         \
    X(58, PUTGRAPHICOBJECT, const BYTE*)                                         \
    X(59, GOTOPOSITION, const BYTE*)                                             \
    X(60, DRAWLINE, const BYTE*, DWORD, WORD, LONG, LONG)                        \
    X(61, CELLLAYOUTINFO, const BYTE*)                                           \
    X(62, BEGINTAG, DWORD, DWORD, const DWORD*)                                  \
    X(63, ENDTAG, DWORD, DWORD)                                                  \
    X(64, RESERVED64)

#define KQ_SORTN_DECLARE(n, name, ...)                                   \
    constexpr WORD SORTN_##name = n;                                     \
    template <>                                                          \
    struct SOProc<n> {                                                   \
        using type = WORD (*)(__VA_ARGS__ __VA_OPT__(, ) SOUSER, SOUSER); \
    };
KQ_SORTN_TABLE(KQ_SORTN_DECLARE)
#undef KQ_SORTN_DECLARE

constexpr WORD SORTN_COUNT = 64;

// A routine of number N as a slot holds it.
template <WORD N>
inline SOPROC SOAsProc(typename SOProc<N>::type r) { return reinterpret_cast<SOPROC>(r); }

// ---- Section types (argument of SORTN_PUTSECTIONTYPE) ----------------------------------
constexpr WORD SOSECTION_DOCUMENT = 0;
constexpr WORD SOSECTION_SPREADSHEET = 1;
constexpr WORD SOSECTION_DATABASE = 2;
constexpr WORD SOSECTION_BITMAP = 4;
constexpr WORD SOSECTION_ARCHIVE = 5;
constexpr WORD SOSECTION_VECTOR = 6;

// ---- Break types (first argument of SORTN_PUTBREAK) ------------------------------------
constexpr WORD SOBREAK_PARAGRAPH = 1;
constexpr WORD SOBREAK_EOF = 2;          // the last section of the file ends
constexpr WORD SOBREAK_SECTION = 3;      // a section ends and another follows
constexpr WORD SOBREAK_CELL = 4;
constexpr WORD SOBREAK_RECORD = 5;
constexpr WORD SOBREAK_SUBDOCBEGIN = 6;  // header, footer or note begins
constexpr WORD SOBREAK_SUBDOCEND = 7;
constexpr WORD SOBREAK_SCANLINE = 8;
constexpr WORD SOBREAK_ARCHIVEITEM = 9;
constexpr WORD SOBREAK_VECTOREND = 10;   // a drawing may be cut here
constexpr WORD SOBREAK_TABLEROW = 19;
constexpr WORD SOBREAK_TABLECELL = 20;

// ---- Character sets in which a filter hands over text ---------------------------------
constexpr WORD SOCHARSET_OEM = 1;
constexpr WORD SOCHARSET_MAC = 2;
constexpr WORD SOCHARSET_ANSI = 3;
constexpr WORD SOCHARSET_EBCDIC = 4;
constexpr WORD SOCHARSET_IDENTITY = 5;

// ---- Flags of SORTN_PUTCHARX and SORTN_PUTSPECIALCHARX ---------------------------------
constexpr WORD SOCHAR_COUNTS = 0x01;  // advances the character count
constexpr WORD SOCHAR_HIDDEN = 0x04;  // not shown; text access drops it

// ---- Character attributes --------------------------------------------------------------
constexpr WORD SOATTR_BOLD = 2;
constexpr WORD SOATTR_ITALIC = 3;
constexpr WORD SOATTR_UNDERLINE = 4;
constexpr WORD SOATTR_DOUBLEUNDERLINE = 5;
constexpr WORD SOATTR_SMALLCAPS = 6;
constexpr WORD SOATTR_OUTLINE = 7;
constexpr WORD SOATTR_SHADOW = 8;
constexpr WORD SOATTR_CAPS = 9;
constexpr WORD SOATTR_SUBSCRIPT = 10;
constexpr WORD SOATTR_SUPERSCRIPT = 11;
constexpr WORD SOATTR_STRIKEOUT = 12;
constexpr WORD SOATTR_WORDUNDERLINE = 13;
constexpr WORD SOATTR_DOTUNDERLINE = 14;
constexpr WORD SOATTR_HIDDEN = 15;

// ---- Special character kinds -----------------------------------------------------------
constexpr WORD SOCHAR_TAB = 1;  // 11 is read as a tab too
constexpr WORD SOCHAR_UNKNOWN = 2;
constexpr WORD SOCHAR_SOFTHYPHEN = 3;
constexpr WORD SOCHAR_PAGEBREAK = 4;
constexpr WORD SOCHAR_LINEBREAK = 5;
constexpr WORD SOCHAR_HARDSPACE = 6;
constexpr WORD SOCHAR_HARDHYPHEN = 7;
constexpr WORD SOCHAR_PAGENUMBER = 8;
constexpr WORD SOCHAR_DATE = 9;
constexpr WORD SOCHAR_TIME = 10;

// A tab stop as the filter hands it over (stored as 10 little-endian bytes in a chunk).
struct CHTABSTOP {
    WORD type;       // 1 left, 2 right, 3 centred, 4 decimal; 5 an empty slot
    WORD alignChar;
    WORD leader;     // 0 or 32 none, 45 hyphens, 95 underline, others dots
    DWORD position;  // twips
};

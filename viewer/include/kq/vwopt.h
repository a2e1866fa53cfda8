// The view window's options: ids (named MAKELONG(id, VWOPT_CLASS)), the 1276-byte option
// record VWOPTIONS as stored in KQSCPRF.BIN, and the offsets of its values.
#pragma once

#include "win/types.h"

// Gives each view option a number and fixes the byte layout of the record that holds the values. A
// full id has the option number in its low word and this class in its high word, so
// VWOPT_DISPLAYFONT, 10100 or 0x2774, becomes 0x00052774. Code that reads or writes the record
// works by byte offset, so the sizes and offsets below must agree with the stored form.
constexpr WORD VWOPT_CLASS = 5;

constexpr WORD VWOPT_DISPLAYFONT = 10100;
constexpr WORD VWOPT_PRINTHEADER = 10101;
constexpr WORD VWOPT_PRINTMARGINS = 10102;
constexpr WORD VWOPT_PRINTFONT = 10103;
constexpr WORD VWOPT_HEADERFONT = 10104;
constexpr WORD VWOPT_UNKNOWNVIEWAS = 10105;
constexpr WORD VWOPT_PRINTERCHANGE = 10106;  // queued only, never stored
constexpr WORD VWOPT_PRINTJOBNAME = 10107;
constexpr WORD VWOPT_PRINTRANGE = 10108;
constexpr WORD VWOPT_PRINTFROMPAGE = 10109;
constexpr WORD VWOPT_PRINTTOPAGE = 10110;
constexpr WORD VWOPT_PRINTCOLLATE = 10111;
constexpr WORD VWOPT_PRINTCOPIES = 10112;
constexpr WORD VWOPT_HASSELECTION = 10113;
constexpr WORD VWOPT_DOCDISPLAYMODE = 10201;
constexpr WORD VWOPT_BMPROTATION = 10300;
constexpr WORD VWOPT_BMPPRINTASPECT = 10310;
constexpr WORD VWOPT_BMPPRINTBORDER = 10311;
constexpr WORD VWOPT_BMPDITHER = 10312;
constexpr WORD VWOPT_BMPSIZEMODE = 10313;
constexpr WORD VWOPT_BMPSCALE = 10314;
constexpr WORD VWOPT_BMPFULLSCREEN = 10315;
constexpr WORD VWOPT_BMPZOOM = 10316;
constexpr WORD VWOPT_BMPCANDITHER = 10317;
constexpr WORD VWOPT_VECPRINTASPECT = 10401;
constexpr WORD VWOPT_VECPRINTBORDER = 10402;
constexpr WORD VWOPT_VECSIZEMODE = 10403;
constexpr WORD VWOPT_VECSCALE = 10404;
constexpr WORD VWOPT_VECFULLSCREEN = 10405;
constexpr WORD VWOPT_VECZOOM = 10406;
constexpr WORD VWOPT_SSGRIDLINES = 10501;
constexpr WORD VWOPT_SSPRINTGRID = 10502;
constexpr WORD VWOPT_SSPRINTHEADINGS = 10503;
constexpr WORD VWOPT_SSCOPYMODE = 10504;
constexpr WORD VWOPT_DBGRIDLINES = 10601;
constexpr WORD VWOPT_DBPRINTGRID = 10602;
constexpr WORD VWOPT_DBPRINTHEADINGS = 10603;
constexpr WORD VWOPT_DBCOPYMODE = 10604;
constexpr WORD VWOPT_DBCOPYFIELDNAMES = 10605;
constexpr WORD VWOPT_CLIPFORMATS = 10701;
constexpr WORD VWOPT_CLIPFONT = 10702;
constexpr WORD VWOPT_UIFLAGS = 10801;
constexpr WORD VWOPT_VIEWFLAGS = 10802;
constexpr WORD VWOPT_MEASURE = 10803;
constexpr WORD VWOPT_ARCSAVE = 10901;
constexpr WORD VWOPT_ARCSORT = 10902;
constexpr WORD VWOPT_INTL = 11001;
constexpr WORD VWOPT_DAYNAMES = 11002;
constexpr WORD VWOPT_MONTHNAMES = 11003;

// VWOPT_VIEWFLAGS bits.
constexpr DWORD VWVF_KEEPPOSITIONS = 1;
// Each flag is a separate bit, so they combine by OR: a value of 3 sets this one and
// VWVF_KEEPPOSITIONS.
constexpr DWORD VWVF_NOBACKGROUND = 2;
constexpr DWORD VWVF_NODEFAULTS = 4;

// The option record: a size word, a zero word, the change queue, then the values.
constexpr size_t VWOPTIONS_SIZE = 1276;
// The queue has a fixed capacity because the values come after it in the record; entries past the
// twentieth must not be written.
constexpr size_t VWOPTIONS_QUEUEMAX = 20;
constexpr size_t VWOPT_QUEUECOUNT_AT = 4;
constexpr size_t VWOPT_QUEUE_AT = 8;
// Plain bytes leave the compiler no padding to add, but they also give the record an alignment of
// 1, so wider values are best copied in and out.
struct VWOPTIONS {
    BYTE bytes[VWOPTIONS_SIZE];
};

// VWOPT_INTL, 32 bytes.
#pragma pack(push, 1)
struct VWINTL {
    char decimal, thousand, date, time;
    char currency[8];
    char am[8];
    char pm[8];
    WORD currencyPosition;
    WORD dateOrder;
};
#pragma pack(pop)
// The sum is 4 single characters, 3 texts of 8 and 2 words: 4 + 24 + 4 = 32. The two words lie at
// 28 and 30.
static_assert(sizeof(VWINTL) == 32);

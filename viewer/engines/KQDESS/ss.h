// KQDESS internals: the cell text and value formatting shared by the painter, printer and
// exporters.
#pragma once

#include <cstdint>
#include <string>

#include "win/windows.h"

namespace ss {

// International settings as the view keeps them (32 bytes).
struct Intl {
    char decimal, thousand, dateSep, timeSep;
    char currency[8];
    char am[8];
    char pm[8];
    WORD currencyPos;  // bit 0 before the number, bit 1 with a space
    WORD dateOrder;    // 0 month-day-year, 1 day-month-year, 2 year-month-day
};
static_assert(sizeof(Intl) == 32);

// What formatting reads of the display: settings copied at open and the section's date base.
struct FormatEnv {
    Intl intl{'.', ',', '/', ':', "$", "AM", "PM", 1, 0};
    char days[14][16] = {};    // seven long names, then seven short, Sunday first
    char months[26][16] = {};  // thirteen long names, then thirteen short
    DWORD measure = 1;
    DWORD dateBase = 0;        // Julian day number of serial 0
    WORD dateFlags = 0;        // bit 0: the 1900 leap-year rule
    DWORD textColour = 0;
};

// Storage types of a value.
enum : WORD {
    ST_LONG = 0, ST_ULONG, ST_REAL4, ST_REAL4R, ST_REAL8, ST_REAL8R, ST_REAL10, ST_REAL10R,
    ST_PACKED, ST_NONE, ST_ERROR
};
// Display kinds.
enum : WORD {
    DK_GENERAL = 0, DK_CURRENCY, DK_PERCENT, DK_SCIENTIFIC, DK_FIXED, DK_DATETIME, DK_DATE,
    DK_TIME, DK_BOOLEAN
};

// The text to show for one cell.
struct CellText {
    char buffer[256];
    const char* text;
    WORD length;
    WORD align;   // 0 left, 1 right, 2 centre, 3 fill
    WORD attr;    // 1 bold, 2 italic, 4 underline
    DWORD colour;
    WORD kind;    // 1 text, 2 empty, 3 formatted value, 4 bad cell
};
enum : WORD { CT_TEXT = 1, CT_EMPTY = 2, CT_VALUE = 3, CT_BAD = 4 };

// A decoded value; ok is false for a storage type that holds no number.
struct Value {
    bool ok = false;
    long double v = 0;
    // packed decimals and integers keep their exact digits
    bool exact = false;
    std::string digits;  // no leading zeros; empty for zero
    int exponent = 1;    // value = 0.digits x 10^exponent
    bool negative = false;
};

Value readValue(const BYTE* value, WORD storage);

// Formats a value (10 bytes); colour, when given, turns red for flagged negatives.
std::string formatValue(const FormatEnv& env, const BYTE* value, WORD storage, WORD kind,
                        WORD flags, WORD dateFlags, WORD decimals, DWORD* colour, int width);
std::string formatDate(const FormatEnv& env, const BYTE* value, WORD kind, WORD storage,
                       WORD flags, WORD dateFlags, WORD order, long double factor);

void dayToDate(int64_t julian, int* day, int* month, int64_t* year, int* weekday, bool rule1900);
void secondsToTime(int64_t seconds, int* hours, int* minutes, int* secs);

// The column or field table a cell's text depends on.
struct Columns {
    const BYTE* table = nullptr;  // CHCOLUMNINFO (46 bytes) or CHFIELDINFO (58 bytes) records
    WORD count = 0;
    bool database = false;
};
WORD columnChars(const Columns& c, WORD column);
const char* columnName(const Columns& c, WORD column);

// Fills out for the cell record (null for a heading) of column; widthFlag sizes general
// numbers to the column. Returns the length.
WORD cellText(const FormatEnv& env, const Columns& cols, WORD column, const BYTE* record,
              CellText* out, bool widthFlag);

std::string loString(WORD id);

}  // namespace ss

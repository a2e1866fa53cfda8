// Cell values to text: number forms, rounding, separators, booleans, dates and times, and the
// cell and field records the painter hands over.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ss.h"

using namespace ss;

namespace {

// Ten bytes whatever the value needs, so the same buffer size serves the longest storage form, the
// 10-byte real. The value sits in the first eight.
std::vector<BYTE> real8(double d) {
    std::vector<BYTE> v(10, 0);
    std::memcpy(v.data(), &d, 8);
    return v;
}
// The same four bytes serve ST_LONG and ST_ULONG; the storage code decides how the sign bit is
// read.
std::vector<BYTE> long4(int32_t n) {
    std::vector<BYTE> v(10, 0);
    std::memcpy(v.data(), &n, 4);
    return v;
}

FormatEnv env() {
    FormatEnv e;
    const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    const char* months[] = {"January", "February", "March", "April", "May", "June", "July",
                            "August", "September", "October", "November", "December", ""};
    for (int i = 0; i < 7; ++i) {
        std::strcpy(e.days[i], days[i]);
        // The short forms follow the seven full names, at 7 to 13. Copying three characters adds
        // no terminator, so the entries have to be zero beforehand.
        std::strncpy(e.days[7 + i], days[i], 3);
    }
    // Thirteen entries, the last one empty, so the short month names start at 13 and not at 12.
    for (int i = 0; i < 13; ++i) {
        std::strcpy(e.months[i], months[i]);
        std::strncpy(e.months[13 + i], months[i], 3);
    }
    e.dateBase = 2415020;  // serial 0 is 31 December 1899
    e.dateFlags = 1;
    return e;
}

// The argument passed as decimals is the same one that carries the part order for dates, which is
// why date() below puts its order there. The date and time flags are 0 for numbers.
std::string num(const std::vector<BYTE>& v, WORD storage, WORD kind, WORD flags, WORD decimals,
                int width, DWORD* colour = nullptr) {
    return formatValue(env(), v.data(), storage, kind, flags, 0, decimals, colour, width);
}

}  // namespace

// General format fits its digits to the width: 1234567.891 takes all ten characters as 1234567.89,
// drops to whole digits at 8 and turns to an exponent at 7, even though that form is longer than
// 7. Halves round away from zero, so 2.5 gives 3 and 0.5 gives 1.
TEST(Format, NumberForms) {
    // Of the flag bits, 0x01 puts negatives in parentheses, 0x08 groups thousands, and the high
    // bits of the low byte scale the value first: 0x10 turns 3 into 0.03, 0x20 turns it into
    // 15000, and 0x90 turns 1 into 1/64.
    struct Case {
        double v;
        WORD kind, flags, decimals;
        int width;
        const char* want;
    } cases[] = {
        {1234567.891, DK_GENERAL, 0, 0, 10, "1234567.89"},
        {1234567.891, DK_GENERAL, 0, 0, 8, "1234568"},
        {1234567.891, DK_GENERAL, 0, 0, 7, "1.23E+06"},
        {0.000012, DK_GENERAL, 0, 0, 10, "0.000012"},
        {0.0000012, DK_GENERAL, 0, 0, 10, "1.20E-06"},
        {0.1, DK_GENERAL, 0, 0, 0, "0.1"},
        {0, DK_GENERAL, 0, 0, 10, "0"},
        {0, DK_FIXED, 0, 2, 10, "0.00"},
        {2.5, DK_FIXED, 0, 0, 10, "3"},
        {0.5, DK_FIXED, 0, 0, 10, "1"},
        {0.996, DK_FIXED, 0, 2, 10, "1.00"},
        {9.999, DK_FIXED, 0, 2, 10, "10.00"},
        {0.004, DK_FIXED, 0, 2, 10, "0.00"},
        {0.05, DK_FIXED, 0, 3, 10, "0.050"},
        {1234567.5, DK_FIXED, 0x08, 2, 10, "1,234,567.50"},
        {123, DK_FIXED, 0x08, 0, 10, "123"},
        {1234, DK_CURRENCY, 0x08, 2, 10, "$1,234.00"},
        {-5, DK_CURRENCY, 0x01, 2, 10, "($5.00)"},
        {0.125, DK_PERCENT, 0, 1, 10, "12.5%"},
        {-0.5, DK_PERCENT, 0x01, 0, 10, "(50%)"},
        {12345, DK_SCIENTIFIC, 0, 3, 10, "1.235E+04"},
        {0.00012345, DK_SCIENTIFIC, 0, 0, 10, "1E-04"},
        {-12345, DK_SCIENTIFIC, 0, 2, 10, "-1.23E+04"},
        {3, DK_FIXED, 0x10, 2, 10, "0.03"},     // scale 0.01
        {3, DK_FIXED, 0x20, 0, 10, "15000"},    // scale 5000
        {1, DK_FIXED, 0x90, 6, 10, "0.015625"},
        {1e300, DK_GENERAL, 0, 0, 10, "1.00E+300"},
    };
    // The message names value, kind and width, since a failure would otherwise not tell which row
    // of the table it came from.
    for (const auto& c : cases)
        EXPECT_EQ(num(real8(c.v), ST_REAL8, c.kind, c.flags, c.decimals, c.width), c.want)
            << c.v << " kind " << c.kind << " width " << c.width;
}

TEST(Format, NegativesAndColour) {
    // A value that no format produces, so the checks can tell a colour left alone from one that
    // was written.
    DWORD colour = 7;
    // Bit 0x01 alone gives parentheses and keeps the colour, 0x02 keeps the minus sign and sets
    // red, and 0x05 combines parentheses with red. Red is 0x000000FF because a COLORREF has red in
    // its lowest byte.
    EXPECT_EQ(num(real8(-5), ST_REAL8, DK_GENERAL, 0x05, 0, 10, &colour), "(5)");
    EXPECT_EQ(colour, 0x000000FFu);
    colour = 7;
    EXPECT_EQ(num(real8(-5), ST_REAL8, DK_GENERAL, 0x01, 0, 10, &colour), "(5)");
    EXPECT_EQ(colour, 7u);
    EXPECT_EQ(num(real8(-5), ST_REAL8, DK_GENERAL, 0x02, 0, 10, &colour), "-5");
    EXPECT_EQ(colour, 0x000000FFu);
    EXPECT_EQ(num(long4(-42), ST_LONG, DK_GENERAL, 0, 0, 10), "-42");
    // All 32 bits set read as -1 in ST_LONG and as 4294967295 here.
    EXPECT_EQ(num(long4(-1), ST_ULONG, DK_GENERAL, 0, 0, 12), "4294967295");
}

TEST(Format, IntlSeparatorsAndCurrencyPlace) {
    FormatEnv e = env();
    e.intl.decimal = ',';
    e.intl.thousand = '.';
    std::strcpy(e.intl.currency, "DM");
    e.intl.currencyPos = 2;  // after, with a space
    auto v = real8(-1234.5);
    // Flags 0x09 join parentheses and grouping. The parentheses close around the number alone,
    // with the currency outside, whereas a leading currency sign stands inside them, as in
    // ($5.00).
    EXPECT_EQ(formatValue(e, v.data(), ST_REAL8, DK_CURRENCY, 0x09, 0, 2, nullptr, 0), "(1.234,50) DM");
}

TEST(Format, ManyIntegerDigitsStayBounded) {
    std::string s = num(real8(1e200), ST_REAL8, DK_FIXED, 0x08, 2, 10);
    EXPECT_EQ(s.substr(0, 8), "100,000,");  // 201 digits
    EXPECT_EQ(s.find('.'), std::string::npos);  // no decimals beyond 127 digits
    CellText t;
    // A number record is 28 bytes: type 11 at offset 0, storage at 4, kind at 6, flags at 8,
    // decimals at 12, alignment at 14 and ten bytes for the value from 18.
    std::vector<BYTE> rec(28, 0);
    rec[0] = 11;
    rec[4] = ST_REAL8;
    rec[6] = DK_FIXED;
    rec[8] = 0x08;
    rec[12] = 2;
    double big = 1e250;
    std::memcpy(rec.data() + 18, &big, 8);
    Columns cols;
    // 1e250 has 251 digits and 83 separators, more than the buffer takes. The text is cut to leave
    // room for the terminator, and the returned length is that of the cut text.
    EXPECT_EQ(cellText(env(), cols, 0, rec.data(), &t, false), sizeof t.buffer - 1);
    EXPECT_EQ(std::strlen(t.buffer), sizeof t.buffer - 1);
}

TEST(Format, StorageTypes) {
    std::vector<BYTE> v(10, 0);
    float f = 2.5f;
    std::memcpy(v.data(), &f, 4);
    EXPECT_EQ(num(v, ST_REAL4, DK_GENERAL, 0, 0, 10), "2.5");
    // Starting six places in skips the zero filler at the end, so the reversed value begins at
    // offset 0.
    std::vector<BYTE> r(v.rbegin() + 6, v.rend());  // four bytes reversed
    r.resize(10);
    EXPECT_EQ(num(r, ST_REAL4R, DK_GENERAL, 0, 0, 10), "2.5");
    auto d = real8(-0.75);
    std::vector<BYTE> dr(d.begin(), d.begin() + 8);
    std::reverse(dr.begin(), dr.end());
    dr.resize(10);
    EXPECT_EQ(num(dr, ST_REAL8R, DK_FIXED, 0, 2, 10), "-0.75");
    // 10-byte real 3.0: mantissa 0xC000..., exponent 16384
    std::vector<BYTE> x(10, 0);
    x[7] = 0xC0;
    x[8] = 0x00;
    x[9] = 0x40;
    // The exponent bias is 16383, so 16384 means 2 to the first power, and the mantissa C000...
    // stands for 1.5: 1.5 * 2 = 3.
    EXPECT_EQ(num(x, ST_REAL10, DK_GENERAL, 0, 0, 10), "3");
    std::vector<BYTE> xr(x.rbegin(), x.rend());
    EXPECT_EQ(num(xr, ST_REAL10R, DK_GENERAL, 0, 0, 10), "3");
    EXPECT_EQ(num(v, ST_NONE, DK_GENERAL, 0, 0, 10), "");
    EXPECT_EQ(num(v, ST_ERROR, DK_GENERAL, 0, 0, 10), "[Error]");
    // An unknown storage code shows as an error, while an unknown kind, 9 below, gives an empty
    // text.
    EXPECT_EQ(num(v, 12, DK_GENERAL, 0, 0, 10), "[Error]");
    EXPECT_EQ(num(v, ST_REAL8, 9, 0, 0, 10), "");
}

TEST(Format, PackedDecimalKeepsItsSign) {
    // -123.45: 14 digits 12345000000000, exponent so that value = M x 10^(E-70)
    std::vector<BYTE> p(10, 0);
    // The top bit is the sign and the lower seven bits the exponent plus 70, here 59. The mantissa
    // 12345000000000 times 10^-11 is 123.45.
    p[0] = 0x80 | (70 - 11);  // M x 10^-11 = 123.45
    BYTE digits[7] = {0x12, 0x34, 0x50, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(p.data() + 1, digits, 7);
    auto before = p;
    // Repeated on the same bytes, because a conversion that cleared the sign bit in place would
    // print 123.45 from the second round on. The comparison after it covers the other bytes.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(num(p, ST_PACKED, DK_FIXED, 0, 2, 10), "-123.45");
    EXPECT_EQ(p, before);
    std::vector<BYTE> zero(10, 0);
    EXPECT_EQ(num(zero, ST_PACKED, DK_FIXED, 0, 1, 10), "0.0");
}

TEST(Format, Booleans) {
    EXPECT_EQ(num(long4(0), ST_LONG, DK_BOOLEAN, 0, 0, 10), "False");
    EXPECT_EQ(num(long4(1), ST_LONG, DK_BOOLEAN, 0, 0, 10), "True");
    EXPECT_EQ(num(long4(0x10000), ST_LONG, DK_BOOLEAN, 0, 0, 10), "True");  // the whole value counts
    // The fraction is dropped before the test, so 0.5 counts as 0 and is false.
    EXPECT_EQ(num(real8(0.5), ST_REAL8, DK_BOOLEAN, 0, 0, 10), "False");
    EXPECT_EQ(num(real8(-2), ST_REAL8, DK_BOOLEAN, 0, 0, 10), "True");
}

namespace {
// date kinds: flags high byte month form and separator, dtFlags, part order
std::string date(double serial, WORD kind, WORD flags, WORD dt, WORD order, FormatEnv e = env()) {
    auto v = real8(serial);
    return formatValue(e, v.data(), ST_REAL8, kind, flags, dt, order, nullptr, 10);
}
// Three bits for each part hold its place in the output, counted from 1: weekday from bit 0, month
// from 3, day from 6, year from 9 and time from 12. A place of 0 leaves the part out.
constexpr WORD ORDER_DMY = (1 << 6) | (2 << 3) | (3 << 9);  // day 1, month 2, year 3
constexpr WORD ORDER_MDY_T = (2 << 6) | (1 << 3) | (3 << 9) | (4 << 12);
}  // namespace

TEST(Format, DatesWith1900Rule) {
    WORD flags = 0x8000 | 0x1000 | 0x0800;  // four-digit year, long month name, space
    EXPECT_EQ(date(59, DK_DATE, flags, 0x20, ORDER_DMY), "28 February 1900");
    // The 1900 rule counts a 29 February 1900 that never existed. Serial 60 stands for it and
    // shows as the 28th again; from 61 on one day is taken off, so 61 is 1 March.
    EXPECT_EQ(date(60, DK_DATE, flags, 0x20, ORDER_DMY), "28 February 1900");
    EXPECT_EQ(date(61, DK_DATE, flags, 0x20, ORDER_DMY), "1 March 1900");
    FormatEnv plain = env();
    plain.dateFlags = 0;
    plain.dateBase = 2440588;  // serial 0 is 1 January 1970
    // With the month as a number and flags 0x21 the order and separator come from the environment,
    // so the result is month first even though the packed order asks for day first.
    EXPECT_EQ(date(0, DK_DATE, 0x4000, 0x21, ORDER_DMY, plain), "1/1/70");  // month number, view separator
    EXPECT_EQ(date(11016, DK_DATE, 0x0100 | 0x4000, 0x21, ORDER_DMY, plain), "2/29/2000");
    EXPECT_EQ(date(11016, DK_DATE, 0x0200 | 0x8000 | 0x2000, 0x20, ORDER_DMY, plain), "29-Feb-2000");
    EXPECT_EQ(date(11016, DK_DATE, 0x8000 | 0x2000, 0x20, ORDER_DMY, plain), "29Feb2000");  // no separator
}

TEST(Format, DatePartsAndViewOrder) {
    // 35000 is Monday 28 October 1995 under the 1900 rule (base 2415020)
    WORD weekdaySlot = 1, order = (2 << 6) | (3 << 3) | (4 << 9) | weekdaySlot;
    // The places in order put the weekday first, then day, month and year. With a month name that
    // order holds, although the view's own is month first.
    EXPECT_EQ(date(35000, DK_DATE, 0x2000 | 0x0200, 0x21 | 0x80, order), "Sat 28-Oct-95");
    FormatEnv ymd = env();
    ymd.intl.dateOrder = 2;
    ymd.intl.dateSep = '.';
    // View order 2 is year, month, day and 0 is month, day, year. Both results ignore the
    // day-first order that is passed in.
    EXPECT_EQ(date(35000, DK_DATE, 0x4000, 0x21, ORDER_DMY, ymd), "95.10.28");
    ymd.intl.dateOrder = 0;
    EXPECT_EQ(date(35000, DK_DATE, 0x4000, 0x21, ORDER_DMY, ymd), "10.28.95");
}

TEST(Format, WeekdaysBeforeTheReferenceDay) {
    // 1 January 1970 was a Thursday, 4 July 1776 a Thursday, 1 January 2000 a Saturday
    struct { long j; int weekday; } cases[] = {{2440588, 4}, {2369916, 4}, {2451545, 6}};
    for (auto c : cases) {
        int d, m, w;
        int64_t y;
        // The weekday counts from Sunday as 0, matching the day names in env(). A day before the
        // reference gives a negative difference, whose remainder is negative in C++ and would fall
        // outside 0 to 6 if left as it is.
        dayToDate(c.j, &d, &m, &y, &w, false);
        EXPECT_EQ(w, c.weekday) << c.j;
    }
    int d, m, w;
    int64_t y;
    dayToDate(2369916, &d, &m, &y, &w, false);
    // Packs day, month and two-digit year into one number: 4 * 10000 + 7 * 100 + 76 = 40776.
    EXPECT_EQ(d * 10000 + m * 100 + int(y % 100), 40776);
    EXPECT_EQ(y, 1776);
    // A day number too far back yields zeros instead of a date.
    dayToDate(1000, &d, &m, &y, &w, false);
    EXPECT_EQ(d + m + y, 0);
}

TEST(Format, InvalidDatesAndTimes) {
    EXPECT_EQ(date(1e15, DK_DATE, 0x4000, 0x21, ORDER_DMY), "Invalid Date");
    // Larger than a signed 32-bit number can hold, so the range has to be checked before the
    // serial is narrowed.
    EXPECT_EQ(date(4.1e9, DK_DATE, 0x4000, 0x21, ORDER_DMY), "Invalid Date");
    // Added to the base this gives day -5. The NaN below is the other trap, since its comparisons
    // with a limit are false.
    EXPECT_EQ(date(-2415020.0 - 5, DK_DATE, 0x4000, 0x21, ORDER_DMY), "Invalid Date");
    EXPECT_EQ(date(NAN, DK_DATE, 0x4000, 0x21, ORDER_DMY), "Invalid Date");
    EXPECT_EQ(date(200000, DK_TIME, 0, 2, 1 << 12), "Invalid Time");
    std::vector<BYTE> v(10, 0);
    // An unknown storage code under a date kind reports an invalid date, not the [Error] that
    // numbers show.
    EXPECT_EQ(formatValue(env(), v.data(), 11, DK_DATE, 0, 0, 0, nullptr, 10), "Invalid Date");
}

TEST(Format, Times) {
    WORD t = 1 << 12;
    EXPECT_EQ(date(0.5, DK_TIME, 0, 2, t), "12:00");
    // Values below 1 are fractions of a day, but 3600 is taken as seconds and gives one o'clock.
    // By the same reading 200000 is invalid above, being more than the 86400 seconds of a day.
    EXPECT_EQ(date(3600, DK_TIME, 0, 2, t), "1:00");
    EXPECT_EQ(date(0.75, DK_TIME, 0, 4, t), "18:00:00");
    // The flags add up: 2 shows hours and minutes, 4 adds seconds, 8 asks for the 12-hour clock
    // and 16 writes the letters h, m and s. So 18 is 16 + 2 and 20 is 16 + 4.
    EXPECT_EQ(date(0.75, DK_TIME, 0, 18, t), "18h00m");
    EXPECT_EQ(date(0.75 + 1.0 / 86400 * 5, DK_TIME, 0, 20, t), "18h00m05s");
    // 12-hour forms need measure bit 2
    EXPECT_EQ(date(0.75, DK_TIME, 0, 10, t), "18:00");
    FormatEnv e = env();
    e.measure = 3;
    EXPECT_EQ(date(0.75, DK_TIME, 0, 10, t, e), "6:00 PM");
    EXPECT_EQ(date(0.0, DK_TIME, 0, 12, t, e), "12:00:00 AM");
    // a time that rounds up to midnight shows 0:00, never 24:00
    EXPECT_EQ(date(0.99999999, DK_TIME, 0, 4, t), "0:00:00");
}

TEST(Format, DateAndTime) {
    std::string s = date(35000.25, DK_DATETIME, 0x4000 | 0x8000, 0x21 | 2, ORDER_MDY_T);
    EXPECT_EQ(s, "10/28/1995 6:00");
    // rounding at the end of a day carries into the next day
    EXPECT_EQ(date(35000.999999999, DK_DATETIME, 0x4000 | 0x8000, 0x21 | 4, ORDER_MDY_T), "10/29/1995 0:00:00");
}

TEST(CellText, RecordsAndFields) {
    FormatEnv e = env();
    e.textColour = 0x123456;
    // Sheet columns take 46 bytes each, with the width at offset 2 and the name from 6.
    std::vector<BYTE> table(2 * 46, 0);
    table[2] = 10;
    std::strcpy(reinterpret_cast<char*>(table.data() + 6), "A");
    table[46 + 2] = 3;
    std::strcpy(reinterpret_cast<char*>(table.data() + 46 + 6), "B");
    Columns cols{table.data(), 2, false};
    CellText t;
    // Without a record the column's heading comes back: its name, centred, as text. The return
    // value is the length.
    EXPECT_EQ(cellText(e, cols, 1, nullptr, &t, true), 1);
    EXPECT_EQ(std::string(t.text), "B");
    EXPECT_EQ(t.align, 2);
    EXPECT_EQ(t.kind, CT_TEXT);
    // A text record has its alignment at 4, attributes at 6, a two-byte length at 8 and the
    // characters from 10. The X lies beyond the length and must not show up.
    BYTE text[] = {10, 0, 0, 0, 1, 0, 3, 0, 5, 0, 'h', 'e', 'l', 'l', 'o', 'X'};
    EXPECT_EQ(cellText(e, cols, 0, text, &t, true), 5);
    // The length is used here because the text may point into the record, where no terminator
    // follows.
    EXPECT_EQ(std::string(t.text, t.length), "hello");
    EXPECT_EQ(t.align, 1);
    EXPECT_EQ(t.attr, 3);
    EXPECT_EQ(t.colour, 0x123456u);
    std::vector<BYTE> data(28, 0);
    data[0] = 11;
    data[4] = ST_REAL8;
    data[6] = DK_GENERAL;
    data[14] = 1;
    double v = 1234567.891;
    std::memcpy(data.data() + 18, &v, 8);
    cellText(e, cols, 0, data.data(), &t, true);
    EXPECT_EQ(std::string(t.text), "1234567.89");
    EXPECT_EQ(t.kind, CT_VALUE);
    // Column 1 is only 3 wide, so the full ten characters prove that false as the last argument
    // ignores the column width.
    cellText(e, cols, 1, data.data(), &t, false);  // exporters use ten characters
    EXPECT_EQ(std::string(t.text), "1234567.89");
    BYTE empty[] = {15, 0};
    cellText(e, cols, 0, empty, &t, true);
    EXPECT_EQ(t.kind, CT_EMPTY);
    EXPECT_EQ(t.length, 0);
    BYTE bad[] = {3, 0};
    cellText(e, cols, 0, bad, &t, true);
    EXPECT_EQ(std::string(t.text), "Bad Type");
    EXPECT_EQ(t.kind, CT_BAD);

    // Database fields take 58 bytes each: width and name as in a sheet column, then type at 46,
    // kind at 48, decimals at 54 and alignment at 56.
    std::vector<BYTE> fields(3 * 58, 0);
    // Writes the low byte of each value only, which is enough for the small numbers used here.
    auto put = [&](int i, WORD type, WORD kind, WORD decimals, WORD align) {
        BYTE* f = fields.data() + i * 58;
        f[2] = 8;
        std::snprintf(reinterpret_cast<char*>(f + 6), 40, "F%d", i);
        f[46] = BYTE(type);
        f[48] = BYTE(kind);
        f[54] = BYTE(decimals);
        f[56] = BYTE(align);
    };
    // For the fixed-length text type 11 the slot at 54 holds the length in characters: 4 here, so
    // "abcdef" is cut to "abcd" although the column is 8 wide. A zero byte ends the text sooner.
    put(0, 11, 0, 4, 0);
    put(1, 12, 0, 0, 2);
    put(2, ST_REAL8, DK_FIXED, 1, 1);
    Columns db{fields.data(), 3, true};
    BYTE fixed[] = {'a', 'b', 'c', 'd', 'e', 'f'};
    cellText(e, db, 0, fixed, &t, true);
    EXPECT_EQ(std::string(t.text), "abcd");
    BYTE fixedNul[] = {'a', 0, 'c', 'd'};
    cellText(e, db, 0, fixedNul, &t, true);
    EXPECT_EQ(std::string(t.text), "a");
    // Type 12 brings its own two-byte length, so the w after the third character stays out.
    BYTE counted[] = {3, 0, 'x', 'y', 'z', 'w'};
    cellText(e, db, 1, counted, &t, true);
    EXPECT_EQ(std::string(t.text), "xyz");
    EXPECT_EQ(t.align, 2);
    // A number field has no record header: the bytes are the value alone, and storage, kind and
    // decimals come from the field table. At one decimal 2.25 rounds up to 2.3.
    auto r = real8(2.25);
    cellText(e, db, 2, r.data(), &t, true);
    EXPECT_EQ(std::string(t.text), "2.3");
    EXPECT_EQ(t.align, 1);
    EXPECT_EQ(t.kind, CT_VALUE);
}

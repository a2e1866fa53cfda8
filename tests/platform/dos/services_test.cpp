// Services other than files: clock, country block, vectors, break state, unknown functions.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dos_support.h"

namespace dostest {
namespace {

using namespace dos;

// Calls the DOS services through int21, with the function number in the high byte of AX and the
// subfunction in the low byte, and checks the registers and memory they fill. The clock and the
// country setting belong to the whole process, so the tests that change them put them back before
// they end.
TEST(Services, DateAndTimeComeFromTheClock) {
    setenv("TZ", "UTC", 1);
    tzset();
    // The base is 02:00:00 UTC; 59 * 60 + 59 = 3599 seconds bring it to 02:59:59, and 990000000 ns
    // are the 99 hundredths expected in DL. The hour holds just for TZ=UTC, hence the tzset above.
    set_clock([] { return timespec{787888800 + 59 * 60 + 59, 990000000}; });  // 1994-12-20 02:59:59.99
    Call d = int21(0x2A00);
    EXPECT_EQ(1994, d.out.cx);
    EXPECT_EQ(12, d.out.dh());
    EXPECT_EQ(20, d.out.dl());
    EXPECT_EQ(2, d.out.al());  // Tuesday
    Call t = int21(0x2C00);
    EXPECT_EQ(2, t.out.ch());
    EXPECT_EQ(59, t.out.cl());
    EXPECT_EQ(59, t.out.dh());
    EXPECT_EQ(99, t.out.dl());
    set_clock({});
    EXPECT_GE(int21(0x2A00).out.cx, 2024);
}

TEST(Services, CountryBlockFollowsTheSetting) {
    struct Case {
        const char* setting;
        WORD code, date_format;
        BYTE time_format;
        char date_sep;
    } cases[] = {
        {nullptr, 1, 0, 0, '-'}, {"1", 1, 0, 0, '-'},   {"49", 49, 1, 1, '.'},
        {"46", 46, 2, 1, '-'},   {"44", 44, 1, 1, '/'}, {"999", 1, 0, 0, '-'},
    };
    for (const Case& c : cases) {
        if (c.setting) setenv("PELLORA_COUNTRY", c.setting, 1);
        else unsetenv("PELLORA_COUNTRY");
        // Two bytes longer than the block and filled with 0xEE, so a write past the end shows at
        // block[COUNTRY_SIZE]. The fill also proves that a zero field was really written: an
        // untouched date format would read 0xEEEE, not 0.
        BYTE block[COUNTRY_SIZE + 2];
        std::memset(block, 0xEE, sizeof block);
        Regs in;
        in.dsdx = block;
        Call r = int21(0x3800, in);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(c.code, r.out.bx);
        EXPECT_EQ(c.date_format, block[COUNTRY_DATE_FORMAT] | block[COUNTRY_DATE_FORMAT + 1] << 8);
        EXPECT_EQ(c.time_format, block[COUNTRY_TIME_FORMAT]);
        EXPECT_EQ(c.date_sep, block[11]);
        EXPECT_EQ(0xEE, block[COUNTRY_SIZE]) << "34 bytes, no more";
    }
    unsetenv("PELLORA_COUNTRY");
}

TEST(Services, VectorsBreakStateAndUnknownFunctions) {
    void* saved23 = int21(0x3523).out.esdi;
    EXPECT_NE(nullptr, saved23);
    BreakHandler ignore = [] {};
    Regs in;
    in.dsdx = reinterpret_cast<void*>(ignore);
    int21(0x2523, in);
    int21(0x251B, in);
    EXPECT_EQ(in.dsdx, int21(0x3523).out.esdi);
    EXPECT_EQ(in.dsdx, int21(0x351B).out.esdi);
    in.dsdx = saved23;
    int21(0x2523, in);
    EXPECT_EQ(saved23, int21(0x3523).out.esdi);

    Regs brk;
    brk.dx = 1;
    EXPECT_TRUE(int21(0x3301, brk).ok());
    EXPECT_EQ(1, int21(0x3300).out.dl());
    brk.dx = 0;
    int21(0x3301, brk);
    EXPECT_EQ(0, int21(0x3300).out.dl());

    EXPECT_EQ(ERROR_INVALID_FUNCTION, int21(0x6C00).error());
    Regs r;
    EXPECT_TRUE(dos::sys_int(0x99, r, r) & FLAG_CARRY);
}

}  // namespace
}  // namespace dostest

// The rule file checks, the older layout's conversion, day numbers and paths.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "core.h"
#include "rulefile.h"
#include "rulestore.h"

using namespace rulefix;

namespace {

// One rule, built in either layout depending on the version, so that a converted old image can be
// compared with a current one. The order of the conditions matters: the damage tests count on
// condition 0 being text and condition 1 a number.
RuleFile sample(uint16_t version) {
    RuleFile r;
    r.version = version;
    r.items = 2;
    r.name = "Sample";
    r.conditions = {Condition::Text(6, 3, "x"), Condition::Dword(16, 6, 3, 2)};
    r.actions = {Action{6, 0, "folder one"}, Action{7, 2, "folder two"}, Action{14, 1, "kept"}};
    return r;
}

TEST(RuleFileCheck, DamagedFilesFail) {
    RuleFile r = sample(0x2001);
    // The intact image must pass first; otherwise the failures below would prove nothing. Each
    // case damages its own copy.
    Bytes good = r.Build();
    EXPECT_TRUE(qvrules::CheckRuleImage(good.data(), static_cast<DWORD>(good.size()), false));
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    size_t cond0 = ConditionOffset(r, 0);
    // Each entry breaks one rule, where possible by the smallest step: 29 bytes against a minimum
    // of 30, or a used length one above the real length. Version 0x2000 fails here only because
    // the last argument of the check does not allow the old layout.
    std::vector<Case> cases = {
        {"shorter than 30", [](Bytes& b) { b.resize(29); }},
        {"used length above the length", [](Bytes& b) { put32(b, 14, static_cast<uint32_t>(b.size() + 1)); }},
        {"used length below 30", [](Bytes& b) { put32(b, 14, 29); }},
        {"version 0x2000", [](Bytes& b) { put16(b, 10, 0x2000); }},
        {"version 0x2002", [](Bytes& b) { put16(b, 10, 0x2002); }},
        {"rule section outside", [](Bytes& b) { put16(b, 4, 0xFFF0); }},
        {"block outside", [](Bytes& b) { put16(b, kA + 4, 0xFF00); }},
        {"block head cut by the used length", [](Bytes& b) { put32(b, 14, kBlock + 97); }},
        {"conditions counted past the end", [](Bytes& b) { put16(b, kBlock + 18, 40); }},
        {"actions offset past the end", [](Bytes& b) { put16(b, kBlock + 24, 0xF000); }},
        {"items counted past the end", [](Bytes& b) { put16(b, kBlock + 14, 0xFFFF); }},
        {"unterminated text operand", [cond0](Bytes& b) { memset(b.data() + cond0 + 6, 'a', 127); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        c.damage(b);
        // The CRC is recomputed after the damage. Without this the altered images would fail on
        // the CRC alone and the check named by the case would never be reached. The 29-byte image
        // is too short and stays as it is.
        if (b.size() >= 30 && get32(b, 18)) Reseal(b);
        EXPECT_FALSE(qvrules::CheckRuleImage(b.data(), static_cast<DWORD>(b.size()), false));
    }
    // A CRC that does not match fails; 0 is not checked.
    Bytes b = good;
    // One bit is flipped without resealing, so only the CRC is wrong. With the CRC field set to 0
    // the same altered image passes, which shows that the flipped bit broke no other rule.
    b[100] ^= 1;
    EXPECT_FALSE(qvrules::CheckRuleImage(b.data(), static_cast<DWORD>(b.size()), false));
    put32(b, 18, 0);
    EXPECT_TRUE(qvrules::CheckRuleImage(b.data(), static_cast<DWORD>(b.size()), false));
    // An unterminated operand of a number condition is only a number.
    b = good;
    // The same fill that fails for the text condition is accepted for condition 1, because its
    // operand is not read as a string and needs no terminator.
    memset(b.data() + ConditionOffset(r, 1) + 6, 0xFF, 127);
    Reseal(b);
    EXPECT_TRUE(qvrules::CheckRuleImage(b.data(), static_cast<DWORD>(b.size()), false));
}

TEST(RuleFileCheck, OldLayoutOnlyWhenAllowed) {
    Bytes old = sample(0x2000).Build();
    EXPECT_FALSE(qvrules::CheckRuleImage(old.data(), static_cast<DWORD>(old.size()), false));
    EXPECT_TRUE(qvrules::CheckRuleImage(old.data(), static_cast<DWORD>(old.size()), true));
}

TEST(RuleFileCheck, OldLayoutWhoseHeaderRecordLiesInItsBlockFails) {
    // The record that locates the block sits in the block, which conversion rewrites.
    Bytes old = sample(0x2000).Build();
    // Offset 4 places the rule section, here at 72, and 76 is the field at +4 of that record,
    // which locates the block. The CRC is zeroed so that it cannot be the reason for the failure.
    put16(old, 4, 72);
    put16(old, 76, 2);
    put32(old, 18, 0);
    EXPECT_FALSE(qvrules::CheckRuleImage(old.data(), static_cast<DWORD>(old.size()), true));
}

TEST(RuleFileConversion, OldLayoutBecomesCurrent) {
    Bytes old = sample(0x2000).Build();
    // Built directly in the current layout from the same rule, this is the independent answer for
    // the conversion.
    Bytes want = sample(0x2001).Build();
    Bytes got = qvrules::ConvertOldImage(old.data(), static_cast<DWORD>(old.size()));
    // Equal sizes are asserted first because the loop below indexes both images with one bound.
    ASSERT_EQ(got.size(), want.size());
    // Everything but the CRC field (the conversion is kept in memory only) is the current layout.
    put32(want, 18, 0);
    put32(got, 18, 0);
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "offset " << i;
    // The converted image must also be readable as a rule. sample() sets neither kind nor enable,
    // so 8 and 1 are the builder's own values.
    qvrules::RuleSummaryInfo info;
    ASSERT_TRUE(qvrules::SummaryOf(got.data(), static_cast<DWORD>(got.size()), info));
    EXPECT_EQ(info.kind, 8);
    EXPECT_EQ(info.enable, 1);
    EXPECT_STREQ(info.name, "Sample");
}

TEST(DayNumber, Values) {
    // Arguments are day, month, year, and day 0 is 1 January 1978. That year has 365 days, so its
    // last day is 364.
    EXPECT_EQ(qvrules::DayNumber(1, 1, 78), 0);
    EXPECT_EQ(qvrules::DayNumber(31, 12, 78), 364);
    // From 31 December 1999 to 1 January 2002: 366 days of 2000, 365 of 2001 and 1 more make 732.
    // Year 2 therefore counts as 2002.
    EXPECT_EQ(qvrules::DayNumber(1, 1, 2) - qvrules::DayNumber(31, 12, 99), 732);  // across 2000, a leap year
    EXPECT_EQ(qvrules::DayNumber(1, 3, 0) - qvrules::DayNumber(28, 2, 0), 2);
    // Year 126 is 2026, not a leap year, so March follows 28 February directly; in 2000 the 29th
    // lies between.
    EXPECT_EQ(qvrules::DayNumber(1, 3, 126) - qvrules::DayNumber(28, 2, 126), 1);
    EXPECT_EQ(qvrules::DayNumber(1, 1, 100), qvrules::DayNumber(1, 1, 0));  // years since 1900 or two digits
    // Months outside 1 to 12 give -1, which lies below day 0.
    EXPECT_EQ(qvrules::DayNumber(1, 0, 99), -1);
    EXPECT_EQ(qvrules::DayNumber(1, 13, 99), -1);
}

TEST(UserPath, Building) {
    // The separator is added only when the directory does not already end in one.
    EXPECT_EQ(qvrules::UserPath("C:\\MAIL", "ruquick.rul"), "C:\\MAIL\\ruquick.rul");
    EXPECT_EQ(qvrules::UserPath("C:\\MAIL\\", "ruquick.rul"), "C:\\MAIL\\ruquick.rul");
    // Twelve characters, the length of a full 8.3 name, is the longest accepted; thirteen.rule has
    // 13 and gives an empty path.
    EXPECT_EQ(qvrules::UserPath("C:\\MAIL", "twelve12.rul"), "C:\\MAIL\\twelve12.rul");
    EXPECT_EQ(qvrules::UserPath("C:\\MAIL", "thirteen.rule"), "");
    // Names with a backslash, a drive colon or a parent step could lead out of the directory, so
    // the answer is an empty string and not a path.
    EXPECT_EQ(qvrules::UserPath("C:\\MAIL", "..\\a.rul"), "");
    EXPECT_EQ(qvrules::UserPath("C:\\MAIL", "d:a.rul"), "");
    EXPECT_EQ(qvrules::UserPath("C:\\MAIL", ".."), "");
    EXPECT_EQ(qvrules::UserPath(nullptr, "a.rul"), "");
    EXPECT_EQ(qvrules::UserPath("C:\\MAIL", ""), "");
}

}  // namespace

namespace {
TEST(StorePath, FallsBackToTheWindowsDirectory) {
    const char* old = getenv("WINDIR");
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    std::string keep = old ? old : "";
    setenv("WINDIR", "/srv/win", 1);
    // The directory is taken as it stands, forward slashes included, and the rest is joined with
    // backslashes. A failed EXPECT does not leave the test, so the environment is restored in
    // either case.
    EXPECT_EQ(rulestore::FallbackPath(), "/srv/win\\pellora\\qvrule.cfg");
    if (old) setenv("WINDIR", keep.c_str(), 1);
    else unsetenv("WINDIR");
}
}  // namespace

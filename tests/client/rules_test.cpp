// Rule evaluation through FILTERWITHRULES: every condition type over tables of headers.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "rules_fixture.h"

using namespace rulefix;

namespace {

// One table row: the conditions of a single rule, the header it is tried on and whether it should
// match. `what` names the row in a failure message.
struct Case {
    const char* what;
    std::vector<Condition> conditions;
    MessageHeader header;
    bool matches;
};

// Each case as ruquick.rul with action 258: a match gives 2, anything else 1.
void runCases(Rules& t, const std::vector<Case>& cases, DWORD value = 0) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RuleFile rule;
        rule.conditions = c.conditions;
        rule.actions = {Action{258}};
        // Each row overwrites ruquick.rul, so the library has to pick up the new file on the next
        // call. SetUp removed the INI file, so no listed rule can turn a failed row into a 2.
        t.quick(rule);
        EXPECT_EQ(t.filter(c.header, value), c.matches ? 2 : 1);
    }
}

using C = Condition;
// An empty header, for rows where only the fields they set themselves may be present; message()
// fills in the usual ones.
MessageHeader H() { return MessageHeader(); }

TEST_F(Rules, TextConditions) {
    // Covers the three address groups: tags 3 and 4 belong to the first (type 10), tag 11 to the
    // second (type 11) and tag 17 to the third (type 12). Type 9 looks at all of them. Bob with
    // post office HQ is compared as "bob at hq".
    auto withAddresses = [] {
        MessageHeader h = H();
        h.Address(3, "Bob", "HQ").Address(4, "Cy").Address(11, "Dee", "Branch").Address(17, "Eve");
        return h;
    };
    // Comparisons 1 to 4 are equal, not equal, contains and does not contain, all ignoring case;
    // other numbers never match. A negative comparison still needs something to look at, so an
    // absent subject or an empty address list fails it. Over a list, one hit is enough for 1 and
    // 3, while 2 and 4 must hold for every address: "not equal cy" fails because Cy is one of the
    // four. A post office joins the name only when it directly follows it; with the subject in
    // between the sender stays "ann".
    runCases(*this, {
        {"subject contains, any case", {C::Text(6, 3, "REPORT")}, message(), true},
        {"subject equal, any case", {C::Text(6, 1, "quarterly REPORT")}, message(), true},
        {"subject not equal", {C::Text(6, 2, "quarterly report")}, message(), false},
        {"subject does not contain", {C::Text(6, 4, "invoice")}, message(), true},
        {"subject absent, does not contain", {C::Text(6, 4, "invoice")}, H().Size(1), false},
        {"subject comparison 5", {C::Text(6, 5, "a")}, message(), false},
        {"long subject item", {C::Text(6, 3, "tail")}, H().Subject(std::string(200, 'x') + "TAIL"), true},
        {"sender with post office", {C::Text(8, 1, "ann lee at hq")}, message(), true},
        {"sender without post office", {C::Text(8, 1, "ann lee")}, H().Sender("Ann Lee"), true},
        {"post office only directly after the name", {C::Text(8, 1, "ann")}, H().Sender("Ann").Subject("s").Text(15, "HQ"), true},
        {"sender absent", {C::Text(8, 4, "x")}, H().Subject("s"), false},
        {"all addresses, one equal", {C::Text(9, 1, "dee at branch")}, withAddresses(), true},
        {"all addresses, one contains", {C::Text(9, 3, "eve")}, withAddresses(), true},
        {"all addresses, none contains", {C::Text(9, 3, "zed")}, withAddresses(), false},
        {"all addresses, every one does not contain", {C::Text(9, 4, "zed")}, withAddresses(), true},
        {"all addresses, one fails not equal", {C::Text(9, 2, "cy")}, withAddresses(), false},
        {"no addresses, does not contain", {C::Text(9, 4, "zed")}, message(), false},
        {"no addresses, not equal", {C::Text(9, 2, "zed")}, message(), false},
        {"list comparison 7", {C::Text(9, 7, "bob")}, withAddresses(), false},
        {"first group", {C::Text(10, 1, "bob at hq")}, withAddresses(), true},
        {"first group holds tag 4", {C::Text(10, 1, "cy")}, withAddresses(), true},
        {"first group lacks the second's", {C::Text(10, 3, "dee")}, withAddresses(), false},
        {"second group", {C::Text(11, 1, "dee at branch")}, withAddresses(), true},
        {"third group", {C::Text(12, 1, "eve")}, withAddresses(), true},
        {"third group, all do not contain", {C::Text(12, 4, "bob")}, withAddresses(), true},
    });
}

TEST_F(Rules, NumberConditions) {
    // Dates are packed as day, month and year from the low byte up, so 15 June 1999 is 0x63060F
    // and a plain unsigned compare orders them. Times put minutes in byte 1 and hours in byte 2:
    // 10:30 is 0x0A1E00. Sizes are whole kilobytes rounded down but at least 1, so 0, 100 and 2047
    // bytes all give 1 and 2048 gives 2. Priority is a signed word, so -1 equals 0xFFFF. An absent
    // field, an unsupported comparison or an unknown type makes the condition false, even with
    // "not equal".
    runCases(*this, {
        {"date equal", {C::Dword(13, 1, 15 | 6 << 8 | 99 << 16)}, message(), true},
        {"date byte 3 ignored", {C::Dword(13, 1, 15 | 6 << 8 | 99 << 16)}, message().Poke(21, 0x7F), true},
        {"date less (unsigned)", {C::Dword(13, 5, 1 | 1 << 8 | 100 << 16)}, message(), true},
        {"date greater", {C::Dword(13, 10, 1 | 1 << 8 | 100 << 16)}, message(), false},
        {"time equal", {C::Dword(14, 1, 30 << 8 | 10 << 16)}, message(), true},
        {"time greater", {C::Dword(14, 6, 0 << 8 | 9 << 16)}, message(), true},
        {"time comparison 3", {C::Dword(14, 3, 0)}, message(), false},
        {"100 bytes are 1 KB", {C::Dword(16, 1, 1)}, H().Size(100), true},
        {"2047 bytes are 1 KB", {C::Dword(16, 1, 1)}, H().Size(2047), true},
        {"2048 bytes are 2 KB", {C::Dword(16, 1, 2)}, H().Size(2048), true},
        {"0 bytes are 1 KB", {C::Dword(16, 1, 1)}, H().Size(0), true},
        {"size not equal", {C::Dword(16, 2, 5)}, H().Size(5 * 1024), false},
        {"size greater", {C::Dword(16, 6, 4)}, H().Size(5 * 1024), true},
        {"priority equal, sign-extended", {C::Word(17, 1, 0xFFFF)}, H().Priority(-1), true},
        {"priority not equal", {C::Word(17, 2, 1)}, H().Priority(1), false},
        {"priority absent", {C::Word(17, 2, 1)}, H(), false},
        {"priority comparison 5", {C::Word(17, 5, 9)}, H().Priority(1), false},
        {"condition type 20", {C::Text(20, 1, "a")}, message(), false},
        {"condition type 21", {C::Text(21, 2, "a")}, message(), false},
        {"unknown type", {C::Dword(99, 2, 1)}, message(), false},
    });
}

TEST_F(Rules, DwordValue) {
    // The last argument, 77, reaches the rule as the value of FILTERWITHRULES; the header plays no
    // part. Comparison 9 means less here, though the day comparisons of type 15 do not accept it.
    runCases(*this, {{"value equal", {C::Dword(22, 1, 77)}, message(), true},
                     {"value less", {C::Dword(22, 9, 78)}, message(), true},
                     {"value greater", {C::Dword(22, 6, 78)}, message(), false}},
             77);
}

TEST_F(Rules, AgeInDays) {
    WinUseManualClock(0, 946684800);  // 1 January 2000
    // The age is today minus the message date in whole days. From 1 March 1996 to 1 January 2000
    // that is 306 days left in 1996 plus 3 times 365, which makes 1401. Year 0 is read as 2000 and
    // 96 as 1996. The rows with a later date or a month outside 1 to 12 use "not equal 99", which
    // a real age of a few days would satisfy, so their false shows that such dates have no age at
    // all.
    runCases(*this, {
        {"31 December 1999 is 1 day old", {C::Dword(15, 1, 1)}, H().Date(31, 12, 99), true},
        {"1 January 2000 is 0 days old", {C::Dword(15, 1, 0)}, H().Date(1, 1, 0), true},
        {"1 March 1996 (leap year)", {C::Dword(15, 1, 1401)}, H().Date(1, 3, 96), true},
        {"older than", {C::Dword(15, 6, 30)}, H().Date(1, 11, 99), true},
        {"younger than", {C::Dword(15, 5, 30)}, H().Date(1, 11, 99), false},
        {"not equal", {C::Dword(15, 2, 1)}, H().Date(31, 12, 99), false},
        {"after today", {C::Dword(15, 2, 99)}, H().Date(2, 1, 0), false},
        {"comparison 9 is not a day comparison", {C::Dword(15, 9, 99)}, H().Date(31, 12, 99), false},
        {"month 0", {C::Dword(15, 2, 99)}, H().Date(1, 0, 99), false},
        {"month 13", {C::Dword(15, 2, 99)}, H().Date(1, 13, 99), false},
    });
    // Moves today to 1 March 2026. February has 28 days that year, so 1 February is 28 days old;
    // TearDown restores the real clock.
    WinUseManualClock(0, 1772323200);  // 1 March 2026
    runCases(*this, {{"across February 2026", {C::Dword(15, 1, 28)}, H().Date(1, 2, 26), true}});
}

TEST_F(Rules, Attachments) {
    // Attachment number 0 has type 2 and number 1 has type 3, the latter with an update file name.
    auto two = [] {
        MessageHeader h = H();
        h.AttachmentCount(2).Attachment(0, 2, "photo.bmp").Attachment(1, 3, "QVZUPDAT.TXT");
        return h;
    };
    // For type 18, comparison 7 asks whether some attachment has the given type and 8 whether none
    // has; other comparisons are false. Value 16 is not compared as a type: it asks for a type-3
    // attachment with an update file name, so notes.txt fails. In the row about the attachment's
    // number, the type-3 attachment is number 1 and the update name is the second one put into the
    // header. Attachments beyond the header's count are ignored even when their items are there.
    // File names (type 19) follow the list rules of the addresses, so "does not contain" needs at
    // least one name.
    runCases(*this, {
        {"has type 2", {C::Word(18, 7, 2)}, two(), true},
        {"has not type 5", {C::Word(18, 8, 5)}, two(), true},
        {"has not type 2", {C::Word(18, 8, 2)}, two(), false},
        {"type 16: a type-3 update file", {C::Word(18, 7, 16)}, two(), true},
        {"type 16: other type-3 file", {C::Word(18, 7, 16)}, H().AttachmentCount(1).Attachment(0, 3, "notes.txt"), false},
        {"type 16 by the attachment's number", {C::Word(18, 7, 16)},
         H().AttachmentCount(2).Attachment(1, 3, "a.txt").Attachment(0, 2, "xqvzupdat"), true},
        {"type 1 with word 8 set is passed over", {C::Word(18, 7, 1)}, H().AttachmentCount(1).Attachment(0, 1, "a", 1), false},
        {"type 1 with word 8 clear", {C::Word(18, 7, 1)}, H().AttachmentCount(1).Attachment(0, 1, "a", 0), true},
        {"beyond the attachment count", {C::Word(18, 7, 3)}, H().AttachmentCount(1).Attachment(0, 2, "a").Attachment(1, 3, "b"), false},
        {"comparison 1", {C::Word(18, 1, 2)}, two(), false},
        {"file name contains", {C::Text(19, 3, "photo")}, two(), true},
        {"every file name does not contain", {C::Text(19, 4, "zip")}, two(), true},
        {"file names beyond the count", {C::Text(19, 3, "b.")},
         H().AttachmentCount(1).Attachment(0, 2, "a.txt").Attachment(1, 2, "b.txt"), false},
        {"no file names", {C::Text(19, 4, "zip")}, H(), false},
    });
}

TEST_F(Rules, JoinsCombineLeftToRight) {
    // runCases passes 1 as the value below, so comparing it with 1 holds and with 2 fails.
    C t = C::Dword(22, 1, 1), f = C::Dword(22, 1, 2);  // true and false with value 1
    // Takes the condition by value, so `t` and `f` keep their own join word for the other rows.
    auto join = [](C c, uint16_t j) {
        c.join = j;
        return c;
    };
    // The result is folded from the left without precedence: join 1 is AND, 2 is OR, and any other
    // word replaces the result so far with the later condition. T OR F AND F shows the difference:
    // (T OR F) AND F is false, whereas T OR (F AND F) would be true.
    runCases(*this, {
        // A AND B OR C is (A AND B) OR C.
        {"F AND T OR T", {f, join(t, 1), join(t, 2)}, message(), true},
        {"T AND F OR F", {t, join(f, 1), join(f, 2)}, message(), false},
        // A OR B AND C is (A OR B) AND C.
        {"T OR F AND F", {t, join(f, 2), join(f, 1)}, message(), false},
        {"F OR T AND T", {f, join(t, 2), join(t, 1)}, message(), true},
        {"the first join is ignored", {join(t, 2)}, message(), true},
        {"other join words take the later condition alone", {t, join(f, 3)}, message(), false},
        {"other join words, later true", {f, join(t, 0)}, message(), true},
        {"five ANDs", {t, t, t, t, t}, message(), true},
        {"five ANDs, one false", {t, t, f, t, t}, message(), false},
    }, 1);
}

TEST_F(Rules, ActionsAndEmptyRules) {
    // Action 257 answers 1, the same as no match at all. What sets it apart is that it ends the
    // walk, so a later rule with 258 is not reached.
    RuleFile rule = matchAll(257);
    quick(rule);
    EXPECT_EQ(filter(message()), 1);
    rule = matchAll(258);
    quick(rule);
    EXPECT_EQ(filter(message()), 2);
    rule.actions.push_back(Action{257});  // only the first action counts
    quick(rule);
    EXPECT_EQ(filter(message()), 2);
    // Skipped rules: another first action, no actions, no conditions; the walk goes on to the list.
    RuleFile other = matchAll(300), noActions = matchAll(), noConditions;
    noActions.actions.clear();
    noConditions.actions = {Action{258}};
    writeFile("next.rul", matchAll(258).Build());
    list({{"next.rul", 1}});
    for (const RuleFile* skipped : {&other, &noActions, &noConditions}) {
        // Neither action 300 nor an empty action list can give 2 by itself, so in those two rounds
        // the 2 comes from next.rul.
        quick(*skipped);
        EXPECT_EQ(filter(message()), 2);
    }
}

TEST_F(Rules, WalkEnds) {
    writeFile("next.rul", matchAll(258).Build());
    list({{"next.rul", 1}});
    // A rule that is read properly but does not match lets the walk go on to the list.
    quick(matchNone());
    EXPECT_EQ(filter(message()), 2);
    // A rule file that fails its check ends the walk: later rules are not evaluated.
    RuleFile old = matchNone();
    old.version = 0x2000;
    quick(old);
    EXPECT_EQ(filter(message()), 1);
    // A missing quick rule ends the walk just as an invalid one does, although next.rul would
    // match.
    std::filesystem::remove(user("ruquick.rul"));
    EXPECT_EQ(filter(message()), 1);
    Bytes damaged = matchNone().Build();
    damaged[90] ^= 1;  // CRC no longer matches
    writeFile("ruquick.rul", damaged);
    EXPECT_EQ(filter(message()), 1);
    damaged = matchNone().Build();
    // The CRC is the dword at offset 18. Zeroing it lets the edit below through without a new
    // checksum.
    put32(damaged, 18, 0);  // CRC 0: not checked
    // matchNone() asks for a size equal to 0 KB; with comparison 6 it asks for more than 0 KB,
    // which holds for message().
    damaged[ConditionOffset(matchNone(), 0) + 4] = 6;  // comparison "greater": now matches
    writeFile("ruquick.rul", damaged);
    EXPECT_EQ(filter(message()), 2);
}

TEST_F(Rules, HeaderLengthBoundsEveryRead) {
    quick([] {
        RuleFile r;
        r.conditions = {C::Text(6, 3, "secret")};
        r.actions = {Action{258}};
        return r;
    }());
    MessageHeader h = H();
    // The subject is the only item, so it ends the header. One byte less cuts into it, and the
    // whole item is then ignored instead of being read past the given length.
    h.Subject("a secret");
    EXPECT_EQ(r->filter(h.bytes().data(), h.length(), 0), 2);
    EXPECT_EQ(r->filter(h.bytes().data(), static_cast<WORD>(h.length() - 1), 0), 1);  // the item leaves the header
    EXPECT_EQ(r->filter(h.bytes().data(), 20, 0), 1);
    // A null header of length 0 must not be read at all.
    EXPECT_EQ(r->filter(nullptr, 0, 0), 1);
    // Fixed fields beyond a short header are absent.
    quick(matchAll());
    // The size is in the first four bytes. At length 3 it is absent and even matchAll() fails; at
    // length 4 it is there and counts as at least 1 KB.
    EXPECT_EQ(r->filter(h.bytes().data(), 3, 0), 1);
    EXPECT_EQ(r->filter(h.bytes().data(), 4, 0), 2);
}

TEST(RulesBeforeSetGlobal, FilterGivesOne) {
    // Run without the fixture, so nothing here calls RUXLIBSETGLOBAL. The sandbox is still needed
    // for a place to put the copy.
    rulesSandbox();
    // A fresh copy of the library: no environment has been handed to it.
    std::string copy = rulesSandbox().root.file("fresh");
    std::filesystem::create_directories(copy);
    // PELLORA_BIN names the directory of the built binaries; without it the path is relative to
    // the working directory.
    std::string bin = getenv("PELLORA_BIN") ? getenv("PELLORA_BIN") : "../bin";
    std::filesystem::copy_file(bin + "/QVRULES.DLL", copy + "/QVRULES.DLL", std::filesystem::copy_options::overwrite_existing);
    Library fresh((copy + "/QVRULES.DLL").c_str());
    auto filter = fresh.Proc<FILTERWITHRULESPROC>("FILTERWITHRULES");
    ASSERT_TRUE(filter);
    MessageHeader h = Rules::message();
    EXPECT_EQ(filter(h.bytes().data(), h.length(), 0), 1);
}

}  // namespace

namespace {

// The returned text is the tool's output followed by a line "exit N". With the error output sent
// to /dev/null, a refused command line leaves just "exit 2".
std::string run(const std::string& command) { return RunCommand(command); }

TEST_F(Rules, HostToolRunsAHeaderThroughTheRules) {
    RuleFile r;
    // This local `r` hides the fixture's library pointer. All four conditions are joined by AND:
    // sender with post office, "urgent" in the subject, an attached update file and more than 1
    // KB.
    r.conditions = {C::Text(8, 1, "ann at hq"), C::Text(6, 3, "urgent"), C::Word(18, 7, 16, 1), C::Dword(16, 6, 1, 1)};
    r.actions = {Action{258}};
    quick(r);
    std::ofstream(ini()) << "[Rules]\n";  // no listed rules: the quick rule alone
    std::string bin = getenv("PELLORA_BIN") ? getenv("PELLORA_BIN") : "../bin";
    std::string base = bin + "/qvrules --user '" + rulesSandbox().user + "' --ini '" + ini() + "'";
    // The tool splits Ann@HQ into name and post office, which the rule compares as "ann at hq".
    // The size comes last so that a check below can cut it off.
    std::string match = " --sender 'Ann@HQ' --subject 'Urgent: update' --attach 3:QVZUPDAT.TXT --size 5000";
    EXPECT_EQ(run(base + match), "result 2 (action 258)\nexit 0");
    // Dropping the last four characters removes 5000 and 1000 takes its place. That counts as 1
    // KB, which is not greater than 1, while 5000 bytes gave 4 KB.
    EXPECT_EQ(run(base + match.substr(0, match.size() - 4) + "1000"), "result 1 (action 257 or no rule matched)\nexit 0");
    // Without the post office the sender is just "ann", and "equal" does not accept a part of the
    // text.
    EXPECT_EQ(run(base + " --sender Ann --subject urgent --attach 3:QVZUPDAT.TXT --size 5000"),
              "result 1 (action 257 or no rule matched)\nexit 0");
    // A day of 32 and an unknown option are both refused with exit code 2 and no result line.
    EXPECT_EQ(run(base + " --date 32.1.99 2>/dev/null"), "exit 2");
    EXPECT_EQ(run(base + " --bogus x 2>/dev/null"), "exit 2");
}

}  // namespace

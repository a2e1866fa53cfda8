// The rule list: automatic rules in order, summaries and totals in the store, paths.
#include <filesystem>

#include "rules_fixture.h"
#include "storepoke.h"

using namespace rulefix;

namespace {

// A rule that matches only the value `v` given to FILTERWITHRULES.
RuleFile valueRule(uint32_t v, uint16_t action = 258) {
    // Type 22 compares the DWORD handed to FILTERWITHRULES, and comparison 1 means equal.
    // valueRule(7) therefore matches filter(message(), 7) and not filter(message(), 8), and the
    // default action 258 turns a match into result 2.
    RuleFile r;
    r.conditions = {Condition::Dword(22, 1, v)};
    r.actions = {Action{action}};
    return r;
}

// Puts a quick rule that never matches in front of each test, so a result of 2 has to come from a
// listed rule. The quick rule cannot simply be left out, because a missing ruquick.rul ends the
// walk before the list.
class RuleList : public Rules {
public:
    void SetUp() override {
        Rules::SetUp();
        quick(matchNone());
    }
    std::string store() const { return user("qvrule.cfg"); }
    // The store record of `key`, read through QVRULCFG's file format.
    std::optional<Bytes> record(uint32_t key) const {
        StorePoke s(store());
        // A store shorter than this has no index to look in, so it reads the same as a missing
        // record.
        if (s.bytes().size() < 49396) return std::nullopt;
        // Bits 8 to 11 of the key are the class and the low byte is the index: 0x0A07 gives class
        // 10, index 7. Higher bits drop out, so 4096 + 34 lands on the entry of 34.
        int cls = static_cast<int>(key >> 8 & 15), idx = static_cast<int>(key & 0xFF);
        uint32_t at = s.EntryOffset(cls, idx);
        // An entry offset of 0 and a record with its flag set both count as no record.
        if (!at || s.Record(at).flag) return std::nullopt;
        return s.Data(at, s.EntrySize(cls, idx));
    }
};

TEST_F(RuleList, TwentyFiveAutomaticRulesInOrder) {
    std::vector<Entry> entries;
    for (int i = 1; i <= 25; ++i) {
        std::string name = "r" + std::to_string(i) + ".rul";
        writeFile(name, valueRule(static_cast<uint32_t>(i)).Build());
        // The ids run from 101 to 125 while the rules match 1 to 25, so an id mistaken for a list
        // position would show.
        entries.push_back({name, 100 + i});
    }
    list(entries);
    for (DWORD v = 1; v <= 25; ++v) EXPECT_EQ(filter(message(), v), 2) << v;
    EXPECT_EQ(filter(message(), 26), 1);
    // The first matching rule in list order decides.
    writeFile("r24.rul", valueRule(25, 257).Build());
    r->cleanup();
    // r24.rul and r25.rul both match 25 now. The earlier one carries action 257, so the answer is
    // 1 although the later one would give 2.
    EXPECT_EQ(filter(message(), 25), 1);
}

TEST_F(RuleList, EntryBecomesListEntryAndSummary) {
    writeFile("a.rul", matchNone().Build());
    writeFile("b.rul", matchNone().Build());
    RuleFile abc = matchAll();
    abc.name = "Move reports";
    writeFile("abc.rul", abc.Build());
    list({{"a.rul", 3}, {"b.rul", 9}, {"abc.rul", 17}});
    // The store is written during a filter call, so this has to run before record() is asked for
    // anything.
    EXPECT_EQ(filter(message()), 2);
    auto s = record(17);
    ASSERT_TRUE(s);
    // Summary layout as checked here: id at 0, kind at 4, enable word at 6, eight zero bytes, file
    // name from 16, rule name from 116.
    ASSERT_EQ(s->size(), 180u);
    EXPECT_EQ(get32(*s, 0), 17u);
    EXPECT_EQ(get16(*s, 4), 8);
    EXPECT_EQ(get16(*s, 6), 1);
    for (int i = 8; i < 16; ++i) EXPECT_EQ((*s)[i], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(s->data() + 16), "abc.rul");
    EXPECT_STREQ(reinterpret_cast<const char*>(s->data() + 116), "Move reports");
    auto totals = record(0);
    ASSERT_TRUE(totals);
    ASSERT_EQ(totals->size(), 30u);
    // The totals sit under key 0: the entry count at 0, one count for each kind from offset 2, the
    // next free id at 24 and the AutoRule word at 28.
    EXPECT_EQ(get16(*totals, 0), 3);
    EXPECT_EQ(get32(*totals, 24), 18u);  // LastRuleID + 1
    EXPECT_EQ(get16(*totals, 28), 8);    // AutoRule on
}

TEST_F(RuleList, KindsAndEnableWords) {
    RuleFile disabled = matchAll(), kind3 = matchAll(), kind3b = matchAll();
    disabled.enable = 0;
    kind3.kind = 3;
    kind3b.kind = 3;
    writeFile("off.rul", disabled.Build());
    writeFile("k3.rul", kind3.Build());
    writeFile("k3b.rul", kind3b.Build());
    RuleFile k7 = matchAll();
    k7.kind = 7;
    writeFile("k7.rul", k7.Build());
    list({{"off.rul", 1}, {"k3.rul", 2}, {"k3b.rul", 3}, {"k7.rul", 4}});
    EXPECT_EQ(filter(message()), 1);  // none is an enabled automatic rule
    auto totals = record(0);
    ASSERT_TRUE(totals);
    // The counts start with kind 2 at offset 2 and take one word each, so kind 3 is at 4 and kind
    // 7 at 12.
    EXPECT_EQ(get16(*totals, 2 + 2 * (3 - 2)), 2);  // kind 3
    EXPECT_EQ(get16(*totals, 2 + 2 * (7 - 2)), 1);  // kind 7
    EXPECT_EQ(get16(*totals, 2), 0);
}

TEST_F(RuleList, AutoRule) {
    writeFile("all.rul", matchAll().Build());
    // With AutoRule=0 the listed rules stay out of the walk. all.rul matches everything, so it
    // would give 2 if it were reached.
    list({{"all.rul", 1}}, 0);
    EXPECT_EQ(filter(message()), 1);  // only ruquick.rul
    EXPECT_EQ(get16(*record(0), 28), 0);
    list({{"all.rul", 1}}, 1);
    EXPECT_EQ(filter(message()), 2);
    // Without the key the totals' word decides: 0 as the rebuild above wrote it...
    list({{"all.rul", 1}}, -1);
    EXPECT_EQ(filter(message()), 1);
    // ...and 8 when a rebuild finds no key (read with default 1).
    std::filesystem::remove(store());
    EXPECT_EQ(filter(message()), 2);
    EXPECT_EQ(get16(*record(0), 28), 8);
}

TEST_F(RuleList, MissingRuleFileStillGetsASummary) {
    writeFile("b.rul", matchAll().Build());
    list({{"gone.rul", 5}, {"b.rul", 6}});
    // The entry without a file does not stop the walk, and b.rul behind it still decides.
    EXPECT_EQ(filter(message()), 2);
    auto s = record(5);
    ASSERT_TRUE(s);
    EXPECT_EQ(get32(*s, 0), 5u);
    EXPECT_EQ(get16(*s, 4), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(s->data() + 16), "gone.rul");
    // The missing file still counts as an entry.
    EXPECT_EQ(get16(*record(0), 0), 2);
}

TEST_F(RuleList, OldLayoutRuleFilesGiveSummaries) {
    RuleFile old = matchAll();
    old.version = 0x2000;
    old.items = 2;
    old.kind = 5;
    old.enable = 3;
    old.name = "Old rule";
    writeFile("old.rul", old.Build());
    list({{"old.rul", 40}});
    EXPECT_EQ(filter(message()), 1);  // kind 5 is not automatic, and 0x2000 is not evaluated
    auto s = record(40);
    // Kind, enable word and name are taken from a 0x2000 file too, although its conditions are
    // never tried.
    ASSERT_TRUE(s);
    EXPECT_EQ(get16(*s, 4), 5);
    EXPECT_EQ(get16(*s, 6), 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(s->data() + 116), "Old rule");
}

TEST_F(RuleList, CountChangeRewritesInPlaceKeepingClientRecords) {
    writeFile("a.rul", matchNone().Build());
    writeFile("b.rul", matchAll().Build());
    list({{"a.rul", 1}});
    EXPECT_EQ(filter(message()), 1);
    // The client keeps a record of its own in the store.
    Library cfg("QVRULCFG.DLL");
    auto write = cfg.Proc<RCFGWRITEPROC>("RCFGWRITE");
    ASSERT_TRUE(write);
    const char mine[] = "client record";
    // Class 10 keeps this record away from the class 0 keys of the summaries. sizeof includes the
    // closing NUL, which EXPECT_STREQ needs on reading back.
    ASSERT_TRUE(write(0x0A00 | 7, mine, sizeof mine));
    auto ino = std::filesystem::status(store()).type();
    (void)ino;
    list({{"a.rul", 1}, {"b.rul", 2}});  // MaxRule 2, totals say 1
    EXPECT_EQ(filter(message()), 2);
    auto kept = record(0x0A00 | 7);
    ASSERT_TRUE(kept);
    EXPECT_STREQ(reinterpret_cast<const char*>(kept->data()), "client record");
    EXPECT_EQ(get16(*record(0), 0), 2);
}

TEST_F(RuleList, SummariesOnlyForTheirOwnKeys) {
    writeFile("a.rul", matchNone().Build());
    writeFile("b.rul", matchAll().Build());
    list({{"a.rul", 1}});
    EXPECT_EQ(filter(message()), 1);
    Library cfg("QVRULCFG.DLL");
    auto write = cfg.Proc<RCFGWRITEPROC>("RCFGWRITE");
    ASSERT_TRUE(write);
    const char mine[] = "not a summary";
    ASSERT_TRUE(write(33, mine, sizeof mine));  // the client's record where rule 33's summary would go
    list({{"a.rul", 1}, {"b.rul", 33}, {"b.rul", 0}, {"b.rul", 4096 + 34}});
    EXPECT_EQ(filter(message()), 1);  // none of the b.rul entries has a summary of its own
    EXPECT_STREQ(reinterpret_cast<const char*>(record(33)->data()), "not a summary");
    EXPECT_FALSE(record(34));           // 4096 + 34 would share 34's key
    EXPECT_EQ(record(0)->size(), 30u);  // id 0 did not overwrite the totals
    EXPECT_EQ(get32(*record(1), 0), 1u);
}

TEST_F(RuleList, WrongVersionStoreIsRebuilt) {
    writeFile("a.rul", matchAll().Build());
    list({{"a.rul", 1}});
    EXPECT_EQ(filter(message()), 2);
    StorePoke s(store());
    put16(s.bytes(), 2, 2005);
    // The edit above changes the header, so it is sealed again; the version word is then the one
    // thing wrong with the store.
    s.ResealHeader();
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(filter(message()), 2);
    // A second StorePoke reads the file again, since `s` still holds the edited bytes.
    EXPECT_EQ(StorePoke(store()).Header16(2), 2004);
}

TEST_F(RuleList, RuleFileNamesArePlainNames) {
    std::filesystem::create_directories(user("sub"));
    writeFile("sub/x.rul", matchAll().Build());
    // One character more than the 12 of an 8.3 name. The file exists and matches everything, so a
    // result of 1 means the name was refused.
    writeFile("abcdefghi.rul", matchAll().Build());  // 13 characters
    for (const char* name : {"sub\\x.rul", "sub/x.rul", "..\\user\\x.rul", "abcdefghi.rul"}) {
        SCOPED_TRACE(name);
        list({{name, 1}});
        EXPECT_EQ(filter(message()), 1);
    }
}

TEST_F(RuleList, UserDirectoryWithDriveAndTrailingBackslash) {
    writeFile("all.rul", matchAll().Build());
    list({{"all.rul", 1}});
    // DOSDRIVE_M maps drive M: to the sandbox root, so both spellings below lead to the directory
    // where all.rul was written.
    setenv("DOSDRIVE_M", rulesSandbox().root.path.c_str(), 1);
    for (const char* dir : {"M:\\user", "M:\\user\\"}) {
        SCOPED_TRACE(dir);
        userDir = dir;
        // env holds a pointer into userDir, so the environment is handed over again after the
        // string changes.
        setEnvironment();
        EXPECT_EQ(filter(message()), 2);
    }
}

TEST_F(RuleList, ClientWindowSkipsTheStoreCheck) {
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "kxFrame";
    RegisterClass(&wc);
    writeFile("a.rul", matchNone().Build());
    writeFile("b.rul", matchAll().Build());
    list({{"a.rul", 1}});
    // This call builds the store with rule 1 alone, before the window exists.
    EXPECT_EQ(filter(message()), 1);
    HWND frame = CreateWindow("kxFrame", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(frame);
    list({{"a.rul", 1}, {"b.rul", 2}});  // no summary of rule 2 until a rebuild
    EXPECT_EQ(filter(message()), 1);
    DestroyWindow(frame);
    // With the window gone the store is checked again: MaxRule is 2 but the totals say 1, so a
    // rebuild gives rule 2 its summary.
    EXPECT_EQ(filter(message()), 2);
}

}  // namespace

// The class registry: qvfilter.ini, the cache, capability probes and library names.
#include <gtest/gtest.h>

#include <filesystem>

#include "entries.h"
#include "registry.h"
#include "registry_fixture.h"
#include "stream.h"

using namespace fwtest;

namespace {

// Destroys the session at the end of the scope, also when an ASSERT returns early. Declare it
// after the sandbox, so that the session goes while the sandbox's directories and environment are
// still in place.
struct Closer {
    ASession* s;
    ~Closer() { VELKREALDESTROYSESSION(s); }
};

// The kind is checked before the downcast, so an unknown name and a filter's name both give null.
ADllToolClass* classNamed(ASession* s, const char* name) {
    auto* e = VELKGETCLASSWITHNAME(s, name);
    return e && e->Kind() == kKindToolClass ? static_cast<ADllToolClass*>(e) : nullptr;
}

TEST(Registry, SettingsSectionsKeysAndPrecedence) {
    // For QVVelk the unsupported section hides Beta, even with an empty value, and Gamma; the
    // additional section then brings Gamma back with its own description. Delta has only a
    // MenuText key and no value of its own, so it makes no class. These extra sections count only
    // when they start with the session's section name, so "Other" sees the plain lists and no
    // Conv2.
    const std::string ini =
        "[Servers]\n"
        "Alpha=TESTCOMP.DLL,Alpha pictures,.alp\n"
        "Beta=TESTCOMP.DLL,Beta pictures,.bet\n"
        "Gamma=TESTCOMP.DLL,Gamma,.gam\n"
        "Alpha\\MenuText=&Alpha\n"
        "[QVVelk Unsupported Servers]\n"
        "Beta=\n"
        "Gamma=yes\n"
        "[QVVelk Additional Servers]\n"
        "Gamma=TESTCOMP.DLL,Gamma again,.gam2\n"
        "Delta\\MenuText=never a class\n"
        "[Graphic Filters]\n"
        "Conv=TESTFLT.DLL,Converter,.cnv\n"
        "[QVVelk Additional Graphic Filters]\n"
        "Conv2=TESTFLT.DLL,Second,.cn2\n";
    struct Case {
        const char* section;
        std::vector<std::string> names;
    } cases[] = {
        {"QVVelk", {"c:Alpha", "c:Gamma", "f:Conv", "f:Conv2"}},
        {"qvvelk", {"c:Alpha", "c:Gamma", "f:Conv", "f:Conv2"}},  // sections in any case
        {"Other", {"c:Alpha", "c:Beta", "c:Gamma", "f:Conv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        RegistrySandbox box;
        box.Install("TESTCOMP.DLL", "TESTCOMP.DLL");
        box.Settings(ini);
        ASession* s = box.Open(c.section);
        ASSERT_NE(s, nullptr);
        Closer closer{s};
        EXPECT_EQ(RegistrySandbox::Names(s), c.names);
        EXPECT_STREQ(classNamed(s, "Gamma")->Description(), std::string(c.section) == "Other" ? "Gamma" : "Gamma again");
        EXPECT_STREQ(classNamed(s, "Alpha")->menuText.Text(), "&Alpha");
    }
}

// A value splits at its first two commas into library, description and formats; later commas
// belong to the formats. Many therefore keeps ".a,.b,,.c" whole, and Bare, with no comma, has an
// empty description and empty formats.
TEST(Registry, ValuesKeepEmptyFieldsAndTakeTheRestAsFormats) {
    RegistrySandbox box;
    box.Install("TESTCOMP.DLL", "TESTCOMP.DLL");
    box.Settings(
        "[QVVelk]\nMenuChoices=Many,Two\n"
        "[Servers]\n"
        "Two=TESTCOMP.DLL,Only two\n"
        "Empty=TESTCOMP.DLL,,.emp\n"
        "Many=TESTCOMP.DLL,Many,.a,.b,,.c\n"
        "Bare=TESTCOMP.DLL\n"
        "Many\\MenuText=&Many\n"
        "Many\\MenuLongPrompt=Insert many\n"
        "Many\\ClipboardReadFormats=CF_DIB,Native\n");
    ASession* s = box.Open();
    ASSERT_NE(s, nullptr);
    Closer closer{s};
    struct Row {
        const char* name;
        const char* library;
        const char* description;
        const char* formats;
    } rows[] = {
        {"Two", "TESTCOMP.DLL", "Only two", ""},
        {"Empty", "TESTCOMP.DLL", "", ".emp"},
        {"Many", "TESTCOMP.DLL", "Many", ".a,.b,,.c"},
        {"Bare", "TESTCOMP.DLL", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ADllToolClass* c = classNamed(s, r.name);
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->libraryName.Text(), r.library);
        EXPECT_STREQ(c->Description(), r.description);
        EXPECT_STREQ(c->Formats(), r.formats);
    }
    ADllToolClass* many = classNamed(s, "Many");
    // Formats match without regard to case, and the empty piece between .b and .c does not count
    // as a format.
    EXPECT_TRUE(many->HasFormat(".C"));
    EXPECT_FALSE(many->HasFormat(""));
    EXPECT_STREQ(many->menuLongPrompt.Text(), "Insert many");
    EXPECT_STREQ(many->clipboardFormats.Text(), "CF_DIB,Native");
    // MenuChoices comes from the section named after the session, here Open's default QVVelk.
    EXPECT_STREQ(s->menuChoices->Text(), "Many,Two");
}

TEST(Registry, CapabilityWordFromTheProbe) {
    // A script line "prop 8 2 1" answers property 8 with status 2 and value 1. Property id sets
    // bit id - 2 when the status is 2 and the value is not zero, so 8 gives 1 << 6 = 0x40. In the
    // fifth case 9 and 6 give 0x80 + 0x10 = 0x90: the value 7 still sets a single bit, and 10 lies
    // outside the probed range 2 to 9.
    struct Case {
        const char* script;
        WORD capabilities;
        bool cached;
    } cases[] = {
        {"* prop 3 2 1\n* prop 2 1 1\n", 0x02, true},
        {"* prop 8 2 1\n", 0x40, true},
        {"* prop 8 2 0\n", 0, true},
        {"* prop 8 1 1\n", 0, true},
        {"* prop 9 2 7\n* prop 6 2 1\n* prop 10 2 1\n", 0x90, true},
        {"* prop 8 2 1\n* propresult 5\n", 0, false},  // a failing probe: not cached
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        RegistrySandbox box;
        box.Install("TESTCOMP.DLL", "TESTCOMP.DLL");
        box.Settings("[Servers]\nPic=TESTCOMP.DLL,Pictures,.pic\n");
        box.Script(c.script);
        ASession* s = box.Open();
        ASSERT_NE(s, nullptr);
        Closer closer{s};
        EXPECT_EQ(classNamed(s, "Pic")->capabilities, c.capabilities);
        // One call asks for all the properties, and the library is unloaded again while the
        // session is still open, so the unload belongs to the probe and not to the session's end.
        EXPECT_EQ(box.TakeLog(), (std::vector<std::string>{"TESTCOMP.DLL load",
                                                           "TESTCOMP.DLL LibProperty class 2 3 4 5 6 7 8 9",
                                                           "TESTCOMP.DLL unload"}));
        // A capability word of zero is a valid result and is cached; only the case whose probe
        // fails leaves no file.
        EXPECT_EQ(FileExists(box.cachePath), c.cached);
    }
}

// The settings of the cache goldens and the bytes they give.
const char kGoldenIni[] =
    "[QVVelk]\nMenuChoices=Pic\n"
    "[Servers]\n"
    "Pic=TESTCOMP.DLL,Pictures,.pic,.pc2\n"
    "Pic\\MenuText=&Picture\n"
    "Pic\\MenuLongPrompt=Insert a picture\n"
    "Pic\\ClipboardReadFormats=CF_DIB\n"
    "[Graphic Filters]\n"
    "Conv=TESTFLT.DLL,Converter,.cnv\n";
// The four bytes all differ, so a wrong byte order in the cache would show: they are stored as 78
// 56 34 12.
constexpr long kGoldenStamp = 0x12345678;

// The layout is the version word 512, the stamp and the menu choices, then tagged records. Tag 1
// is a class with seven strings and its capability word, tag 2 a filter with four strings, and tag
// 3 ends the file.
std::string goldenCache(unsigned long stamp = kGoldenStamp) {
    return Word(512) + Long(stamp) + Counted("Pic") + Word(1) + Counted("Pic") + Counted("TESTCOMP.DLL") +
           Counted("Pictures") + Counted(".pic,.pc2") + Counted("&Picture") + Counted("Insert a picture") +
           Counted("CF_DIB") + Word(0x42) + Word(2) + Counted("Conv") + Counted("TESTFLT.DLL") + Counted("Converter") +
           Counted(".cnv") + Word(3);
}

// A sandbox whose settings and stamp match goldenCache. Stamp has to follow Settings, which would
// otherwise renew the time. The script's two answers give 0x40 + 0x02 = 0x42. TESTFLT.DLL is not
// installed: a filter is listed without its library being loaded.
struct GoldenBox : RegistrySandbox {
    GoldenBox() {
        Install("TESTCOMP.DLL", "TESTCOMP.DLL");
        Settings(kGoldenIni);
        Stamp(kGoldenStamp);
        Script("TESTCOMP.DLL prop 8 2 1\nTESTCOMP.DLL prop 3 2 5\n");
    }
    // A session's registry, and whether it probed the library.
    std::pair<std::vector<std::string>, bool> Session() {
        // Drops the lines of earlier sessions, so that what the log holds after Open comes from
        // this one.
        TakeLog();
        ASession* s = Open();
        EXPECT_NE(s, nullptr);
        if (!s) return {};
        Closer closer{s};
        auto* pic = classNamed(s, "Pic");
        EXPECT_TRUE(pic && pic->capabilities == 0x42 && std::string(pic->clipboardFormats.Text()) == "CF_DIB");
        EXPECT_STREQ(s->menuChoices->Text(), "Pic");
        // The log is read while the session is open, and any line in it means that the library was
        // probed; a load from the cache leaves it empty.
        return {Names(s), !TakeLog().empty()};
    }
};

TEST(Registry, CacheGoldenAndASecondSessionLoadsNoLibrary) {
    GoldenBox box;
    const std::vector<std::string> names = {"c:Pic", "f:Conv"};
    EXPECT_EQ(box.Session(), std::make_pair(names, true));
    EXPECT_EQ(ReadFile(box.cachePath), goldenCache());
    EXPECT_EQ(box.Session(), std::make_pair(names, false));
    // An edited settings file (a new stamp) rebuilds it.
    box.Stamp(kGoldenStamp + 1);
    // The cache still holds the old stamp, so the settings are read and the library probed again,
    // although the settings text is the same.
    EXPECT_EQ(box.Session(), std::make_pair(names, true));
    EXPECT_EQ(ReadFile(box.cachePath), goldenCache(kGoldenStamp + 1));
}

TEST(Registry, EachInvalidCacheIsRebuilt) {
    std::string golden = goldenCache();
    // Each case spoils one thing: version 513 instead of 512, a stamp one second off, an unknown
    // tag 7 in place of the filter's 2, or the last byte of the end tag missing. Twenty bytes end
    // just after the count of TESTCOMP.DLL (2 + 4 + 5 + 2 + 5 + 2), before its first letter.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"version", Word(0x201) + golden.substr(2)},
        {"stamp", goldenCache(kGoldenStamp - 1)},
        {"tag", golden.substr(0, golden.size() - 40) + Word(7) + golden.substr(golden.size() - 38)},
        {"short", golden.substr(0, golden.size() - 1)},
        {"cut inside a string", golden.substr(0, 20)},
        {"empty", ""},
    };
    // Guards the offset used above. From the filter's tag to the end there are 2 + 6 + 13 + 11 + 6
    // + 2 = 40 bytes; a change to the filter's strings in kGoldenIni and goldenCache moves it.
    ASSERT_EQ(golden.substr(golden.size() - 40, 8), Word(2) + Counted("Conv"));  // the filter's tag
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GoldenBox box;
        WriteFile(box.cachePath, c.bytes);
        // True in the pair means that the library was probed, so the entries came from the
        // settings and not from the part of the cache that could still be read.
        EXPECT_EQ(box.Session(), std::make_pair(std::vector<std::string>{"c:Pic", "f:Conv"}, true));
        EXPECT_EQ(ReadFile(box.cachePath), golden);
    }
}

TEST(Registry, ASettingsFileThatIsGoneEmptiesTheRegistryAndRemovesTheCache) {
    GoldenBox box;
    box.Session();
    ASSERT_TRUE(FileExists(box.cachePath));
    // The sandbox's Windows directory has no settings file either, so the search finds none. The
    // valid cache left by the first session must not be used in its place.
    std::filesystem::remove(box.frameworkDir + "/qvfilter.ini");
    ASession* s = box.Open();
    ASSERT_NE(s, nullptr);
    Closer closer{s};
    EXPECT_TRUE(RegistrySandbox::Names(s).empty());
    EXPECT_STREQ(s->menuChoices->Text(), "");
    EXPECT_FALSE(FileExists(box.cachePath));
}

// A settings source whose status cannot be read, though the file is there.
struct UnstampedSettings : ASettingsSource {
    explicit UnstampedSettings(ASession* s) : ASettingsSource(s) {}
    // Gives no value for any key, so the entries found later can only have come from the cache.
    int ReadString(LPCSTR, LPCSTR, LPCSTR, LPSTR buffer, WORD) override {
        buffer[0] = 0;
        return -1;
    }
    LONG GetTimeStamp() override {
        Raise(session_, VERR_OPEN);
        return 0;
    }
    // Keeps this case apart from a settings file that is gone, for which the registry is emptied
    // and the cache removed.
    bool Present() override { return true; }
};

TEST(Registry, ACacheIsUsedWhenTheStampCannotBeRead) {
    GoldenBox box;
    WriteFile(box.cachePath, goldenCache(1));  // any stamp
    SessionHolder h;
    UnstampedSettings settings(h.s);
    // InFrame returns the body's 1 if it runs to the end and the given 0 if an error leaves it.
    // Reading absorbs the error from GetTimeStamp and gives 1; writing, further down, lets it
    // through and gives 0 with VERR_OPEN.
    EXPECT_EQ(InFrame<int>(h.s, 0, [&] {
                  ReadRegistryCache(h.s, &settings, box.cachePath.c_str());
                  return 1;
              }),
              1);
    EXPECT_EQ(RegistrySandbox::Names(h.s), (std::vector<std::string>{"c:Pic", "f:Conv"}));
    // A stamp that cannot be read also keeps the cache from being written.
    EXPECT_EQ(InFrame<int>(h.s, 0, [&] {
                  WriteRegistryCache(h.s, &settings, box.dir.File("other.tbl").c_str());
                  return 1;
              }),
              0);
    EXPECT_EQ(h.s->error, VERR_OPEN);
    // The entries were read in by a direct call, so they are dropped by hand while the session
    // still exists.
    ClearRegistry(h.s);
}

// The file is found whatever the case of its name, also where the file system tells cases apart.
// Each sandbox holds just one settings file, so the Windows cases show the second place being
// searched.
TEST(Registry, SettingsFileInAnyCaseBesideTheModuleElseInTheWindowsDirectory) {
    struct Case {
        const char* where;
        const char* name;
    } cases[] = {{"fw", "qvFilter.ini"}, {"fw", "QVFILTER.INI"}, {"windows", "qvfilter.ini"}, {"windows", "QvFilter.Ini"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.where) + "/" + c.name);
        RegistrySandbox box;
        box.Install("TESTCOMP.DLL", "TESTCOMP.DLL");
        std::string dir = std::string(c.where) == "fw" ? box.frameworkDir : box.windows.path;
        WriteFile(dir + "/" + c.name, "[Servers]\nPic=TESTCOMP.DLL,Pictures,.pic\n");
        ASession* s = box.Open();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(RegistrySandbox::Names(s), std::vector<std::string>{"c:Pic"});
        VELKREALDESTROYSESSION(s);
        ASSERT_TRUE(FileExists(box.cachePath));  // its stamp was read through the same name
        s = box.Open();
        // Load, property call and unload make three lines for the first session. The log was not
        // taken in between, so a second probe would have made it six.
        EXPECT_TRUE(box.TakeLog().size() == 3) << "the second session read the cache";
        VELKREALDESTROYSESSION(s);
    }
}

TEST(Registry, ACacheThatCannotBeWrittenLeavesTheRegistryFromTheSettings) {
    RegistrySandbox box;
    box.Install("TESTCOMP.DLL", "TESTCOMP.DLL");
    box.Settings("[Servers]\nPic=TESTCOMP.DLL,Pictures,.pic\n");
    // The directories do not exist, so the file cannot be created. Open reads cachePath when it is
    // called, so changing the member is enough.
    box.cachePath = box.dir.File("missing/dir/qvvelk.tbl");
    ASession* s = box.Open();
    ASSERT_NE(s, nullptr);
    Closer closer{s};
    EXPECT_EQ(RegistrySandbox::Names(s), std::vector<std::string>{"c:Pic"});
    // The failed write is absorbed: it leaves no error on the session.
    EXPECT_EQ(VELKERROR(s), VERR_NONE);
}

TEST(Registry, LibraryNamesStayInTheFrameworkDirectory) {
    struct Case {
        std::string library;
        WORD capabilities;
    };
    RegistrySandbox box;
    box.Install("TESTCOMP.DLL", "TESTCOMP.DLL");
    box.Install("TESTCOMP.DLL", "sub/SUBCOMP.DLL");
    box.Script("* prop 8 2 1\n");
    // The sandbox's directory is called fw, so the first name leads to an installed library, and
    // its zero shows a refusal and not a missing file. A ".." is refused even when the path ends
    // up inside, and so are a leading separator and a drive letter. Below the directory both slash
    // and backslash separate.
    std::vector<Case> cases = {
        {"../fw/TESTCOMP.DLL", 0},            // names a file that exists, by climbing
        {"sub/../TESTCOMP.DLL", 0},
        {box.frameworkDir + "/TESTCOMP.DLL", 0},  // absolute
        {"\\TESTCOMP.DLL", 0},
        {"C:TESTCOMP.DLL", 0},
        {"sub/SUBCOMP.DLL", 0x40},
        {"sub\\SUBCOMP.DLL", 0x40},
        {"TESTCOMP.DLL", 0x40},
        {"MISSING.DLL", 0},
    };
    std::string ini = "[Servers]\n";
    // The classes are named C0, C1 and so on by position. The checks on C0 (refused) and C7 (plain
    // TESTCOMP.DLL) below depend on the order of the cases.
    for (size_t i = 0; i < cases.size(); ++i) ini += "C" + std::to_string(i) + "=" + cases[i].library + ",x,.x\n";
    box.Settings(ini);
    for (int round = 0; round < 2; ++round) {
        box.TakeLog();
        ASession* s = box.Open();
        ASSERT_NE(s, nullptr);
        Closer closer{s};
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(classNamed(s, ("C" + std::to_string(i)).c_str())->capabilities, cases[i].capabilities)
                << cases[i].library;
        // Bad libraries keep the registry out of the cache: every session probes again.
        EXPECT_FALSE(FileExists(box.cachePath));
        // Taken before the property calls below, since using C7 may load its library again and
        // upset the counts.
        auto log = box.TakeLog();
        // Six of the names end in TESTCOMP.DLL, but only the plain one is loaded. The two
        // spellings of SUBCOMP.DLL belong to two classes, and each class is probed by itself.
        EXPECT_EQ(std::count(log.begin(), log.end(), "TESTCOMP.DLL load"), 1) << round;
        EXPECT_EQ(std::count(log.begin(), log.end(), "SUBCOMP.DLL load"), 2) << round;
        // Using a class whose library is missing fails with 12; the good ones work.
        VelkProperty p[] = {{50, 0, 0, 0}, {0, 0, 0, 0}};
        EXPECT_EQ(VELKCLASSPROPERTY(VELKGETCLASSWITHNAME(s, "C0"), p), 0);
        EXPECT_EQ(VELKERROR(s), VERR_FAILED);
        EXPECT_EQ(VELKCLASSPROPERTY(VELKGETCLASSWITHNAME(s, "C7"), p), VPS_UNKNOWN);
        // The error of the C0 call does not stay: a call that succeeds afterwards leaves
        // VERR_NONE.
        EXPECT_EQ(VELKERROR(s), VERR_NONE);
    }
}

TEST(Registry, ALibraryWithoutARequiredEntryPointGetsNoCapabilities) {
    RegistrySandbox box;
    box.Install("TESTBAD.DLL", "TESTBAD.DLL");
    box.Install("TESTREQ.DLL", "TESTREQ.DLL");
    box.Script("* prop 8 2 1\n");
    box.Settings("[Servers]\nBad=TESTBAD.DLL,x,.x\nReq=TESTREQ.DLL,y,.y\n");
    ASession* s = box.Open();
    ASSERT_NE(s, nullptr);
    Closer closer{s};
    EXPECT_EQ(classNamed(s, "Bad")->capabilities, 0);
    // The class after the bad one is still probed and gets its bit, but one failing library is
    // enough to keep the whole registry out of the cache.
    EXPECT_EQ(classNamed(s, "Req")->capabilities, 0x40);
    EXPECT_FALSE(FileExists(box.cachePath));
}

TEST(Registry, NoSettingsFileAnywhereGivesAnEmptyRegistryAndNoCache) {
    RegistrySandbox box;
    ASession* s = box.Open();
    ASSERT_NE(s, nullptr);
    Closer closer{s};
    // A missing settings file is no error: the session is created, only without entries.
    EXPECT_TRUE(RegistrySandbox::Names(s).empty());
    EXPECT_FALSE(FileExists(box.cachePath));
}

}  // namespace

namespace {

TEST(Registry, ARemovedCacheIsTheFileTheStreamOpens) {
    RegistrySandbox box;
    WriteFile(box.windows.File("qvvelk.tbl"), "another program's file");
    // The current directory belongs to the whole process. It is changed so that the bare name
    // below means the sandbox's file, and set back before the sandbox goes, as later tests share
    // it.
    std::string here = std::filesystem::current_path();
    std::filesystem::current_path(box.dir.path);
    WriteFile(box.dir.File("qvvelk.tbl"), "stale");
    {
        // The scope ends the stream and its session before the current directory changes back.
        SessionHolder h;
        AFileStream bare(h.s, "qvvelk.tbl");
        bare.Remove();
        EXPECT_FALSE(FileExists(box.dir.File("qvvelk.tbl")));
        bare.Remove();  // none left here: the Windows directory's file is not looked for
    }
    std::filesystem::current_path(here);
    // WINDIR points at this directory, so a search going on to the Windows directory would have
    // deleted this file in the second Remove.
    EXPECT_EQ(ReadFile(box.windows.File("qvvelk.tbl")), "another program's file");
}

}  // namespace

namespace {

TEST(Registry, LibraryNamesFromTheCacheStayInTheFrameworkDirectoryToo) {
    RegistrySandbox box;
    box.Install("TESTCOMP.DLL", "TESTCOMP.DLL");
    // The settings name no class, so Climb and Here can only come from the cache. Its stamp of
    // 1000 matches the file's, which makes it valid.
    box.Settings("[Servers]\n");
    box.Stamp(1000);
    // A class record as in goldenCache: tag 1, seven strings, of which the last three are empty,
    // and the capability word 0x40.
    auto record = [](const std::string& name, const std::string& library) {
        return Word(1) + Counted(name) + Counted(library) + Counted("d") + Counted(".x") + Counted("") + Counted("") +
               Counted("") + Word(0x40);
    };
    WriteFile(box.cachePath, Word(512) + Long(1000) + Counted("") + record("Climb", "../fw/TESTCOMP.DLL") +
                                 record("Here", "TESTCOMP.DLL") + Word(3));
    ASession* s = box.Open();
    ASSERT_NE(s, nullptr);
    Closer closer{s};
    VelkCommandTableRecord table{0, 0};
    // The cache entry is accepted and listed; its library name is refused only when the class is
    // used and the library would be loaded.
    EXPECT_EQ(VELKCOMMANDTABLE(VELKGETCLASSWITHNAME(s, "Climb"), &table), 0);
    EXPECT_EQ(VELKERROR(s), VERR_FAILED);
    // Checked before Here is used, which needs its library. The empty log also shows that the
    // session's creation probed nothing.
    EXPECT_EQ(box.TakeLog(), std::vector<std::string>{}) << "nothing was loaded";
    EXPECT_EQ(VELKCOMMANDTABLE(VELKGETCLASSWITHNAME(s, "Here"), &table), 1);
}

}  // namespace

namespace {

// Every heap allocation of a registry load failing in turn, over the cache and over the
// settings: the creation fails cleanly, or (a cache or probe failure being absorbed) makes
// the whole registry; never half of it.
TEST(Registry, EachFailingAllocationOfALoadFailsTheSessionCleanly) {
    GoldenBox box;
    for (bool overCache : {false, true}) {
        SCOPED_TRACE(overCache ? "over the cache" : "over the settings");
        int failed = 0, n = 1;
        for (;; ++n) {
            // Session writes the cache again if the round before left none. In the other pass the
            // cache is removed each time, because a load that succeeds may write one and the next
            // round would then read it.
            if (overCache) box.Session();  // a valid cache to start from
            else std::filesystem::remove(box.cachePath);
            SetHeapFailure(n);
            ASession* s = box.Open();
            // Tells whether the load reached its n-th allocation. If it makes k of them, rounds 1
            // to k use up the failure and this call succeeds; in round k + 1 this call is itself
            // the one that fails, and the loop ends.
            void* probe = TryAllocate(1);  // NULL while the failure is still to come
            // Switched off before anything else allocates, so that the checks and the session's
            // end run normally.
            SetHeapFailure(0);
            Free(probe);
            if (s) EXPECT_EQ(RegistrySandbox::Names(s), (std::vector<std::string>{"c:Pic", "f:Conv"})) << n;
            else ++failed;
            VELKREALDESTROYSESSION(s);
            if (!probe) break;  // the load made fewer than n allocations
            // Stops the loop if the failure is used up in every round, which would otherwise never
            // end.
            ASSERT_LT(n, 1000);
        }
        // Guards against a test that proves nothing: the load must really pass through the failing
        // allocator, and at least one failure must reach the caller as a null session.
        EXPECT_GT(n, 10);
        EXPECT_GT(failed, 0);
    }
}

}  // namespace

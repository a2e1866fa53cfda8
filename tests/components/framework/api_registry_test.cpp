// The registry routines: enumeration, names, lookups, class properties, command tables,
// file formats and the clipboard queries.
#include <gtest/gtest.h>

#include <cstring>

#include "entries.h"
#include "properties.h"
#include "registry.h"
#include "registry_fixture.h"
#include "win/kernel.h"
#include "win/user.h"

using namespace fwtest;

namespace {

// The entries overlap on purpose. Pic, Draw and Conv share the bmp format in different letter
// case, and Pic and Draw share .pic, which exercises first-listed-wins. Draw has no menu text,
// Plain has no description, and MenuChoices holds a name without an entry.
const char kIni[] =
    "[QVVelk]\nMenuChoices=Pic,Nothing,draw\n"
    "[Servers]\n"
    "Pic=TESTCOMP.DLL,Pictures,.pic,.BMP\n"
    "Pic\\MenuText=&Picture\n"
    "Pic\\ClipboardReadFormats=CF_DIB,Native Pic\n"
    "Draw=DRAWCOMP.DLL,Drawings,.drw,.bmp,.pic\n"
    "Plain=TESTREQ.DLL,,.pln\n"
    "[Graphic Filters]\n"
    "Conv=TESTFLT.DLL,Converter,.cnv,.bmp,.tif\n";

// Libraries, settings and script must be in place before the session opens, because opening reads
// them. DRAWCOMP.DLL is TESTCOMP.DLL installed under a second name, so Draw runs the same code as
// Pic but matches none of the default script lines.
struct Open : RegistrySandbox {
    explicit Open(const char* ini = kIni, const char* script = "TESTCOMP.DLL prop 8 2 1\nTESTCOMP.DLL prop 3 2 1\n"
                                                              "TESTREQ.DLL prop 8 2 1\n") {
        Install("TESTCOMP.DLL", "TESTCOMP.DLL");
        Install("TESTREQ.DLL", "TESTREQ.DLL");
        Install("TESTCOMP.DLL", "DRAWCOMP.DLL");
        Settings(ini);
        Script(script);
        s = RegistrySandbox::Open();
        // Discards whatever opening the session logged, so each test sees just the calls it
        // causes.
        TakeLog();
    }
    // A derived destructor runs before that of its base, so the session is gone before the sandbox
    // is taken down.
    ~Open() { VELKREALDESTROYSESSION(s); }
    // Appends an entry as the OLE 1 scan would leave its pseudo-class.
    void AddOle1PseudoClass() {
        auto* c = New<ADllToolClass>(s, "");
        c->name.Assign("OLE1");
        c->description.Assign("OLE 1");
        c->formats.Assign(".ole,.obj");
        // The registry member is the head of a circular list, so inserting before it puts the
        // entry last. That is why .obj ends the format enumeration.
        c->InsertBefore(s->registry);
    }
    // The lookup ignores letter case and also finds filters and the OLE 1 pseudo-class, which the
    // class enumeration leaves out.
    ARegistryEntry* Get(const char* name) { return VELKGETCLASSWITHNAME(s, name); }
    ASession* s;
};

std::vector<std::string> enumNames(ASession* s, LONG (*next)(ASession*, ARegistryEntry**)) {
    std::vector<std::string> names;
    // The entry pointer is the cursor: null starts the walk, each call advances it, and the call
    // that returns 0 must set it back to null.
    ARegistryEntry* it = nullptr;
    char buffer[kVelkTextMax + 1];
    while (next(s, &it)) {
        VELKCLASSNAME(it, buffer);
        names.push_back(buffer);
        // Stops a walk that never ends. The cursor is then still set, so the null check after the
        // loop reports the failure instead of the test hanging.
        if (names.size() > 20) break;
    }
    EXPECT_EQ(it, nullptr);
    return names;
}

std::vector<std::string> fileFormats(ASession* s) {
    std::vector<std::string> formats;
    // The buffer is both result and cursor. An empty string starts the walk, and each call looks
    // up the text it finds there to continue behind it, so the caller must not alter it between
    // calls.
    char buffer[kVelkTextMax + 1] = "";
    while (VELKENUMFILEFORMATS(s, buffer)) {
        formats.push_back(buffer);
        if (formats.size() > 20) break;
    }
    EXPECT_STREQ(buffer, "");
    return formats;
}

TEST(RegistryRoutines, Enumerations) {
    Open box;
    ASSERT_NE(box.s, nullptr);
    box.AddOle1PseudoClass();
    using V = std::vector<std::string>;
    // The pseudo-class stays out of this enumeration although it is in the registry and can be
    // fetched by name further down.
    EXPECT_EQ(enumNames(box.s, VELKENUMCLASSES), (V{"Pic", "Draw", "Plain"}));
    EXPECT_EQ(enumNames(box.s, VELKENUMFILTERS), (V{"Conv"}));
    // The order follows the MenuChoices line, and "draw" resolves to the entry Draw regardless of
    // case.
    EXPECT_EQ(enumNames(box.s, VELKENUMMENUCHOICES), (V{"Pic", "Draw"}));  // "Nothing" names no class
    // Each format once, where it is first listed; ".ole" never.
    EXPECT_EQ(fileFormats(box.s), (V{".pic", ".BMP", ".drw", ".pln", ".cnv", ".tif", ".obj"}));
    EXPECT_NE(box.Get("ole1"), nullptr);
    EXPECT_EQ(VELKGETFILTERWITHNAME(box.s, "conv"), box.Get("Conv"));
    EXPECT_EQ(box.TakeLog(), V{}) << "enumeration loads no library";
}

TEST(RegistryRoutines, EnumerationsOfAnEmptyRegistry) {
    Open box("");
    ASSERT_NE(box.s, nullptr);
    ARegistryEntry* it = nullptr;
    EXPECT_EQ(VELKENUMCLASSES(box.s, &it), 0);
    EXPECT_EQ(it, nullptr);
    EXPECT_EQ(VELKENUMFILTERS(box.s, &it), 0);
    EXPECT_EQ(VELKENUMMENUCHOICES(box.s, &it), 0);
    char buffer[kVelkTextMax + 1] = "";
    EXPECT_EQ(VELKENUMFILEFORMATS(box.s, buffer), 0);
    EXPECT_STREQ(buffer, "");
    // The buffer acts as the cursor, so a text that cannot be found leaves no place to continue
    // from. The walk then ends with an emptied buffer and, as checked below, without an error.
    strcpy(buffer, ".pic");  // a format nobody lists ends the walk too
    EXPECT_EQ(VELKENUMFILEFORMATS(box.s, buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(VELKERROR(box.s), VERR_NONE);
}

TEST(RegistryRoutines, NamesTextsAndDescriptions) {
    Open box;
    ASSERT_NE(box.s, nullptr);
    ARegistryEntry* pic = box.Get("PIC");
    char buffer[kVelkTextMax + 1];
    EXPECT_EQ(VELKCLASSMENUTEXT(pic, buffer), 1);
    EXPECT_STREQ(buffer, "&Picture");
    // A missing menu text is no failure: the call succeeds and yields an empty string.
    EXPECT_EQ(VELKCLASSMENUTEXT(box.Get("Draw"), buffer), 1);
    EXPECT_STREQ(buffer, "");
    EXPECT_STREQ(VELKCLASSDESCRIPTION(pic), "Pictures");
    EXPECT_STREQ(VELKCLASSFORMAT(pic), ".pic,.BMP");
    EXPECT_STREQ(VELKFILTERDESCRIPTION(box.Get("Conv")), "Converter");
    EXPECT_STREQ(VELKFILTERFORMAT(box.Get("Conv")), ".cnv,.bmp,.tif");
    EXPECT_EQ(VELKFILTERNAME(box.Get("Conv"), buffer), 1);
    EXPECT_STREQ(buffer, "Conv");

    struct Case {
        const char* format;
        LONG result;
        const char* text;
        WORD error;
    } cases[] = {
        {".bmp", 1, "Pictures", VERR_NONE},  // the first entry listing it, in any case
        {".tif", 1, "Converter", VERR_NONE},
        {".pln", 0, "", VERR_FAILED},        // listed, without a description
        {".none", 0, "", VERR_FAILED},
    };
    for (const Case& c : cases) {
        // The old content makes it visible that a failed lookup empties the buffer instead of
        // leaving it alone.
        strcpy(buffer, "old");
        EXPECT_EQ(VELKFILEFORMATDESCRIPTION(box.s, c.format, buffer), c.result) << c.format;
        EXPECT_STREQ(buffer, c.text) << c.format;
        EXPECT_EQ(VELKERROR(box.s), c.error) << c.format;
    }
    EXPECT_EQ(VELKGETCLASSWITHNAME(box.s, "Nothing"), nullptr);
    // The last case above ended in VERR_FAILED, so this also shows that the old error does not
    // linger.
    EXPECT_EQ(VELKERROR(box.s), VERR_NONE);  // no failure
    EXPECT_EQ(VELKFILEFORMATFILEEXTENSION(box.s, ".tif", buffer), 1);
    EXPECT_STREQ(buffer, ".tif");
}

TEST(RegistryRoutines, TextsCopiedIntoBuffersStopAtEightyCharacters) {
    // The name has 100 characters, the format 91 and the description 150, all beyond the limit,
    // while the menu text of 63 fits and must come through whole.
    std::string longName(100, 'N'), longFormat = "." + std::string(90, 'f'), longText(150, 'd');
    std::string ini = "[Servers]\n" + longName + "=TESTCOMP.DLL," + longText + "," + longFormat + "\n" + longName +
                      "\\MenuText=" + std::string(63, 'm') + "\n";
    Open box(ini.c_str(), "");
    ASSERT_NE(box.s, nullptr);
    // The full 100 characters are needed to find the entry, so names are stored uncut and
    // shortened only when copied out.
    ARegistryEntry* e = box.Get(longName.c_str());
    ASSERT_NE(e, nullptr);
    // Room for 80 characters, the terminator at index 80, and one guard byte at index 81 that must
    // keep its '#'.
    char buffer[kVelkTextMax + 2];
    auto check = [&](const std::string& expected) {
        EXPECT_EQ(std::string(buffer), expected.substr(0, kVelkTextMax));
        EXPECT_EQ(buffer[kVelkTextMax + 1], '#') << "past the host's 81 bytes";
    };
    memset(buffer, '#', sizeof buffer);
    VELKCLASSNAME(e, buffer);
    check(longName);
    memset(buffer, '#', sizeof buffer);
    VELKCLASSMENUTEXT(e, buffer);
    check(std::string(63, 'm'));
    memset(buffer, '#', sizeof buffer);
    VELKFILEFORMATDESCRIPTION(box.s, longFormat.c_str(), buffer);
    check(longText);
    memset(buffer, '#', sizeof buffer);
    // Restores the empty start cursor that the fill has just overwritten.
    buffer[0] = 0;
    EXPECT_EQ(VELKENUMFILEFORMATS(box.s, buffer), 1);
    check(longFormat);
    // The cursor now holds just the first 80 of the format's 91 characters. The walk still has to
    // recognise its place from that, or it would return the same format forever.
    EXPECT_EQ(VELKENUMFILEFORMATS(box.s, buffer), 0) << "the cut format still ends the walk";
    memset(buffer, '#', sizeof buffer);
    VELKFILEFORMATFILEEXTENSION(box.s, longFormat.c_str(), buffer);
    check(longFormat);
}

TEST(RegistryRoutines, ClassPropertiesFromTheFrameworkAndTheClass) {
    Open box;
    ASSERT_NE(box.s, nullptr);
    ARegistryEntry* pic = box.Get("Pic");
    struct Case {
        WORD id;
        // Id 50 is answered by nobody, and -1 is how the single-value getter reports that. The
        // other ids give a value even where it is 0.
        VLONG value;
    } cases[] = {{2, 0}, {3, 0x02}, {8, 0x40}, {9, 0}, {VCP_ISOLE1, 0}, {50, -1}};
    for (const Case& c : cases) EXPECT_EQ(VELKGETCLASSLONGPROPERTY(pic, c.id), c.value) << c.id;
    box.TakeLog();

    // A known and an unknown id: the unknown one goes to the class alone.
    VelkProperty mixed[] = {{8, 0, 0, 0}, {50, 0, 0, 0}, {0, 0, 0, 0}};
    EXPECT_EQ(VELKCLASSPROPERTY(pic, mixed), VPS_UNKNOWN);
    EXPECT_EQ(mixed[0].value, 0x40);
    VelkProperty unknown[] = {{50, 0, 0, 0}, {51, 0, 0, 0}, {0, 0, 0, 0}};
    EXPECT_EQ(VELKCLASSPROPERTY(pic, unknown), VPS_UNKNOWN);
    VelkProperty empty[] = {{0, 0, 0, 0}};
    EXPECT_EQ(VELKCLASSPROPERTY(pic, empty), VPS_ANSWERED);
    EXPECT_EQ(VELKCLASSPROPERTY(pic, nullptr), 0);
    // Sets of the framework's ids go on to the class.
    EXPECT_EQ(VELKSETCLASSLONGPROPERTY(pic, 8, 1), VPS_ANSWERED);
    // One line per list that reached the library: id 50 alone from the mixed list, both unknown
    // ids, then the empty list, which is passed on as well. The null list returned 0 and left no
    // trace.
    EXPECT_EQ(box.TakeLog(), (std::vector<std::string>{"TESTCOMP.DLL LibProperty class 50",
                                                       "TESTCOMP.DLL LibProperty class 50 51",
                                                       "TESTCOMP.DLL LibProperty class", "TESTCOMP.DLL LibPropertySet class 8"}));
    // A failing class answer is mapped; a filter has no class properties.
    box.Script("* propresult 5\n");
    EXPECT_EQ(VELKCLASSPROPERTY(pic, unknown), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_READ);
    EXPECT_EQ(VELKGETCLASSLONGPROPERTY(pic, 50), -1);
    // The same empty list succeeded on a class, so it is the kind of entry that makes this fail.
    EXPECT_EQ(VELKCLASSPROPERTY(box.Get("Conv"), empty), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_FAILED);
}

TEST(RegistryRoutines, CombinedStatusRanks) {
    // The combined status is the strongest one in the list, not the largest number. The cases give
    // 0 over 1 over 6 over 5 over 7, and 3 over both 2 and 4. An empty list counts as 2, and 9
    // does not outrank 2.
    struct Case {
        std::vector<WORD> statuses;
        WORD combined;
    } cases[] = {
        {{}, 2}, {{2, 2}, 2}, {{2, 3}, 3}, {{3, 4}, 3}, {{7, 5}, 5}, {{5, 6}, 6}, {{6, 1}, 1}, {{1, 0}, 0}, {{2, 9}, 2},
    };
    for (const Case& c : cases) {
        std::vector<VelkProperty> p;
        for (WORD st : c.statuses) p.push_back({1, 0, st, 0});
        // The zero id ends the list; without it CombinedStatus would read past the last element.
        p.push_back({0, 0, 0, 0});
        EXPECT_EQ(CombinedStatus(p.data()), c.combined);
    }
}

TEST(RegistryRoutines, CommandTables) {
    Open box;
    ASSERT_NE(box.s, nullptr);
    struct Case {
        const char* cls;
        const char* script;
        LONG result;
        WORD error;
        VLONG table;
        std::vector<std::string> log;
    } cases[] = {
        {"Pic", "", 1, VERR_NONE, 0x7AB1E, {"TESTCOMP.DLL load", "TESTCOMP.DLL LibCommandTable 0"}},
        {"Pic", "* cmdtable 5 11\n", 0, VERR_BADDATA, 5, {"TESTCOMP.DLL load", "TESTCOMP.DLL LibCommandTable 0"}},
        {"Draw", "", 0, VERR_FAILED, 99, {}},                           // no capability 0x40
        {"Plain", "", 0, VERR_FAILED, 99, {"TESTREQ.DLL load"}},        // 0x40 but no entry point
        {"Conv", "", 0, VERR_FAILED, 99, {}},                           // a filter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + c.script);
        // A new session per case, so that the library load appears in the log of each case that
        // needs it and no earlier case hides it.
        Open fresh(kIni, "TESTCOMP.DLL prop 8 2 1\nTESTREQ.DLL prop 8 2 1\n");
        fresh.Script(c.script);
        // Both members start with marker values. The 99 survives when the request is refused
        // before the library answers, while a library that answers and then fails has already
        // replaced it with its 5. The head must stay 7 throughout.
        VelkCommandTableRecord record{7, 99};
        EXPECT_EQ(VELKCOMMANDTABLE(fresh.Get(c.cls), &record), c.result);
        EXPECT_EQ(VELKERROR(fresh.s), c.error);
        EXPECT_EQ(record.table, c.table);
        EXPECT_EQ(record.head, 7u);
        EXPECT_EQ(fresh.TakeLog(), c.log);
    }
    // The library logs the table value in decimal: 0x1234 is 4660.
    VelkCommandTableRecord record{0, 0x1234};
    EXPECT_EQ(VELKCOMMANDTABLERELEASE(box.Get("Pic"), &record), 1);
    EXPECT_EQ(box.TakeLog(), (std::vector<std::string>{"TESTCOMP.DLL load", "TESTCOMP.DLL LibCommandTableRelease 4660"}));
    box.Script("* cmdrelease 2\n");
    EXPECT_EQ(VELKCOMMANDTABLERELEASE(box.Get("Pic"), &record), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_STATE);
    EXPECT_EQ(VELKCOMMANDTABLERELEASE(box.Get("Draw"), &record), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_FAILED);
}

void putOnClipboard(UINT format) {
    // A fatal assertion needs a function returning void, and it leaves just this helper, not the
    // test that called it.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // Format 0 leaves the clipboard empty. SetClipboardData takes over the memory handle, so it is
    // not freed here.
    if (format) SetClipboardData(format, GlobalAlloc(GMEM_MOVEABLE, 4));
    CloseClipboard();
}

TEST(RegistryRoutines, ClipboardAndLinkTests) {
    Open box;
    ASSERT_NE(box.s, nullptr);
    EXPECT_EQ(VELKISCLIPFORMAT(box.s, "native pic"), 1);
    EXPECT_EQ(VELKISCLIPFORMAT(box.s, "CF_DIB"), 1);
    EXPECT_EQ(VELKISCLIPFORMAT(box.s, "CF_TEXT"), 0);
    ARegistryEntry* pic = box.Get("Pic");
    struct Case {
        UINT onClipboard;
        LONG available;
        WORD picAsksDib;
    } cases[] = {
        {0, 0, 0},
        {CF_TEXT, 0, 0},
        {CF_DIB, 1, 1},
        {RegisterClipboardFormat("NATIVE PIC"), 1, 0},
    };
    for (const Case& c : cases) {
        putOnClipboard(c.onClipboard);
        EXPECT_EQ(VELKISCLIPAVAILABLE(box.s), c.available) << c.onClipboard;
        EXPECT_EQ(VELKISLINKAVAILABLE(box.s), 0) << "a component library never makes links";
        // Asking by name narrows the test to that one format. With the native format on the
        // clipboard the entry as a whole is available, but cf_dib is not.
        EXPECT_EQ(pic->ClipboardTest("cf_dib", nullptr, VCT_CLIPBOARD), c.picAsksDib);
        EXPECT_EQ(pic->ClipboardTest("CF_TEXT", nullptr, VCT_CLIPBOARD), 0) << "not among its formats";
        EXPECT_EQ(box.Get("Conv")->ClipboardTest(nullptr, nullptr, VCT_CLIPBOARD), 0);
    }
    // The clipboard is shared by the whole desktop, so the test leaves it empty for whatever runs
    // next.
    putOnClipboard(0);
}

TEST(RegistryRoutines, FormatListTokens) {
    SessionHolder h;
    ADllToolClass c(h.s, "X.DLL");
    c.AddFormat(".bmp");
    c.AddFormat(".BMP");
    c.AddFormat(".dib");
    // The second spelling is dropped because adding ignores case; the first one added stays as
    // written.
    EXPECT_STREQ(c.Formats(), ".bmp,.dib");
    char buffer[kVelkTextMax + 1] = "";
    std::vector<std::string> tokens;
    while (NextFormat(",.a,,.b,", buffer)) tokens.push_back(buffer);
    // Empty items between, before and after the commas yield no token.
    EXPECT_EQ(tokens, (std::vector<std::string>{".a", ".b"}));
    strcpy(buffer, ".A");  // exact compare: not found
    EXPECT_EQ(NextFormat(".a,.b", buffer), 0);
    EXPECT_STREQ(buffer, "");
    // A repeated token is passed over, so the walk ends.
    struct Case {
        const char* list;
        bool ignoreCase;
        std::vector<std::string> tokens;
    } cases[] = {
        {".b,,.b", false, {".b"}},
        {".a,.b,.a,.c", false, {".a", ".b", ".c"}},
        {".bmp,.BMP,.dib", false, {".bmp", ".BMP", ".dib"}},
        {".bmp,.BMP,.dib", true, {".bmp", ".dib"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        // The size test bounds the loop, so a walk that circles fails the comparison instead of
        // hanging.
        buffer[0] = 0;
        while (NextDistinctToken(c.list, buffer, c.ignoreCase) && got.size() < 10) got.push_back(buffer);
        EXPECT_EQ(got, c.tokens) << c.list;
    }
}

TEST(RegistryRoutines, FileFormatsListedTwiceInOneEntryComeOnce) {
    Open box("[Servers]\nPic=TESTCOMP.DLL,Pictures,.b,,.b,.BMP,.bmp,.c\n", "");
    ASSERT_NE(box.s, nullptr);
    // Formats are told apart without regard to case here, and the spelling listed first is the one
    // returned.
    EXPECT_EQ(fileFormats(box.s), (std::vector<std::string>{".b", ".BMP", ".c"}));
}

}  // namespace

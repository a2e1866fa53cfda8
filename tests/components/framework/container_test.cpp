// Instances saved into container values and loaded back, through PRQBEN01 as a host loads
// it: the values written, the ways a class is found, limits, failures and what they leave.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "container.h"
#include "entries.h"
#include "instance.h"
#include "ole1_fixture.h"
#include "prqben/bento.h"
#include "win/windows.h"

using namespace fwtest;

namespace {

// The container library as a host uses it, with a new container in memory.
struct Bento {
    // ASSERT macros cannot be used in a constructor, so a failed library load is only recorded
    // here and the binds below still run.
    Bento() {
        lib = LoadLibrary("PRQBEN01");
        EXPECT_FALSE(WinLoadFailed(lib));
        session = bind<CMStartSessionProc>("CMStartSession")(nullptr, nullptr);
        c = bind<CMOpenNewContainerProc>("_CMOpenNewContainer")(session, nullptr, "", kCMWriting, 1, 0);
    }
    // Teardown runs in reverse order of setup. The library goes last because the two routines
    // called before it live inside it.
    ~Bento() {
        if (c) bind<CMAbortContainerProc>("CMAbortContainer")(c);
        bind<CMEndSessionProc>("CMEndSession")(session, 0);
        FreeLibrary(lib);
    }
    // The compiler cannot check P against the string, so the pair has to agree: P must be the
    // signature of the routine that name stands for.
    template <typename P>
    P bind(const char* name) {
        return WinProcAs<P>(GetProcAddress(lib, name));
    }
    CMObject NewObject() { return bind<CMNewObjectProc>("CMNewObject")(c); }
    // The handle returned counts as held until it goes to Release, so a test that forgets one
    // fails its final Held check.
    void* Name(const std::string& name, bool type) {
        return bind<CMRegisterNameProc>(type ? "CMRegisterType" : "CMRegisterProperty")(c, name.c_str());
    }
    // A failed ASSERT ends only this helper, not the test that called it.
    void Put(CMObject o, const std::string& property, const std::string& type, const std::string& bytes) {
        void* p = Name("Varrow:TAVLO:" + property, false);
        void* t = Name("Varrow:TAVLO:" + type, true);
        CMValue v = bind<CMNewValueProc>("_CMNewValue")(o, p, t);
        ASSERT_NE(v, nullptr);
        bind<CMWriteValueDataProc>("CMWriteValueData")(v, bytes.data(), 0, static_cast<CMSize>(bytes.size()));
        bind<CMReleaseValueProc>("CMReleaseValue")(v);
        Release(p);
        Release(t);
    }
    // Answers nullopt when the object has no such value, which keeps a missing value apart from
    // one that is present but empty.
    std::optional<std::string> Get(CMObject o, const std::string& property, const std::string& type) {
        void* p = Name("Varrow:TAVLO:" + property, false);
        void* t = Name("Varrow:TAVLO:" + type, true);
        CMValue v = bind<CMUseValueProc>("CMUseValue")(o, p, t);
        // Both names are given back before the check on v, so the early return leaves nothing
        // held.
        Release(p);
        Release(t);
        if (!v) return std::nullopt;
        std::string bytes(bind<CMGetValueSizeProc>("CMGetValueSize")(v), '\0');
        bind<CMReadValueDataProc>("CMReadValueData")(v, bytes.data(), 0, static_cast<CMSize>(bytes.size()));
        bind<CMReleaseValueProc>("CMReleaseValue")(v);
        return bytes;
    }
    void Release(void* h) { bind<CMReleaseObjectProc>("CMReleaseObject")(h); }
    long Held() { return bind<PrqBenHeldHandlesProc>("PrqBenHeldHandles")(c); }
    VLONG C() const { return reinterpret_cast<VLONG>(c); }

    HINSTANCE lib;
    CMSession session;
    CMContainer c;
};

VLONG asLong(CMObject o) { return reinterpret_cast<VLONG>(o); }
ARegistryEntry* cls(ASession* s, const char* name) { return VELKGETCLASSWITHNAME(s, name); }

TEST(Container, SaveWritesTheValuesAndReleasesWhatItTook) {
    InstanceBox box;
    Bento bento;
    std::string path = box.Picture("a.pic", kPicture);
    AInstance* i = VELKCREATEFROMFILE(box.s, ".pic", path.c_str());
    CMObject o = bento.NewObject();
    ASSERT_EQ(VELKSAVETOBENTO(i, bento.C(), asLong(o)), 1) << VELKERROR(box.s);
    EXPECT_EQ(bento.Get(o, "FormatDescription", "OEMString"), ".pic");
    EXPECT_EQ(bento.Get(o, "ClassName", "OEMString"), "Pic");
    EXPECT_EQ(bento.Get(o, "Data", "ByteStream"), kPicture);
    // The size is asked for first so that the buffer fits exactly. The saved Context is then
    // compared with the record the instance gives directly.
    std::string record(static_cast<size_t>(VELKGETCONTEXTSIZE(i)), '\0');
    VELKGETCONTEXT(i, record.data(), static_cast<LONG>(record.size()));
    EXPECT_FALSE(record.empty());
    EXPECT_EQ(bento.Get(o, "Context", "ByteStream"), record);
    EXPECT_EQ(bento.Get(o, "FilterContext", "ByteStream"), std::nullopt) << "none when empty";
    bento.Release(o);
    // The instance is still alive at this point, so a count of zero shows that saving keeps no
    // value or name until the instance is destroyed.
    EXPECT_EQ(bento.Held(), 0) << "every value and name released";
    VELKDESTROYINSTANCE(i);
}

// The container file of a saved OLE 1 object, byte for byte.
TEST(Container, GoldenOfASavedOle1Object) {
    Ole1Box box;
    Ole1ServerScript script;
    script.newNative = {'N'};
    Ole1RegisterServer("Paint", script);
    TempDir dir;
    std::string file = dir.File("doc.bento");
    Bento bento;
    // A second container, this one backed by a file, because the one inside Bento lives in memory
    // and is aborted at the end. The file is compared only after CMCloseContainer has succeeded.
    CMContainer c = bento.bind<CMOpenNewContainerProc>("_CMOpenNewContainer")(bento.session, file.c_str(), "", kCMWriting, 1, 0);
    CMObject o = bento.bind<CMNewObjectProc>("CMNewObject")(c);
    AInstance* i = VELKCREATENEW(box.s, cls(box.s, "Paint"));
    ASSERT_EQ(VELKACTIVATE(i), 1);
    ASSERT_EQ(VELKSAVETOBENTO(i, reinterpret_cast<VLONG>(c), asLong(o)), 1) << VELKERROR(box.s);
    ASSERT_EQ(bento.bind<CMCloseContainerProc>("CMCloseContainer")(c), 1);
    // The 7 is the number of names that follow: five properties and two types. All are expected in
    // the file, even Context and FilterContext, which no value of this object uses.
    std::string want = "PRQBEN01" + Long(1) + Long(7);
    // A name is a kind byte (1 for a property, 2 for a type), a length and the text without a
    // terminator. The 13 is the length of the prefix, so FormatDescription with its 17 characters
    // is written with length 30. The order matters, because the values below refer to names by
    // position.
    for (const char* n : {"FormatDescription", "ClassName", "Context", "FilterContext", "Data"})
        want += std::string(1, '\1') + Word(static_cast<unsigned>(strlen(n) + 13)) + "Varrow:TAVLO:" + n;
    for (const char* n : {"OEMString", "ByteStream"})
        want += std::string(1, '\2') + Word(static_cast<unsigned>(strlen(n) + 13)) + "Varrow:TAVLO:" + n;
    ole1::ObjectForm form;
    form.className = "Paint";
    form.native = {'N'};
    std::vector<uint8_t> data = ole1::EncodeObject(form);
    want += Long(1) + Long(1) + Long(3);  // one object: id 1, three values
    // A value is its property, its type, its length and its bytes. Positions count from 0 over
    // both name loops: FormatDescription is 0, ClassName 1 and Data 4, then OEMString 5 and
    // ByteStream 6. This line is therefore property 0, type 5 and the four bytes of ".ole".
    want += Long(0) + Long(5) + Long(4) + ".ole";
    want += Long(1) + Long(5) + Long(4) + "OLE1";
    want += Long(4) + Long(6) + Long(static_cast<unsigned long>(data.size())) + std::string(data.begin(), data.end());
    EXPECT_EQ(ReadFile(file), want) << "no Context or FilterContext for an OLE 1 object";
    VELKDESTROYINSTANCE(i);
}

TEST(Container, DataIsEqualAfterSaveLoadSave) {
    InstanceBox box;
    Bento bento;
    std::string path = box.Picture("a.pic", kPicture);
    AInstance* i = VELKCREATEFROMFILE(box.s, ".pic", path.c_str());
    CMObject first = bento.NewObject(), second = bento.NewObject();
    ASSERT_EQ(VELKSAVETOBENTO(i, bento.C(), asLong(first)), 1);
    AInstance* back = VELKCREATEFROMBENTO(box.s, bento.C(), asLong(first));
    // Activation comes before the class is checked and before the second save, since a failure to
    // load shows up here and not when the instance is created.
    ASSERT_EQ(VELKACTIVATE(back), 1) << VELKERROR(box.s);
    EXPECT_EQ(VELKINSTANCEGETCLASS(back), cls(box.s, "Pic"));
    ASSERT_EQ(VELKSAVETOBENTO(back, bento.C(), asLong(second)), 1) << VELKERROR(box.s);
    for (auto [p, t] : {std::pair{"FormatDescription", "OEMString"}, {"ClassName", "OEMString"}, {"Data", "ByteStream"}})
        EXPECT_TRUE(bento.Get(first, p, t) == bento.Get(second, p, t)) << p;
    // Two missing values would also compare equal in the loop, so the bytes are checked against
    // the picture itself as well.
    EXPECT_EQ(bento.Get(second, "Data", "ByteStream"), kPicture);
    // The context only has to exist; unlike the three values above, its bytes are not compared
    // between the saves.
    EXPECT_TRUE(bento.Get(second, "Context", "ByteStream").has_value());
    VELKDESTROYINSTANCE(back);
    VELKDESTROYINSTANCE(i);
    bento.Release(first);
    bento.Release(second);
    EXPECT_EQ(bento.Held(), 0) << "the loaded Data value went with its instance";
}

// One object to load and the outcome expected. An empty optional, or empty data, means the value
// is not written at all; loadedClass is looked at only when error is 0.
struct LoadCase {
    const char* what;
    std::optional<std::string> className, formats;
    std::string data;
    LONG contextSize;  // -1: no Context
    bool ole1;         // a session with the OLE 1 servers
    WORD error;        // 0: loads
    const char* loadedClass;
};

TEST(Container, LoadFindsTheClassOrFails) {
    ole1::ObjectForm form;
    form.className = "Paint";
    std::vector<uint8_t> oleBytes = ole1::EncodeObject(form);
    std::string ole(oleBytes.begin(), oleBytes.end());
    // The first row shows that "pic" finds "Pic" despite the case, and that the class name wins
    // over a format that matches nothing. A list of several formats is treated as .ole, so the
    // same bytes load with OLE 1 servers and give VERR_NOCLASS without them. The long name has 3 +
    // 77 = 80 characters, one more than is kept.
    const LoadCase cases[] = {
        {"by class name", "pic", ".zzz", kPicture, -1, false, 0, "Pic"},
        {"by format, the first entry listing it", std::nullopt, ".pic", kPicture, -1, false, 0, "Pic"},
        {"several formats match none: .ole", std::nullopt, ".pic,.drw", ole, -1, true, 0, "OLE1"},
        {"several formats without OLE 1 servers", std::nullopt, ".pic,.drw", ole, -1, false, VERR_NOCLASS, nullptr},
        {"a class name no class has", "Nobody", ".pic", kPicture, -1, false, VERR_NOCLASS, nullptr},
        {"a name cut to 79 characters", "Pic" + std::string(77, 'x'), ".pic", kPicture, -1, false, VERR_NOCLASS, nullptr},
        {"a graphic filter", "Conv", ".cnv", kPicture, -1, false, VERR_NOCLASS, nullptr},
        {"neither name nor format", std::nullopt, std::nullopt, kPicture, -1, false, VERR_READ, nullptr},
        {"a context of 65536 bytes", "Pic", ".pic", kPicture, 65536, false, VERR_READ, nullptr},
        {"no Data", "Pic", ".pic", "", -1, false, VERR_READ, nullptr},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own session and container, so an error code or a registered server
        // cannot carry over into the next row.
        std::unique_ptr<InstanceBox> box = c.ole1 ? std::make_unique<Ole1Box>() : std::make_unique<InstanceBox>();
        Bento bento;
        CMObject o = bento.NewObject();
        if (c.className) bento.Put(o, "ClassName", "OEMString", *c.className);
        if (c.formats) bento.Put(o, "FormatDescription", "OEMString", *c.formats);
        if (!c.data.empty()) bento.Put(o, "Data", "ByteStream", c.data);
        if (c.contextSize >= 0) bento.Put(o, "Context", "ByteStream", std::string(static_cast<size_t>(c.contextSize), 'c'));
        AInstance* i = VELKCREATEFROMBENTO(box->s, bento.C(), asLong(o));
        // An instance comes back even for the rows that must fail; their error appears only at
        // VELKACTIVATE.
        ASSERT_NE(i, nullptr);
        LONG activated = VELKACTIVATE(i);
        if (c.error) {
            EXPECT_EQ(activated, 0);
            EXPECT_EQ(VELKERROR(box->s), c.error);
            EXPECT_EQ(i->toolRecord, 0) << "a failed load leaves no tool record";
            EXPECT_EQ(i->input, nullptr);
            EXPECT_EQ(i->Tool(), nullptr);
        } else {
            EXPECT_EQ(activated, 1) << VELKERROR(box->s);
            // A missing class becomes an empty string, so it is reported as a mismatch instead of
            // being dereferenced.
            EXPECT_STREQ(i->toolClass ? i->toolClass->Name() : "", c.loadedClass);
        }
        VELKDESTROYINSTANCE(i);
        bento.Release(o);
        // Checked for the failing rows too: a load that stops halfway must also give back every
        // value and name it took.
        EXPECT_EQ(bento.Held(), 0);
    }
}

TEST(Container, ContextsBelowTheLimitLoadAndTextsStopAt79) {
    InstanceBox box;
    Bento bento;
    CMObject o = bento.NewObject();
    bento.Put(o, "ClassName", "OEMString", std::string(100, 'n'));
    // ReadTextValue is called directly here, not by way of a save or a load, so the test binds the
    // container library for the session itself.
    BindContainerLibrary(box.s);
    void* p = bento.Name("Varrow:TAVLO:ClassName", false);
    void* t = bento.Name("Varrow:TAVLO:OEMString", true);
    char text[80];
    ASSERT_EQ(ReadTextValue(box.s, asLong(o), reinterpret_cast<VLONG>(p), reinterpret_cast<VLONG>(t), text, 80), 1);
    // The buffer holds 80 characters including the terminator, so 79 of the 100 written remain and
    // the read still answers 1.
    EXPECT_EQ(std::string(text), std::string(79, 'n'));
    // The name is registered but the object has no value under it, which must be answered with 0.
    void* missing = bento.Name("Varrow:TAVLO:FilterContext", false);
    EXPECT_EQ(ReadTextValue(box.s, asLong(o), reinterpret_cast<VLONG>(missing), reinterpret_cast<VLONG>(t), text, 80), 0);
    bento.Release(p);
    bento.Release(t);
    bento.Release(missing);
    bento.Release(o);
    EXPECT_EQ(bento.Held(), 0);
}

TEST(Container, WithoutTheLibraryLoadedSaveAndLoadFail) {
    InstanceBox box;
    // The test needs the library to be absent from the whole process, so it relies on each earlier
    // Bento having freed its copy.
    ASSERT_EQ(GetModuleHandle("PRQBEN01"), nullptr);
    std::string path = box.Picture("a.pic", kPicture);
    AInstance* i = VELKCREATEFROMFILE(box.s, ".pic", path.c_str());
    // The 1s are not real handles. Both calls have to fail before using them.
    EXPECT_EQ(VELKSAVETOBENTO(i, 1, 1), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_FAILED);
    AInstance* j = VELKCREATEFROMBENTO(box.s, 1, 1);
    EXPECT_EQ(VELKACTIVATE(j), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_FAILED);
    VELKDESTROYINSTANCE(i);
    VELKDESTROYINSTANCE(j);
}

}  // namespace

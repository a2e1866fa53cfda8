// PRQBEN01 as hosts bind it: containers made, written, read back and refused when damaged;
// names, objects and values; handles; the routines that do not work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "alloccount.h"
#include "prqben/bento.h"
#include "win/windows.h"

namespace {

// Drives the PRQBEN01 library through routines looked up by name: it writes a container and
// compares the bytes, reads it back, offers damaged files and foreign handles, and reloads the
// library to look for leaks. Lib keeps the library loaded for its own lifetime and turns an export
// name into a typed function pointer; Dir gives a test a scratch directory that goes away with it.
// The path through the routines is session, container, names, object, value, then closing the
// container, after which the file is compared.
struct Lib {
    Lib() : h(LoadLibrary("PRQBEN01")) {}
    ~Lib() { FreeLibrary(h); }
    // P stands only in the return type, so it cannot be deduced; callers have to spell out
    // lib.operator()<P>(name).
    template <typename P>
    P operator()(const char* name) const {
        return WinProcAs<P>(GetProcAddress(h, name));
    }
    HINSTANCE h;
};

// Builds the four bytes by shifting, lowest first, whatever the machine's own order: dword(5) is
// 5, 0, 0, 0.
std::string dword(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

struct Dir {
    Dir() {
        // mkdtemp overwrites the six X's in place, so the template must be a writable array and
        // not a pointer to a literal.
        char t[] = "/tmp/prqbenXXXXXX";
        path = mkdtemp(t);
    }
    ~Dir() { std::filesystem::remove_all(path); }
    std::string path;
};

TEST(Bento, ExportsAllSixtyFiveNames) {
    Lib lib;
    ASSERT_FALSE(WinLoadFailed(lib.h));
    for (const char* name : kBentoRoutineNames) EXPECT_NE(GetProcAddress(lib.h, name), nullptr) << name;
    EXPECT_NE(GetModuleHandle("PRQBEN01"), nullptr);
    // What does not work answers 0.
    EXPECT_EQ(lib.operator()<long (*)()>("CMGetNextType")(), 0);
}

TEST(Bento, WritesItsFileAndReadsItBack) {
    Lib lib;
    Dir dir;
    std::string file = dir.path + "/c.bento";
    CMSession s = lib.operator()<CMStartSessionProc>("CMStartSession")(nullptr, nullptr);
    CMContainer c = lib.operator()<CMOpenNewContainerProc>("_CMOpenNewContainer")(s, file.c_str(), "", kCMWriting, 1, 0);
    auto prop = lib.operator()<CMRegisterNameProc>("CMRegisterProperty");
    auto type = lib.operator()<CMRegisterNameProc>("CMRegisterType");
    void* p = prop(c, "P");
    void* t = type(c, "T");
    EXPECT_EQ(prop(c, "P"), p) << "one handle per name";
    EXPECT_EQ(type(c, "P"), nullptr) << "a property name is no type";
    // Unlike a name, an object is made without any text; the value below hangs on the object, the
    // property and the type together.
    CMObject o = lib.operator()<CMNewObjectProc>("CMNewObject")(c);
    CMValue v = lib.operator()<CMNewValueProc>("_CMNewValue")(o, p, t);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(lib.operator()<CMNewValueProc>("_CMNewValue")(o, p, t), nullptr) << "one value per property and type";
    auto write = lib.operator()<CMWriteValueDataProc>("CMWriteValueData");
    write(v, "hello", 0, 5);
    // Overwrites one byte at offset 0 without shortening the value, so "hello" becomes "Jello" and
    // the size stays 5.
    write(v, "J", 0, 1);
    write(v, "!", 9, 1);  // beyond the end: nothing
    EXPECT_EQ(lib.operator()<CMGetValueSizeProc>("CMGetValueSize")(v), 5u);
    lib.operator()<CMReleaseValueProc>("CMReleaseValue")(v);
    auto held = lib.operator()<PrqBenHeldHandlesProc>("PrqBenHeldHandles");
    // The refused registration of P as a type adds no count, and the value was released just
    // above, so 2 + 1 + 1 remain.
    EXPECT_EQ(held(c), 4) << "two counts of P, T and the object";
    ASSERT_EQ(lib.operator()<CMCloseContainerProc>("CMCloseContainer")(c), 1);
    // The explicit length 4 is needed because the name records contain a zero byte, where a plain
    // literal would end. The records differ in their first byte, 1 for the property and 2 for the
    // type; the value's data comes last, after its length of 5.
    std::string want = "PRQBEN01" + dword(1) + dword(2) + std::string("\1\1\0P", 4) + std::string("\2\1\0T", 4) +
                       dword(1) + dword(1) + dword(1) + dword(0) + dword(1) + dword(5) + "Jello";
    EXPECT_EQ(readAll(file), want);

    c = lib.operator()<CMOpenContainerProc>("CMOpenContainer")(s, file.c_str(), "", kCMReading);
    ASSERT_NE(c, nullptr);
    o = lib.operator()<CMGetNextObjectProc>("CMGetNextObject")(c, nullptr);
    ASSERT_NE(o, nullptr);
    // Passing the last object asks for the one after it; null ends the walk, which shows that
    // exactly one object was stored.
    EXPECT_EQ(lib.operator()<CMGetNextObjectProc>("CMGetNextObject")(c, o), nullptr);
    p = prop(c, "P");
    t = type(c, "T");
    EXPECT_EQ(lib.operator()<CMCountValuesProc>("CMCountValues")(o, p, t), 1u);
    v = lib.operator()<CMUseValueProc>("CMUseValue")(o, p, t);
    char buf[8] = {};
    // Reading from offset 1 with room for 8 gives the 4 bytes that are left. The zeroed buffer
    // supplies the terminator that the string comparison below needs.
    EXPECT_EQ(lib.operator()<CMReadValueDataProc>("CMReadValueData")(v, buf, 1, 8), 4u);
    EXPECT_STREQ(buf, "ello");
    lib.operator()<CMDeleteValueProc>("CMDeleteValue")(v);
    EXPECT_EQ(lib.operator()<CMGetValueSizeProc>("CMGetValueSize")(v), 0u) << "a deleted value's handle is gone";
    EXPECT_EQ(lib.operator()<CMCloseContainerProc>("CMCloseContainer")(c), 1);
    EXPECT_EQ(readAll(file), want) << "opened for reading: nothing written";
    EXPECT_EQ(lib.operator()<CMGetValueSizeProc>("CMGetValueSize")(v), 0u);
    EXPECT_EQ(held(c), -1) << "a closed container is unknown";
    lib.operator()<CMEndSessionProc>("CMEndSession")(s, 0);
}

TEST(Bento, DamagedFilesDoNotOpen) {
    Lib lib;
    Dir dir;
    std::string good = "PRQBEN01" + dword(1) + dword(2) + std::string("\1\1\0P", 4) + std::string("\2\1\0T", 4) +
                       dword(1) + dword(1) + dword(1) + dword(0) + dword(1) + dword(2) + "ab";
    CMSession s = lib.operator()<CMStartSessionProc>("CMStartSession")(nullptr, nullptr);
    auto open = lib.operator()<CMOpenContainerProc>("CMOpenContainer");
    // Each call rewrites the same file. The temporary ofstream dies at the end of its statement,
    // so the bytes are flushed and the file closed before the library opens it.
    auto tryOpen = [&](const std::string& bytes) {
        std::string f = dir.path + "/d";
        std::ofstream(f, std::ios::binary) << bytes;
        CMContainer c = open(s, f.c_str(), "", kCMReading);
        if (c) lib.operator()<CMAbortContainerProc>("CMAbortContainer")(c);
        return c != nullptr;
    };
    EXPECT_TRUE(tryOpen(good));
    // The good file is 50 bytes long, so this tries the 50 shorter prefixes, from the empty file
    // to the one that lacks just the last data byte.
    for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(tryOpen(good.substr(0, n))) << n;
    std::string swapped = good;
    swapped[44] = 0;  // the value's type names the property
    EXPECT_FALSE(tryOpen(swapped));
    EXPECT_FALSE(tryOpen(good + "x")) << "bytes after the end";
    EXPECT_FALSE(tryOpen("PRQBEN01" + dword(2) + dword(0) + dword(0))) << "another version";
    EXPECT_FALSE(tryOpen("PRQBEN01" + dword(1) + dword(0xFFFFFFFF))) << "a count the file cannot hold";
    EXPECT_EQ(open(s, (dir.path + "/missing").c_str(), "", kCMReading), nullptr);
    lib.operator()<CMEndSessionProc>("CMEndSession")(s, 0);
}

TEST(Bento, ForeignHandlesAreRefused) {
    Lib lib;
    // Valid, non-null memory that the library never handed out: the routines must answer null or
    // 0, and the two releases must simply return.
    int junk[16] = {};
    EXPECT_EQ(lib.operator()<CMNewObjectProc>("CMNewObject")(junk), nullptr);
    EXPECT_EQ(lib.operator()<CMGetValueSizeProc>("CMGetValueSize")(junk), 0u);
    lib.operator()<CMReleaseValueProc>("CMReleaseValue")(junk);
    lib.operator()<CMReleaseObjectProc>("CMReleaseObject")(junk);
    EXPECT_EQ(lib.operator()<CMCloseContainerProc>("CMCloseContainer")(junk), 0);
}

}  // namespace

// A host that unloads the library and loads it again (as hosts do) leaves nothing behind: the
// handle lists and a session the host never ended go at unload.
TEST(Bento, UnloadedAndLoadedAgainLeavesNothingBehind) {
    Dir dir;
    std::string file = dir.path + "/c.bento";
    size_t before = 0;
    for (int i = 0; i < 4; ++i) {
        // The baseline is taken after one full load and unload, so allocations made once and kept
        // do not count as a leak. The three later rounds must come back to the same number.
        if (i == 1) before = LiveAllocations();
        // Declared inside the loop, so the library is unloaded at the end of each round, with the
        // container still open and the session not ended.
        Lib lib;
        ASSERT_FALSE(WinLoadFailed(lib.h));
        CMSession s = lib.operator()<CMStartSessionProc>("CMStartSession")(nullptr, nullptr);
        CMContainer c = lib.operator()<CMOpenNewContainerProc>("_CMOpenNewContainer")(s, file.c_str(), "", kCMWriting, 1, 0);
        ASSERT_NE(c, nullptr);
        EXPECT_NE(lib.operator()<CMRegisterNameProc>("CMRegisterProperty")(c, "P"), nullptr);
    }
    EXPECT_EQ(LiveAllocations(), before);
}

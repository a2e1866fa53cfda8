// QVTAVLO.DLL as hosts use it: loaded through the platform loader, routines bound by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "velk/toolclass.h"
#include "velk/velk.h"
#include "win/windows.h"

namespace {

// Without PELLORA_BIN the library is looked for in the working directory. A variable that is set
// but empty is not replaced, and gives a path at the root.
std::string libraryPath() {
    const char* bin = getenv("PELLORA_BIN");
    return std::string(bin ? bin : ".") + "/QVTAVLO.DLL";
}

// Shared by the whole process, so a test that counts has to reset it before creating its session.
int g_requests = 0;
VLONG host(VLONG, SHORT code, VLONG, VLONG) {
    if (code == VHC_GETSERVICES) ++g_requests;
    return 1;
}

TEST(Library, SessionRoutinesBoundByName) {
    HINSTANCE lib = LoadLibrary(libraryPath().c_str());
    ASSERT_FALSE(WinLoadFailed(lib));
    auto create = WinProcAs<VELKREALCREATESESSIONPROC>(GetProcAddress(lib, "VELKREALCREATESESSION"));
    auto destroy = WinProcAs<VELKREALDESTROYSESSIONPROC>(GetProcAddress(lib, "VELKREALDESTROYSESSION"));
    auto propertySet = WinProcAs<VELKSESSIONPROPERTYSETPROC>(GetProcAddress(lib, "VELKSESSIONPROPERTYSET"));
    auto setLong = WinProcAs<VELKSETSESSIONLONGPROPERTYPROC>(GetProcAddress(lib, "VelkSetSessionLongProperty"));
    auto error = WinProcAs<VELKERRORPROC>(GetProcAddress(lib, "VELKERROR"));
    auto menu = WinProcAs<VELKDEFAULTMENUMESSAGEHANDLERPROC>(GetProcAddress(lib, "VELKDEFAULTMENUMESSAGEHANDLER"));
    ASSERT_TRUE(create && destroy && propertySet && setLong && error && menu);

    g_requests = 0;
    ASession* s = create(&host, "QVVelk", "qvvelk.tbl", 0);
    ASSERT_NE(s, nullptr);
    // Nothing but create has run since the reset, so both requests come from making the session.
    EXPECT_EQ(g_requests, 2);
    EXPECT_EQ(error(s), VERR_NONE);
    // The call takes no count; the entry of zeros ends the list. Answers come back in the status
    // of each entry, and the call as a whole still returns 1 although property 9 is unknown.
    VelkProperty props[] = {{2, 0, 0, 4}, {9, 0, 0, 0}, {0, 0, 0, 0}};
    EXPECT_EQ(propertySet(s, props), 1);
    EXPECT_EQ(props[0].status, VPS_ANSWERED);
    EXPECT_EQ(props[1].status, VPS_UNKNOWN);
    EXPECT_EQ(setLong(s, 1, 0), 1);
    EXPECT_EQ(menu(nullptr, 0, 8, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(destroy(s), 1);
    // Destroying a null session is accepted and answered like a real one.
    EXPECT_EQ(destroy(nullptr), 1);
    FreeLibrary(lib);
}

TEST(Library, RegistryRoutinesBoundByName) {
    HINSTANCE lib = LoadLibrary(libraryPath().c_str());
    ASSERT_FALSE(WinLoadFailed(lib));
    // EXPECT instead of ASSERT lets one run report every name that is missing.
    for (const char* name :
         {"VELKEnumClasses", "VELKEnumFilters", "VELKEnumMenuChoices", "VELKClassName", "VELKFilterName",
          "VELKClassDescription", "VELKFilterDescription", "VELKClassFormat", "VELKFilterFormat", "VELKClassMenuText",
          "VELKGetClassWithName", "VELKGetFilterWithName", "VELKClassProperty", "VELKClassPropertySet",
          "VELKGetClassLongProperty", "VELKSetClassLongProperty", "VELKCommandTable", "VELKCommandTableRelease",
          "VELKEnumFileFormats", "VELKFileFormatDescription", "VELKFileFormatFileExtension", "VELKIsClipFormat",
          "VELKIsClipAvailable", "VELKIsLinkAvailable"})
        EXPECT_NE(GetProcAddress(lib, name), nullptr) << name;
    FreeLibrary(lib);
}

TEST(Library, ExportsOnlyItsTable) {
    HINSTANCE lib = LoadLibrary(libraryPath().c_str());
    ASSERT_FALSE(WinLoadFailed(lib));
    EXPECT_EQ(GetProcAddress(lib, "CopyStream"), nullptr);
    EXPECT_EQ(GetProcAddress(lib, "VelkServiceProc"), nullptr);
    // GetProcAddress shows only what the platform layer offers, so the dynamic symbols are looked
    // up directly as well. The strings are the mangled C++ names of VELKERROR(ASession*) and
    // CopyStream(AStream*, AStream*). VELKERROR can be bound by its plain name, yet its C++ symbol
    // must stay hidden.
    void* raw = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(dlsym(raw, "_Z9VELKERRORP8ASession"), nullptr);
    EXPECT_EQ(dlsym(raw, "_Z10CopyStreamP7AStreamS0_"), nullptr);
    // dlopen took its own reference, so it needs its own dlclose besides FreeLibrary.
    dlclose(raw);
    FreeLibrary(lib);
}

}  // namespace

// IVRIMAGE.DLL offers the engine's operations through its export table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ivrimage/ipengine.h"
#include "win/module.h"

namespace {

TEST(Dll, ExportTable) {
    const char* dir = std::getenv("PELLORA_BIN");
    ASSERT_NE(dir, nullptr);
    HINSTANCE h = LoadLibrary((std::string(dir) + "/IVRIMAGE.DLL").c_str());
    ASSERT_FALSE(WinLoadFailed(h));
    for (const char* name : {"IpSetStreamProcs", "IpPrepare", "IpExecute", "IpGetHistogram", "IpGetImageInfo",
                             "IpCloseSource", "IpShutdown"})
        EXPECT_NE(GetProcAddress(h, name), nullptr) << name;
    // A program through the library's own engine: nothing prepared yet.
    auto execute = WinProcAs<WORD (*)(const char*, IPROWCALLBACK)>(GetProcAddress(h, "ipexecute"));
    EXPECT_EQ(execute(nullptr, nullptr), 51);
    FreeLibrary(h);
}

}  // namespace

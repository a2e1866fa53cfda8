// POREPACK run in the test's process over the DOS stand-in, with a write refused deep in a
// pass: the run unwinds to its exit routine, which closes every file the run opened and takes
// its QVPODOWN away.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "builder.h"
#include "openfiles.h"
#include "podb/faultio.h"
#include "podb/sys.h"
#include "run.h"
#include "tempdir.h"

namespace fs = std::filesystem;

namespace {

TEST(Exit, DeepFailureClosesEveryFileAndRemovesTheSemaphore) {
    porepack_test::TempDir tmp;
    const std::string po = tmp.path() + "/PO", target = tmp.path() + "/NEW";
    fs::create_directory(po);
    fs::create_directory(target);
    ASSERT_TRUE(podb::build::write(po + "/", podb::build::sample("SECRET")));
    // The program's own directory is the test's: the configuration names the resource file.
    tmp.write("PELLORA.INI", "[Common Parameters]\nAdmin Resource=" + std::string(PORE_BIN_DIR) + "/ADMIN.RI\n");
    setenv("QVCONFIG", tmp.file("PELLORA.INI").c_str(), 1);
    setenv("PELLORA_COUNTRY", "44", 1);

    podb::test::OpenFiles files(podb::sys_dos_backend());
    podb::FaultInjector faults(&files);
    // The directory pass fails writing its new directory file.
    faults.add({.call = podb::FaultCall::Write, .path_suffix = "ZUNTTEMP", .skip = 2, .times = -1});
    podb::SysBackend* old = podb::sys_set_backend(&faults);

    std::vector<std::string> args = {std::string(PORE_BIN_DIR) + "/POREPACK", "-BATCH", "-NAME=LocalPO",
                                     "-PASSWORD=SECRET", "-SOURCE=" + po, "-TARGET=" + target};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    const int code = porepack::porepack_main(static_cast<int>(argv.size()), argv.data());
    const std::string out = testing::internal::GetCapturedStdout();
    podb::sys_set_backend(old);

    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("POREPACK process ended with error: 1."), std::string::npos) << out;
    EXPECT_GT(faults.rules()[0].hits, 0) << out;
    auto seen = [&](const std::string& name) {
        for (const std::string& p : files.opened)
            if (p.size() >= name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0) return true;
        return false;
    };
    EXPECT_TRUE(seen("QVPODOWN"));
    EXPECT_TRUE(seen("ZUNTTEMP"));
    for (const auto& [handle, path] : files.open) ADD_FAILURE() << "left open: " << path;
    EXPECT_FALSE(fs::exists(po + "/QVPODOWN")) << out;
    EXPECT_FALSE(fs::exists(target + "/ZUNTTEMP")) << out;
}

}  // namespace

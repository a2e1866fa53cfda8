// Helpers of the DOS stand-in tests: a private drive M: in a fresh temporary directory, and
// INT 21h calls in one line each.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dos/dos.h"

namespace dostest {

using dos::BYTE;
using dos::DWORD;
using dos::Regs;
using dos::WORD;

// Result of one call: AX, or the DOS error when carry is set.
struct Call {
    WORD flags = 0;
    Regs out;
    bool ok() const { return !(flags & dos::FLAG_CARRY); }
    WORD error() const { return ok() ? 0 : out.ax; }
};

Call int21(WORD ax, Regs in = {});
Call open(const char* path, BYTE mode);
Call create(const char* path, WORD attr = 0);
WORD close(WORD h);
Call read(WORD h, void* buf, WORD n);
Call write(WORD h, const void* buf, WORD n);
Call write(WORD h, const std::string& s);
Call seek(WORD h, BYTE origin, int32_t offset);
Call lock(WORD h, DWORD offset, DWORD length, bool on = true);
Call rename(const char* from, const char* to, BYTE al = 0);
void share_retry(WORD retries);

// A fresh directory mapped as drive M:; removed at the end of the test.
class DriveTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string linux_path(const std::string& rel) const { return root + "/" + rel; }
    void write_file(const std::string& rel, const std::string& content) const;
    std::string read_file(const std::string& rel) const;
    bool exists(const std::string& rel) const;
    std::string root;
};

}  // namespace dostest

// A backend for tests that keeps what a program has open.
#pragma once

#include "podb/sys.h"

#include <map>
#include <string>
#include <vector>

namespace podb::test {

// Passes every call on to `inner` and keeps the files opened through it and not yet closed, by
// handle: what a program left open when it returns.
class OpenFiles final : public SysBackend {
public:
    explicit OpenFiles(SysBackend* inner) : inner_(inner) {}
    WORD call(int intno, const Regs& in, Regs& out) override;
    std::map<WORD, std::string> open;  // handle -> path
    std::vector<std::string> opened;   // every path an open or create succeeded on, in order
private:
    SysBackend* inner_;
};

}  // namespace podb::test

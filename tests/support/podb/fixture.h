// Test fixture for the database library: an in-memory DOS under a fault injector, a fatal
// handler that throws, and the library's process-wide state reset for every test.
#pragma once

#include "podb/cache.h"
#include "podb/crypt.h"
#include "podb/faultio.h"
#include "podb/fault.h"
#include "podb/sys.h"

#include <string>

namespace podb::test {

// Thrown by the fatal handler the fixture installs.
struct Fatal {
    int code;
    std::string text;
};

// Installs MemDos + FaultInjector and the throwing handlers; restores on destruction.
class Env {
public:
    Env();
    ~Env();
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;
    MemDos dos;
    FaultInjector faults{&dos};
    std::string printed;  // what the library printed through its print handler
private:
    SysBackend* old_;
};

}  // namespace podb::test

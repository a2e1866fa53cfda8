// Test helper: runs the passes in the in-memory environment; a fatal end is a test failure
// showing what was printed. Returns the printed text.
#pragma once

#include "fixture.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <string>

namespace passtest {

inline std::string run_checked(podb::test::Env& env, Options o, const std::string& dir) {
    env.printed.clear();
    if (o.source.empty()) o.source = dir;
    try {
        run(o);
    } catch (const podb::test::Fatal& f) {
        ADD_FAILURE() << "fatal " << f.code << ": " << f.text << "\nprinted:\n" << env.printed;
    }
    return env.printed;
}

}  // namespace passtest

// A sandbox for registry tests: a framework directory of its own with copies of the test
// plug-ins, a settings file, a cache file, the plug-ins' script and call log, and an empty
// Windows directory.
#pragma once

#include <string>
#include <vector>

#include "fixture.h"

namespace fwtest {

struct RegistrySandbox {
    RegistrySandbox();
    ~RegistrySandbox();
    RegistrySandbox(const RegistrySandbox&) = delete;

    // Copies a test plug-in (TESTCOMP.DLL, ...) into the framework directory as `as`
    // (a relative path; directories are made).
    void Install(const std::string& plugin, const std::string& as);
    void Settings(const std::string& text, const std::string& name = "qvfilter.ini");
    void Script(const std::string& text);
    // The log's lines since the last call.
    std::vector<std::string> TakeLog();
    // Sets the settings file's time stamp.
    void Stamp(long seconds, const std::string& name = "qvfilter.ini");

    // A session with the registry loaded (flags bit 0), NULL when creation fails.
    ASession* Open(const std::string& section = "QVVelk");
    // Entry names in registry order, "c:" for classes, "f:" for filters.
    static std::vector<std::string> Names(ASession* s);

    TempDir dir, windows;
    std::string frameworkDir, cachePath, scriptPath, logPath;

private:
    // What an enclosing sandbox had set, given back at the end.
    std::string previousDir_;
    std::vector<std::pair<std::string, std::string>> previousEnv_;
};

// Little-endian builders for cache goldens.
std::string Word(unsigned w);
std::string Long(unsigned long v);
std::string Counted(const std::string& s);

}  // namespace fwtest

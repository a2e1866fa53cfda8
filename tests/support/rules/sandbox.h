// A client environment of the test's own: WINDIR and the QVUTIL settings file point into a
// temporary directory with a user directory "user" inside; the client libraries are bound
// by name through their export tables.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tempdir.h"
#include "win/windows.h"

namespace rulefix {

struct ClientSandbox {
    TempDir root;
    std::string user;
    explicit ClientSandbox(const char* prefix = "qvtest") : root(prefix), user(root.file("user")) {
        if (const char* t = getenv("TMPDIR")) oldTmp = t;
        std::filesystem::create_directories(user);
        setenv("WINDIR", root.path.c_str(), 1);
        setenv("QVUTILINI", root.file("QVUTIL.INI").c_str(), 1);
        setenv("TMPDIR", root.path.c_str(), 1);
        std::ofstream(root.file("QVUTIL.INI")) << "[Directories]\nUser=" << user << "\nProgram=" << root.path << "\n";
    }
    ~ClientSandbox() {
        if (oldTmp.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", oldTmp.c_str(), 1);
    }
    std::string oldTmp;
    ClientSandbox(const ClientSandbox&) = delete;
    ClientSandbox& operator=(const ClientSandbox&) = delete;
    std::string userFile(const std::string& name) const { return user + "/" + name; }
};

// A library loaded once per process; Proc<F>("NAME") binds a routine by name.
struct Library {
    HINSTANCE h = nullptr;
    explicit Library(const char* file) {
        h = LoadLibrary(file);
        if (WinLoadFailed(h)) h = nullptr;
    }
    template <typename F>
    F Proc(const char* name) const {
        return h ? WinProcAs<F>(GetProcAddress(h, name)) : nullptr;
    }
};

// Runs a shell command: its standard output and then "exit N".
inline std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    int status = pclose(p);
    return out + "exit " + std::to_string(WEXITSTATUS(status));
}

}  // namespace rulefix

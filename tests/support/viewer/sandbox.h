// A Windows directory of the test's own: WINDIR points at it, its KQV.INI names a user
// directory inside it, and the filters load from the given directory (null: the default).
// Removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kq/kqfilta.h"
#include "tempdir.h"

struct ViewerSandbox {
    TempDir root;
    std::string user;
    explicit ViewerSandbox(const char* filterDir, const char* prefix = "kqtest") : root(prefix), user(root.file("user")) {
        std::filesystem::create_directories(user);
        setenv("WINDIR", root.path.c_str(), 1);
        std::ofstream(root.file("KQV.INI")) << "[KQVVIEWER90]\nUSERDIR=" << user << "\n";
        FASetFilterDirectory(filterDir);
    }
    ~ViewerSandbox() { FASetFilterDirectory(nullptr); }
    ViewerSandbox(const ViewerSandbox&) = delete;
    ViewerSandbox& operator=(const ViewerSandbox&) = delete;
    std::string file(const std::string& name) const { return root.file(name); }
};

// An installed viewer host for QVVELK's tests: a directory with QVVELK.DLL, the framework
// (the real one when it has every routine the viewer binds, else the tests' variant of it),
// the picture components, the client libraries and the settings files, and BMP and TIFF
// pictures made with ImageMagick.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sandbox.h"
#include "tempdir.h"
#include "win/windows.h"

namespace velkfix {

namespace fs = std::filesystem;

inline bool Magick(const std::string& args) { return std::system(("convert " + args + " 2>/dev/null").c_str()) == 0; }

// The framework to install: the real one once it binds all 83 names, else the tests' variant.
inline std::string FrameworkFile(const char* variant = "all") {
    std::string bin = getenv("PELLORA_BIN") ? getenv("PELLORA_BIN") : ".";
    std::string real = bin + "/QVTAVLO.DLL";
    if (std::string(variant) == "all") {
        HINSTANCE h = LoadLibrary(real.c_str());
        bool complete = !WinLoadFailed(h) && GetProcAddress(h, "VELKDocOpen") && GetProcAddress(h, "VELKCreateNewLink");
        if (!WinLoadFailed(h)) FreeLibrary(h);
        if (complete) return real;
    }
    return bin + "/../tests/velkfw/" + variant + "/QVTAVLO.DLL";
}

inline const char* const kInstalled[] = {"qvvelk", "QVVELK.DLL", "WIN16.DLL", "QVUTIL.DLL", "QVPRINT.DLL",
                                         "IVRPAINT.DLL", "IVRIMAGE.DLL", "PSCRIPT.DRV",
                                         "OLECLI.DLL", "PRQBEN01.DLL", "DISPLAY.DRV"};

constexpr const char* kSettings =
    "[QVVelk]\nMenuChoices=Paint,Image\n[Servers]\nPaint=IVRPAINT.DLL,Bitmap pictures,.bmp\n"
    "Image=IVRIMAGE.DLL,Image,.tif\n";

// Installs into `dir` (made when missing); `framework` empty leaves the framework out.
// `sharedOle`: OLECLI.DLL is a link to the build's own, so a process linked with it (a test
// scripting OLE 1 servers) and the installed framework load one library, not two.
inline void Install(const std::string& dir, const std::string& framework, bool sharedOle = false) {
    std::string bin = getenv("PELLORA_BIN") ? getenv("PELLORA_BIN") : ".";
    fs::create_directories(dir);
    for (const char* f : kInstalled) {
        if (sharedOle && std::string(f) == "OLECLI.DLL") fs::create_symlink(fs::canonical(bin + "/" + f), dir + "/" + f);
        else fs::copy_file(bin + "/" + f, dir + "/" + f, fs::copy_options::overwrite_existing);
    }
    if (!framework.empty()) fs::copy_file(framework, dir + "/QVTAVLO.DLL", fs::copy_options::overwrite_existing);
    std::ofstream(dir + "/qvFilter.ini") << kSettings;
}

}  // namespace velkfix

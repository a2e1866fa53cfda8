/*
 * Builds the session the instance tests run against and turns the component's log into short lists
 * of calls. The constructor points TMPDIR at a directory of its own, installs the libraries under
 * several names, writes settings and script, and then opens the session, so that opening finds all
 * of them in place. A test then drives the instance routines and takes the calls with Calls(),
 * which starts the next check from an empty log.
 */
#include "instance_fixture.h"

#include <cstdlib>
#include <filesystem>

namespace fwtest {

namespace {
const char kIni[] =
    "[Servers]\n"
    "Pic=TESTCOMP.DLL,Pictures,.pic\n"
    "Pic\\ClipboardReadFormats=CF_TEXT\n"
    "Draw=DRAWCOMP.DLL,Drawings,.pic,.drw\n"
    "Req=TESTREQ.DLL,Required,.req\n"
    "[Graphic Filters]\n"
    "Conv=TESTFLT.DLL,Converter,.cnv\n"
    "LoopA=LOOPA.DLL,A to B,.la\n"
    "LoopB=LOOPB.DLL,B to A,.lb\n";
const char kClassScript[] =
    "TESTCOMP.DLL prop 8 2 1\nTESTCOMP.DLL prop 9 2 1\n"
    "TESTFLT.DLL format .pic\nTESTFLT.DLL output size 20 20\n"
    "LOOPA.DLL format .lb\nLOOPB.DLL format .la\n";
}  // namespace

InstanceBox::InstanceBox(const std::string& script) {
    const char* old = getenv("TMPDIR");
    oldTmp = old ? old : "";
    setenv("TMPDIR", temp.path.c_str(), 1);
    Install("TESTCOMP.DLL", "TESTCOMP.DLL");
    Install("TESTCOMP.DLL", "DRAWCOMP.DLL");
    Install("TESTREQ.DLL", "TESTREQ.DLL");
    Install("TESTFLT.DLL", "TESTFLT.DLL");
    Install("TESTFLT.DLL", "LOOPA.DLL");
    Install("TESTFLT.DLL", "LOOPB.DLL");
    Settings(kIni);
    Script(kClassScript + script);
    s = Open();
    // Drops what opening the session logged, so a test's first Calls() begins with its own calls.
    TakeLog();
}

InstanceBox::~InstanceBox() {
    VELKREALDESTROYSESSION(s);
    SetHostScript(nullptr);
    // An unset and an empty TMPDIR are both held as an empty string, so both end up unset.
    if (oldTmp.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", oldTmp.c_str(), 1);
}

void InstanceBox::Rescript(const std::string& script) { Script(kClassScript + script); }

std::vector<std::string> InstanceBox::Calls(bool properties) {
    std::vector<std::string> calls;
    for (const std::string& line : TakeLog()) {
        size_t space = line.find(' ');
        // A line without a space is kept whole.
        std::string call = space == std::string::npos ? line : line.substr(space + 1);
        if (call == "load" || call == "unload" || call.empty()) continue;
        if (!properties && call.rfind("LibProperty", 0) == 0) continue;
        calls.push_back(call);
    }
    return calls;
}

std::string InstanceBox::Picture(const std::string& name, const std::string& text) {
    std::string path = dir.File(name);
    WriteFile(path, text);
    return path;
}

size_t InstanceBox::TempFiles() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(temp.path), {}));
}

}  // namespace fwtest

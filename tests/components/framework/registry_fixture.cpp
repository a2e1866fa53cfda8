/*
 * Gives a registry test its own surroundings: a framework directory, a Windows directory, and
 * environment variables that point at the script, the log and that Windows directory. The
 * constructor saves what was set before and the destructor puts it back, so sandboxes may nest if
 * they end in reverse order. A test lays out plug-ins, settings and script first and then calls
 * Open, because the registry is loaded while the session is created.
 */
#include "registry_fixture.h"

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>

#include "entries.h"
#include "library.h"
#include "registry.h"

namespace fwtest {

RegistrySandbox::RegistrySandbox() {
    frameworkDir = dir.File("fw");
    std::filesystem::create_directories(frameworkDir);
    cachePath = dir.File("qvvelk.tbl");
    scriptPath = dir.File("script.txt");
    logPath = dir.File("calls.log");
    WriteFile(scriptPath, "");
    previousDir_ = SetFrameworkDirectory(frameworkDir.c_str());
    for (auto [name, value] : {std::pair<const char*, const std::string*>{"VELKTEST_SCRIPT", &scriptPath},
                               {"VELKTEST_LOG", &logPath},
                               {"WINDIR", &windows.path}}) {
        const char* old = getenv(name);
        // Copied before setenv, which may invalidate the pointer from getenv. An unset variable is
        // kept as an empty string, which the destructor turns back into unsetenv.
        previousEnv_.emplace_back(name, old ? old : "");
        setenv(name, value->c_str(), 1);
    }
}

RegistrySandbox::~RegistrySandbox() {
    SetFrameworkDirectory(previousDir_.empty() ? nullptr : previousDir_.c_str());
    for (const auto& [name, value] : previousEnv_) {
        if (value.empty()) unsetenv(name.c_str());
        else setenv(name.c_str(), value.c_str(), 1);
    }
}

void RegistrySandbox::Install(const std::string& plugin, const std::string& as) {
    std::filesystem::path to = std::filesystem::path(frameworkDir) / as;
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(std::string(VELK_TEST_PLUGIN_DIR) + "/" + plugin, to,
                               std::filesystem::copy_options::overwrite_existing);
}

void RegistrySandbox::Settings(const std::string& text, const std::string& name) {
    WriteFile(frameworkDir + "/" + name, text);
}

void RegistrySandbox::Script(const std::string& text) { WriteFile(scriptPath, text); }

std::vector<std::string> RegistrySandbox::TakeLog() {
    std::string text = ReadFile(logPath);
    WriteFile(logPath, "");
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // Without a final newline end is npos, and the huge count makes substr take the rest.
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Gives access and modification time the same value. Call it after Settings, since writing the
// file renews its time.
void RegistrySandbox::Stamp(long seconds, const std::string& name) {
    struct utimbuf t {
        seconds, seconds
    };
    utime((frameworkDir + "/" + name).c_str(), &t);
}

ASession* RegistrySandbox::Open(const std::string& section) {
    return VELKREALCREATESESSION(&HostProc, section.c_str(), cachePath.c_str(), VSF_REGISTRY);
}

std::vector<std::string> RegistrySandbox::Names(ASession* s) {
    std::vector<std::string> names;
    for (ARegistryEntry* e = NextEntry(s, nullptr); e; e = NextEntry(s, e))
        names.push_back((e->Kind() == kKindToolClass ? "c:" : "f:") + std::string(e->Name()));
    return names;
}

// Low byte first: Word(0x201) gives the bytes 01 02.
std::string Word(unsigned w) { return std::string{static_cast<char>(w & 0xFF), static_cast<char>((w >> 8) & 0xFF)}; }
std::string Long(unsigned long v) { return Word(v & 0xFFFF) + Word((v >> 16) & 0xFFFF); }
// The count takes two bytes and no terminator follows: Counted("Pic") is 03 00 and the three
// letters.
std::string Counted(const std::string& s) { return Word(static_cast<unsigned>(s.size())) + s; }

}  // namespace fwtest

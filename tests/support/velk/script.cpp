/*
 * Gives a test plug-in its scripted answers and its call log through files named in the
 * environment. LibMain must run first: it sets the module name that Log puts before each line and
 * LookupAll compares with the script. The script is read again at each lookup, so a test can
 * change it while the library stays loaded.
 */
#include "script.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velktest {

namespace {
std::string g_name;
}

int LibMain(HINSTANCE instance, WORD, WORD, LPSTR) {
    char path[1024] = {0};
    GetModuleFileName(instance, path, sizeof path);
    std::string p = path;
    // Without a slash find_last_of gives npos, and npos + 1 is 0, so the whole path is kept.
    g_name = p.substr(p.find_last_of('/') + 1);
    for (char& c : g_name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    Log("load");
    return 1;
}

int Wep(int) {
    Log("unload");
    return 1;
}

const std::string& ModuleName() { return g_name; }

void Log(const std::string& line) {
    const char* log = getenv("VELKTEST_LOG");
    if (!log || !*log) return;
    // Append mode and a single write put each line at the current end, so several libraries can
    // share one log.
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string text = g_name + " " + line + "\n";
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

std::vector<std::vector<std::string>> LookupAll(const std::string& command) {
    std::vector<std::vector<std::string>> found;
    const char* script = getenv("VELKTEST_SCRIPT");
    if (!script || !*script) return found;
    std::ifstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string module, cmd;
        // Lines with fewer than two words, blank ones included, are skipped.
        if (!(words >> module >> cmd) || cmd != command || (module != "*" && module != g_name)) continue;
        std::vector<std::string> args;
        for (std::string w; words >> w;) args.push_back(w);
        found.push_back(args);
    }
    return found;
}

std::vector<std::string> Lookup(const std::string& command) {
    auto all = LookupAll(command);
    // Lines for "*" and for the module rank alike, so a later "*" line overrides an earlier one
    // naming the module.
    return all.empty() ? std::vector<std::string>{} : all.back();
}

// Base 0 also reads a leading 0 as octal: "010" is 8. Text that is no number gives 0.
long Number(const std::string& text) { return strtol(text.c_str(), nullptr, 0); }

}  // namespace velktest

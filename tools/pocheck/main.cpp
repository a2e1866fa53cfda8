// pocheck: walks every structure of a post office and prints each inconsistency found.
//
//   pocheck DIRECTORY
//
// Each inconsistency is a line on stderr; "checks clean" and the notes on what a stopped run
// left go to stdout. Exit code 0 when the post office checks clean, 1 when something was reported or a file
// could not be read, 2 when a stopped POREPACK run left the post office in the middle of a
// change (a renumbering journal, a message store not yet in place): its files disagree until
// the next POREPACK run completes the change, so they are not checked. Copies a stopped run
// left beside whole files are named, and the files are checked.
#include "checker.h"
#include "porepack/stopped.h"
#include "podb/cache.h"
#include "podb/crypt.h"
#include "podb/sys.h"

#include <cstdio>
#include <string>

namespace {
[[noreturn]] void fatal(int code, const char* text) {
    std::fflush(stdout);
    std::fputs(text, stderr);
    std::fputs("pocheck: the post office cannot be walked further\n", stderr);
    std::_Exit(code);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pocheck DIRECTORY\n");
        return 3;
    }
    std::string dir = argv[1];
    if (dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
    podb::db_set_fatal_handler(fatal);
    podb::db_cache_init();
    podb::crypt_unbind_all();
    const porepack::StoppedRun stopped = porepack::pass_stopped_run(dir.c_str());
    auto names = [](const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& n : v) s += (s.empty() ? "" : ", ") + n;
        return s;
    };
    if (!stopped.unfinished.empty()) {
        std::fprintf(stderr, "%s: a stopped POREPACK run left %s: the post office is in the middle of a change "
                    "that the next POREPACK run completes; it is not checked before that\n",
                    dir.c_str(), names(stopped.unfinished).c_str());
        return 2;
    }
    if (!stopped.leftovers.empty())
        std::printf("%s: a stopped POREPACK run left %s, which the next POREPACK run removes\n", dir.c_str(),
                    names(stopped.leftovers).c_str());
    auto problems = podb::check::post_office(dir);
    std::fflush(stdout);
    for (auto& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
    if (problems.empty()) std::printf("%s: post office checks clean\n", dir.c_str());
    return problems.empty() ? 0 : 1;
}

// pocheck: walks every structure of a post office and prints each inconsistency found.
//
//   pocheck DIRECTORY
//
// Exit code 0 when the post office checks clean, 1 when something was reported or a file
// could not be read.
#include "checker.h"
#include "podb/cache.h"
#include "podb/crypt.h"
#include "podb/sys.h"

#include <cstdio>
#include <string>

namespace {
[[noreturn]] void fatal(int code, const char* text) {
    std::fputs(text, stdout);
    std::fputs("pocheck: the post office cannot be walked further\n", stdout);
    std::fflush(stdout);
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
    auto problems = podb::check::post_office(dir);
    for (auto& p : problems) std::printf("%s\n", p.c_str());
    if (problems.empty()) std::printf("%s: post office checks clean\n", dir.c_str());
    return problems.empty() ? 0 : 1;
}

// pobuild: writes the sample post office into a directory, for demonstrations and end-to-end
// tests of the post office programs.
//
//   pobuild [--password TEXT] [--key TEXT] DIRECTORY
//
// DIRECTORY is a DOS path as the programs see it (a drive letter maps through DOSDRIVE_<X>;
// a path without one is taken from the working directory). The post office is named LocalPO;
// its password is TEXT (default SECRET); it is enciphered under a key made from --key
// (default PELLORA): a named post office is always enciphered, POREPACK reads its key from the
// key page. Users: ADMIN (password ADMIN, administrator),
// John Smith (john), Number Big (big, user 100001), Ann Oldtimer (user file version 1), Bob
// Middle (version 3), remote users, a post office, an alias, a list, a board, calls, four
// messages of one to three pages.
#include "builder.h"
#include "podb/cache.h"
#include "podb/crypt.h"
#include "podb/sys.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string password = "SECRET", key = "PELLORA", dir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--password" && i + 1 < argc) {
            password = argv[++i];
        } else if (a == "--key" && i + 1 < argc) {
            key = argv[++i];
        } else if (!a.empty() && a[0] != '-' && dir.empty()) {
            dir = a;
        } else {
            std::fprintf(stderr, "usage: pobuild [--password TEXT] [--key TEXT] DIRECTORY\n");
            return 3;
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr, "usage: pobuild [--password TEXT] [--key TEXT] DIRECTORY\n");
        return 3;
    }
    if (key.empty()) {
        std::fprintf(stderr, "pobuild: the key text is empty\n");
        return 3;
    }
    if (password.size() > 63) {
        std::fprintf(stderr, "pobuild: the password is longer than 63 characters\n");
        return 3;
    }
    if (dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
    podb::db_cache_init();
    podb::crypt_unbind_all();
    podb::build::PostOffice po = podb::build::sample(password);
    po.key_text = key;
    if (!podb::build::write(dir, po)) {
        std::fprintf(stderr, "pobuild: the post office cannot be written in %s\n", dir.c_str());
        return 1;
    }
    std::printf("Post office LocalPO written in %s\n", dir.c_str());
    return 0;
}

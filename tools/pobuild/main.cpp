// pobuild: writes the sample post office into a directory, for demonstrations and end-to-end
// tests of the post office programs.
//
//   pobuild [--password TEXT] [--key TEXT] DIRECTORY
//
// DIRECTORY is a DOS path as the programs see it (a drive letter maps through DOSDRIVE_<X>;
// a path without one is taken from the working directory); it is created when it is not
// there. The post office is named LocalPO;
// its password is TEXT (default SECRET); it is enciphered under a key made from --key
// (default PELLORA): a named post office is always enciphered, POREPACK reads its key from the
// key page. Local users: ADMIN (password ADMIN, administrator), John Smith (john), Number Big
// (big, user 100001), Ann Oldtimer (user file version 1, no password), Bob Middle (version 3,
// no password); remote users Rita Remote, [Helpdesk], 9Lives and Victor Via (through BRANCH);
// the post offices HEADQUARTERS and BRANCH; the alias J Smithy (for John Smith); a list, a
// board, calls, four messages of one to three pages.
#include "builder.h"
#include "podb/cache.h"
#include "podb/crypt.h"
#include "podb/sys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// The host directory a DOS path names, for creating it: the drive's DOSDRIVE_<X> root (or
// the working directory) and the path below it.
std::string host_path(std::string dos) {
    std::string root;
    if (dos.size() >= 2 && dos[1] == ':') {
        const char name[] = {'D', 'O', 'S', 'D', 'R', 'I', 'V', 'E', '_',
                             static_cast<char>(std::toupper(static_cast<unsigned char>(dos[0]))), 0};
        const char* mapped = std::getenv(name);
        if (!mapped || !*mapped) return {};
        root = std::string(mapped) + "/";
        dos.erase(0, 2);
    }
    for (char& c : dos)
        if (c == '\\') c = '/';
    return !dos.empty() && dos[0] == '/' && !root.empty() ? root + dos.substr(1) : root + dos;
}

}  // namespace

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
    bool written = podb::build::write(dir, po);
    if (!written) {
        // A directory that is not there is made, then the post office written into it.
        const std::string host = host_path(dir);
        std::error_code ec;
        if (!host.empty() && !std::filesystem::exists(host, ec) && std::filesystem::create_directories(host, ec)) {
            podb::db_cache_init();
            podb::crypt_unbind_all();
            written = podb::build::write(dir, po);
        }
    }
    if (!written) {
        std::fprintf(stderr, "pobuild: the post office cannot be written in %s\n", dir.c_str());
        return 1;
    }
    std::printf("Post office LocalPO written in %s\n", dir.c_str());
    return 0;
}

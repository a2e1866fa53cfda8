// mbxbuild: writes a sample old mailbox into a directory, for trying MBXPORT.
//
//   mbxbuild DIRECTORY
//
// DIRECTORY (a Linux path) receives MBOXDATA, FOLDDATA and the message files MSG00001 to
// MSG00006 of Olga Owner's mailbox: password SECRET, an entry of every kind, an inbox, two
// folders and a list. Then, from another directory:
//   MBXPORT "Owner, Olga" SECRET DIRECTORY NEWDIR
#include "mbox_builder.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mbxbuild DIRECTORY\n");
        return 3;
    }
    std::string dir = argv[1];
    if (!std::filesystem::is_directory(dir)) {
        std::fprintf(stderr, "mbxbuild: %s is not a directory\n", dir.c_str());
        return 1;
    }
    if (dir.back() != '/') dir += '/';
    mboxb::write_mailbox(dir, mboxb::sample());
    mboxb::write_message(dir, 1, "Welcome to the new post office.");
    mboxb::write_message(dir, 2, "The second message of the inbox.");
    mboxb::write_message(dir, 3, "Minutes of the meeting.");
    mboxb::write_message(dir, 4, "A report of several pages.\n" + std::string(1500, '.'));
    mboxb::write_message(dir, 5, "Notes for the next meeting.");
    mboxb::write_message(dir, 6, "A folder item.", 'F');
    std::printf("Old mailbox of Olga Owner (password SECRET) written in %s\n", dir.c_str());
    return 0;
}

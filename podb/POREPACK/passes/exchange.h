// One exchange of two user numbers as a unit that survives a stopped process.
//
// Everything an exchange changes is gathered first as absolute values (offset, width, value)
// for the directory file and for each user file under its name after the exchange, and written
// to the journal RENUMBER.JNL (built as RENUMBER.TMP and renamed into place, so it is whole or
// absent). Blocks the exchange needs are created and written out before that. Then the user
// files are exchanged, the values written and the journal removed. Each step can be done again:
// the file exchange recognises how far it got by the files' fingerprints, and the values are
// set, not swapped. pass_recover replays a journal that is still there. The journal reaches
// the disk before the first change (replace_file commits it), and goes only after every
// change is committed, so after a power loss it still describes the exchange in progress.
#pragma once

#include "porepack_passes.h"

#include <string>
#include <vector>

namespace porepack::detail {

struct Write {
    DWORD offset;
    int width;  // 2 or 4
    DWORD value;
};

struct UserWrites {
    DWORD number;  // the user file's number after the exchange
    std::vector<Write> writes;
};

struct Exchange {
    DWORD x = 0, y = 0;
    bool had_x = false, had_y = false;  // user files USR x and USR y before the exchange
    DWORD print_x = 0, print_y = 0;     // their fingerprints
    bool files_done = false;            // the files are exchanged (their prints no longer hold)
    std::vector<Write> dir;
    std::vector<UserWrites> users;
};

// Fingerprint (CRC-32) of a whole file, 0 when it cannot be read. Two files with the same
// fingerprint are taken as the same content, in which case their order does not matter.
DWORD file_print(const std::string& path);

bool journal_write(const std::string& dir, const Exchange& e);
bool journal_read(const std::string& dir, Exchange& e);
void journal_remove(const std::string& dir);

// Exchanges USR x and USR y, from wherever an earlier try stopped.
void swap_user_files(const std::string& dir, const Exchange& e);
// Writes the values into an open, locked directory file and the user files of `dir`; the
// user files are committed to the disk before they are closed.
void apply_dir_writes(podb::DbContext& d, const Exchange& e);
void apply_user_writes(const std::string& dir, const Exchange& e);
// What was written back to an open file reaches the disk (fatal when it cannot).
void commit(podb::DbContext& ctx);

// A whole journal in dir (one that a replay would carry out).
bool journal_pending(const std::string& dir);
// Replays a journal left in dir; 1 when there was one, 0 none, -1 failure.
int exchange_recover(const std::string& dir);

}  // namespace porepack::detail

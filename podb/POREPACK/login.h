// Opening the source directory file and logging in to the post office.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace porepack {

struct LoginRequest {
    std::vector<std::string> positional;  // what the command line left: name, password
    bool has_name = false, has_password = false;
    std::string name_option, password_option;
};

struct LoginResult {
    bool administrator = false;  // the post office's own name, or rights bit 0x100
    bool post_office = false;    // logged in with the post office's name
    int32_t user_number = 0;     // the user's number (a user's login)
    uint32_t entry = 0;          // his directory entry
};

// Opens `dir` + ZUNTDATA as the source directory file (dir ends in a separator).
bool login_open_source(const std::string& dir);
// Opens the source directory file again from `path` after the claim.
bool login_reopen_source(const std::string& path);
void login_close_source();
// Closes every database file of the login and the run.
void login_close_all();
// Size of the message store as the directory header records it.
uint32_t login_store_size();

// Name and password tries, the rights, and the target's key; ends the run on failure. The
// password texts of the request are wiped once checked.
LoginResult login_run(LoginRequest& request);

// The acceptable entry for a name record among the entries of that name, 0 when none.
uint32_t login_find_entry(const std::string& typed);

}  // namespace porepack

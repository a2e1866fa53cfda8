// Test harness of the passes: runs them as the POREPACK main flow does (open the source, find
// the target key, the pass order) and dumps a post office's logical content, so that a
// rebuilt post office can be compared with the one it came from.
#pragma once

#include "porepack_passes.h"

#include "podb/pagefile.h"
#include "podb/sys.h"

#include <map>

#include <string>
#include <vector>

namespace passtest {

struct Options {
    std::string source;       // directory, ending in a separator
    std::string target;       // empty: the same as source
    int level = 0;            // diagnostics level
    long presize = 0;         // DIRECTORY n: n x 1000
    bool directory = false;
    bool messages = false;
    bool all_users = false;
    long user = 0;            // USR: one user number, 0 none
    bool renumber = false;
    bool rename_first = false;
    std::string ekey;         // EKEY text, empty none
};

// Runs the chosen passes in the main flow's order. Fatal ends throw podb::test::Fatal.
void run(const Options& o);

// Logical content of a post office: header counts and names, every directory entry with its
// address, lists and boards with members and messages, the call list, every message's bytes
// (as a digest) by number, and every user file's folders, references and lists.
// `numbers` false leaves user numbers out (for comparing across a renumbering).
std::string snapshot(const std::string& dir, bool numbers = true);

// Opens the directory file of `dir` under its lock, calls f on it, unlocks and closes it.
void edit(const std::string& dir, void (*f)(podb::DbContext&));

// Checker lines for the post office (empty when clean).
std::vector<std::string> check(const std::string& dir);

// Records the calls that change files, each with the file it acts on, passing them on to the
// backend below.
class CallLog final : public podb::SysBackend {
public:
    explicit CallLog(podb::SysBackend* inner) : inner_(inner) {}
    struct Call {
        char what;  // w write, c commit, r rename (to `path`), d delete
        std::string path;
    };
    std::vector<Call> calls;
    podb::WORD call(int intno, const podb::Regs& in, podb::Regs& out) override;

private:
    podb::SysBackend* inner_;
    std::map<podb::WORD, std::string> paths_;
};

bool ends_with(const std::string& s, const char* tail);

}  // namespace passtest

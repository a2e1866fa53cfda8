// A temporary tree for one MBXPORT run: old/ (the old mailbox), new/ (the new post office)
// and work/ (the current directory), and a runner for the program.
#pragma once

#include <string>
#include <vector>

#include "mbox_builder.h"

namespace mbxtest {

struct RunResult {
    int code = -1;  // -SIG when a signal ended the run
    std::string out;  // carriage returns removed
};

class Tree {
public:
    Tree();
    ~Tree();
    std::string root, old_dir, new_dir, work;  // each with a trailing '/'
    std::string qvconfig = "/nonexistent/PELLORA.INI";  // QVCONFIG of the runs
    std::vector<std::string> env;                       // more NAME=value of the runs
    // Runs build/bin/MBXPORT with the arguments in `cwd` (default work/), feeding `input`.
    RunResult run(const std::vector<std::string>& args, const std::string& input = "", const std::string& cwd = "") const;
    // Runs another program of the build (POREPACK) the same way.
    RunResult run_program(const std::string& name, const std::vector<std::string>& args, const std::string& input = "",
                          const std::string& cwd = "") const;
    // The usual four arguments.
    std::vector<std::string> args(const std::string& name = "Owner, Olga", const std::string& pw = "secret") const;
};

// A mailbox with an entry of every kind, an inbox, two folders and a list.
mboxb::Mailbox sample_mailbox();
void write_sample(const Tree& t);

}  // namespace mbxtest

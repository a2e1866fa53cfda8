/*
 * Builds a throwaway directory tree under /tmp, runs a program in it as a child process and
 * returns its exit code and output. write_sample has to fill the old mailbox before a run that is
 * meant to convert it. Input and output pass through two files in the root that every run reuses,
 * so runs of one tree must not overlap. The destructor removes the whole tree.
 */
#include "fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mbxtest {

Tree::Tree() {
    char tmpl[] = "/tmp/MBXXXXXX";
    root = std::string(mkdtemp(tmpl)) + "/";
    old_dir = root + "old/";
    new_dir = root + "new/";
    work = root + "work/";
    for (auto& d : {old_dir, new_dir, work}) std::filesystem::create_directories(d);
}

// A test may have taken away rights on new/, which would stop the removal, so they are restored
// first. The error code overloads keep the destructor from throwing.
Tree::~Tree() {
    std::error_code ec;
    std::filesystem::permissions(new_dir, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root, ec);
}

std::vector<std::string> Tree::args(const std::string& name, const std::string& pw) const {
    return {name, pw, old_dir.substr(0, old_dir.size() - 1), new_dir.substr(0, new_dir.size() - 1)};
}

RunResult Tree::run(const std::vector<std::string>& args, const std::string& input, const std::string& cwd) const {
    return run_program("MBXPORT", args, input, cwd);
}

RunResult Tree::run_program(const std::string& name, const std::vector<std::string>& args, const std::string& input,
                            const std::string& cwd) const {
    const char* bin = std::getenv("PELLORA_BIN");
    std::string exe = std::string(bin ? bin : "../bin") + "/" + name;
    std::string in_path = root + "stdin", out_path = root + "stdout";
    // The temporary stream closes at the end of this statement, so the input is on disk before the
    // fork.
    std::ofstream(in_path, std::ios::binary) << input;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir((cwd.empty() ? work : cwd).c_str()) != 0) _exit(100);
        int in = open(in_path.c_str(), O_RDONLY), out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        setenv("QVCONFIG", qvconfig.c_str(), 1);
        // putenv keeps the pointer it is given, hence the copy.
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(101);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r;
    // A normal exit gives its status and a signal its negative number, so SIGKILL gives -9.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    std::ifstream f(out_path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    for (char c : ss.str())
        if (c != '\r') r.out.push_back(c);
    return r;
}

mboxb::Mailbox sample_mailbox() { return mboxb::sample(); }

void write_sample(const Tree& t) {
    mboxb::write_mailbox(t.old_dir, sample_mailbox());
    mboxb::write_message(t.old_dir, 1, "first inbox message");
    mboxb::write_message(t.old_dir, 2, "second inbox message");
    mboxb::write_message(t.old_dir, 3, "work one");
    mboxb::write_unreadable(t.old_dir, 4);
    mboxb::write_message(t.old_dir, 5, std::string(1500, 'w'));  // several pages
    mboxb::write_message(t.old_dir, 6, "an F item", 'F');
}

}  // namespace mbxtest

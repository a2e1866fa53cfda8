/*
 * Starts a child program over pipes or on a pseudo-terminal, gathers what it prints and turns its
 * end into an exit code. Both ways meet in exec_child on the child side and in reap on the parent
 * side, and read_some does the reading for both. run_piped is a Background that is started, fed
 * once and finished, while run_pty searches the collected output before it types each answer.
 * Deadlines use a steady clock, so setting the system time neither stretches nor cuts a wait.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace porepack_test {

namespace {

using Clock = std::chrono::steady_clock;

// Runs only in the forked child and leaves by _exit, so the parent's copied stdio buffers and exit
// handlers are not run a second time. 126 means the directory change failed, 127 that the exec
// did.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             const std::string& cwd) {
    // putenv keeps the pointer it is given, so each entry needs a copy of its own.
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// Reads what is there within `ms`; false at end of file.
bool read_some(int fd, std::string& out, int ms) {
    pollfd p{fd, POLLIN, 0};
    // A timeout also returns true: the result means "not ended yet", not "something was read".
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
    return true;
}

int reap(int pid, int fd, std::string& out, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // The child may leave output in the pipe when it ends. The zero-wait poll stops the
            // drain once nothing is waiting, even if a grandchild still holds the write end open.
            while (fd >= 0 && read_some(fd, out, 50)) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 0) <= 0) break;
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        // Reading while waiting keeps the child from blocking on a full pipe. After end of file
        // only the exit is polled for, with a sleep against spinning.
        if (fd >= 0 && !read_some(fd, out, 20)) fd = -1;
        else if (fd < 0) usleep(10000);
    }
}

}  // namespace

RunResult run_piped(const std::vector<std::string>& argv, const std::string& input,
                    const std::vector<std::string>& env, const std::string& cwd, int timeout_ms) {
    Background program(argv, env, cwd);
    if (!input.empty()) program.send(input);
    return program.finish(timeout_ms);
}

RunResult run_pty(const std::vector<std::string>& argv, const std::vector<Step>& steps,
                  const std::vector<std::string>& env, const std::string& cwd, int timeout_ms) {
    int master = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return {};
    if (pid == 0) exec_child(argv, env, cwd);
    RunResult r;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t seen = 0;
    for (const Step& s : steps) {
        size_t at = std::string::npos;
        while ((at = r.output.find(s.expect, seen)) == std::string::npos && Clock::now() < deadline)
            if (!read_some(master, r.output, 20)) break;
        if (at == std::string::npos) break;
        // The next search starts behind this match, so a prompt expected twice must appear twice.
        seen = at + s.expect.size();
        usleep(100000);  // let the program settle into its read
        if (write(master, s.send.data(), s.send.size()) < 0) break;
    }
    r.exit_code = reap(pid, master, r.output, deadline);
    close(master);
    return r;
}

Background::Background(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& cwd) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        // If the child kept in[1], it would hold its own stdin open and never see end of file.
        close(in[1]), close(out[0]);
        exec_child(argv, env, cwd);
    }
    close(in[0]), close(out[1]);
    in_ = in[1];
    out_ = out[0];
}

Background::~Background() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
}

bool Background::wait_for(const std::string& text, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (output_.find(text) == std::string::npos) {
        if (Clock::now() > deadline || !read_some(out_, output_, 20)) return false;
    }
    return true;
}

void Background::send(const std::string& line) {
    ::signal(SIGPIPE, SIG_IGN);
    if (write(in_, line.data(), line.size()) < 0) {
    }
}

void Background::signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

RunResult Background::finish(int timeout_ms) {
    close(in_);
    in_ = -1;
    RunResult r;
    r.exit_code = reap(pid_, out_, output_, Clock::now() + std::chrono::milliseconds(timeout_ms));
    // The process is already reaped, so the destructor must not signal a number the system may
    // reuse.
    pid_ = -1;
    r.output = output_;
    return r;
}

}  // namespace porepack_test

// Runs a program of the build as an operator would: with piped input (stdin not a terminal)
// or on a pseudo-terminal driven by expect/send steps. Every wait is bounded.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace porepack_test {

struct RunResult {
    int exit_code = -1;    // -1 when the program did not end by itself (killed on timeout)
    std::string output;    // stdout and stderr as captured (pty: as the terminal got it)
};

struct Step {
    std::string expect;  // wait until the output holds this (after the previous step's text)
    std::string send;    // then type this
};

// `env` entries are NAME=value, added to the current environment; `cwd` empty keeps it.
RunResult run_piped(const std::vector<std::string>& argv, const std::string& input,
                    const std::vector<std::string>& env = {}, const std::string& cwd = "",
                    int timeout_ms = 20000);
RunResult run_pty(const std::vector<std::string>& argv, const std::vector<Step>& steps,
                  const std::vector<std::string>& env = {}, const std::string& cwd = "",
                  int timeout_ms = 20000);

// Starts a program in the background with piped input; stop() closes its input.
class Background {
public:
    Background(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& cwd);
    ~Background();
    // Waits until the output holds `text`; false on timeout or when the program ended.
    bool wait_for(const std::string& text, int timeout_ms = 20000);
    void send(const std::string& line);
    void signal(int sig);
    int pid() const { return pid_; }
    RunResult finish(int timeout_ms = 20000);  // closes the input and waits

private:
    int pid_ = -1, in_ = -1, out_ = -1;
    std::string output_;
};

}  // namespace porepack_test

// A program of this project run as a child process in the scratch folder,
// its standard output and error captured in files there.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "scratch_directory.h"

// How long a program may run before a test gives up on it.
inline constexpr std::chrono::seconds kHangGuard{20};

struct Finished {
    int exitCode = -1;  // -1: did not end by itself within the guard
    std::string out;
    std::string err;
};

// Replaces the forked child with the program `arguments[0]`.
[[noreturn]] inline void Exec(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

class RunningProgram {
  public:
    // Output goes to `<name>out.txt` and `<name>err.txt`, so that programs
    // running side by side keep theirs apart.
    // Its standard input is a pipe that Type() writes to; `typedBefore`
    // waits in it before the program starts.
    RunningProgram(const char* program, std::vector<std::string> arguments,
                   const std::string& name = "", const std::string& typedBefore = "")
        : out_(name + "out.txt"), err_(name + "err.txt") {
        arguments.insert(arguments.begin(), program);
        int input[2] = {-1, -1};
        if (pipe(input) != 0) return;
        input_ = input[1];
        Type(typedBefore);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], STDIN_FILENO);
            close(input[0]);
            close(input[1]);
            std::freopen(out_.c_str(), "w", stdout);
            std::freopen(err_.c_str(), "w", stderr);
            Exec(arguments);
        }
        close(input[0]);
    }
    ~RunningProgram() {
        if (input_ >= 0) close(input_);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    void Signal(int number) { kill(pid_, number); }
    pid_t Pid() const { return pid_; }
    void Type(const std::string& text) {
        if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            perror("typing into the program");
        }
    }

    // What the program printed on standard output so far.
    std::string OutSoFar() const { return FileText(out_); }
    // What it printed on standard error so far.
    std::string ErrSoFar() const { return FileText(err_); }

    Finished Wait() {
        using namespace std::chrono_literals;
        Finished finished;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                return finished;
            }
            std::this_thread::sleep_for(5ms);
        }
        finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        finished.out = FileText(out_);
        finished.err = FileText(err_);
        return finished;
    }

  private:
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    int input_ = -1;
};

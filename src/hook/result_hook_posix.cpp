#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hook_command.h"
#include "result_hook.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a hook asked to end at its time limit has before it is killed.
constexpr milliseconds kTerminateGrace{500};
// How often the wait looks whether the hook has ended.
constexpr milliseconds kEndCheckInterval{10};

std::string SystemReason(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// One write of what the pipe takes now. A hook that has closed its standard
// input would raise SIGPIPE for the writing thread, which ends the writer
// unless the writer's own setting says otherwise: the signal is held back
// while writing and then taken off again, unless one was waiting already.
ssize_t WriteWithoutSigpipe(int fd, std::string_view data) {
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &sigpipe, &previousMask);
    const auto sigpipePending = [] {
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGPIPE) == 1;
    };
    const bool alreadyPending = sigpipePending();
    ssize_t written;
    do {
        written = write(fd, data.data(), data.size());
    } while (written < 0 && errno == EINTR);
    const int writeError = errno;
    if (!alreadyPending && sigpipePending()) {
        const timespec noWait{};
        while (sigtimedwait(&sigpipe, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    errno = writeError;
    return written;
}

// Our end of the hook's standard input, written without ever waiting on a
// hook that does not read: closed once all is written or the hook has
// closed its end.
class InputFeed {
  public:
    InputFeed(int fd, std::string_view input) : fd_(fd), rest_(input) {
        fcntl(fd_, F_SETFL, O_NONBLOCK);
        if (rest_.empty()) Close();
    }
    ~InputFeed() { Close(); }
    InputFeed(const InputFeed&) = delete;
    InputFeed& operator=(const InputFeed&) = delete;

    int Descriptor() const { return fd_; }  // -1 once closed

    void WriteWhatFits() {
        while (fd_ >= 0) {
            const ssize_t written = WriteWithoutSigpipe(fd_, rest_);
            if (written < 0) {
                if (errno != EAGAIN) Close();  // EPIPE: the hook does not want the rest
                return;
            }
            rest_.remove_prefix(static_cast<std::size_t>(written));
            if (rest_.empty()) Close();
        }
    }

  private:
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    int fd_;
    std::string_view rest_;
};

// What the hook prints, read from its pipe and written on to the caller's
// output as it comes: no more than the pipe guarantees to take whole at once
// is held, so that neither end is ever waited on beyond what poll() says.
// Once the hook has ended the pipe is read to what it holds and closed, so
// that whatever the hook left running, detached or not, holds nothing of the
// caller's open.
class OutputRelay {
  public:
    OutputRelay(int pipeEnd, HookOutput output) : from_(pipeEnd), to_(output) {
        fcntl(from_, F_SETFL, O_NONBLOCK);
    }
    ~OutputRelay() { close(from_); }
    OutputRelay(const OutputRelay&) = delete;
    OutputRelay& operator=(const OutputRelay&) = delete;

    // What to wait for: the output to take what was read, or else the pipe
    // to hold more; a descriptor of -1 (the pipe at its end) is none.
    pollfd Wanted() const {
        if (!held_.empty()) return {.fd = to_, .events = POLLOUT, .revents = 0};
        return {.fd = atEnd_ ? -1 : from_, .events = POLLIN, .revents = 0};
    }

    // One read or one write, once Wanted() is ready; false when there was
    // nothing to read.
    bool Move() {
        if (!held_.empty()) {
            const ssize_t written = WriteWithoutSigpipe(to_, held_);
            if (written >= 0) {
                held_.erase(0, static_cast<std::size_t>(written));
            } else if (errno != EAGAIN && errno != EINTR) {
                dropping_ = true;  // the output is gone: what follows is read and dropped
                held_.clear();
            }
            return true;
        }
        char buffer[PIPE_BUF];
        const ssize_t got = read(from_, buffer, sizeof buffer);
        if (got > 0) {
            if (!dropping_) held_.assign(buffer, static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) return true;
        if (got == 0 || errno != EAGAIN) atEnd_ = true;
        return false;
    }

    // After the hook's end: what the pipe holds now, written on by
    // `deadline` at the latest.
    void WriteTheRest(Clock::time_point deadline) {
        for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
            pollfd wanted = Wanted();
            if (wanted.fd < 0) return;
            if (held_.empty()) {
                if (!Move()) return;  // nothing more in the pipe
            } else {
                const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
                if (poll(&wanted, 1, static_cast<int>(left)) > 0) Move();
            }
        }
    }

  private:
    int from_;
    HookOutput to_;
    std::string held_;
    bool atEnd_ = false;
    bool dropping_ = false;
};

// True once the hook's own process has ended. It is left unreaped, so that
// its number, which is also its group's, cannot be taken by another process
// before the group has had its last signal.
bool HasEnded(pid_t pid) {
    siginfo_t info{};
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
    return info.si_pid == pid;
}

// Feeds the hook its input and relays its output (none: it has none) while
// waiting for it to end, until `deadline`; true when it ended.
bool WaitFeeding(pid_t pid, InputFeed& feed, OutputRelay* relay, Clock::time_point deadline) {
    while (!HasEnded(pid)) {
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        const auto wait =
            std::min(kEndCheckInterval, std::chrono::ceil<milliseconds>(left)).count();
        // poll() passes over a descriptor of -1, a closed feed's, and only waits.
        pollfd ready[] = {{.fd = feed.Descriptor(), .events = POLLOUT, .revents = 0},
                          relay ? relay->Wanted() : pollfd{.fd = -1, .events = 0, .revents = 0}};
        if (poll(ready, 2, static_cast<int>(wait)) > 0) {
            if (ready[0].revents != 0) feed.WriteWhatFits();
            if (ready[1].revents != 0) relay->Move();
        }
    }
    return true;
}

// How the hook's process starts: its standard input from `inputEnd`, its
// output to `output` (none: the null device), and no other descriptor of the
// writer's.
class SpawnSetUp {
  public:
    SpawnSetUp(int inputEnd, HookOutput output) {
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_adddup2(&actions_, inputEnd, STDIN_FILENO);
        if (output == kNoHookOutput) {
            posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        } else {
            posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO);
        }
        posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // The writer's own files are opened close-on-exec; this also keeps
        // back any that a library opened without.
        posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
#endif
        posix_spawnattr_init(&attributes_);
        // A group of its own, so that the time limit ends all the hook
        // started. Signals as a freshly started program has them, whatever
        // the calling thread blocks or the writer ignores.
        posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawnattr_setpgroup(&attributes_, 0);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes_, &signals);
        sigfillset(&signals);
        posix_spawnattr_setsigdefault(&attributes_, &signals);
    }
    ~SpawnSetUp() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetUp(const SpawnSetUp&) = delete;
    SpawnSetUp& operator=(const SpawnSetUp&) = delete;

    const posix_spawn_file_actions_t* Actions() const { return &actions_; }
    const posix_spawnattr_t* Attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Pointers to the strings, ended by a null pointer, as exec wants them.
std::vector<char*> NullEnded(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

HookOutcome RunHook(const HookCommand& command, const HookRun& run) {
    const Clock::time_point started = Clock::now();
    HookOutcome outcome;
    const auto took = [&] {
        return std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    };

    int inputPipe[2];
    if (pipe2(inputPipe, O_CLOEXEC) != 0) {
        outcome.notStartedReason = SystemReason("standard input pipe", errno);
        outcome.took = took();
        return outcome;
    }
    InputFeed feed(inputPipe[1], run.input);
    // The hook's output goes into a pipe of ours, which the relay reads.
    int outputPipe[2] = {-1, -1};
    if (run.output != kNoHookOutput && pipe2(outputPipe, O_CLOEXEC) != 0) {
        close(inputPipe[0]);
        outcome.notStartedReason = SystemReason("output pipe", errno);
        outcome.took = took();
        return outcome;
    }
    std::optional<OutputRelay> relay;
    if (outputPipe[0] >= 0) relay.emplace(outputPipe[0], run.output);

    std::vector<std::string> inherited;
    for (char** entry = environ; *entry != nullptr; ++entry) inherited.emplace_back(*entry);
    std::vector<std::string> environment =
        HookEnvironment(std::move(inherited), run.variables, std::equal_to<>());
    std::vector<std::string> arguments{command.program};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());

    const std::optional<std::filesystem::path> namedPath = NamedProgramPath(command);
    const std::string program = namedPath ? namedPath->string() : command.program;
    pid_t pid = -1;
    int spawnError;
    {
        const SpawnSetUp setUp(inputPipe[0], relay ? outputPipe[1] : kNoHookOutput);
        const auto spawn = namedPath ? posix_spawn : posix_spawnp;
        spawnError = spawn(&pid, program.c_str(), setUp.Actions(), setUp.Attributes(),
                           NullEnded(arguments).data(), NullEnded(environment).data());
    }
    close(inputPipe[0]);
    if (relay) close(outputPipe[1]);  // the hook's alone: its end shows when all of it has gone
    if (spawnError != 0) {
        outcome.notStartedReason = SystemReason(program, spawnError);
        outcome.took = took();
        return outcome;
    }

    OutputRelay* const output = relay ? &*relay : nullptr;
    const bool endedInTime = WaitFeeding(pid, feed, output, started + run.timeLimit);
    if (!endedInTime) {
        kill(-pid, SIGTERM);
        WaitFeeding(pid, feed, output, Clock::now() + kTerminateGrace);
    }
    kill(-pid, SIGKILL);  // what is left of the group
    if (relay) relay->WriteTheRest(Clock::now() + kTerminateGrace);
    int status = 0;
    pid_t reaped;
    do {
        reaped = waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    outcome.took = took();
    outcome.end = endedInTime ? HookOutcome::End::Exited : HookOutcome::End::TimedOut;
    // A writer that ignores SIGCHLD has its children reaped by the system,
    // and their status is lost.
    if (endedInTime && reaped == pid) {
        outcome.exitCode = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    return outcome;
}

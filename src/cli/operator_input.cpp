#include "operator_input.h"

#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Cuts what was read into whole lines; a line still being typed waits.
class LineCutter {
  public:
    explicit LineCutter(OperatorLines& lines) : lines_(lines) {}
    void Add(const char* bytes, std::size_t count) {
        pending_.append(bytes, count);
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            lines_.Add(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
    }

  private:
    OperatorLines& lines_;
    std::string pending_;
};

constexpr std::size_t kChunkBytes = 256;

#ifdef _WIN32
// Reads what standard input holds now, without waiting for more; false at
// its end. A pipe says how much it holds; a file holds all it will; a
// console holds the lines whose Enter was pressed already, one read each.
bool ReadWhatWaits(LineCutter& cutter) {
    const HANDLE input = reinterpret_cast<HANDLE>(_get_osfhandle(STDIN_FILENO));
    char chunk[kChunkBytes];
    switch (GetFileType(input)) {
        case FILE_TYPE_PIPE:
            for (DWORD held = 0;;) {
                if (!PeekNamedPipe(input, nullptr, 0, nullptr, &held, nullptr)) {
                    return GetLastError() != ERROR_BROKEN_PIPE;
                }
                if (held == 0) return true;
                const int got = ::read(STDIN_FILENO, chunk, std::min<DWORD>(held, sizeof chunk));
                if (got <= 0) return false;
                cutter.Add(chunk, static_cast<std::size_t>(got));
            }
        case FILE_TYPE_DISK:
            for (int got; (got = ::read(STDIN_FILENO, chunk, sizeof chunk)) > 0;) {
                cutter.Add(chunk, static_cast<std::size_t>(got));
            }
            return false;
        case FILE_TYPE_CHAR: {
            DWORD events = 0;
            if (!GetNumberOfConsoleInputEvents(input, &events) || events == 0) return true;
            std::vector<INPUT_RECORD> records(events);
            if (!PeekConsoleInputW(input, records.data(), events, &events)) return true;
            const auto enters = std::count_if(records.begin(), records.begin() + events,
                                              [](const INPUT_RECORD& record) {
                                                  return record.EventType == KEY_EVENT &&
                                                         record.Event.KeyEvent.bKeyDown &&
                                                         record.Event.KeyEvent.wVirtualKeyCode ==
                                                             VK_RETURN;
                                              });
            // A console in line mode gives a whole line to a read; a long
            // one takes several.
            for (auto line = enters; line > 0; --line) {
                for (;;) {
                    const int got = ::read(STDIN_FILENO, chunk, sizeof chunk);
                    if (got <= 0) return false;
                    cutter.Add(chunk, static_cast<std::size_t>(got));
                    if (chunk[got - 1] == '\n') break;
                }
            }
            return true;
        }
        default:
            return true;
    }
}
#else
// Reads what standard input holds now, without waiting for more; false at
// its end.
bool ReadWhatWaits(LineCutter& cutter) {
    char chunk[kChunkBytes];
    for (pollfd input{STDIN_FILENO, POLLIN, 0}; poll(&input, 1, 0) > 0;) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        cutter.Add(chunk, static_cast<std::size_t>(got));
    }
    return true;
}
#endif

// Reads standard input to its end.
void ReadLines(OperatorLines& lines) {
    LineCutter cutter(lines);
    const bool more = ReadWhatWaits(cutter);
    lines.CaughtUp();
    if (!more) return;
    char chunk[kChunkBytes];
    for (ssize_t got; (got = ::read(STDIN_FILENO, chunk, sizeof chunk)) > 0;) {
        cutter.Add(chunk, static_cast<std::size_t>(got));
    }
}

#ifndef _WIN32
// How often a job in the background looks whether it was brought to the
// foreground: soon enough for an operator who typed `fg`.
constexpr int kForegroundLookMs = 150;

// A terminal that is not this program's controlling one (tcgetpgrp fails)
// puts no job control on it.
bool InForeground() {
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground < 0 || foreground == getpgrp();
}

// ReadLines() for a terminal, reading only in the foreground.
void ReadTerminalLines(OperatorLines& lines) {
    LineCutter cutter(lines);
    // A read that races with the job being sent to the background then fails
    // with EIO instead of stopping the whole station; only this thread reads.
    sigset_t backgroundRead;
    sigemptyset(&backgroundRead);
    sigaddset(&backgroundRead, SIGTTIN);
    pthread_sigmask(SIG_BLOCK, &backgroundRead, nullptr);
    // A job in the background has nothing waiting for it yet.
    const bool more = !InForeground() || ReadWhatWaits(cutter);
    lines.CaughtUp();
    if (!more) return;
    char chunk[kChunkBytes];
    for (;;) {
        if (!InForeground()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kForegroundLookMs));
            continue;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, kForegroundLookMs);
        if (ready < 0 && errno != EINTR) return;
        // Typed while in the foreground, the line may be read only if the job
        // still is.
        if (ready <= 0 || !InForeground()) continue;
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got > 0) {
            cutter.Add(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EINTR && (errno != EIO || InForeground()))) {
            return;  // end of input, or the terminal is gone
        }
    }
}
#endif

}  // namespace

void OperatorLines::Add(std::string line) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<std::string> OperatorLines::Take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
}

void OperatorLines::CaughtUp() {
    {
        const std::lock_guard lock(mutex_);
        caughtUp_ = true;
    }
    caughtUpChanged_.notify_all();
}

void OperatorLines::AwaitCaughtUp(std::chrono::milliseconds guard) {
    std::unique_lock lock(mutex_);
    caughtUpChanged_.wait_for(lock, guard, [this] { return caughtUp_; });
}

std::shared_ptr<OperatorLines> StartOperatorReader() {
    auto lines = std::make_shared<OperatorLines>();
    std::thread([lines] {
#ifndef _WIN32
        if (isatty(STDIN_FILENO)) {
            ReadTerminalLines(*lines);
            return;
        }
#endif
        ReadLines(*lines);
    }).detach();
    return lines;
}

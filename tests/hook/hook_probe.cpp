// A stand-in for a user's hook: it does what its arguments say, in order,
// and tells the test what it was given through files.
//   read-input FILE         its whole standard input into FILE
//   variable FILE NAME      the value of NAME into FILE (no FILE when unset)
//   add-input FILE          its whole standard input added at the end of FILE
//   add-variable FILE NAME  the value of NAME (empty when unset) and a line feed
//                           added at the end of FILE: one line per run
//   arguments FILE ARG...   every following argument into FILE, each ended by a NUL
//   print TEXT / complain TEXT
//                           TEXT on standard output / standard error
//   touch FILE              FILE made, empty
//   start-child FILE        a copy of itself started that makes FILE and then
//                           sleeps for a minute; goes on once FILE is there
//   sleep MS
//   start-detached FILE     a copy of itself started in a session of its own, out of
//                           the probe's process group (out of its job on Windows), with
//                           the probe's standard handles, that writes its process ID
//                           into FILE and then sleeps for a minute; goes on once FILE
//                           is there
//   pid FILE                its process ID into FILE, which appears whole
//   ignore-terminate        SIGTERM ignored, also by a child started later (not on Windows)
//   descriptors FILE        the numbers of its open descriptors above 2 (not on Windows)
//   exit CODE
// It ends with 0 after the last one.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hook_command.h"
#include "utf8_path.h"
#ifdef _WIN32
#include "win32_text.h"
#endif

namespace {

using namespace std::chrono_literals;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(PathOf(path), std::ios::binary) << text;
}

void AddText(const std::string& path, const std::string& text) {
    std::ofstream(PathOf(path), std::ios::binary | std::ios::app) << text;
}

// Gives up after a while, so that a lost file cannot keep a probe running.
void WaitForFile(const std::string& path) {
    for (int tries = 0; tries < 2000 && !std::filesystem::exists(PathOf(path)); ++tries) {
        std::this_thread::sleep_for(10ms);
    }
}

#ifdef _WIN32
std::optional<std::string> Variable(const std::string& name) {
    const std::wstring wideName = Utf16(name);
    SetLastError(0);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
    return Utf8(value);
}

// Starts this probe again with `arguments`, sharing its standard handles; a
// detached one leaves the caller's job, as a program started to outlive its
// caller does.
void StartSelf(const std::vector<std::string>& arguments, bool detached) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = Utf16(WindowsCommandLine(arguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE,
                        detached ? CREATE_BREAKAWAY_FROM_JOB : 0, nullptr, nullptr, &startup,
                        &child)) {
        std::exit(90);
    }
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
}

unsigned long ProcessId() { return GetCurrentProcessId(); }
#else
std::optional<std::string> Variable(const std::string& name) {
    const char* const value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Starts this probe again with `arguments`, sharing its standard streams; a
// detached one in a session of its own, as a program started to outlive its
// caller is.
void StartSelf(std::vector<std::string> arguments, bool detached) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (detached) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child;
    const int error =
        posix_spawn(&child, "/proc/self/exe", nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) std::exit(90);
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

std::string OpenDescriptors() {
    std::string numbers;
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) numbers += std::to_string(fd) + ' ';
    }
    return numbers;
}
#endif

int Run(const std::vector<std::string>& arguments) {
    for (std::size_t next = 0; next < arguments.size();) {
        const std::string& action = arguments[next++];
        // The action's next argument; a missing one is the probe misused.
        const auto operand = [&]() -> const std::string& {
            if (next == arguments.size()) std::exit(91);
            return arguments[next++];
        };
        if (action == "read-input") {
            const std::string& file = operand();
            WriteText(file, std::string(std::istreambuf_iterator<char>(std::cin), {}));
        } else if (action == "variable") {
            const std::string& file = operand();
            if (const std::optional<std::string> value = Variable(operand())) {
                WriteText(file, *value);
            }
        } else if (action == "add-input") {
            const std::string& file = operand();
            AddText(file, std::string(std::istreambuf_iterator<char>(std::cin), {}));
        } else if (action == "add-variable") {
            const std::string& file = operand();
            AddText(file, Variable(operand()).value_or("") + "\n");
        } else if (action == "arguments") {
            const std::string& file = operand();
            std::string all;
            while (next < arguments.size()) all += arguments[next++] + '\0';
            WriteText(file, all);
        } else if (action == "print") {
            std::cout << operand() << std::flush;
        } else if (action == "complain") {
            std::cerr << operand() << std::flush;
        } else if (action == "touch") {
            WriteText(operand(), "");
        } else if (action == "start-child") {
            const std::string& marker = operand();
            StartSelf({"hook_probe", "touch", marker, "sleep", "60000"}, false);
            WaitForFile(marker);
        } else if (action == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(operand())));
        } else if (action == "exit") {
            return std::stoi(operand());
        } else if (action == "start-detached") {
            const std::string& marker = operand();
            StartSelf({"hook_probe", "pid", marker, "sleep", "60000"}, true);
            WaitForFile(marker);
        } else if (action == "pid") {
            const std::string& file = operand();
            WriteText(file + ".new", std::to_string(ProcessId()));
            std::filesystem::rename(PathOf(file + ".new"), PathOf(file));
#ifndef _WIN32
        } else if (action == "ignore-terminate") {
            signal(SIGTERM, SIG_IGN);
        } else if (action == "descriptors") {
            const std::string numbers = OpenDescriptors();  // before the file is opened
            WriteText(operand(), numbers);
#endif
        } else {
            std::cerr << "hook_probe: unknown action " << action << '\n';
            return 92;
        }
    }
    return 0;
}

}  // namespace

#ifdef _WIN32
// The arguments as the C runtime splits the command line, in UTF-8; bytes in
// and out as they are, without line ends translated.
int wmain(int argc, wchar_t** argv) {
    for (FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(Utf8(argv[i]));
    return Run(arguments);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif

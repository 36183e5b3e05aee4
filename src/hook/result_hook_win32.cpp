#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "hook_command.h"
#include "result_hook.h"
#include "win32_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The exit code of a hook ended at its time limit, and of what a hook left running.
constexpr UINT kEndedByUsExitCode = 1;

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The full path of the hook's program; nullopt, with the system's error left
// in GetLastError(), when a bare name is found nowhere on the search path.
std::optional<std::filesystem::path> ProgramPath(const HookCommand& command) {
    if (std::optional<std::filesystem::path> named = NamedProgramPath(command)) {
        if (!named->has_extension()) *named += L".exe";
        return named->make_preferred();
    }
    const std::wstring name = Utf16(command.program);
    std::wstring found(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = SearchPathW(nullptr, name.c_str(), L".exe",
                                         static_cast<DWORD>(found.size()), found.data(), nullptr);
        if (length == 0) return std::nullopt;
        const bool fitted = length < found.size();
        found.resize(length);  // without the NUL when it fitted, with room for it when not
        if (fitted) return found;
    }
}

// The writer's environment with the hook's variables set, as a block of
// "name=value" entries each ended by a NUL, the block by one more.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& variables) {
    std::vector<std::wstring> inherited;
    if (wchar_t* const block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            inherited.emplace_back(entry);
        }
        FreeEnvironmentStringsW(block);
    }
    std::vector<std::pair<std::wstring, std::wstring>> added;
    for (const auto& [name, value] : variables) added.emplace_back(Utf16(name), Utf16(value));
    const auto sameNameIgnoringCase = [](std::wstring_view one, std::wstring_view other) {
        return CompareStringOrdinal(one.data(), static_cast<int>(one.size()), other.data(),
                                    static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
    };
    std::wstring block;
    for (const std::wstring& entry :
         HookEnvironment(std::move(inherited), added, sameNameIgnoringCase)) {
        block += entry;
        block += L'\0';
    }
    if (block.empty()) block += L'\0';  // an empty block is still two NULs
    block += L'\0';
    return block;
}

OwnedHandle InheritableDuplicate(HANDLE handle) {
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return OwnedHandle(duplicate);
}

// The hook's standard output and error when it prints nowhere.
OwnedHandle InheritableNullDevice() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);
    return OwnedHandle(nul == INVALID_HANDLE_VALUE ? nullptr : nul);
}

// What the hook prints, read from its pipe and written on to the caller's
// output: the hook holds only the pipe, which is closed once the hook has
// ended, so that what it leaves running, also outside its job, holds nothing
// of the caller's open.
class OutputRelay {
  public:
    OutputRelay(OwnedHandle pipeEnd, HANDLE output) : from_(std::move(pipeEnd)), to_(output) {}

    // What the pipe holds now, passed on; at most kMostOutputAtOnce, so that
    // a hook that prints without end still has its time limit kept.
    void WriteWhatIsThere() {
        char buffer[4096];
        for (DWORD moved = 0; moved < kMostOutputAtOnce;) {
            DWORD waiting = 0;
            if (!PeekNamedPipe(from_.get(), nullptr, 0, nullptr, &waiting, nullptr) ||
                waiting == 0) {
                return;
            }
            DWORD got = 0;
            if (!ReadFile(from_.get(), buffer, std::min<DWORD>(waiting, sizeof buffer), &got,
                          nullptr)) {
                return;
            }
            moved += got;
            DWORD written = 0;
            for (DWORD at = 0; !dropping_ && at < got; at += written) {
                // The output is gone: what follows is read and dropped.
                if (!WriteFile(to_, buffer + at, got - at, &written, nullptr)) dropping_ = true;
            }
        }
    }

  private:
    static constexpr DWORD kMostOutputAtOnce = 1 << 16;

    OwnedHandle from_;
    HANDLE to_;
    bool dropping_ = false;
};

// How often the wait for a hook passes on what it printed.
constexpr milliseconds kOutputInterval{10};

// Waits for the hook's process until `deadline`, passing on what it prints
// meanwhile (none: it prints nowhere); true when it ended.
bool WaitRelaying(HANDLE process, OutputRelay* relay, Clock::time_point deadline) {
    for (;;) {
        if (relay) relay->WriteWhatIsThere();
        const milliseconds left =
            std::max(milliseconds{0}, std::chrono::ceil<milliseconds>(deadline - Clock::now()));
        const milliseconds wait = relay ? std::min(left, kOutputInterval) : left;
        const DWORD waitMs = static_cast<DWORD>(
            std::min<milliseconds::rep>(wait.count(), milliseconds::rep{INFINITE - 1}));
        if (WaitForSingleObject(process, waitMs) == WAIT_OBJECT_0) return true;
        if (left == milliseconds{0}) return false;
    }
}

// The attribute that lets the hook inherit `handles` and nothing else, so
// that hooks started at once from other threads keep each other's pipes.
class InheritOnly {
  public:
    explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        initialized_ = InitializeProcThreadAttributeList(List(), 1, 0, &size);
        ready_ = initialized_ && UpdateProcThreadAttribute(
                                     List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr);
    }
    ~InheritOnly() {
        if (initialized_) DeleteProcThreadAttributeList(List());
    }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;

    bool Ready() const { return ready_; }
    LPPROC_THREAD_ATTRIBUTE_LIST List() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

  private:
    std::vector<HANDLE> handles_;  // read by CreateProcess, so kept as long as the list
    std::vector<std::byte> storage_;
    bool initialized_ = false;
    bool ready_ = false;
};

}  // namespace

HookOutcome RunHook(const HookCommand& command, const HookRun& run) {
    const Clock::time_point started = Clock::now();
    HookOutcome outcome;
    // Called right after the call that failed, before any handle is closed.
    const auto notStarted = [&](const std::string& what) {
        outcome.notStartedReason = SystemFailure(what, GetLastError());
        outcome.took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
        return outcome;
    };

    const std::optional<std::filesystem::path> program = ProgramPath(command);
    if (!program) return notStarted(command.program);
    // The hook's processes all end when the job is closed, also should the
    // writer end first; what runs in it may leave it only on purpose.
    const OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                         sizeof limits)) {
        return notStarted("job object");
    }
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return notStarted("standard input pipe");
    OwnedHandle inputWriteEnd(writeEnd);
    // The hook prints into a pipe of ours, unless it prints nowhere (a
    // windowed writer has no standard error).
    const bool printsToCaller = run.output != kNoHookOutput && run.output != INVALID_HANDLE_VALUE;
    std::optional<OutputRelay> relay;
    OwnedHandle process;
    {
        // Only the hook's own copies are inheritable, and only while it
        // starts; once it has them, ours go, so that a write to a hook that
        // has gone fails rather than waits.
        const OwnedHandle ourReadEnd(readEnd);
        const OwnedHandle input = InheritableDuplicate(readEnd);
        if (!input) return notStarted("standard input pipe");
        OwnedHandle ourOutputEnd;  // closed once the hook has its copy
        if (printsToCaller) {
            HANDLE outputReadEnd = nullptr;
            HANDLE outputWriteEnd = nullptr;
            if (!CreatePipe(&outputReadEnd, &outputWriteEnd, nullptr, 0)) {
                return notStarted("output pipe");
            }
            relay.emplace(OwnedHandle(outputReadEnd), run.output);
            ourOutputEnd.reset(outputWriteEnd);
        }
        const OwnedHandle output =
            printsToCaller ? InheritableDuplicate(ourOutputEnd.get()) : InheritableNullDevice();
        if (!output) return notStarted("hook output");
        InheritOnly inherited({input.get(), output.get()});
        if (!inherited.Ready()) return notStarted("inherited handles");
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input.get();
        startup.StartupInfo.hStdOutput = output.get();
        startup.StartupInfo.hStdError = output.get();
        startup.lpAttributeList = inherited.List();

        // The program by the path it was found at: a batch file (.cmd, .bat)
        // is run by the command interpreter from the command line alone, so
        // a name relative to another folder than the working one would be
        // looked for in the wrong place.
        std::vector<std::string> arguments{Utf8(program->native())};
        arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
        std::wstring commandLine = Utf16(WindowsCommandLine(arguments));
        std::wstring environment = EnvironmentBlock(run.variables);
        PROCESS_INFORMATION created{};
        // Suspended until it is in the job, so that nothing it starts
        // escapes the job; without a window, as it prints to `output`.
        if (!CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                                EXTENDED_STARTUPINFO_PRESENT,
                            environment.data(), nullptr, &startup.StartupInfo, &created)) {
            return notStarted(Utf8(program->native()));
        }
        process.reset(created.hProcess);
        const OwnedHandle thread(created.hThread);
        if (!AssignProcessToJobObject(job.get(), process.get())) {
            const HookOutcome refused = notStarted("job object");
            TerminateProcess(process.get(), kEndedByUsExitCode);
            WaitForSingleObject(process.get(), INFINITE);
            return refused;
        }
        ResumeThread(thread.get());
    }

    // A pipe on Windows cannot be written without waiting: a thread waits for
    // the hook to read, and fails once nothing in the job is left to.
    std::thread feeding([end = std::move(inputWriteEnd), &input = run.input] {
        std::string_view rest = input;
        DWORD written = 0;
        while (!rest.empty() &&
               WriteFile(end.get(), rest.data(),
                         static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1 << 20)), &written,
                         nullptr)) {
            rest.remove_prefix(written);
        }
    });

    const bool endedInTime =
        WaitRelaying(process.get(), relay ? &*relay : nullptr, started + run.timeLimit);
    // At the limit the hook ends with all it started; when it ended by
    // itself, what it left running ends now.
    TerminateJobObject(job.get(), kEndedByUsExitCode);
    WaitForSingleObject(process.get(), INFINITE);
    if (relay) relay->WriteWhatIsThere();  // what it printed last
    feeding.join();
    outcome.took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    outcome.end = endedInTime ? HookOutcome::End::Exited : HookOutcome::End::TimedOut;
    DWORD exitCode = 0;
    if (endedInTime && GetExitCodeProcess(process.get(), &exitCode)) {
        outcome.exitCode = static_cast<int>(exitCode);
    }
    return outcome;
}

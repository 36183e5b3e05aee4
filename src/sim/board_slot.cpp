#include "board_slot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// Longer than any write; a stop ends such a wait early.
constexpr std::chrono::milliseconds kUntilStopped = std::chrono::hours(24 * 365);

// The target of the link at `path`; empty when it is not a link.
std::string LinkTarget(const std::string& path) {
    char target[256];
    // readlink adds no terminating zero, so the string is built from the returned length; a
    // failure gives -1 and thus an empty string.
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// A link this simulator made points to a pseudo-terminal.
bool MadeBySimulator(const std::string& path) { return LinkTarget(path).starts_with("/dev/pts/"); }

}  // namespace

BoardSlot::BoardSlot(std::string path, SlotPlan plan, ChooseFate choose, Report report)
    : path_(std::move(path)), plan_(plan), choose_(std::move(choose)), report_(std::move(report)) {}

bool BoardSlot::Prepare(std::string* failure) {
    struct stat status {};
    if (lstat(path_.c_str(), &status) == 0) {
        if (!S_ISLNK(status.st_mode) || !MadeBySimulator(path_)) {
            *failure = path_ + " exists and is not a slot link of kxb710-sim";
            return false;
        }
        if (unlink(path_.c_str()) != 0) {
            *failure = path_ + ": " + std::strerror(errno);
            return false;
        }
    }
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder)) {
        *failure = path_ + ": no folder " + folder.string();
        return false;
    }
    return true;
}

bool BoardSlot::Run(std::string* failure) {
    for (int number = 1; number <= plan_.boards; ++number) {
        if (number > 1 && !Pause(plan_.gap)) break;
        const BoardFate fate = choose_(number);
        DeviceSimulator device(fate.options);
        if (!device.Open(failure) || !PutIn(device, failure)) return false;
        BoardReport report{number, fate.name, fate.completes, std::nullopt, 0, {}};
        Serve(device, report);
        TakeOut(device);
        report.writes = device.WritesStarted();
        report.imagesHeld = device.ImagesHeld();
        report_(report);
        std::lock_guard lock(mutex_);
        if (stopping_) break;
    }
    return true;
}

void BoardSlot::Stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (boardIn_ != nullptr) boardIn_->RequestStop();
    stopped_.notify_all();
}

bool BoardSlot::Pause(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return !stopped_.wait_for(lock, time, [&] { return stopping_; });
}

bool BoardSlot::PutIn(DeviceSimulator& device, std::string* failure) {
    device.Start();
    std::lock_guard lock(mutex_);
    boardIn_ = &device;
    if (stopping_) device.RequestStop();
    if (symlink(device.SlavePath().c_str(), path_.c_str()) != 0) {
        *failure = path_ + ": cannot make the link: " + std::strerror(errno);
        boardIn_ = nullptr;
        return false;
    }
    return true;
}

// The link goes first, then the line, as when an adapter is pulled out.
void BoardSlot::TakeOut(DeviceSimulator& device) {
    if (LinkTarget(path_) == device.SlavePath()) unlink(path_.c_str());
    device.HangUpNow();
    // The device is destroyed at the end of this turn of Run, so Stop must no longer find it.
    std::lock_guard lock(mutex_);
    boardIn_ = nullptr;
}

void BoardSlot::Serve(DeviceSimulator& device, BoardReport& report) {
    if (!device.WaitForWriteStart(plan_.boardTimeout)) return;
    for (int writes = 1;; ++writes) {
        // Sessions that only woke the device come before the one with the write.
        std::optional<SimRecord> written;
        while (auto ended = device.WaitForSessionEnd(kUntilStopped)) {
            if (!ended->header.empty()) {
                written = std::move(ended);
                break;
            }
        }
        if (!written) {
            report.write = device.Record();  // stopped during the write
            return;
        }
        report.write = std::move(written);
        // A write that begins during the stay (the board's next image) keeps
        // the board in for a stay of its own; a board that hung up stays too.
        const auto stayEnds = std::chrono::steady_clock::now() + plan_.stay;
        if (!device.WaitForWriteStart(plan_.stay, writes + 1)) {
            Pause(std::chrono::duration_cast<std::chrono::milliseconds>(
                stayEnds - std::chrono::steady_clock::now()));
            return;
        }
    }
}

#include "device_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// Sent through the stop pipe: hang up instead of ending the device thread.
constexpr char kHangUpCommand = 'H';

bool MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        return false;
    }
    cfmakeraw(&tio);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// A timed wait can still wake this much late on a busy machine, so the device
// wakes this much early and waits out the rest itself.
constexpr auto kWakeEarly = std::chrono::microseconds(1000);

// A poll time-out reaching the due time exactly: a millisecond poll would add
// up to a millisecond per paced block.
timespec Until(SimClock::time_point due, SimClock::time_point now) {
    const auto wait = std::max(SimClock::duration::zero(), due - now);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

DeviceTime Now() { return SimClock::now().time_since_epoch(); }

}  // namespace

DeviceSimulator::DeviceSimulator(SimOptions options)
    : options_(std::move(options)), model_(options_, Now()) {}

DeviceSimulator::~DeviceSimulator() {
    RequestStop();
    if (thread_.joinable()) {
        thread_.join();
    }
    CloseFd(ownSlave_);
    CloseFd(master_);
    CloseFd(stopPipe_[0]);
    CloseFd(stopPipe_[1]);
}

bool DeviceSimulator::Open(std::string* failure) {
    const auto fail = [&](const char* step) {
        *failure = std::string(step) + ": " + std::strerror(errno);
        return false;
    };
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        return fail("posix_openpt");
    }
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        return fail("grantpt/unlockpt");
    }
    // A flood writes whatever the line takes and must never block the device.
    if (fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) {
        return fail("fcntl");
    }
    char path[128];
    if (ptsname_r(master_, path, sizeof path) != 0) {
        return fail("ptsname");
    }
    slavePath_ = path;
    if (!HoldSlave()) {
        return fail("opening the slave");
    }
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
        return fail("pipe");
    }
    return true;
}

// While nobody else has the slave open the master reports a hang-up; holding
// it open ourselves until a writer talks keeps the line up and the poll calm.
bool DeviceSimulator::HoldSlave() {
    ownSlave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return ownSlave_ >= 0 && MakeRaw(ownSlave_);
}

void DeviceSimulator::Start() {
    if (!options_.staleBytes.empty()) {
        // A pty takes a few stale bytes at once; a short write only means fewer.
        [[maybe_unused]] const ssize_t written =
            write(master_, options_.staleBytes.data(), options_.staleBytes.size());
    }
    thread_ = std::thread(&DeviceSimulator::Serve, this);
}

void DeviceSimulator::RequestStop() {
    if (stopPipe_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = write(stopPipe_[1], &byte, 1);
    }
}

void DeviceSimulator::HangUpNow() {
    [[maybe_unused]] const ssize_t written = write(stopPipe_[1], &kHangUpCommand, 1);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return model_.HungUp() || finished_; });
}

SimRecord DeviceSimulator::Record() const {
    std::lock_guard lock(mutex_);
    return model_.Record();
}

std::size_t DeviceSimulator::BytesReceived() const {
    std::lock_guard lock(mutex_);
    return bytesReceived_;
}

std::optional<SimRecord> DeviceSimulator::WaitForSessionEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return endedRecord_.has_value() || finished_; });
    std::optional<SimRecord> ended = std::move(endedRecord_);
    endedRecord_.reset();
    return ended;
}

bool DeviceSimulator::WaitForWriteStart(std::chrono::milliseconds timeout, int count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return writesStarted_ >= count || finished_; });
    return writesStarted_ >= count;
}

int DeviceSimulator::WritesStarted() const {
    std::lock_guard lock(mutex_);
    return writesStarted_;
}

std::vector<std::string> DeviceSimulator::ImagesHeld() const {
    std::lock_guard lock(mutex_);
    return model_.ImagesHeld();
}

void DeviceSimulator::Serve() {
    // The kernel may let a timed wait overrun by its timer slack (50 us by
    // default); a paced device would add that to every acknowledgement.
    prctl(PR_SET_TIMERSLACK, 1UL);
    std::uint8_t buffer[4096];
    while (master_ >= 0) {
        // Only this thread changes the model: it reads it without the lock.
        const std::optional<DeviceTime> due = model_.NextDue();
        const short events = model_.FloodingSince() ? POLLIN | POLLOUT : POLLIN;
        pollfd fds[2] = {{master_, events, 0}, {stopPipe_[0], POLLIN, 0}};
        timespec timeout{};
        const timespec* limit = nullptr;
        if (due) {
            timeout = Until(SimClock::time_point(*due) - kWakeEarly, SimClock::now());
            limit = &timeout;
        }
        if (ppoll(fds, 2, limit, nullptr) < 0 && errno != EINTR) {
            break;
        }
        if (fds[1].revents != 0) {
            char command = 0;
            if (read(stopPipe_[0], &command, 1) != 1 || command != kHangUpCommand) {
                break;
            }
            std::lock_guard lock(mutex_);
            model_.HangUp();
            HangUp();
            break;
        }
        std::lock_guard lock(mutex_);
        if (fds[0].revents & POLLIN) {
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got > 0) {
                Receive(buffer, static_cast<std::size_t>(got));
            } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
                EndSession();
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            EndSession();
        }
        if (master_ >= 0 && (fds[0].revents & POLLOUT) && model_.FloodingSince()) {
            Flood();
        }
        if (master_ >= 0) {
            SendDue();
        }
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}

void DeviceSimulator::Receive(const std::uint8_t* bytes, std::size_t count) {
    const DeviceTime now = Now();
    bytesReceived_ += count;
    CloseFd(ownSlave_);  // a writer is talking: its close will show
    const bool headerBefore = !model_.Record().header.empty();
    for (std::size_t i = 0; i < count && !model_.HungUp(); ++i) {
        model_.Receive(bytes[i], now);
    }
    if (!headerBefore && !model_.Record().header.empty()) {
        ++writesStarted_;
        changed_.notify_all();
    }
    if (model_.HungUp()) HangUp();
}

void DeviceSimulator::SendDue() {
    const std::optional<DeviceTime> next = model_.NextDue();
    if (!next) return;
    SimClock::time_point now = SimClock::now();
    if (SimClock::time_point(*next) - now <= kWakeEarly) {
        while (now < SimClock::time_point(*next)) now = SimClock::now();
    }
    for (const SimOutput output : model_.TakeDue(now.time_since_epoch())) {
        // A writer that already went away misses the byte, like on a real line.
        [[maybe_unused]] const ssize_t written = write(master_, &output.byte, 1);
        if (output.thenHangUp) model_.HangUp();
        if (model_.HungUp()) break;
    }
    if (model_.HungUp()) HangUp();
}

// Keeps the line full: writes whatever fits without waiting.
void DeviceSimulator::Flood() {
    static const std::vector<std::uint8_t> chunk(kBlockSize, kSimFloodByte);
    [[maybe_unused]] const ssize_t written = write(master_, chunk.data(), chunk.size());
}

// The writer closed the line: hand the session over and get ready for the
// next writer on the same path, with the same board.
void DeviceSimulator::EndSession() {
    endedRecord_ = model_.Record();
    changed_.notify_all();
    model_ = DeviceModel(options_, Now(), model_.Board());
    if (!HoldSlave()) {
        CloseFd(master_);
    }
}

// The device closed the line: the session ends with it.
void DeviceSimulator::HangUp() {
    CloseFd(master_);
    endedRecord_ = model_.Record();
    changed_.notify_all();
}

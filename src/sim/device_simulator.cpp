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

constexpr std::uint8_t kWakeUp = 0xF0;
constexpr std::uint8_t kGo = 'G';
constexpr std::uint8_t kHeaderEnd = 0x04;
// The loader's replies are not examined by the writer; none of them is 'G',
// so that an extra one can never pass for a ready signal.
constexpr std::uint8_t kAnswer = 0xA5;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kChatter = 0x2E;
constexpr std::uint8_t kFloodByte = 0x55;
// Sent through the stop pipe: hang up instead of ending the device thread.
constexpr char kHangUpCommand = 'H';
// From the final 'G' to the line going away, for hangUpAfterFinalGo.
constexpr auto kRestartDelay = std::chrono::milliseconds(5);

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

}  // namespace

bool SimRecord::Matches(const FirmwareImage& padded) const {
    const std::size_t blocks = padded.size() / kBlockSize;
    const std::vector<std::uint8_t> expectedHeader = {static_cast<std::uint8_t>(blocks >> 8),
                                                      static_cast<std::uint8_t>(blocks & 0xFF),
                                                      kHeaderEnd};
    return header == expectedHeader && blockBytes == padded && finalGo && outOfTurnBytes == 0;
}

std::optional<std::size_t> SimRecord::FirstDifference(const FirmwareImage& padded) const {
    const auto [got, want] =
        std::mismatch(blockBytes.begin(), blockBytes.end(), padded.begin(), padded.end());
    if (got == blockBytes.end() && want == padded.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(got - blockBytes.begin());
}

DeviceSimulator::DeviceSimulator(SimOptions options) : options_(std::move(options)) {}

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

bool DeviceSimulator::Open(std::string* error) {
    const auto fail = [&](const char* step) {
        *error = std::string(step) + ": " + std::strerror(errno);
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
    flooding_ = options_.flood == SimFlood::BeforeRun;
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
    sessionEnded_.wait(lock, [&] { return record_.hungUp || finished_; });
}

SimRecord DeviceSimulator::Record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

std::size_t DeviceSimulator::BytesReceived() const {
    std::lock_guard lock(mutex_);
    return bytesReceived_;
}

std::optional<SimRecord> DeviceSimulator::WaitForSessionEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    sessionEnded_.wait_for(lock, timeout, [&] { return endedRecord_.has_value() || finished_; });
    std::optional<SimRecord> ended = std::move(endedRecord_);
    endedRecord_.reset();
    return ended;
}

void DeviceSimulator::Serve() {
    // The kernel may let a timed wait overrun by its timer slack (50 us by
    // default); a paced device would add that to every acknowledgement.
    prctl(PR_SET_TIMERSLACK, 1UL);
    std::uint8_t buffer[4096];
    while (master_ >= 0) {
        const short events = flooding_ ? POLLIN | POLLOUT : POLLIN;
        pollfd fds[2] = {{master_, events, 0}, {stopPipe_[0], POLLIN, 0}};
        timespec timeout{};
        const timespec* limit = nullptr;
        if (!pending_.empty()) {
            timeout = Until(pending_.begin()->first - kWakeEarly, SimClock::now());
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
            HangUp();
            break;
        }
        std::lock_guard lock(mutex_);
        if (fds[0].revents & POLLIN) {
            const ssize_t got = read(master_, buffer, sizeof buffer);
            const SimClock::time_point now = SimClock::now();
            if (got > 0) {
                bytesReceived_ += static_cast<std::size_t>(got);
                CloseFd(ownSlave_);  // a writer is talking: its close will show
                for (ssize_t i = 0; i < got && master_ >= 0; ++i) {
                    Receive(buffer[i], now);
                }
            } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
                EndSession();
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            EndSession();
        }
        if (master_ >= 0 && (fds[0].revents & POLLOUT)) {
            Flood();
        }
        if (master_ >= 0) {
            SendDue(SimClock::now());
        }
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
    sessionEnded_.notify_all();
}

void DeviceSimulator::Receive(std::uint8_t byte, SimClock::time_point now) {
    switch (stage_) {
        case Stage::Waking:
            if (byte == kWakeUp) {
                ++record_.wakeUps;
                if (!answered_ && !options_.silent) {
                    answered_ = true;
                    for (int i = 0; i < options_.answerBytes; ++i) {
                        Schedule(now, kAnswer);
                    }
                }
            } else if (byte == kGo && answered_) {
                stage_ = Stage::Erasing;
                if (options_.flood == SimFlood::InsteadOfEraseEnd) {
                    flooding_ = true;
                } else if (!options_.stallAtErase) {
                    Schedule(now + options_.eraseDelay, kGo, Event::EraseDone);
                }
            } else {
                ++record_.outOfTurnBytes;
            }
            break;
        case Stage::Erasing:
            ++record_.outOfTurnBytes;
            break;
        case Stage::Header:
            record_.header.push_back(byte);
            if (record_.header.size() == 3) {
                blockCount_ = record_.header[0] << 8 | record_.header[1];
                stage_ = blockCount_ > 0 ? Stage::Blocks : Stage::Finished;
                if (options_.flood == SimFlood::InsteadOfHeaderAnswer) {
                    flooding_ = true;
                } else if (!options_.stallAtHeader) {
                    Schedule(now, kGo);
                }
            }
            break;
        case Stage::Blocks:
            ReceiveBlockByte(byte, now);
            break;
        case Stage::Finished:
            if (record_.finalGo) {
                ++record_.bytesAfterFinalGo;
            } else if (byte == kGo) {
                record_.finalGo = true;
                record_.finalGoAt = now;
                if (options_.hangUpAfterFinalGo) {
                    Schedule(now + kRestartDelay, 0, Event::HangUp);
                    break;
                }
                for (int i = 1; i <= options_.chatterBytes; ++i) {
                    Schedule(now + i * options_.chatterInterval, kChatter, Event::Chatter);
                }
            } else {
                ++record_.outOfTurnBytes;
            }
            break;
    }
}

void DeviceSimulator::ReceiveBlockByte(std::uint8_t byte, SimClock::time_point now) {
    if (record_.blockBytes.size() % kBlockSize == 0) {
        blockStartedAt_ = now;
    }
    record_.blockBytes.push_back(byte);
    if (record_.blockBytes.size() % kBlockSize != 0) {
        return;
    }
    const int block = record_.BlocksReceived();
    if (block == blockCount_) {
        stage_ = Stage::Finished;
    }
    if (block == options_.hangUpAfterBlock) {
        HangUp();
        return;
    }
    if (options_.stallAtBlock > 0 && block >= options_.stallAtBlock) {
        return;
    }
    // The block's bytes cannot have crossed the line faster than its wire time.
    SimClock::time_point due = now;
    if (options_.baud > 0) {
        const auto wire = std::chrono::nanoseconds(kBlockSize * 10 * 1000000000LL / options_.baud);
        due = std::max(due, blockStartedAt_ + std::chrono::duration_cast<SimClock::duration>(wire));
    }
    Schedule(due, kAck, Event::Ack);
    if (options_.doubleAck) {
        Schedule(due, kAck, Event::Ack);
    }
}

void DeviceSimulator::Schedule(SimClock::time_point due, std::uint8_t byte, Event event) {
    if (options_.latencyTimer.count() > 0 && event != Event::HangUp) {
        if (due >= latencyTimerEnds_) {
            latencyTimerEnds_ = due + options_.latencyTimer;
        }
        due = latencyTimerEnds_;
    }
    pending_.emplace(due, Output{byte, event});
}

void DeviceSimulator::SendDue(SimClock::time_point now) {
    if (!pending_.empty() && pending_.begin()->first - now <= kWakeEarly) {
        while (now < pending_.begin()->first) now = SimClock::now();
    }
    while (!pending_.empty() && pending_.begin()->first <= now) {
        const auto [due, output] = *pending_.begin();
        pending_.erase(pending_.begin());
        if (output.event == Event::HangUp) {
            HangUp();
            return;
        }
        // A writer that already went away misses the byte, like on a real line.
        [[maybe_unused]] const ssize_t written = write(master_, &output.byte, 1);
        const SimClock::time_point sentAt = SimClock::now();
        switch (output.event) {
            case Event::EraseDone:
                stage_ = Stage::Header;
                break;
            case Event::Ack:
                record_.ackLateness += sentAt - due;
                break;
            case Event::Chatter:
                ++record_.chatterSent;
                record_.lastChatterAt = sentAt;
                break;
            case Event::None:
            case Event::HangUp:
                break;
        }
    }
}

// Keeps the line full: writes whatever fits without waiting.
void DeviceSimulator::Flood() {
    static const std::vector<std::uint8_t> chunk(kBlockSize, kFloodByte);
    [[maybe_unused]] const ssize_t written = write(master_, chunk.data(), chunk.size());
}

// The writer closed the line: hand the session over and get ready for the
// next writer on the same path.
void DeviceSimulator::EndSession() {
    endedRecord_ = std::move(record_);
    record_ = SimRecord{};
    sessionEnded_.notify_all();
    stage_ = Stage::Waking;
    answered_ = false;
    blockCount_ = 0;
    pending_.clear();
    latencyTimerEnds_ = {};
    flooding_ = options_.flood == SimFlood::BeforeRun;
    if (!HoldSlave()) {
        CloseFd(master_);
    }
}

void DeviceSimulator::HangUp() {
    CloseFd(master_);
    record_.hungUp = true;
    pending_.clear();
    endedRecord_ = record_;
    sessionEnded_.notify_all();
}

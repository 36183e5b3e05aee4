// The serial device on Linux. Time-outs are kept here and emulated with
// poll() on a non-blocking descriptor, with the meaning Win32 gives them: a
// read returns what arrived when its time-out passes, a write what the driver
// took. Driver queue sizes (SetupComm) have no Linux counterpart; they are
// accepted and ignored. Devices without modem-control lines (pseudo-terminals,
// gadget serial, Bluetooth bridges) answer the DTR/RTS ioctls with ENOTTY or
// EINVAL; that is taken as "no such lines", not as a failure.
//
// USB serial adapters hold received bytes back for a latency timer (16 ms on
// FTDI chips) before handing them on, and the loader waits for a one-byte
// acknowledgement after every block: the timer would be added to each of them.
// While a port is open the line asks for low latency, which makes ftdi_sio use
// 1 ms; the flag goes back as it was on close. Devices without the request
// (pseudo-terminals: ENOTTY) or that refuse it (EINVAL, EPERM) run as they are.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "serial_device.h"
#include "termios_line_state_linux.h"

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;  // nullopt: no limit

bool IsLineGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

Deadline DeadlineAfter(std::uint64_t ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// A transfer's total time-out, Win32 style: multiplier per byte plus a
// constant; both 0 means no limit.
Deadline TotalDeadline(std::uint32_t multiplier, std::uint32_t constant, std::uint32_t count) {
    if (multiplier == 0 && constant == 0) return std::nullopt;
    return DeadlineAfter(std::uint64_t{multiplier} * count + constant);
}

Deadline Earlier(Deadline a, Deadline b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

int MillisecondsUntil(Deadline deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
}

class LinuxSerialDevice final : public SerialDevice {
  public:
    explicit LinuxSerialDevice(int fd) : fd_(fd) { lowLatencySet_ = SetLowLatency(true); }
    ~LinuxSerialDevice() override { Close(); }

    bool SetQueueSizes(std::uint32_t, std::uint32_t) override { return true; }

    bool GetLineState(LineState* state) override {
        *state = shadow_;
        termios2 t{};
        if (!Ioctl(TCGETS2, &t)) return false;
        DecodeLineState(t, *state);
        return true;
    }

    bool SetLineState(const LineState& state) override {
        termios2 before{};
        if (!Ioctl(TCGETS2, &before)) return false;
        termios2 wanted = before;
        if (!EncodeLineState(state, wanted) || !Ioctl(TCSETS2, &wanted)) return false;
        termios2 got{};
        if (!Ioctl(TCGETS2, &got) || !TookLineState(wanted, got)) {
            // A driver that kept only part of the state: the line goes back
            // to what it was, as after any refusal.
            Ioctl(TCSETS2, &before);
            return false;
        }
        if (!SetModemLine(TIOCM_DTR, state.fDtrControl == kDtrEnable)) return false;
        if (state.fRtsControl != kRtsHandshake &&
            !SetModemLine(TIOCM_RTS, state.fRtsControl == kRtsEnable)) {
            return false;
        }
        shadow_ = state;
        return true;
    }

    bool GetTimeouts(Timeouts* timeouts) override {
        *timeouts = timeouts_;
        return true;
    }

    bool SetTimeouts(const Timeouts& timeouts) override {
        timeouts_ = timeouts;
        return true;
    }

    std::optional<std::uint32_t> BytesWaiting() override {
        int waiting = 0;
        if (!Ioctl(FIONREAD, &waiting)) return std::nullopt;
        return static_cast<std::uint32_t>(waiting);
    }

    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        const Timeouts& t = timeouts_;
        const bool atOnce = t.ReadIntervalTimeout == kReadReturnAtOnce &&
                            t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
        const Deadline total =
            TotalDeadline(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, count);
        auto* bytes = static_cast<unsigned char*>(buffer);
        std::uint32_t got = 0;
        while (got < count) {
            Deadline limit = total;
            if (atOnce) {
                limit = Clock::now();
            } else if (got > 0 && t.ReadIntervalTimeout != 0) {
                limit = Earlier(total, DeadlineAfter(t.ReadIntervalTimeout));
            }
            if ((Poll(POLLIN, limit) & POLLIN) == 0) break;
            const ssize_t n = ::read(fd_, bytes + got, count - got);
            if (n > 0) {
                got += static_cast<std::uint32_t>(n);
            } else if (n == 0 || !Retryable(errno)) {
                // A non-blocking tty reads 0 only at hang-up.
                lost_ = lost_ || n == 0 || IsLineGone(errno);
                break;
            }
        }
        return got;
    }

    std::uint32_t Write(const void* data, std::uint32_t count) override {
        const Timeouts& t = timeouts_;
        const Deadline total =
            TotalDeadline(t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant, count);
        const auto* bytes = static_cast<const unsigned char*>(data);
        std::uint32_t sent = 0;
        while (sent < count) {
            const ssize_t n = ::write(fd_, bytes + sent, count - sent);
            if (n > 0) {
                sent += static_cast<std::uint32_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                if ((Poll(POLLOUT, total) & POLLOUT) == 0) break;
            } else if (n == 0 || errno != EINTR) {
                lost_ = lost_ || (n < 0 && IsLineGone(errno));
                break;
            }
        }
        return sent;
    }

    ComWaitResult WaitForInput(std::uint32_t ms) override {
        if (lost_) return ComWaitResult::LineLost;
        const short events = Poll(POLLIN, DeadlineAfter(ms));
        if (events == 0) return ComWaitResult::TimedOut;
        if ((events & POLLIN) && BytesWaiting().value_or(0) > 0) return ComWaitResult::InputWaiting;
        // Readable with nothing to read, or hung up: only a vanished device does that.
        lost_ = true;
        return ComWaitResult::LineLost;
    }

    bool LineLost() override {
        if (!lost_ && fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            lost_ = ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
        }
        return lost_;
    }

    bool Close() override {
        if (fd_ < 0) return true;
        if (lowLatencySet_) SetLowLatency(false);
        ::ioctl(fd_, TIOCNXCL);
        const int result = ::close(fd_);
        // Linux releases the descriptor even when close() reports an error, so
        // it must never be closed a second time.
        fd_ = -1;
        return result == 0 || errno == EINTR;
    }

  private:
    static bool Retryable(int error) { return error == EINTR || error == EAGAIN; }

    template <typename Arg>
    bool Ioctl(unsigned long request, Arg* arg) {
        if (::ioctl(fd_, request, arg) == 0) return true;
        lost_ = lost_ || IsLineGone(errno);
        return false;
    }

    // True when the line's low-latency flag was changed to `on`; false when it
    // was so already or the device does not take the request.
    bool SetLowLatency(bool on) {
        serial_struct serial{};
        if (::ioctl(fd_, TIOCGSERIAL, &serial) != 0) return false;
        if (((serial.flags & ASYNC_LOW_LATENCY) != 0) == on) return false;
        serial.flags ^= ASYNC_LOW_LATENCY;
        return ::ioctl(fd_, TIOCSSERIAL, &serial) == 0;
    }

    // A device that has no such line refuses the request with ENOTTY or
    // EINVAL; that is not a failure.
    bool SetModemLine(int line, bool on) {
        if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return true;
        if (errno == ENOTTY || errno == EINVAL) return true;
        lost_ = lost_ || IsLineGone(errno);
        return false;
    }

    // The events that came before `deadline`; 0 when none came. Hang-up and
    // errors also mark the line lost.
    short Poll(short events, Deadline deadline) {
        pollfd p{fd_, events, 0};
        int ready = 0;
        do {
            ready = ::poll(&p, 1, MillisecondsUntil(deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return 0;
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) && (p.revents & events) == 0) {
            lost_ = true;
        }
        return p.revents;
    }

    int fd_;
    bool lost_ = false;
    bool lowLatencySet_ = false;  // by this device, so to be cleared on close
    // What a freshly opened Linux tty has for the fields termios cannot hold:
    // DTR and RTS are raised on open.
    LineState shadow_{};
    Timeouts timeouts_{};
};

}  // namespace

// Linux has the line ask for low latency instead.
std::optional<std::uint32_t> AdapterLatencyTimerMs(const std::string&) { return std::nullopt; }

std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path, std::string* failure) {
    const auto refuse = [failure](int error, int fd) -> std::unique_ptr<SerialDevice> {
        *failure = error == EWOULDBLOCK ? "in use by another program"
                   : error == ENOTTY    ? "not a serial port"
                                        : std::strerror(error);
        // The usual first stumble on Linux: serial devices belong to a group.
        if (error == EACCES) *failure += " (is the user in the dialout group?)";
        if (fd >= 0) ::close(fd);
        return nullptr;
    };
    if (path.empty()) return refuse(ENOENT, -1);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(errno, -1);
    // TIOCEXCL keeps other programs out (except privileged ones); the lock
    // also stops those, and a second opener in this process.
    termios2 t{};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0 ||
        ::ioctl(fd, TCGETS2, &t) != 0) {
        return refuse(errno, fd);
    }
    MakeRaw(t);
    if (::ioctl(fd, TCSETS2, &t) != 0) return refuse(errno, fd);
    return std::make_unique<LinuxSerialDevice>(fd);
}

// The serial device on Linux. The line state goes through termios2 (Linux's
// own ioctl, not <termios.h>) so that any baud rate, not only the Bxxx table,
// is set and read back in one step. Time-outs are kept here and emulated with
// poll() on a non-blocking descriptor, with the meaning Win32 gives them.
//
// Where Linux cannot follow Win32:
// - Driver queue sizes (SetupComm) do not exist; they are accepted and ignored.
// - One and a half stop bits exist only with 5 data bits (CSTOPB on a 5-bit
//   UART); two stop bits with 5 data bits, 4 data bits, DTR handshake, DSR
//   output flow and RTS toggle have no termios form: the state is refused.
// - CTS output flow and RTS handshake are one switch (CRTSCTS); either turns
//   it on, and the read-back shows CTS flow on.
// - Bytes with a parity error arrive as NUL (INPCK without PARMRK) instead of
//   ErrorChar; fErrorChar and ErrorChar are kept but change nothing.
// - fTXContinueOnXoff has no termios form; it is kept but changes nothing.
// - Devices without modem-control lines (pseudo-terminals, gadget serial,
//   Bluetooth bridges) answer the DTR/RTS ioctls with ENOTTY or EINVAL; that
//   is taken as "no such lines", not as a failure.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <utility>

#include "serial_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;  // nullopt: no limit

constexpr std::array<std::pair<std::uint32_t, unsigned>, 11> kSpeedCodes = {{
    {110, B110},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
}};

constexpr std::array<unsigned, 4> kSizeCodes = {CS5, CS6, CS7, CS8};

// The termios bits this layer decides; the rest of the termios is left alone.
constexpr unsigned kManagedCflags = CBAUD | CIBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR |
                                    CRTSCTS | CREAD | CLOCAL;
constexpr unsigned kManagedIflags = INPCK | IGNPAR | PARMRK | IXON | IXOFF | IXANY;

// A UART's own clock error; a driver that lands this close to an odd rate has
// taken it.
constexpr std::uint32_t kRateTolerancePercent = 3;

bool IsLineGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

Deadline DeadlineAfter(std::uint64_t ms) { return Clock::now() + std::chrono::milliseconds(ms); }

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

// Raw byte transport: no line editing, echo, signals or output processing;
// a read is satisfied by one byte; the modem status lines do not gate it.
void MakeRaw(termios2& t) {
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | IMAXBEL);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// The termios form of `state` on top of `t`; false when termios has none.
bool EncodeLineState(const LineState& state, termios2& t) {
    if (state.BaudRate == 0 || state.ByteSize < 5 || state.ByteSize > 8) return false;
    if (state.StopBits == kOne5StopBits && state.ByteSize != 5) return false;
    if (state.StopBits == kTwoStopBits && state.ByteSize == 5) return false;
    if (state.StopBits > kTwoStopBits || state.Parity > kSpaceParity) return false;
    if (state.fDtrControl > kDtrEnable || state.fRtsControl > kRtsHandshake) return false;
    if (state.fOutxDsrFlow) return false;

    t.c_cflag &= ~kManagedCflags;
    const auto code = std::find_if(kSpeedCodes.begin(), kSpeedCodes.end(),
                                   [&](const auto& entry) { return entry.first == state.BaudRate; });
    t.c_cflag |= code != kSpeedCodes.end() ? code->second : BOTHER;
    t.c_ispeed = t.c_ospeed = state.BaudRate;
    t.c_cflag |= CREAD | CLOCAL | kSizeCodes[state.ByteSize - 5];
    if (state.StopBits != kOneStopBit) t.c_cflag |= CSTOPB;
    switch (state.Parity) {
        case kOddParity: t.c_cflag |= PARENB | PARODD; break;
        case kEvenParity: t.c_cflag |= PARENB; break;
        case kMarkParity: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case kSpaceParity: t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    if (state.fOutxCtsFlow || state.fRtsControl == kRtsHandshake) t.c_cflag |= CRTSCTS;

    t.c_iflag &= ~kManagedIflags;
    if (state.fParity) t.c_iflag |= INPCK;
    if (state.fOutX) t.c_iflag |= IXON;
    if (state.fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    return true;
}

// Fills the fields termios holds; the others stay as `state` has them.
void DecodeLineState(const termios2& t, LineState& state) {
    state.BaudRate = t.c_ospeed;
    const auto size = std::find(kSizeCodes.begin(), kSizeCodes.end(), t.c_cflag & CSIZE);
    state.ByteSize = static_cast<std::uint8_t>(5 + (size - kSizeCodes.begin()));
    if ((t.c_cflag & CSTOPB) == 0) {
        state.StopBits = kOneStopBit;
    } else {
        state.StopBits = state.ByteSize == 5 ? kOne5StopBits : kTwoStopBits;
    }
    if ((t.c_cflag & PARENB) == 0) {
        state.Parity = kNoParity;
    } else if (t.c_cflag & CMSPAR) {
        state.Parity = (t.c_cflag & PARODD) ? kMarkParity : kSpaceParity;
    } else {
        state.Parity = (t.c_cflag & PARODD) ? kOddParity : kEvenParity;
    }
    state.fParity = (t.c_iflag & INPCK) != 0;
    state.fOutxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
    state.fOutX = (t.c_iflag & IXON) != 0;
    state.fInX = (t.c_iflag & IXOFF) != 0;
}

bool TookState(const termios2& wanted, const termios2& got) {
    const std::uint64_t off = got.c_ospeed > wanted.c_ospeed ? got.c_ospeed - wanted.c_ospeed
                                                              : wanted.c_ospeed - got.c_ospeed;
    // The speed bits are compared as rates: a driver may rewrite BOTHER as the
    // matching Bxxx code or the other way round.
    constexpr unsigned kCompared = kManagedCflags & ~(CBAUD | CIBAUD);
    return (got.c_cflag & kCompared) == (wanted.c_cflag & kCompared) &&
           (got.c_iflag & kManagedIflags) == (wanted.c_iflag & kManagedIflags) &&
           off * 100 <= std::uint64_t{wanted.c_ospeed} * kRateTolerancePercent;
}

class LinuxSerialDevice final : public SerialDevice {
public:
    explicit LinuxSerialDevice(int fd) : fd_(fd) {}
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
        termios2 wanted{};
        if (!Ioctl(TCGETS2, &wanted) || !EncodeLineState(state, wanted)) return false;
        termios2 got{};
        if (!Ioctl(TCSETS2, &wanted) || !Ioctl(TCGETS2, &got) || !TookState(wanted, got)) {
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
        const bool totalLimit = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
        const Deadline total =
            totalLimit ? DeadlineAfter(std::uint64_t{t.ReadTotalTimeoutMultiplier} * count +
                                       t.ReadTotalTimeoutConstant)
                       : std::nullopt;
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
        const bool totalLimit =
            t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0;
        const Deadline total =
            totalLimit ? DeadlineAfter(std::uint64_t{t.WriteTotalTimeoutMultiplier} * count +
                                       t.WriteTotalTimeoutConstant)
                       : std::nullopt;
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

    InputWait WaitForInput(std::uint32_t ms) override {
        if (lost_) return InputWait::LineLost;
        const short events = Poll(POLLIN, DeadlineAfter(ms));
        if (events == 0) return InputWait::TimedOut;
        if ((events & POLLIN) && BytesWaiting().value_or(0) > 0) return InputWait::InputWaiting;
        // Readable with nothing to read, or hung up: only a vanished device does that.
        lost_ = true;
        return InputWait::LineLost;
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
    // What a freshly opened Linux tty has for the fields termios cannot hold:
    // DTR and RTS are raised on open.
    LineState shadow_{};
    Timeouts timeouts_{};
};

}  // namespace

std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path) {
    if (path.empty()) return nullptr;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // TIOCEXCL keeps other programs out (except privileged ones); the lock
    // also stops those, and a second opener in this process.
    termios2 t{};
    const bool usable = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ioctl(fd, TIOCEXCL) == 0 &&
                        ::ioctl(fd, TCGETS2, &t) == 0;
    if (usable) {
        MakeRaw(t);
        if (::ioctl(fd, TCSETS2, &t) == 0) return std::make_unique<LinuxSerialDevice>(fd);
    }
    ::close(fd);
    return nullptr;
}

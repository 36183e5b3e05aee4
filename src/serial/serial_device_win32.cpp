// The serial device on Windows: a COM port handle opened for synchronous
// (non-overlapped) I/O. The line state and the time-outs are the driver's own.
//
// Waiting for input: a synchronous handle offers no WaitCommEvent with a
// time-out, and polling ClearCommError between sleeps wakes up late on the
// default 15.6 ms Windows timer, once for every acknowledged block. Instead the
// wait reads one byte ahead with a total read time-out as long as the wait, so
// the driver ends the wait the moment a byte arrives. That byte is counted
// among the bytes waiting and handed out first by the next read.
//
// Line loss: a vanished device makes the calls fail. Unplugged USB adapters
// answer with ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND, ERROR_GEN_FAILURE or
// ERROR_DEVICE_REMOVED; Wine answers ERROR_NOT_READY once the terminal behind
// its COM port hangs up, while its reads then merely time out, so the wait
// asks ClearCommError before it reads.
#include "serial_device_win32.h"

#include <string>
#include <utility>

#include "dcb_line_state_win32.h"
#include "serial_device.h"
#include "win32_text.h"

namespace {

ClearCommErrorCall g_clearCommError = ClearCommError;
SetCommTimeoutsCall g_setCommTimeouts = SetCommTimeouts;

bool IsLineGoneError(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_NOT_READY:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_BROKEN_PIPE:
        case ERROR_OPERATION_ABORTED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
            return true;
        default:
            return false;
    }
}

DCB EmptyDcb() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    return dcb;
}

class Win32SerialDevice final : public SerialDevice {
  public:
    explicit Win32SerialDevice(HANDLE handle) : handle_(handle) {}
    ~Win32SerialDevice() override { Close(); }

    bool SetQueueSizes(std::uint32_t input, std::uint32_t output) override {
        return Succeeded(SetupComm(handle_, input, output));
    }

    bool GetLineState(LineState* state) override {
        DCB dcb = EmptyDcb();
        if (!Succeeded(GetCommState(handle_, &dcb))) return false;
        *state = LineStateFromDcb(dcb);
        return true;
    }

    bool SetLineState(const LineState& state) override {
        DCB dcb = EmptyDcb();
        if (!Succeeded(GetCommState(handle_, &dcb))) return false;
        const DCB before = dcb;
        CopyLineStateToDcb(state, dcb);
        if (Succeeded(SetCommState(handle_, &dcb))) return true;
        // A port without modem-control lines (Wine's COM port on a
        // pseudo-terminal, some virtual ports) refuses the DTR/RTS modes it
        // cannot drive with ERROR_NOT_SUPPORTED. As on POSIX, such a port has
        // no lines to set, and the rest of the state still applies.
        const bool linesChanged =
            dcb.fDtrControl != before.fDtrControl || dcb.fRtsControl != before.fRtsControl;
        if (lastError_ != ERROR_NOT_SUPPORTED || !linesChanged) return false;
        dcb.fDtrControl = before.fDtrControl;
        dcb.fRtsControl = before.fRtsControl;
        return Succeeded(SetCommState(handle_, &dcb));
    }

    bool GetTimeouts(Timeouts* timeouts) override {
        COMMTIMEOUTS t{};
        if (!Succeeded(GetCommTimeouts(handle_, &t))) return false;
        *timeouts = {t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier,
                     t.ReadTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier,
                     t.WriteTotalTimeoutConstant};
        return true;
    }

    bool SetTimeouts(const Timeouts& timeouts) override {
        COMMTIMEOUTS t{timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                       timeouts.ReadTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier,
                       timeouts.WriteTotalTimeoutConstant};
        return Succeeded(g_setCommTimeouts(handle_, &t));
    }

    // A byte read ahead is waiting even when the driver cannot be asked, as
    // WaitForInput says; callers that wait until this reports it would spin.
    std::optional<std::uint32_t> BytesWaiting() override {
        const std::optional<std::uint32_t> queued = DriverInputQueue();
        if (!queued && !readAhead_) return std::nullopt;
        return queued.value_or(0) + (readAhead_ ? 1 : 0);
    }

    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        auto* bytes = static_cast<unsigned char*>(buffer);
        std::uint32_t got = 0;
        if (count > 0 && readAhead_) {
            bytes[got++] = *readAhead_;
            readAhead_.reset();
        }
        if (got < count) {
            DWORD read = 0;
            Succeeded(ReadFile(handle_, bytes + got, count - got, &read, nullptr));
            got += read;
        }
        return got;
    }

    std::uint32_t Write(const void* data, std::uint32_t count) override {
        DWORD written = 0;
        Succeeded(WriteFile(handle_, data, count, &written, nullptr));
        return written;
    }

    ComWaitResult WaitForInput(std::uint32_t ms) override {
        // A byte already read ahead is waiting, even if the driver cannot be asked.
        if (readAhead_) return ComWaitResult::InputWaiting;
        const std::optional<std::uint32_t> waiting = BytesWaiting();
        if (lost_) return ComWaitResult::LineLost;
        if (waiting.value_or(0) > 0 || ReadAhead(ms)) return ComWaitResult::InputWaiting;
        return lost_ ? ComWaitResult::LineLost : ComWaitResult::TimedOut;
    }

    bool LineLost() override {
        if (!lost_ && handle_ != INVALID_HANDLE_VALUE) DriverInputQueue();
        return lost_;
    }

    bool Close() override {
        if (handle_ == INVALID_HANDLE_VALUE) return true;
        if (!CloseHandle(handle_)) return false;
        handle_ = INVALID_HANDLE_VALUE;
        readAhead_.reset();
        return true;
    }

  private:
    // Notes why a call failed. An aborted transfer is ambiguous: surprise
    // removal cancels transfers that way, and so does a line error on a port
    // set to abort on errors. ClearCommError resumes the latter and fails on
    // the former.
    bool Succeeded(BOOL ok) {
        if (ok) return true;
        lastError_ = GetLastError();
        if (lastError_ == ERROR_OPERATION_ABORTED) {
            DriverInputQueue();
        } else {
            lost_ = lost_ || IsLineGoneError(lastError_);
        }
        return false;
    }

    // ClearCommError: the bytes in the driver's input queue.
    std::optional<std::uint32_t> DriverInputQueue() {
        DWORD errors = 0;
        COMSTAT status{};
        if (g_clearCommError(handle_, &errors, &status)) return status.cbInQue;
        lastError_ = GetLastError();
        lost_ = lost_ || IsLineGoneError(lastError_);
        return std::nullopt;
    }

    // Reads one byte into readAhead_, waiting at most `ms`, under time-outs
    // of its own; the caller's are put back afterwards.
    bool ReadAhead(std::uint32_t ms) {
        COMMTIMEOUTS callers{};
        COMMTIMEOUTS wait{};
        // An interval of MAXDWORD with no total limit returns at once.
        wait.ReadIntervalTimeout = ms == 0 ? MAXDWORD : 0;
        wait.ReadTotalTimeoutConstant = ms;
        if (!Succeeded(GetCommTimeouts(handle_, &callers)) ||
            !Succeeded(g_setCommTimeouts(handle_, &wait))) {
            // Still a wait of `ms`, so that callers looping on it never spin.
            if (!lost_) Sleep(ms);
            return false;
        }
        unsigned char byte = 0;
        DWORD read = 0;
        const bool readOk = Succeeded(ReadFile(handle_, &byte, 1, &read, nullptr));
        // Left as they are, the wait's time-outs would cut the caller's reads
        // short and leave its writes without a bound (a write time-out of 0).
        // A port that refuses them twice is given up, as a lost line is.
        if (!Succeeded(g_setCommTimeouts(handle_, &callers)) &&
            !Succeeded(g_setCommTimeouts(handle_, &callers))) {
            lost_ = true;
            return false;
        }
        if (read == 1) {
            readAhead_ = byte;
            return true;
        }
        // A read that failed at once still takes its time, for the same reason.
        if (!readOk && !lost_) Sleep(ms);
        return false;
    }

    HANDLE handle_;
    DWORD lastError_ = ERROR_SUCCESS;
    bool lost_ = false;
    std::optional<unsigned char> readAhead_;
};

}  // namespace

ClearCommErrorCall ReplaceClearCommError(ClearCommErrorCall call) {
    return std::exchange(g_clearCommError, call);
}

SetCommTimeoutsCall ReplaceSetCommTimeouts(SetCommTimeoutsCall call) {
    return std::exchange(g_setCommTimeouts, call);
}

namespace {

std::string OpenErrorText(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "no such port";
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return "in use by another program";
        default:
            return "Windows error " + std::to_string(error);
    }
}

}  // namespace

std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path, std::string* failure) {
    const auto refuse = [failure](const std::string& why) -> std::unique_ptr<SerialDevice> {
        *failure = why;
        return nullptr;
    };
    if (path.empty()) return refuse(OpenErrorText(ERROR_FILE_NOT_FOUND));
    const HANDLE handle = CreateFileW(Utf16(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return refuse(OpenErrorText(GetLastError()));
    // A typed device path may name a disk or a pipe; only a device with a
    // line state is a serial port, and nothing is written to anything else.
    DCB dcb = EmptyDcb();
    if (GetCommState(handle, &dcb)) return std::make_unique<Win32SerialDevice>(handle);
    CloseHandle(handle);
    return refuse("not a serial port");
}

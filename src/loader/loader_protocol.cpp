#include "loader_protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "serial_link.h"

namespace {

constexpr std::uint8_t kWakeUp = 0xF0;
constexpr std::uint8_t kGo = 'G';
constexpr std::uint8_t kHeaderEnd = 0x04;

std::uint32_t SteadyTickMs() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// How a wait for the device ended. NeverSilent: the line kept sending until
// the wait's bound.
enum class WaitEnd { Input, TimedOut, NeverSilent, LineLost, Stopped };

LoaderOutcome OutcomeOf(WaitEnd end, LoaderOutcome onTimeout) {
    switch (end) {
        case WaitEnd::TimedOut:
        case WaitEnd::NeverSilent:
            return onTimeout;
        case WaitEnd::LineLost:
            return LoaderOutcome::LineLost;
        case WaitEnd::Stopped:
            return LoaderOutcome::Stopped;
        case WaitEnd::Input:
            break;
    }
    return LoaderOutcome::Connected;
}

// One run of the exchange. Every wait blocks in the link for at most one poll
// slice at a time, so the stop request and the line state are looked at
// between slices while bytes are still taken the moment they arrive.
class LoaderRun {
  public:
    LoaderRun(SerialLink& link, WriteObserver& observer, const LoaderTimings& timings)
        : link_(link), observer_(observer), timings_(timings) {}

    LoaderResult Run(const FirmwareImage& image, int blockCount) {
        Phase(LoaderPhase::Waking);
        if (WaitEnd end = Drain(); end != WaitEnd::Input) {
            return {OutcomeOf(end, LoaderOutcome::NoConnection)};
        }
        Diagnostic("Connect... \n");
        if (WaitEnd end = WakeDevice(); end != WaitEnd::Input) {
            return {OutcomeOf(end, LoaderOutcome::NoConnection)};
        }
        ReadByte();  // the wake-up answer; its value means nothing
        // The last moment at which the whole write can be declined with the
        // device untouched: the 'G' below starts its erase.
        Report({.kind = WriteEvent::Kind::Answered});
        if (observer_.StopRequested()) {
            return {LoaderOutcome::Stopped};
        }
        WriteByte(kGo);
        Sleep(timings_.afterGoSleepMs);
        Diagnostic("Success\n");

        Phase(LoaderPhase::Erasing);
        if (WaitEnd end = AwaitGo(); end != WaitEnd::Input) {
            return {OutcomeOf(end, LoaderOutcome::EraseTimeout)};
        }
        Diagnostic("Rcv G\n");

        Phase(LoaderPhase::Header);
        const std::uint8_t header[] = {static_cast<std::uint8_t>((blockCount >> 8) & 0xFF),
                                       static_cast<std::uint8_t>(blockCount & 0xFF), kHeaderEnd};
        link_.Write(header, sizeof header);
        if (WaitEnd end = AwaitGo(); end != WaitEnd::Input) {
            return {OutcomeOf(end, LoaderOutcome::HeaderTimeout)};
        }
        char line[32];
        std::snprintf(line, sizeof line, "Send %d\n", blockCount);
        Diagnostic(line);

        Phase(LoaderPhase::Blocks);
        if (LoaderResult sent = SendBlocks(image, blockCount);
            sent.outcome != LoaderOutcome::Connected) {
            return sent;
        }

        Phase(LoaderPhase::Finishing);
        // Only a 'G' that went out whole on a line still up tells the device
        // to program itself; without it the device waits in its loader.
        const bool finishSent = WriteByte(kGo) && !link_.LineLost();
        Diagnostic("\n");
        if (!finishSent) {
            return {LoaderOutcome::LineLost};
        }

        Phase(LoaderPhase::Quiet);
        const WaitEnd end = ListenUntilQuiet();
        if (end == WaitEnd::Stopped) {
            return {LoaderOutcome::Stopped, 0, true};
        }
        Phase(LoaderPhase::Done);
        return {LoaderOutcome::Connected, 0, true, end == WaitEnd::NeverSilent};
    }

  private:
    void Report(const WriteEvent& event) { observer_.OnEvent(event); }
    void Phase(LoaderPhase phase) { Report({.kind = WriteEvent::Kind::Phase, .phase = phase}); }
    void Diagnostic(std::string text) {
        Report({.kind = WriteEvent::Kind::Diagnostic, .text = std::move(text)});
    }

    std::uint32_t Now() const { return timings_.tickMs ? timings_.tickMs() : SteadyTickMs(); }

    void Sleep(std::uint32_t ms) const {
        if (timings_.sleepMs) {
            timings_.sleepMs(ms);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }

    // True when the byte went out.
    bool WriteByte(std::uint8_t byte) { return link_.Write(&byte, 1) == 1; }

    // A short read leaves 0, which no caller takes for 'G'.
    std::uint8_t ReadByte() { return link_.ReadByte().value_or(0); }

    // Whatever arrived before the run must not pass for the wake-up answer.
    // Input once nothing is waiting. A line still talking after the drain's
    // bound (a babbling or wrong device, a loopback plug) is no loader waiting
    // to be woken, and is sent nothing.
    WaitEnd Drain() {
        const std::uint32_t start = Now();
        while (link_.BytesWaiting() > 0) {
            if (observer_.StopRequested()) {
                return WaitEnd::Stopped;
            }
            if (Now() - start >= timings_.drainLimitMs) {
                Diagnostic("the line never fell silent\n");
                return WaitEnd::TimedOut;
            }
            ReadByte();
        }
        return WaitEnd::Input;
    }

    // One 0xF0 per turn, a short sleep, then a look for the answer.
    WaitEnd WakeDevice() {
        const std::uint32_t start = Now();
        for (;;) {
            if (observer_.StopRequested()) {
                return WaitEnd::Stopped;
            }
            WriteByte(kWakeUp);
            Sleep(timings_.wakeTurnSleepMs);
            if (link_.BytesWaiting() > 0) {
                return WaitEnd::Input;
            }
            if (link_.LineLost()) {
                return WaitEnd::LineLost;
            }
            if (Now() - start > timings_.wakeLimitMs) {
                return WaitEnd::TimedOut;
            }
        }
    }

    // Until a byte can be read at once, or limitMs after start.
    WaitEnd AwaitInput(std::uint32_t start, std::uint32_t limitMs) {
        for (;;) {
            if (observer_.StopRequested()) {
                return WaitEnd::Stopped;
            }
            if (link_.BytesWaiting() > 0) {
                return WaitEnd::Input;
            }
            const std::uint32_t elapsed = Now() - start;
            if (elapsed >= limitMs) {
                return WaitEnd::TimedOut;
            }
            if (!WaitSlice(limitMs - elapsed)) {
                return WaitEnd::LineLost;
            }
        }
    }

    // Blocks for at most one poll slice (and at most ms); false once the line is gone.
    bool WaitSlice(std::uint32_t ms) {
        const ComWaitResult result = link_.WaitForInput(std::min(timings_.pollSliceMs, ms));
        return result == ComWaitResult::InputWaiting || result == ComWaitResult::TimedOut;
    }

    // Drops every byte that is not 'G'. The bound covers the whole wait, also
    // on a line that keeps sending other bytes and so never leaves time to wait.
    WaitEnd AwaitGo() {
        const std::uint32_t start = Now();
        for (;;) {
            if (WaitEnd end = AwaitInput(start, timings_.readyTimeoutMs); end != WaitEnd::Input) {
                return end;
            }
            if (ReadByte() == kGo) {
                return WaitEnd::Input;
            }
            if (Now() - start >= timings_.readyTimeoutMs) {
                return WaitEnd::TimedOut;
            }
        }
    }

    LoaderResult SendBlocks(const FirmwareImage& image, int blockCount) {
        for (int block = 1; block <= blockCount; ++block) {
            link_.Write(image.data() + (block - 1) * kBlockSize, kBlockSize);
            const std::uint32_t sentAt = Now();
            Report({.kind = WriteEvent::Kind::BlockSent, .block = block, .blockCount = blockCount});
            if (WaitEnd end = AwaitInput(sentAt, timings_.ackTimeoutMs); end != WaitEnd::Input) {
                return {OutcomeOf(end, LoaderOutcome::AckTimeout), block};
            }
            Diagnostic(".");
            ReadByte();  // one acknowledgement per block, whatever its value
            Report({.kind = WriteEvent::Kind::BlockAcknowledged,
                    .block = block,
                    .blockCount = blockCount});
        }
        return {LoaderOutcome::Connected};
    }

    // Counts from the start of the period and again from every byte, so the
    // device always gets the whole period of silence after the final 'G'.
    // TimedOut is the normal end; NeverSilent when the device still sent at
    // the listening limit. The device already has the whole image, so a line
    // that goes away now (a device whose own USB port restarts with it) only
    // ends the listening early.
    WaitEnd ListenUntilQuiet() {
        const std::uint32_t start = Now();
        std::uint32_t reference = start;
        for (;;) {
            if (observer_.StopRequested()) {
                return WaitEnd::Stopped;
            }
            const std::uint32_t now = Now();
            // A read that brings nothing (a driver whose count was stale) is
            // no sign of life from the device.
            if (link_.BytesWaiting() > 0 && link_.ReadByte()) {
                reference = now;
            }
            const std::uint32_t quiet = now - reference;
            if (quiet > timings_.quietPeriodMs) {
                return WaitEnd::TimedOut;
            }
            const std::uint32_t listened = now - start;
            if (listened >= timings_.quietListenLimitMs) {
                Diagnostic("the line never fell silent after the image\n");
                return WaitEnd::NeverSilent;
            }
            const std::uint32_t remaining = timings_.quietPeriodMs - quiet;
            Report({.kind = WriteEvent::Kind::QuietRemaining, .quietLeftMs = remaining});
            if (!WaitSlice(std::min(remaining + 1, timings_.quietListenLimitMs - listened))) {
                Diagnostic("line closed during the quiet period\n");
                return WaitEnd::LineLost;
            }
        }
    }

    SerialLink& link_;
    WriteObserver& observer_;
    const LoaderTimings& timings_;
};

}  // namespace

LoaderResult RunLoaderProtocol(SerialLink& link, const FirmwareImage& image, int blockCount,
                               WriteObserver& observer, const LoaderTimings& timings) {
    // The blocks are sent straight from the image: a count beyond it would
    // send whatever memory follows.
    if (blockCount < 1 || static_cast<std::size_t>(blockCount) > image.size() / kBlockSize) {
        throw std::invalid_argument("the loader was asked for " + std::to_string(blockCount) +
                                    " blocks of an image of " + std::to_string(image.size()) +
                                    " bytes");
    }
    return LoaderRun(link, observer, timings).Run(image, blockCount);
}

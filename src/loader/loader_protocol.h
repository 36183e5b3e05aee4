// The exchange with the KXB710 loader that writes one padded image: wake-up,
// erase, header, acknowledged blocks, finish, quiet period.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "firmware_image.h"
#include "serial_link.h"
#include "write_events.h"

enum class LoaderOutcome {
    Connected,      // the whole exchange ran to its end
    NoConnection,   // nothing answered the wake-up, or the line never fell silent before it
    EraseTimeout,   // no 'G' after the erase
    HeaderTimeout,  // no 'G' after the header
    AckTimeout,     // a block was not acknowledged
    LineLost,       // the device disappeared (unplugged, hang-up)
    Stopped,        // the caller asked the run to stop
};

// Every time limit of the run, and the clock it reads. Defaults are the
// device's real timings; tests inject short ones.
struct LoaderTimings {
    std::uint32_t drainLimitMs = 3000;  // emptying the line before the wake-up
    std::uint32_t wakeLimitMs = 3000;
    std::uint32_t wakeTurnSleepMs = 1;
    std::uint32_t afterGoSleepMs = 10;
    std::uint32_t quietPeriodMs = 40000;
    // The longest the quiet phase listens, from its start: a device that
    // never falls silent would otherwise hold the run for ever. The device's
    // own update takes this long at most, so it has the whole image by then.
    std::uint32_t quietListenLimitMs = 600000;
    std::uint32_t readyTimeoutMs = 120000;  // each wait for 'G'
    std::uint32_t ackTimeoutMs = 10000;     // each block's acknowledgement
    std::uint32_t pollSliceMs = 10;         // longest block in one wait for input
    // Millisecond tick counter; differences are taken in unsigned 32-bit
    // arithmetic so its wrap does not matter. Empty: a steady clock.
    std::function<std::uint32_t()> tickMs;
    // Empty: std::this_thread::sleep_for.
    std::function<void(std::uint32_t)> sleepMs;
};

struct LoaderResult {
    LoaderOutcome outcome = LoaderOutcome::Connected;
    // 1-based block whose acknowledgement never came (AckTimeout, and LineLost
    // or Stopped while waiting for one); 0 otherwise.
    int failedBlock = 0;
    // Every block was acknowledged and the final 'G' went out whole on a line
    // still up: the device now programs itself, whatever ended the quiet period.
    bool imageDelivered = false;
    // The device kept sending until the quiet phase's listening limit ended
    // it (outcome Connected): it never fell silent for a quiet period.
    bool neverFellSilent = false;
};

// Writes one padded image (blockCount = image.size() / kBlockSize, 1..1025)
// over a link to the device, set up for the loader. Every wait blocks in the
// link for at most timings.pollSliceMs at a time, polling the observer's stop
// request in between; the link stays open. A block count outside the image
// is a caller's fault: std::invalid_argument, before anything is sent.
LoaderResult RunLoaderProtocol(SerialLink& link, const FirmwareImage& image, int blockCount,
                               WriteObserver& observer, const LoaderTimings& timings = {});

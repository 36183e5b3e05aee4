// The loader's limits shortened for tests against a simulated board, which
// answers at once: a failing wait then ends in a test's time, not a device's.
#pragma once

#include <cstdint>

#include "loader_protocol.h"

// wakeMs bounds the wake-up; replyMs each wait for the board's 'G' and each
// block's acknowledgement; quietMs is the quiet period after the last block.
inline LoaderTimings ShortLoaderTimings(std::uint32_t wakeMs, std::uint32_t replyMs,
                                        std::uint32_t quietMs) {
    LoaderTimings timings;
    timings.wakeLimitMs = wakeMs;
    timings.readyTimeoutMs = replyMs;
    timings.ackTimeoutMs = replyMs;
    timings.quietPeriodMs = quietMs;
    return timings;
}

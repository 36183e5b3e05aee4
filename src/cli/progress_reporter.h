// Shows how far a write has come: on a terminal one live line with a bar,
// throughput, ETA and the quiet-period countdown; elsewhere (a log, a pipe)
// plain lines, one per phase and one every 10 %, each after `prefix`.
// Without an output it only keeps the live line's text for whoever draws it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "loader_protocol.h"
#include "write_events.h"

class ProgressReporter {
  public:
    ProgressReporter(std::FILE* out, bool live, std::string prefix = {});

    // Phases, acknowledged blocks and the quiet period's countdown; the
    // ticks between waits keep the clocks of the live line moving.
    void OnEvent(const WriteEvent& event);
    // Ends the live line so that other text starts on a line of its own.
    void FinishLine();
    std::string LiveText() const;

  private:
    using Clock = std::chrono::steady_clock;

    void PhaseChanged(LoaderPhase phase);
    void BlockAcknowledged(int block, int blockCount);
    void QuietRemaining(std::uint32_t ms);

    void Draw(bool force);
    std::string BlocksText() const;
    void PrintLine(const std::string& text);

    std::FILE* out_;
    bool live_;
    std::string prefix_;
    LoaderPhase phase_ = LoaderPhase::Waking;
    Clock::time_point phaseStart_ = Clock::now();
    Clock::time_point lastDraw_{};
    int blocksDone_ = 0;
    int blockCount_ = 0;
    int lastTenth_ = 0;
    std::optional<std::uint32_t> quietLeftMs_;  // none until the first report
    bool lineOpen_ = false;
};

// A write's events as JSON Lines (--json): one object per event that a
// machine following the write wants, in version 1 of docs/json-lines.md.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "ended_attempt.h"
#include "json_lines.h"
#include "write_events.h"

// What every attempt of one observer shares.
struct JsonEventSource {
    std::string slot;          // the station's slot as typed; empty outside it
    std::string imagePath;     // as given
    std::string imageSha256;   // empty: not read to its end
    std::string boardId;       // the board's ID when the command names it
    std::string operatorName;  // empty: nobody said
};

// An object of type "warning" or "message" (`type`) for text a person reads.
JsonObject PersonText(std::string_view type, const std::string& text, const JsonAttempt& attempt);

// The object of type "result" for an attempt and its row.
JsonObject ResultJson(const EndedAttempt& attempt, const RecordedRow& row, const std::string& slot);

// The object of type "sequence" for the end of a board's pass through the
// images at the station's slot `slot`.
JsonObject SequenceJson(const SequenceEnd& end, const std::string& slot);

// Writes the events of one device, or one station slot, to `output`. Progress
// is written for the first block, the last, and otherwise at most every
// `progressEvery`; the quiet period's countdown and a slot's settling once a
// second. `now` is the clock that paces progress.
class JsonEventWriter final : public WriteObserver {
  public:
    static constexpr std::chrono::milliseconds kProgressEvery{250};

    JsonEventWriter(JsonLinesOutput& output, JsonEventSource source,
                    std::chrono::milliseconds progressEvery = kProgressEvery,
                    std::function<std::chrono::steady_clock::time_point()> now =
                        std::chrono::steady_clock::now);

    void OnEvent(const WriteEvent& event) override;
    void OnSequenceEnded(const SequenceEnd& end) override;

  private:
    JsonAttempt Attempt() const;
    JsonObject AttemptLine(std::string_view type) const;
    void Progress(int block, int blockCount);

    JsonLinesOutput& output_;
    const JsonEventSource source_;
    const std::chrono::milliseconds progressEvery_;
    const std::function<std::chrono::steady_clock::time_point()> now_;
    // The attempt the events are about, from its beginning on.
    std::optional<std::string> attemptId_;
    std::optional<std::string> port_;
    std::optional<std::string> boardId_;
    std::optional<std::chrono::steady_clock::time_point> lastProgress_;
    std::optional<int> lastQuietSeconds_;
    std::optional<long long> lastSettleSeconds_;
};

// --json: standard output carries JSON Lines and nothing else, each object
// flushed as its event happens; the loader's diagnostic lines (-v) and what
// cannot be said there go to standard error.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console_output.h"
#include "event_json.h"
#include "json_lines.h"
#include "write_events.h"

// Standard output as JSON Lines want it: a reader that goes away ends no
// program (writing fails instead), and every line ends in LF alone.
std::FILE* StandardOutputForJsonLines();

// One device's or slot's events as JSON Lines, its diagnostics on standard
// error; counts the results it told.
class JsonDisplay final : public WriteObserver {
  public:
    JsonDisplay(JsonLinesOutput& output, JsonEventSource source, bool verbose);

    void OnEvent(const WriteEvent& event) override;
    void OnSequenceEnded(const SequenceEnd& end) override { writer_.OnSequenceEnded(end); }

    const std::string& Slot() const { return slot_; }
    int Passed() const;
    int Failed() const;

  private:
    JsonEventWriter writer_;
    const std::string slot_;
    const bool verbose_;
    DiagnosticLines diagnostics_;  // on standard error
    mutable std::mutex mutex_;
    int passed_ = 0;
    int failed_ = 0;
};

// Standard output made ready for JSON Lines (see json_lines.h), and the
// displays of a run's devices or slots.
class JsonFront {
  public:
    JsonFront();

    JsonLinesOutput& Output() { return output_; }
    // One display per device, or per slot when `slots`, each with `source`'s
    // image and operator; in the order given.
    std::vector<WriteObserver*> Displays(const std::vector<std::string>& devices, bool slots,
                                         const JsonEventSource& source, bool verbose);
    // A warning or a message of the whole run, or of slot `slot`.
    void Warn(const std::string& text, const std::string& slot = {});
    void Message(const std::string& text);
    // The station's counts at its end, from its slots' displays.
    // How many results wait in the journal for the line's database.
    void ResultsWaiting(int waiting);
    void Totals();

  private:
    JsonLinesOutput output_;
    std::vector<std::unique_ptr<JsonDisplay>> displays_;
};

/*
 * Writes the events of one or several devices to standard output as JSON Lines and counts their
 * results. JsonFront owns the one output and a JsonDisplay per device; each display passes its
 * events to its writer, except diagnostics, which go to standard error. The counts each display
 * keeps are added up by Totals().
 */
#include "json_front.h"

#include <cstdio>
#include <cstring>

#include "console_output.h"
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#endif

JsonDisplay::JsonDisplay(JsonLinesOutput& output, JsonEventSource source, bool verbose)
    : writer_(output, source),
      slot_(source.slot),
      verbose_(verbose),
      diagnostics_(source.slot.empty() ? std::string() : "[" + source.slot + "] ", stderr) {}

void JsonDisplay::OnEvent(const WriteEvent& event) {
    if (event.kind == WriteEvent::Kind::Diagnostic) {
        // Whole lines, so that several devices' pieces do not mix.
        if (verbose_) diagnostics_.Add(event.text);
        // Diagnostics stop here and never reach the writer, so standard output carries nothing but
        // JSON.
        return;
    }
    if (event.kind == WriteEvent::Kind::Result) {
        // The lock covers the counts, which another thread may be reading, and is released before
        // the event is written.
        const std::lock_guard lock(mutex_);
        ++(BoardPassed(*event.ended) ? passed_ : failed_);
    }
    writer_.OnEvent(event);
}

int JsonDisplay::Passed() const {
    const std::lock_guard lock(mutex_);
    return passed_;
}

int JsonDisplay::Failed() const {
    const std::lock_guard lock(mutex_);
    return failed_;
}

std::FILE* StandardOutputForJsonLines() {
#ifdef _WIN32
    // Text mode would turn each line feed into CR LF; binary mode keeps the line ends the same on
    // every platform.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return stdout;
}

JsonFront::JsonFront()
    : output_(StandardOutputForJsonLines(), [](const std::string& why) {
          std::fprintf(stderr, "Standard output no longer takes JSON Lines: %s\n", why.c_str());
      }) {}

// The observers come back in the order of `devices` and stay owned by this object, so they must
// not be used after it is gone. With `slots` false, each display keeps the slot of `source`.
std::vector<WriteObserver*> JsonFront::Displays(const std::vector<std::string>& devices, bool slots,
                                                const JsonEventSource& source, bool verbose) {
    std::vector<WriteObserver*> observers;
    for (const std::string& device : devices) {
        JsonEventSource own = source;
        if (slots) own.slot = device;
        observers.push_back(
            displays_.emplace_back(std::make_unique<JsonDisplay>(output_, own, verbose)).get());
    }
    return observers;
}

void JsonFront::Warn(const std::string& text, const std::string& slot) {
    JsonAttempt ofSlot;
    if (!slot.empty()) ofSlot.slot = slot;
    output_.Write(PersonText("warning", text, ofSlot));
}

void JsonFront::Message(const std::string& text) { output_.Write(PersonText("message", text, {})); }

void JsonFront::ResultsWaiting(int waiting) {
    output_.Write(JsonEvent("outbox").Integer("rows_waiting", waiting));
}

// Each count is read twice, under a lock of its own each time, so the sums are sure to match the
// slots only once no more results come in.
void JsonFront::Totals() {
    int passed = 0;
    int failed = 0;
    std::vector<JsonObject> slots;
    for (const auto& display : displays_) {
        passed += display->Passed();
        failed += display->Failed();
        slots.push_back(JsonObject()
                            .String("slot", display->Slot())
                            .Integer("passed", display->Passed())
                            .Integer("failed", display->Failed()));
    }
    output_.Write(JsonEvent("totals")
                      .Integer("passed", passed)
                      .Integer("failed", failed)
                      .Objects("slots", slots));
}

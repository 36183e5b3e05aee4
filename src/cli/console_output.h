// Standard error and output shared by the threads of several devices: one
// line at a time, and on a terminal one live line per device, redrawn in
// place.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "write_events.h"

class ConsoleOutput {
  public:
    // Warnings that come while live lines are drawn wait for them to end,
    // unless `warnAtOnce`: then they go out above the lines, which are drawn
    // again below (a station's lines last for hours).
    ConsoleOutput(bool live, bool verbose, bool warnAtOnce = false)
        : live_(live), verbose_(verbose), warnAtOnce_(warnAtOnce) {}

    bool Live() const { return live_; }
    bool Verbose() const { return verbose_; }
    std::mutex& Mutex() { return mutex_; }

    // Under the lock.
    void Warn(const std::string& prefix, const std::string& text);
    // Under the lock: the live lines again, over their last drawing.
    void Draw(const std::vector<std::string>& lines);
    // Under the lock: the live lines are done. The warnings held for them go
    // out, and later ones at once.
    void EndLive();

    // Under the lock: `line` and a line break, unless it ends in one.
    static void PrintLine(std::FILE* out, const std::string& line);

  private:
    bool live_;
    const bool verbose_;
    const bool warnAtOnce_;
    std::mutex mutex_;
    std::size_t drawnLines_ = 0;
    std::vector<std::string> heldWarnings_;
};

// One console per device (a WriteObserver made from the device's name and
// the output), in the devices' order, and the engine's observers of them.
template <class Console>
struct DeviceConsoles {
    // `headerWidth`: the width of the column heading above the names.
    DeviceConsoles(const std::vector<std::string>& devices, ConsoleOutput& output,
                   std::size_t headerWidth)
        : nameWidth(headerWidth) {
        for (const std::string& device : devices) {
            nameWidth = std::max(nameWidth, device.size());
            observers.push_back(
                consoles.emplace_back(std::make_unique<Console>(device, output)).get());
        }
    }

    std::vector<std::unique_ptr<Console>> consoles;
    std::vector<WriteObserver*> observers;
    std::size_t nameWidth;  // of the widest name, at least the heading's
};

// Each console's live line (LiveText()) after its Name(), the names padded to
// the widest so that the lines keep their columns. Takes the lock.
template <class Console>
void DrawLiveLines(ConsoleOutput& output, const DeviceConsoles<Console>& devices) {
    const std::lock_guard lock(output.Mutex());
    std::vector<std::string> lines;
    for (const auto& console : devices.consoles) {
        std::string name = console->Name();
        name.resize(std::max(devices.nameWidth, name.size()), ' ');
        lines.push_back(name + "  " + console->LiveText());
    }
    output.Draw(lines);
}

// The loader's diagnostics come in pieces ("." per block): whole lines go out
// on `out` (standard output, unless it carries JSON Lines) after the
// device's prefix.
class DiagnosticLines {
  public:
    explicit DiagnosticLines(std::string prefix, std::FILE* out = stdout)
        : prefix_(std::move(prefix)), out_(out) {}
    // Under the output's lock.
    void Add(const std::string& text);

  private:
    std::string prefix_;
    std::FILE* out_;
    std::string pending_;
};

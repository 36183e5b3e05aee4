// Standard error and output shared by the threads of several devices: one
// line at a time, and on a terminal one live line per device, redrawn in
// place.
#pragma once

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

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

// Each console's live line (LiveText()) after its Name(), the names padded to
// `nameWidth` so that the lines keep their columns. Takes the lock.
template <class Consoles>
void DrawLiveLines(ConsoleOutput& output, const Consoles& consoles, std::size_t nameWidth) {
    const std::lock_guard lock(output.Mutex());
    std::vector<std::string> lines;
    for (const auto& console : consoles) {
        std::string name = console->Name();
        name.resize(std::max(nameWidth, name.size()), ' ');
        lines.push_back(name + "  " + console->LiveText());
    }
    output.Draw(lines);
}

// The loader's diagnostics come in pieces ("." per block): whole lines go out
// on standard output after the device's prefix.
class DiagnosticLines {
  public:
    explicit DiagnosticLines(std::string prefix) : prefix_(std::move(prefix)) {}
    // Under the output's lock.
    void Add(const std::string& text);

  private:
    std::string prefix_;
    std::string pending_;
};

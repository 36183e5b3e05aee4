// What the station's operator types, or scans with a barcode reader that
// types the code and Enter: one line each (board_ids.h says what a line asks).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The whole lines typed so far and not yet taken, without their line ends.
class OperatorLines {
  public:
    void Add(std::string line);
    std::vector<std::string> Take();
    // The reader has read what waited on the input when it started.
    void CaughtUp();
    // Until then, so that lines scanned before the station started are
    // taken before its first board: at most `guard`, against a reader that
    // never gets to say so.
    void AwaitCaughtUp(std::chrono::milliseconds guard);

  private:
    std::mutex mutex_;
    std::condition_variable caughtUpChanged_;
    std::vector<std::string> lines_;
    bool caughtUp_ = false;
};

// Collects the lines typed on standard input from now on. The reader blocks in
// the system and ends with the program or at end of input. A terminal is read
// only while the program is its foreground job: a station started with `&`
// leaves the shell its input instead of being stopped for reading it (SIGTTIN),
// and starts reading once brought back with `fg`. A pipe or a file is read as
// it comes. What waits on the input already is read first (on a Windows
// console: the lines whose Enter was pressed), and the lines then say that
// they caught up with it.
std::shared_ptr<OperatorLines> StartOperatorReader();

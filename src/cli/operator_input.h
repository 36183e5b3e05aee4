// What the station's operator types, or scans with a barcode reader that
// types the code and Enter: one line each (board_ids.h says what a line asks).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The whole lines typed so far and not yet taken, without their line ends.
class OperatorLines {
  public:
    void Add(std::string line);
    std::vector<std::string> Take();

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Collects the lines typed on standard input from now on. The reader blocks in
// the system and ends with the program or at end of input. A terminal is read
// only while the program is its foreground job: a station started with `&`
// leaves the shell its input instead of being stopped for reading it (SIGTTIN),
// and starts reading once brought back with `fg`. A pipe or a file is read as
// it comes.
std::shared_ptr<OperatorLines> StartOperatorReader();

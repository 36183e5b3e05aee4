// What the station's operator types: every line on standard input confirms
// the next board.
#pragma once

#include <atomic>
#include <memory>

// Counts the lines typed on standard input from now on. The reader blocks in
// the system and ends with the program or at end of input. A terminal is read
// only while the program is its foreground job: a station started with `&`
// leaves the shell its input instead of being stopped for reading it (SIGTTIN),
// and starts reading once brought back with `fg`. A pipe or a file is read as
// it comes.
std::shared_ptr<std::atomic<int>> StartConfirmationReader();

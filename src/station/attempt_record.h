// The record of writes (--record FILE): one row per device attempt, filled
// from what the write knows.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serial_port.h"
#include "write_attempt.h"
#include "write_record.h"

// The device a port choice names, as the user recognises it: its path, or
// the path its number stands for.
std::string DeviceName(const PortChoice& choice);

// The USB adapter of a port as the system listed it when the port was
// opened; both empty for a port that is not USB.
struct ListedAdapter {
    std::string usbId;         // "0403:6001"
    std::string serialNumber;  // may be empty
};

// The adapter listed for `device` now.
ListedAdapter LookUpAdapter(const std::string& device);

// How one device's attempt ended.
struct EndedAttempt {
    std::string device;                    // DeviceName()
    const PreparedImage* image = nullptr;  // nullptr: the file was not read
    WriteOutcome outcome = WriteOutcome::Stopped;
    double seconds = 0;
    std::string message;  // as shown
    // A warning of the attempt that its row names after the message (the
    // device never fell silent after the image); empty for none.
    std::string note;
    // Looked up when the port opened; unset when it did not open (the record
    // then looks the port up as it writes the row).
    std::optional<ListedAdapter> adapter;
};

// Rows may be added from several threads at once.
class AttemptRecord {
  public:
    // An empty path records nothing. `warn` tells the user why a row could
    // not be written, once for one reason.
    AttemptRecord(const std::string& path, std::string imagePath,
                  std::function<void(const std::string&)> warn,
                  std::chrono::milliseconds lockWait = std::chrono::seconds(3));

    // Appends the attempt's row. A row that cannot be written is a warning,
    // shown once for one reason, and so is a row that keeps the older layout
    // of the file.
    void Add(const EndedAttempt& attempt);
    // A row for each of `devices` that the refused `image` was not written to.
    void AddRefusedImage(const std::vector<std::string>& devices, const PreparedImage& image);
    // The rows not yet in the file, as CSV with its header; empty when none.
    std::string UnwrittenRows();

  private:
    std::mutex mutex_;
    std::function<void(const std::string&)> warn_;
    std::string path_;
    std::optional<WriteRecord> record_;
    std::string imagePath_;
    std::optional<std::vector<SerialPortInfo>> listed_;  // listed at the first row
    std::string lastFailure_;
    bool layoutWarned_ = false;
};

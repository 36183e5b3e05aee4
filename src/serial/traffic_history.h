// A short in-memory record of what went over the line, as text, so that a
// read that comes back short can be reported with its context: a diagnostic
// line and the serial error log "TMQ640Log.txt" in the current directory.
// Process-wide, used from one thread.
#pragma once

#include <ctime>
#include <functional>
#include <string>

inline constexpr std::size_t kSendHistoryCap = 2048;
inline constexpr std::size_t kReceiveHistoryCap = 1024;
// One transfer is recorded up to this many bytes (the scratch buffer less its
// terminating zero); the bytes after it are moved but not recorded.
inline constexpr int kLargestRecordedTransfer = 2047;

// First step of every write, also when the port turns out not to be usable.
void RecordWrite(const void* data, int count);
// After every read that reached the device: `got` of `asked` bytes arrived.
// A short read is reported and rewrites the serial error log.
void RecordRead(const void* data, int got, int asked);
// A port was opened: the send history starts over.
void ClearSendHistory();

const std::string& SendHistory();
const std::string& ReceiveHistory();
const std::string& LastSent();
const std::string& LastReceived();

// Rewrites "TMQ640Log.txt" in the current directory: the local time, the
// summary and both histories. False when the file cannot be written.
bool WriteSerialErrorLog(const std::string& sendHistory, const std::string& receiveHistory,
                         const std::string& summary);

// The asctime() text of `time` as the Windows C runtime writes it: the day of
// the month with a leading zero ("Tue Mar 04 10:15:30 2014\n").
std::string AsctimeText(const std::tm& time);

// Where the short-read report's diagnostic line ("Serial Error!!\n") goes;
// empty restores standard output.
void SetSerialDiagnosticSink(std::function<void(const std::string&)> sink);

// Where the error log takes its local time from; empty restores the clock.
void SetLocalTimeSource(std::function<std::tm()> source);

// Back to the start-up state: every history and the scratch text empty.
void ResetTrafficHistory();

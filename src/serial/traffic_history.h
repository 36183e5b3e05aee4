// A short in-memory record of what went over one port's line, as text, so
// that a read that comes back short can be reported with its context: a
// diagnostic line and the serial error log "TMQ640Log.txt" in the current
// directory. Each port has its own; the error log is shared by all of them.
#pragma once

#include <array>
#include <ctime>
#include <functional>
#include <string>

inline constexpr std::size_t kSendHistoryCap = 2048;
inline constexpr std::size_t kReceiveHistoryCap = 1024;
// One transfer is recorded up to this many bytes (the scratch buffer less its
// terminating zero); the bytes after it are moved but not recorded.
inline constexpr int kLargestRecordedTransfer = 2047;

// Used by the thread that drives its port.
class TrafficHistory {
  public:
    // First step of every write, also when the port turns out not to be usable.
    void RecordWrite(const void* data, int count);
    // After every read that reached the device: `got` of `asked` bytes arrived.
    // A short read is reported and goes into the serial error log.
    void RecordRead(const void* data, int got, int asked);
    // A port was opened: the send history starts over.
    void ClearSendHistory() { sendHistory_.clear(); }

    const std::string& SendHistory() const { return sendHistory_; }
    const std::string& ReceiveHistory() const { return receiveHistory_; }
    const std::string& LastSent() const { return lastSent_; }
    const std::string& LastReceived() const { return lastReceived_; }

    // The device this history's reports name in a log that keeps every report.
    void SetDevice(std::string path) { device_ = std::move(path); }
    // Where the short-read report's diagnostic line ("Serial Error!!\n") goes;
    // empty: standard output.
    void SetDiagnosticSink(std::function<void(const std::string&)> sink) {
        diagnosticSink_ = std::move(sink);
    }

  private:
    std::string CopyToScratch(const void* data, int count);
    void ReportShortRead(int got, int asked);

    std::array<char, kLargestRecordedTransfer + 1> scratch_{};
    std::string sendHistory_;
    std::string receiveHistory_;
    std::string lastSent_;
    std::string lastReceived_;
    std::string device_;
    std::function<void(const std::string&)> diagnosticSink_;
};

// How "TMQ640Log.txt" keeps the reports of the ports that share it.
enum class ErrorLogMode {
    LatestReport,  // each report rewrites the file: the one-port writer's log
    // The first report rewrites the file, later ones are appended; each is
    // headed by a line naming its device. For several ports written at once.
    EveryReport,
};
// Returns the mode it replaces, for a run that puts it back.
ErrorLogMode SetSerialErrorLogMode(ErrorLogMode mode);

// Rewrites "TMQ640Log.txt" in the current directory: the local time, the
// summary and both histories. False when the file cannot be written.
bool WriteSerialErrorLog(const std::string& sendHistory, const std::string& receiveHistory,
                         const std::string& summary);

// Writes one port's report as the log mode says, whole: reports of ports on
// other threads never interleave with it.
bool ReportToSerialErrorLog(const std::string& device, const std::string& sendHistory,
                            const std::string& receiveHistory, const std::string& summary);

// Where the error log takes its local time from; empty restores the clock.
void SetLocalTimeSource(std::function<std::tm()> source);

#include "traffic_history.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "moment.h"

namespace {

constexpr const char* kErrorLogName = "TMQ640Log.txt";

// The error log is one file for every port: one report at a time goes in.
std::mutex g_errorLogMutex;
ErrorLogMode g_errorLogMode = ErrorLogMode::LatestReport;
bool g_reportWritten = false;  // in EveryReport mode: the file was started afresh
std::function<std::tm()> g_localTime;

void KeepNewest(std::string& history, std::size_t cap) {
    if (history.size() > cap) history.erase(0, history.size() - cap);
}

std::tm CurrentLocalTime() {
    if (g_localTime) return g_localTime();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    return LocalCalendar(now, &local) ? local : std::tm{};
}

// The report itself, under the error log's lock. `deviceLine` heads it when
// not empty.
bool WriteReport(const char* mode, const std::string& deviceLine, const std::string& sendHistory,
                 const std::string& receiveHistory, const std::string& summary) {
    const std::string timeText = AsctimeText(CurrentLocalTime());
    std::FILE* log = std::fopen(kErrorLogName, mode);
    bool written = log != nullptr;
    if (log != nullptr) {
        if (!deviceLine.empty()) std::fprintf(log, "%s\n", deviceLine.c_str());
        std::fprintf(log, "%s , %s\n", timeText.c_str(), summary.c_str());
        std::fprintf(log, "%s\n", "send[");
        std::fprintf(log, "%s\n", sendHistory.c_str());
        std::fprintf(log, "%s\n", "rcv[");
        std::fprintf(log, "%s\n", receiveHistory.c_str());
        written = !std::ferror(log);
        written = std::fclose(log) == 0 && written;
    }
    // Nothing else depends on the log; a line on standard error is all.
    if (!written) std::fprintf(stderr, "cannot write %s\n", kErrorLogName);
    return written;
}

}  // namespace

std::string TrafficHistory::CopyToScratch(const void* data, int count) {
    const auto size = static_cast<std::size_t>(std::clamp(count, 0, kLargestRecordedTransfer));
    if (size > 0) std::memcpy(scratch_.data(), data, size);
    scratch_[size] = '\0';
    return scratch_.data();
}

void TrafficHistory::RecordWrite(const void* data, int count) {
    const std::string text = CopyToScratch(data, count);
    sendHistory_ += text;
    sendHistory_ += '\n';
    KeepNewest(sendHistory_, kSendHistoryCap);
    lastSent_ = text;
}

void TrafficHistory::RecordRead(const void* data, int got, int asked) {
    lastReceived_ = CopyToScratch(data, got);
    receiveHistory_ += lastReceived_;
    // Also after a read that added nothing: it takes back the last short
    // read's "] \n", so that a line of empty reads cannot grow the history.
    KeepNewest(receiveHistory_, kReceiveHistoryCap);
    if (got < asked) ReportShortRead(got, asked);
}

void TrafficHistory::ReportShortRead(int got, int asked) {
    // Built as a string rather than printed into a fixed buffer, so a long
    // transfer can never be cut off or overrun it.
    const std::string summary = "SERIAL ERROR !!!!  size" + std::to_string(asked) + "->" +
                                std::to_string(got) + ":" + scratch_.data() + "\nlastsend[" +
                                lastSent_ + "],lastrcv[" + lastReceived_ + "]\n";
    if (diagnosticSink_) {
        diagnosticSink_("Serial Error!!\n");
    } else {
        std::fputs("Serial Error!!\n", stdout);
    }
    sendHistory_ += "] \n";
    receiveHistory_ += "] \n";
    ReportToSerialErrorLog(device_, sendHistory_, receiveHistory_, summary);
    lastSent_.clear();
    lastReceived_.clear();
}

ErrorLogMode SetSerialErrorLogMode(ErrorLogMode mode) {
    const std::lock_guard lock(g_errorLogMutex);
    const ErrorLogMode before = g_errorLogMode;
    g_errorLogMode = mode;
    g_reportWritten = false;
    return before;
}

bool WriteSerialErrorLog(const std::string& sendHistory, const std::string& receiveHistory,
                         const std::string& summary) {
    const std::lock_guard lock(g_errorLogMutex);
    return WriteReport("w", "", sendHistory, receiveHistory, summary);
}

bool ReportToSerialErrorLog(const std::string& device, const std::string& sendHistory,
                            const std::string& receiveHistory, const std::string& summary) {
    const std::lock_guard lock(g_errorLogMutex);
    if (g_errorLogMode == ErrorLogMode::LatestReport) {
        return WriteReport("w", "", sendHistory, receiveHistory, summary);
    }
    // Until a report of this run is in the file, it may hold an earlier run's.
    const bool written = WriteReport(g_reportWritten ? "a" : "w", "[" + device + "]", sendHistory,
                                     receiveHistory, summary);
    g_reportWritten = g_reportWritten || written;
    return written;
}

void SetLocalTimeSource(std::function<std::tm()> source) {
    const std::lock_guard lock(g_errorLogMutex);
    g_localTime = std::move(source);
}

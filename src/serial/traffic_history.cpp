#include "traffic_history.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kErrorLogName = "TMQ640Log.txt";

struct TrafficHistory {
    std::array<char, kLargestRecordedTransfer + 1> scratch{};
    std::string sendHistory;
    std::string receiveHistory;
    std::string lastSent;
    std::string lastReceived;
};

TrafficHistory g_history;
std::function<std::tm()> g_localTime;
std::function<void(const std::string&)> g_diagnosticSink;

// Copies the transfer into the scratch buffer, ends it with a zero byte and
// returns its text: the bytes before the first zero.
std::string CopyToScratch(const void* data, int count) {
    const auto size = static_cast<std::size_t>(std::clamp(count, 0, kLargestRecordedTransfer));
    if (size > 0) std::memcpy(g_history.scratch.data(), data, size);
    g_history.scratch[size] = '\0';
    return g_history.scratch.data();
}

void KeepNewest(std::string& history, std::size_t cap) {
    if (history.size() > cap) history.erase(0, history.size() - cap);
}

std::tm CurrentLocalTime() {
    if (g_localTime) return g_localTime();
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    return local != nullptr ? *local : std::tm{};
}

void Diagnostic(const std::string& line) {
    if (g_diagnosticSink) {
        g_diagnosticSink(line);
    } else {
        std::fputs(line.c_str(), stdout);
    }
}

void ReportShortRead(int got, int asked) {
    // Built as a string rather than printed into a fixed buffer, so a long
    // transfer can never be cut off or overrun it.
    const std::string summary = "SERIAL ERROR !!!!  size" + std::to_string(asked) + "->" +
                                std::to_string(got) + ":" + g_history.scratch.data() +
                                "\nlastsend[" + g_history.lastSent + "],lastrcv[" +
                                g_history.lastReceived + "]\n";
    Diagnostic("Serial Error!!\n");
    g_history.sendHistory += "] \n";
    g_history.receiveHistory += "] \n";
    WriteSerialErrorLog(g_history.sendHistory, g_history.receiveHistory, summary);
    g_history.lastSent.clear();
    g_history.lastReceived.clear();
}

}  // namespace

void RecordWrite(const void* data, int count) {
    const std::string text = CopyToScratch(data, count);
    g_history.sendHistory += text;
    g_history.sendHistory += '\n';
    KeepNewest(g_history.sendHistory, kSendHistoryCap);
    g_history.lastSent = text;
}

void RecordRead(const void* data, int got, int asked) {
    g_history.lastReceived = CopyToScratch(data, got);
    if (!g_history.lastReceived.empty()) {
        g_history.receiveHistory += g_history.lastReceived;
        KeepNewest(g_history.receiveHistory, kReceiveHistoryCap);
    }
    if (got < asked) ReportShortRead(got, asked);
}

void ClearSendHistory() { g_history.sendHistory.clear(); }

const std::string& SendHistory() { return g_history.sendHistory; }
const std::string& ReceiveHistory() { return g_history.receiveHistory; }
const std::string& LastSent() { return g_history.lastSent; }
const std::string& LastReceived() { return g_history.lastReceived; }

std::string AsctimeText(const std::tm& time) {
    static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%s %s %02d %02d:%02d:%02d %d\n",
                  kWeekdays[std::clamp(time.tm_wday, 0, 6)],
                  kMonths[std::clamp(time.tm_mon, 0, 11)], time.tm_mday, time.tm_hour, time.tm_min,
                  time.tm_sec, time.tm_year + 1900);
    return text.data();
}

bool WriteSerialErrorLog(const std::string& sendHistory, const std::string& receiveHistory,
                         const std::string& summary) {
    const std::string timeText = AsctimeText(CurrentLocalTime());
    std::FILE* log = std::fopen(kErrorLogName, "w");
    bool written = log != nullptr;
    if (log != nullptr) {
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

void SetSerialDiagnosticSink(std::function<void(const std::string&)> sink) {
    g_diagnosticSink = std::move(sink);
}

void SetLocalTimeSource(std::function<std::tm()> source) { g_localTime = std::move(source); }

void ResetTrafficHistory() { g_history = TrafficHistory{}; }

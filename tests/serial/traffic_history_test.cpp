/*
 * Checks what a port's traffic history records, how it is trimmed, and what a short read reports
 * to standard output and to TMQ640Log.txt. Some tests drive a history directly or through writes
 * to a closed port, others go through a pseudo-terminal. Histories looked up by port number, the
 * error log mode and the clock outlive a single test, so they have to be put back or set anew. The
 * log file is shared by all ports, which the threaded test exercises.
 */
#include "traffic_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_port.h"
#include "serial_port.h"

namespace {

std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

constexpr int kClosedPort = 9;

class TrafficHistoryTest : public InScratchFolder {
  protected:
    void SetUp() override {
        InScratchFolder::SetUp();
        // The history belongs to the port number, not to the test, so text from an earlier test
        // would otherwise still be in it.
        ComTrafficHistory(kClosedPort) = TrafficHistory{};
    }
    void TearDown() override {
        ComTrafficHistory(kClosedPort) = TrafficHistory{};
        // The mode is shared by the whole process; tests that switch to EveryReport would
        // otherwise pass it on to the next one.
        SetSerialErrorLogMode(ErrorLogMode::LatestReport);
        InScratchFolder::TearDown();
    }

    // Bound before SetUp runs, and still valid after the resets because they assign new contents
    // to the same object.
    TrafficHistory& history_ = ComTrafficHistory(kClosedPort);
};

TEST_F(TrafficHistoryTest, WriteIsRecordedUpToItsFirstZeroByteEvenOnAClosedPort) {
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } writes[] = {
        {"byte 0xF0", "\xF0", "\xF0"},
        {"zero inside", std::string("A\0B", 3), "A"},
        {"zero alone", std::string(1, '\0'), ""},
        {"two letters", "GH", "GH"},
        {"longer than the scratch buffer", std::string(3000, 'x'), std::string(2047, 'x')},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        history_ = TrafficHistory{};
        EXPECT_EQ(ComWrite(kClosedPort, w.bytes.data(), static_cast<int>(w.bytes.size())), 0);
        // The newline is added even when no text is left, so a lone zero byte records just "\n".
        // Of the 3000 x's, 2047 remain, one short of 2048 with a terminating zero.
        EXPECT_EQ(history_.SendHistory(), w.text + "\n");
        EXPECT_EQ(history_.LastSent(), w.text);
    }
}

TEST_F(TrafficHistoryTest, SendHistoryKeepsItsNewest2048Characters) {
    for (int i = 0; i < 1100; ++i) ComWrite(kClosedPort, "G", 1);
    // Each write adds two characters, so 1100 writes make 2200, and the newest 2048 are 1024 whole
    // "G\n" pairs.
    EXPECT_EQ(history_.SendHistory(), Repeat("G\n", 1024));
}

TEST_F(TrafficHistoryTest, ReceiveHistoryKeepsItsNewest1024CharactersAfterEveryRead) {
    for (int i = 0; i < 1100; ++i) history_.RecordRead("R", 1, 1);
    EXPECT_EQ(history_.ReceiveHistory(), Repeat("R", 1024));

    ::testing::internal::CaptureStdout();
    history_.RecordRead(nullptr, 0, 1);  // short: the report's "] \n" is not trimmed
    EXPECT_EQ(history_.ReceiveHistory(), Repeat("R", 1024) + "] \n");

    history_.RecordRead("\0", 1, 1);  // a zero byte records nothing, but the read trims
    // The history stood at 1024 + 3 = 1027 characters; trimming back to 1024 drops the three
    // oldest R's and keeps the report's tail.
    EXPECT_EQ(history_.ReceiveHistory(), Repeat("R", 1021) + "] \n");
    EXPECT_EQ(history_.LastReceived(), "");

    // A line that keeps coming back empty never grows the history.
    for (int i = 0; i < 400; ++i) history_.RecordRead(nullptr, 0, 1);
    ::testing::internal::GetCapturedStdout();
    // A short read trims before its report is added, so the size settles at 1024 + 3 however often
    // the line stays empty.
    EXPECT_EQ(history_.ReceiveHistory().size(), 1027u);
    EXPECT_TRUE(history_.ReceiveHistory().ends_with("] \n] \n"));

    history_.RecordRead("S", 1, 1);
    EXPECT_EQ(history_.ReceiveHistory().size(), 1024u);
    EXPECT_TRUE(history_.ReceiveHistory().ends_with("] \nS"));
}

TEST_F(TrafficHistoryTest, UnwritableErrorLogChangesNothingElse) {
    // A directory of that name keeps the log from being opened as a file.
    std::filesystem::create_directory("TMQ640Log.txt");
    ComWrite(kClosedPort, "G", 1);
    ::testing::internal::CaptureStdout();
    history_.RecordRead(nullptr, 0, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Serial Error!!\n");
    // The report marks the send history too and clears both last texts, whether or not the log
    // could be written.
    EXPECT_EQ(history_.SendHistory(), "G\n] \n");
    EXPECT_EQ(history_.ReceiveHistory(), "] \n");
    EXPECT_EQ(history_.LastSent(), "");
    EXPECT_EQ(history_.LastReceived(), "");
    EXPECT_FALSE(WriteSerialErrorLog("a", "b", "c"));
}

std::tm FixedLocalTime() {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so this is Tuesday, 4 March 2014, 10:15:30.
    t.tm_year = 2014 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_wday = 2;
    t.tm_hour = 10;
    t.tm_min = 15;
    t.tm_sec = 30;
    return t;
}

// The log's blocks, each starting at a line that names its device.
std::vector<std::string> ReportBlocks(const std::string& log) {
    std::vector<std::string> blocks;
    for (std::size_t start = 0; start < log.size();) {
        std::size_t next = log.find("\n[", start);
        // Steps past the newline so that it stays with the block it ends and the next block starts
        // at its bracket.
        next = next == std::string::npos ? log.size() : next + 1;
        blocks.push_back(log.substr(start, next - start));
        start = next;
    }
    return blocks;
}

// Ports written at once share the log: no report may be lost or cut into
// another one's.
TEST_F(TrafficHistoryTest, ReportsOfPortsOnSeveralThreadsAreAllKeptWhole) {
    // With the clock fixed, reports differ between ports only by device name, which lets them be
    // compared as text.
    SetLocalTimeSource(FixedLocalTime);
    constexpr int kPorts = 4;
    const auto shortReads = [](const std::string& device) {
        TrafficHistory history;
        history.SetDevice(device);
        history.SetDiagnosticSink([](const std::string&) {});
        // Sending the device name puts it inside the report as well, so text mixed in from another
        // port would show. Forty rounds of "dev0\n] \n" come to 320 characters, far below the 2048
        // limit, so the longer names cause no different trimming.
        for (int i = 0; i < 40; ++i) {
            history.RecordWrite(device.data(), static_cast<int>(device.size()));
            history.RecordRead(nullptr, 0, 1);
        }
    };
    // The run of a single port gives the reference that each threaded port must match.
    SetSerialErrorLogMode(ErrorLogMode::EveryReport);
    shortReads("dev");
    const std::vector<std::string> alone = ReportBlocks(FileText("TMQ640Log.txt"));
    ASSERT_EQ(alone.size(), 40u);

    SetSerialErrorLogMode(ErrorLogMode::EveryReport);  // the run's first report rewrites the log
    std::vector<std::thread> ports;
    for (int i = 0; i < kPorts; ++i) ports.emplace_back(shortReads, "dev" + std::to_string(i));
    for (std::thread& port : ports) port.join();

    const std::vector<std::string> blocks = ReportBlocks(FileText("TMQ640Log.txt"));
    ASSERT_EQ(blocks.size(), alone.size() * kPorts);
    for (int i = 0; i < kPorts; ++i) {
        const std::string device = "dev" + std::to_string(i);
        std::vector<std::string> own;
        for (std::string block : blocks) {
            if (!block.starts_with("[" + device + "]")) continue;
            // What a port alone would have logged, under its own name.
            for (std::size_t at; (at = block.find(device)) != std::string::npos;) {
                // The loop ends because the replacement "dev" no longer contains the numbered
                // name, such as "dev0".
                block.replace(at, device.size(), "dev");
            }
            own.push_back(block);
        }
        // Comparing whole vectors also checks order: each port's reports must follow one another
        // as they did when it ran alone.
        EXPECT_EQ(own, alone) << device;
    }
    SetLocalTimeSource({});
}

// A run whose first report could not be written must not append its later
// ones to what an earlier run left in the file.
TEST_F(TrafficHistoryTest, EveryReportModeStartsTheFileAfreshOnceItCanBeWritten) {
    SetSerialErrorLogMode(ErrorLogMode::EveryReport);
    history_.SetDevice("dev");
    history_.SetDiagnosticSink([](const std::string&) {});
    std::filesystem::create_directory("TMQ640Log.txt");
    ::testing::internal::CaptureStderr();
    history_.RecordRead(nullptr, 0, 1);
    ::testing::internal::GetCapturedStderr();

    // Works because the directory is empty; the name is then free for a regular file.
    std::filesystem::remove("TMQ640Log.txt");
    std::ofstream("TMQ640Log.txt") << "an earlier run's report\n";
    history_.RecordRead(nullptr, 0, 1);
    // The second report must be appended, since the file is started afresh only once per run.
    history_.RecordRead(nullptr, 0, 1);

    const std::vector<std::string> blocks = ReportBlocks(FileText("TMQ640Log.txt"));
    // Had the old text been kept, it would form a third block, one without the device name.
    ASSERT_EQ(blocks.size(), 2u);
    for (const std::string& block : blocks) EXPECT_TRUE(block.starts_with("[dev]\n")) << block;
}

// The report for a one-byte read that got nothing just after 'G' was sent.
TEST_F(PtyPortTest, ShortReadIsReportedOnStandardOutputAndInTheErrorLog) {
    SetLocalTimeSource(FixedLocalTime);
    const int port = OpenPort();
    // Nothing is sent from the other end, so the read has to run into this timeout and return 0.
    ASSERT_EQ(ComSetReadTimeout(port, 50), 0);
    ASSERT_EQ(ComWrite(port, "G", 1), 1);
    char byte = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ComRead(port, &byte, 1), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Serial Error!!\n");

    const TrafficHistory& history_ = ComTrafficHistory(port);
    EXPECT_EQ(history_.SendHistory(), "G\n] \n");
    EXPECT_EQ(history_.ReceiveHistory(), "] \n");
    EXPECT_EQ(history_.LastSent(), "");
    EXPECT_EQ(history_.LastReceived(), "");
    // The log still shows lastsend[G] although LastSent() is empty by now: the report is made up
    // before the last texts are cleared. "size1->0" gives the bytes wanted and the bytes received.
    EXPECT_EQ(FileText("TMQ640Log.txt"),
              "Tue Mar 04 10:15:30 2014\n"
              " , SERIAL ERROR !!!!  size1->0:\n"
              "lastsend[G],lastrcv[]\n"
              "\n"
              "send[\n"
              "G\n"
              "] \n"
              "\n"
              "rcv[\n"
              "] \n"
              "\n");
}

TEST_F(PtyPortTest, OpeningAPortEmptiesItsSendHistoryOnly) {
    int port = OpenPort();
    ComWrite(port, "G", 1);
    ComTrafficHistory(port).RecordRead("R", 1, 1);
    ASSERT_EQ(ComClose(port), 0);
    ComWrite(port, "H", 1);  // recorded on the closed port too

    // Reopening must yield the same port number, as the "R" recorded earlier is looked up through
    // the new value. By now the send history holds both G and H, and opening drops them.
    ASSERT_EQ(ComOpenPath(slavePath_, &port), 0);

    EXPECT_EQ(ComTrafficHistory(port).SendHistory(), "");
    EXPECT_EQ(ComTrafficHistory(port).ReceiveHistory(), "R");
}

}  // namespace

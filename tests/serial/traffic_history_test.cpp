#include "traffic_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pty_port.h"
#include "serial_port.h"

namespace {

std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

class TrafficHistoryTest : public InScratchFolder {
  protected:
    void SetUp() override {
        InScratchFolder::SetUp();
        ResetTrafficHistory();
    }
    void TearDown() override {
        ResetTrafficHistory();
        InScratchFolder::TearDown();
    }
};

constexpr int kClosedPort = 9;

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
        ResetTrafficHistory();
        EXPECT_EQ(ComWrite(kClosedPort, w.bytes.data(), static_cast<int>(w.bytes.size())), 0);
        EXPECT_EQ(SendHistory(), w.text + "\n");
        EXPECT_EQ(LastSent(), w.text);
    }
}

TEST_F(TrafficHistoryTest, SendHistoryKeepsItsNewest2048Characters) {
    for (int i = 0; i < 1100; ++i) ComWrite(kClosedPort, "G", 1);
    EXPECT_EQ(SendHistory(), Repeat("G\n", 1024));
}

TEST_F(TrafficHistoryTest, ReceiveHistoryIsTrimmedOnlyByReadsThatLengthenIt) {
    for (int i = 0; i < 1100; ++i) RecordRead("R", 1, 1);
    EXPECT_EQ(ReceiveHistory(), Repeat("R", 1024));

    ::testing::internal::CaptureStdout();
    RecordRead(nullptr, 0, 1);  // short: the report's "] \n" is not trimmed
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReceiveHistory(), Repeat("R", 1024) + "] \n");

    RecordRead("\0", 1, 1);  // a zero byte records nothing
    EXPECT_EQ(ReceiveHistory().size(), 1027u);
    EXPECT_EQ(LastReceived(), "");

    RecordRead("S", 1, 1);
    EXPECT_EQ(ReceiveHistory(), Repeat("R", 1020) + "] \nS");
}

TEST_F(TrafficHistoryTest, UnwritableErrorLogChangesNothingElse) {
    std::filesystem::create_directory("TMQ640Log.txt");
    ComWrite(kClosedPort, "G", 1);
    ::testing::internal::CaptureStdout();
    RecordRead(nullptr, 0, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Serial Error!!\n");
    EXPECT_EQ(SendHistory(), "G\n] \n");
    EXPECT_EQ(ReceiveHistory(), "] \n");
    EXPECT_EQ(LastSent(), "");
    EXPECT_EQ(LastReceived(), "");
    EXPECT_FALSE(WriteSerialErrorLog("a", "b", "c"));
}

// The report for a one-byte read that got nothing just after 'G' was sent.
TEST_F(PtyPortTest, ShortReadIsReportedOnStandardOutputAndInTheErrorLog) {
    SetLocalTimeSource([] {
        std::tm t{};
        t.tm_year = 2014 - 1900;
        t.tm_mon = 2;
        t.tm_mday = 4;
        t.tm_wday = 2;
        t.tm_hour = 10;
        t.tm_min = 15;
        t.tm_sec = 30;
        return t;
    });
    const int port = OpenPort();
    ASSERT_EQ(ComSetReadTimeout(port, 50), 0);
    ASSERT_EQ(ComWrite(port, "G", 1), 1);
    char byte = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ComRead(port, &byte, 1), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Serial Error!!\n");

    EXPECT_EQ(SendHistory(), "G\n] \n");
    EXPECT_EQ(ReceiveHistory(), "] \n");
    EXPECT_EQ(LastSent(), "");
    EXPECT_EQ(LastReceived(), "");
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

}  // namespace

// The English line of each kind of message, as a record or a summary shows
// it; the numbers of the status texts.
#include "messages.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "decimal_comma_locale.h"
#include "decimal_text.h"
#include "status_display.h"

namespace {

TEST(EnglishLineTest, EachKindOfMessageGivesItsEnglishLine) {
    const struct {
        std::string message;
        const char* english;
    } cases[] = {
        {kMessageLineLost, "The connection to the device was lost."},
        {AckTimeoutMessage(12), "The device did not acknowledge block 12."},
        // A blank line follows the Japanese one.
        {kMessageCompletion,
         "Do not disconnect the device during the update process which will take several "
         "minutes."},
        // The system's words stand below the Japanese line, then what to try.
        {PortOpenFailedMessage("/dev/ttyUSB0: Permission denied"),
         "/dev/ttyUSB0: Permission denied. Check that the board's port is plugged in and that no "
         "other program uses it; `kxb710 ports` lists the ports present."},
        {FileMissingMessage("fw.k7d", "it is a folder"),
         "The image file fw.k7d cannot be opened (it is a folder); nothing was sent. Name an "
         "image file (.k7d or .k7f) that is there."},
        // An old text in English stays the record's word: the added line
        // names the device, which would split a summary by port.
        {kMessageNoConnect, "No Connect"},
        {NoConnectMessage("/dev/ttyUSB0"), "No Connect"},
        {PortNumberZeroMessage("COM3"), "com>0"},
        {FlashOverflowMessage(), "Flash Over Flow"},
        // The listening limit in the unit it was given in.
        {NeverFellSilentWarning(600000),
         "The device never fell silent after the image; the quiet period was ended after 10 "
         "minutes."},
        {NeverFellSilentWarning(60000),
         "The device never fell silent after the image; the quiet period was ended after 1 "
         "minute."},
        {NeverFellSilentWarning(1500),
         "The device never fell silent after the image; the quiet period was ended after 1.500 "
         "seconds."},
        {kMessageFileMissing, kMessageFileMissing},
        {"Only a line\r\n", "Only a line"},
    };
    for (const auto& c : cases) EXPECT_EQ(EnglishLine(c.message), c.english) << c.message;
}

// Each of the oldest texts stays whole as a message box's text, with the
// line added below it as the box's informative text; every other message is
// the box's text as it is.
TEST(SplitForMessageBoxTest, OnlyTheOldestTextsGiveTheirAddedLine) {
    const struct {
        std::string message;
        const char* text;
        std::string added;
    } cases[] = {
        {"com>0\r\nNo port was given.", "com>0", "No port was given."},
        {PortOpenFailedMessage("/dev/ttyUSB0: Permission denied"), "comがオープンできません",
         "/dev/ttyUSB0: Permission denied. Check that the board's port is plugged in and that no "
         "other program uses it; `kxb710 ports` lists the ports present."},
        {FileMissingMessage("fw.k7d", "No such file or directory"), "ファイルがありません",
         "The image file fw.k7d cannot be opened (No such file or directory); nothing was sent. "
         "Name an image file (.k7d or .k7f) that is there."},
        {FlashOverflowMessage(), "Flash Over Flow",
         "The image holds more than 262,144 values, one byte each, and the flash takes 262,144 "
         "bytes; nothing was sent. Check that the file is a KXB710 image."},
        {NoConnectMessage("/dev/ttyUSB0"), "No Connect",
         "Nothing answered on /dev/ttyUSB0 (115200 baud, 8N1, DTR and RTS off). Check that the "
         "board is powered, that its cable is in, that this is the board's port (`kxb710 ports` "
         "lists the ports present) and that the board's loader is waiting."},
        {kMessageCompletion, kMessageCompletion, ""},
        {kMessageLineLost, kMessageLineLost, ""},
        {"No Connection\r\nnot an old text", "No Connection\r\nnot an old text", ""},
    };
    for (const auto& c : cases) {
        const MessageBoxLines lines = SplitForMessageBox(c.message);
        EXPECT_EQ(lines.text, c.text) << c.message;
        EXPECT_EQ(lines.added, c.added) << c.message;
    }
}

// A German desktop (whose locale the dialog adopts) must still see points.
TEST(NumberTextTest, StatusAndNumbersHaveADecimalPointUnderADecimalCommaLocale) {
    if (!DecimalCommaLocaleAvailable()) GTEST_SKIP() << kNoDecimalCommaLocale;
    const DecimalCommaNumbers germanNumbers;
    char probe[8];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale is not in force";

    const struct {
        int block;
        int blockCount;
        const char* text;
        int bar;
    } blocks[] = {
        {1, 2, "Write: 50.0%", 50},
        {2, 2, "Write:100.0%", 100},
        {1, 3, "Write: 33.3%", 33},
        {1, 1025, "Write:  0.1%", 0},
    };
    for (const auto& b : blocks) {
        const StatusDisplay display = StatusDisplayFor(
            {.kind = WriteEvent::Kind::BlockSent, .block = b.block, .blockCount = b.blockCount});
        EXPECT_EQ(display.text, b.text);
        EXPECT_EQ(display.percent, b.bar);
    }

    const struct {
        double value;
        int decimals;
        int width;
        const char* text;
    } numbers[] = {
        {1234.56, 1, 0, "1234.6"},     // no width
        {7.0, 1, 7, "    7.0"},        // padded to the width
        {99.96, 1, 5, "100.0"},        // rounded up to a wider number
        {123456.0, 1, 5, "123456.0"},  // wider than asked: nothing is cut
        {-0.25, 2, 0, "-0.25"},        // negative
    };
    for (const auto& n : numbers) {
        EXPECT_EQ(DecimalText(n.value, n.decimals, n.width), n.text) << n.value;
    }
}

TEST(TimeTexts, DurationsAsMinutesAndSecondsAndTheQuietPeriodCountedUp) {
    const struct {
        long seconds;
        const char* text;
    } durations[] = {{0, "0:00"}, {7, "0:07"}, {59, "0:59"}, {65, "1:05"}, {3720, "62:00"}};
    for (const auto& d : durations) EXPECT_EQ(MinutesSecondsText(d.seconds), d.text);

    const struct {
        std::uint32_t ms;
        int seconds;
    } quiet[] = {{40000, 40}, {39999, 40}, {1001, 2}, {1000, 1}, {1, 1}, {0, 0}};
    for (const auto& q : quiet) EXPECT_EQ(QuietSecondsLeft(q.ms), q.seconds) << q.ms;
}

}  // namespace

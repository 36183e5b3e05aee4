// The English line of each kind of message, as a record or a summary shows it.
#include "messages.h"

#include <gtest/gtest.h>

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
        // The system's words stand below the Japanese line.
        {PortOpenFailedMessage("/dev/ttyUSB0: Permission denied"),
         "/dev/ttyUSB0: Permission denied"},
        {kMessageNoConnect, "No Connect"},
        {kMessageFileMissing, kMessageFileMissing},
        {"Only a line\r\n", "Only a line"},
    };
    for (const auto& c : cases) EXPECT_EQ(EnglishLine(c.message), c.english) << c.message;
}

}  // namespace

// The events of a write as JSON Lines: which events become lines, how often,
// and what attempt each names.
#include "event_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "json_lines_check.h"
#include "result_hook.h"
#include "scratch_file.h"

namespace {

using namespace std::chrono_literals;

// Where the build has the schema's checker (not in a cross build).
void ExpectValid(const std::string& lines) {
    // JsonLinesValid fails outright in a build without the checker, so this guard keeps the tests
    // usable there: the schema goes unchecked, but their other expectations still count.
    if (JsonLinesCheckable()) {
        EXPECT_TRUE(JsonLinesValid(lines)) << lines;
    }
}
using Clock = std::chrono::steady_clock;

// A writer to a scratch file, on a clock the test moves.
class Captured {
  public:
    // The members are set up in the order they are declared, each needing the one before: output_
    // takes file_, and writer_ takes output_. The clock handed to writer_ reads `now` through
    // `this`, so a test moves time by changing `now` on this same object.
    explicit Captured(JsonEventSource source = {"slot 1", "image.k7d", "", "", "Ann"})
        : file_(OpenScratchFile()),
          output_(file_),
          writer_(output_, source, 250ms, [this] { return now; }) {}
    ~Captured() { std::fclose(file_); }

    void Tell(const WriteEvent& event) { writer_.OnEvent(event); }
    std::string Lines() const {
        std::string text;
        // A stream open for both reading and writing must be repositioned between a write and a
        // read. Starting from the beginning also means that each call returns everything written
        // so far.
        std::rewind(file_);
        char chunk[4096];
        // Reading on until nothing is left puts the stream back at its end, so a test may tell
        // more events after looking at the lines.
        for (std::size_t read; (read = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) {
            text.append(chunk, read);
        }
        return text;
    }
    // The whole numbers that follow `name` in the lines, in order.
    std::vector<long> Values(const std::string& name) const {
        std::vector<long> values;
        const std::string lines = Lines();
        // The opening quotation mark is part of the pattern, so "seconds_left" does not match
        // inside "settle_seconds_left". A null or a negative number has no digit right after the
        // colon and is passed over.
        const std::regex value("\"" + name + "\":([0-9]+)");
        for (std::sregex_iterator it(lines.begin(), lines.end(), value), end; it != end; ++it) {
            values.push_back(std::stol((*it)[1]));
        }
        return values;
    }

    Clock::time_point now{};

  private:
    std::FILE* file_;
    JsonLinesOutput output_;
    JsonEventWriter writer_;
};

constexpr char kAttemptId[] = "0d2d4a39-6c1e-4d5f-9a07-3f1c2b8e7d10";

TEST(JsonEventWriter, ProgressIsPacedButItsFirstAndLastBlockAlwaysShow) {
    Captured json;
    json.Tell({.kind = WriteEvent::Kind::Begun, .attemptId = kAttemptId, .device = "/dev/ttyUSB0"});
    // 1000 blocks, one every 10 ms: ten seconds of writing.
    for (int block = 1; block <= 1000; ++block) {
        // Both events carry the same block number at the same clock reading, yet the list expected
        // below holds each number once.
        json.Tell({.kind = WriteEvent::Kind::BlockSent, .block = block, .blockCount = 1000});
        json.Tell(
            {.kind = WriteEvent::Kind::BlockAcknowledged, .block = block, .blockCount = 1000});
        // The clock moves after the block is told, so block 1 falls at 0 ms and block n at (n - 1)
        // * 10 ms.
        json.now += 10ms;
    }

    std::vector<long> expected = {1};
    // 250 ms are 25 blocks of 10 ms, which gives 1, 26, 51 and so on up to 976. Block 1000 comes
    // only 240 ms after block 976 and shows because it is the last.
    for (long block = 26; block < 1000; block += 25) expected.push_back(block);
    expected.push_back(1000);
    EXPECT_EQ(json.Values("blocks_done"), expected) << "four a second, first and last";
    ExpectValid(json.Lines());
}

TEST(JsonEventWriter, CountdownsAreToldOnceASecond) {
    Captured json;
    json.Tell({.kind = WriteEvent::Kind::Begun, .attemptId = kAttemptId, .device = "/dev/ttyUSB0"});
    // The clock stands still in this test, so new lines can come only from the countdown's own
    // value. `left` is unsigned and must meet 0 exactly, which 2500 in steps of 10 does.
    for (std::uint32_t left = 2500; left > 0; left -= 10) {
        json.Tell({.kind = WriteEvent::Kind::QuietRemaining, .quietLeftMs = left});
    }
    json.Tell({.kind = WriteEvent::Kind::QuietRemaining, .quietLeftMs = 0});
    json.Tell({.kind = WriteEvent::Kind::Slot, .slotState = SlotState::Settling});
    // Adding 0ms makes `left` a count of milliseconds; a count of whole seconds could not have
    // 100ms taken from it.
    for (auto left = 2s + 0ms; left > 0ms; left -= 100ms) {
        json.Tell({.kind = WriteEvent::Kind::SettleRemaining, .settleLeft = left});
    }

    // Seconds are rounded up: 2500 to 2010 ms show 3, 2000 to 1010 show 2, 1000 to 10 show 1, and
    // 0 shows only for the event that says 0.
    EXPECT_EQ(json.Values("seconds_left"), (std::vector<long>{3, 2, 1, 0}));
    // No 0 here, because the loop ends after telling 100 ms, which still rounds up to 1.
    EXPECT_EQ(json.Values("settle_seconds_left"), (std::vector<long>{2, 1}));
    ExpectValid(json.Lines());
}

// A hook that exited shows its status; one whose status was lost shows -1,
// as it always has; one that did not exit shows none.
TEST(JsonEventWriter, AHooksLineShowsItsExitCode) {
    const struct {
        HookOutcome::End end;
        std::optional<int> exitCode;
        const char* shown;
    } cases[] = {
        {HookOutcome::End::Exited, 3, "\"exit_code\":3,"},
        {HookOutcome::End::Exited, std::nullopt, "\"exit_code\":-1,"},
        {HookOutcome::End::TimedOut, std::nullopt, "\"exit_code\":null,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        Captured json;
        HookReport report{"./hook.sh", {}, std::nullopt};
        report.outcome.end = c.end;
        report.outcome.exitCode = c.exitCode;
        json.Tell({.kind = WriteEvent::Kind::Begun, .attemptId = kAttemptId, .device = "/dev/ttyUSB0"});
        // The event holds only a pointer to the report, which therefore has to outlive this call.
        json.Tell({.kind = WriteEvent::Kind::Hook, .hook = &report});

        const std::string lines = json.Lines();
        ExpectValid(lines);
        EXPECT_NE(lines.find(c.shown), std::string::npos) << lines;
    }
}

TEST(JsonEventWriter, EveryLineOfAnAttemptNamesItAndItsBoard) {
    // The command's board ID, unless the station names the board.
    const struct {
        std::string sourceBoardId;
        std::string begunBoardId;
        std::string shown;
    } cases[] = {
        {"", "", "\"board_id\":null"},
        {"B-1", "", "\"board_id\":\"B-1\""},
        {"", "B-2", "\"board_id\":\"B-2\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // The empty slot name given here is expected as null in the lines, not as an empty string.
        Captured json({"", "image.k7d", "", c.sourceBoardId, ""});
        // Before any attempt: nothing to name.
        json.Tell({.kind = WriteEvent::Kind::Warning, .text = "日本語\r\nEnglish"});
        json.Tell({.kind = WriteEvent::Kind::Begun,
                   .attemptId = kAttemptId,
                   .device = "/dev/ttyUSB0",
                   .boardId = c.begunBoardId});
        json.Tell({.kind = WriteEvent::Kind::Phase, .phase = LoaderPhase::Erasing});
        json.Tell({.kind = WriteEvent::Kind::Message, .text = "No Connect"});
        // Events no machine needs make no line.
        json.Tell({.kind = WriteEvent::Kind::Diagnostic, .text = "Send 2\n"});
        json.Tell({.kind = WriteEvent::Kind::Tick});

        const std::string lines = json.Lines();
        ExpectValid(lines);
        // Four lines: the warning, the beginning, the phase and the message. A line break inside a
        // text is escaped, so counting line feeds counts lines.
        ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
        // Finding this text where the first "attempt_id" stands proves that it belongs to the
        // first line. Its board is null even in the case where the command gave B-1, as no attempt
        // has begun yet.
        EXPECT_EQ(lines.find("\"attempt_id\":null,\"slot\":null,\"port\":null,\"board_id\":null,"
                             "\"text\":\"日本語\\nEnglish\",\"english\":\"English\""),
                  lines.find("\"attempt_id\""))
            << lines;
        const std::string named = "\"attempt_id\":\"" + std::string(kAttemptId) +
                                  "\",\"slot\":null,\"port\":\"/dev/ttyUSB0\"," + c.shown;
        std::size_t count = 0;
        for (std::size_t at = 0; (at = lines.find(named, at)) != std::string::npos; ++at) ++count;
        // The three lines from the beginning onwards; the warning came before it and names no
        // attempt.
        EXPECT_EQ(count, 3u) << lines;
    }
}

}  // namespace

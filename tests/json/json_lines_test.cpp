// The pieces of --json output: strings, numbers, times, objects, and lines
// written whole from several threads.
#include "json_lines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <limits>
#include <set>
#include <system_error>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "decimal_comma_locale.h"
#include "scratch_directory.h"

namespace {

using namespace std::chrono;
using namespace std::string_literals;

// One of these is expected for each bad byte, not for each broken sequence, so the number of them
// in a case below equals the number of bytes that could not be decoded.
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Slash, DEL and well-formed UTF-8 pass through as they are; quotes, backslashes and control
// characters below 0x20 are escaped.
TEST(JsonStringTest, EscapesWhatJsonMustAndReplacesEachByteOfBrokenUtf8) {
    const std::string r = kReplacement;
    const struct {
        // A std::string, so that a case can hold a NUL. That case needs the s suffix on its
        // literal: built from a plain char pointer, the text would end at "nul".
        std::string text;
        std::string json;
    } cases[] = {
        {"", R"("")"},
        {R"(say "hi" \ bye/)", R"("say \"hi\" \\ bye/")"},
        {"lines\n\r\tend", R"("lines\n\r\tend")"},
        {"nul\0, bell\a, escape\x1b, unit\x1f, del\x7f"s,
         "\"nul\\u0000, bell\\u0007, escape\\u001b, unit\\u001f, del\x7f\""},
        // Well-formed sequences of two, three and four bytes, the highest code point.
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
         "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\""},
        {"caf\xE9.bin", "\"caf" + r + ".bin\""},         // Latin-1
        {"\x80 \xBF\xBF", '"' + r + ' ' + r + r + '"'},  // continuation bytes alone
        // Overlong forms of '/' and of U+0080.
        {"\xC0\xAF \xE0\x80\xAF \xF0\x80\x80\xAF \xC1\xBF",
         '"' + r + r + ' ' + r + r + r + ' ' + r + r + r + r + ' ' + r + r + '"'},
        {"\xED\xA0\x80\xED\xBF\xBF", '"' + r + r + r + r + r + r + '"'},  // UTF-16 surrogates
        {"\xF4\x90\x80\x80 \xF5\xFE\xFF", '"' + r + r + r + r + ' ' + r + r + r + '"'},
        // Cut short: at the end, and before an ASCII character.
        {"end\xE2\x82", "\"end" + r + r + '"'},
        {"end\xF0\x9F\x98", "\"end" + r + r + r + '"'},
        {"end\xC3", "\"end" + r + '"'},
        {"\xE2\x82x", '"' + r + r + "x\""},
        {"\xF0\x9F\"", '"' + r + r + "\\\"\""},
    };
    // A cut-off sequence must not swallow what follows it. E2 82 x gives two replacements and then
    // x, and the quote after F0 9F still comes out escaped; left bare, it would end the JSON
    // string early.
    for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.json;
}

// 100.0 / 3 needs all 17 digits to read back as the same double, while 0.1 needs one. Very large
// and very small numbers are written out in full. JSON has no infinity or NaN, so these become
// null.
TEST(JsonNumberTest, WritesTheShortestDigitsThatReadBackWithoutAnExponent) {
    const struct {
        double number;
        const char* json;
    } cases[] = {
        {0, "0"},
        {12.5, "12.5"},
        {-2.25, "-2.25"},
        {0.1, "0.1"},
        {100.0 / 3, "33.333333333333336"},
        {1e20, "100000000000000000000"},
        {1.5e-7, "0.00000015"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonNumber(c.number), c.json) << c.json;
}

// A German desktop's locale must not turn the point into a comma.
TEST(JsonNumberTest, KeepsThePointUnderADecimalCommaLocale) {
    if (!DecimalCommaLocaleAvailable()) GTEST_SKIP() << kNoDecimalCommaLocale;
    // Named, so that it lives until the end of the test; a temporary would be gone before the
    // check on the next line.
    const DecimalCommaNumbers germanNumbers;
    EXPECT_EQ(JsonObject().Number("seconds", 6.375).Text(), R"({"seconds":6.375})");
}

// sys_days counts from midnight UTC, so the result does not depend on the time zone of the machine
// running the test.
system_clock::time_point At(year_month_day date, milliseconds sinceMidnight) {
    return sys_days(date) + sinceMidnight;
}

// The key "z" comes first to show that fields are not sorted. An empty optional still writes its
// key, with null, whereas an empty object or list is written as {} or []. Keys are escaped just
// like values.
TEST(JsonObjectTest, WritesEachKindOfValueInTheOrderAdded) {
    const std::vector<JsonObject> slots = {JsonObject().String("slot", "A1"),
                                           JsonObject().Integer("passed", 2)};
    const std::vector<std::string> warnings = {"short", "odd \"size\""};
    const std::optional<std::string> none;
    // The two 64-bit limits would show a detour through double, which has only 53 bits of
    // precision and would round the larger one up to 9223372036854775808.
    const JsonObject object = JsonObject()
                                  .String("z", "last letter first")
                                  .String("missing", none)
                                  .Integer("big", std::numeric_limits<std::int64_t>::max())
                                  .Integer("small", std::numeric_limits<std::int64_t>::min())
                                  .Integer("unknown", std::nullopt)
                                  .Number("percent", 12.5)
                                  .Bool("passed", true)
                                  .Bool("timed_out", false)
                                  .Null("error")
                                  .Object("row", JsonObject().String("exit_code", "0"))
                                  .Object("empty", JsonObject())
                                  .Objects("slots", slots)
                                  .Strings("warnings", warnings)
                                  .Strings("none", {})
                                  .String("na\"me", "x");
    EXPECT_EQ(object.Text(),
              R"({"z":"last letter first","missing":null,"big":9223372036854775807,)"
              R"("small":-9223372036854775808,"unknown":null,"percent":12.5,"passed":true,)"
              R"("timed_out":false,"error":null,"row":{"exit_code":"0"},"empty":{},)"
              R"("slots":[{"slot":"A1"},{"passed":2}],"warnings":["short","odd \"size\""],)"
              R"("none":[],"na\"me":"x"})");
}

// A fixed time is passed in to make the whole text predictable. An attempt event puts its four
// identifying fields between the time and the caller's own; slot and board_id are not set here,
// and appear as null rather than being left out.
TEST(JsonEventTest, StartsWithVersionTypeAndTimeThenTheCallersFields) {
    const system_clock::time_point time = At(2026y / 12 / 14, 21h + 53min + 55s + 123ms);
    EXPECT_EQ(JsonEvent("phase", time).String("phase", "erasing").Text(),
              R"({"v":1,"type":"phase","time":"2026-12-14T21:53:55.123Z","phase":"erasing"})");
    // Outside the station and before the board said who it is.
    EXPECT_EQ(
        JsonAttemptEvent(
            "quiet", {.attemptId = "3f2b8c1e-9a4d-4c6b-8e2f-1a7d5c9b0e34", .port = "/dev/ttyUSB0"},
            time)
            .Integer("seconds_left", 3)
            .Text(),
        R"({"v":1,"type":"quiet","time":"2026-12-14T21:53:55.123Z",)"
        R"("attempt_id":"3f2b8c1e-9a4d-4c6b-8e2f-1a7d5c9b0e34","slot":null,)"
        R"("port":"/dev/ttyUSB0","board_id":null,"seconds_left":3})");
}

TEST(JsonLinesOutputTest, LinesFromManyThreadsArriveWholeEachOnItsLine) {
    const ScratchDirectory scratch;
    // Binary mode keeps each line end a single '\n' on Windows too, which the exact comparison
    // below relies on.
    std::FILE* stream = std::fopen("out.jsonl", "wb");
    ASSERT_NE(stream, nullptr);
    constexpr int kThreads = 4, kLinesEach = 200;
    {
        // The order of declaration matters: the threads are destroyed before the output, and a
        // jthread joins in its destructor. When the block ends, all writing is over and the stream
        // can be closed.
        JsonLinesOutput output(stream);
        std::vector<std::jthread> slots;
        for (int slot = 0; slot < kThreads; ++slot) {
            // The output is shared by reference, but slot is copied, because the loop goes on
            // changing it while the thread runs.
            slots.emplace_back([&output, slot] {
                // Longer than a stream's buffer, so that a line takes several writes.
                const std::string filler(9000, static_cast<char>('a' + slot));
                for (int i = 0; i < kLinesEach; ++i) {
                    output.Write(JsonObject().Integer("slot", slot).String("filler", filler));
                }
            });
        }
    }
    std::fclose(stream);

    // All lines of one thread are identical, so four texts cover the whole file, in whatever order
    // the threads took their turns. A line mixed from two threads matches none of them.
    std::set<std::string> expected;
    for (int slot = 0; slot < kThreads; ++slot) {
        expected.insert(JsonObject()
                            .Integer("slot", slot)
                            .String("filler", std::string(9000, 'a' + slot))
                            .Text());
    }
    const std::string text = FileText("out.jsonl");
    // With a final '\n' the search below finds an end for every line. Without it, find would
    // return npos and end + 1 would wrap round to 0.
    ASSERT_EQ(text.back(), '\n');
    int lines = 0;
    // Each line has 9022 characters, so the first '\n' is at 9022 and the second line starts at
    // 9023.
    for (std::size_t start = 0, end; start < text.size(); start = end + 1, ++lines) {
        end = text.find('\n', start);
        ASSERT_TRUE(expected.contains(text.substr(start, end - start))) << "line " << lines + 1;
    }
    // The set cannot tell whether lines were lost or repeated; the count of 800 does.
    EXPECT_EQ(lines, kThreads * kLinesEach);
}

// A reader following the output sees each line as soon as it is written,
// even where the stream holds back what it is given.
TEST(JsonLinesOutputTest, EachLineIsFlushedAtOnce) {
    const ScratchDirectory scratch;
    std::FILE* stream = std::fopen("out.jsonl", "wb");
    ASSERT_NE(stream, nullptr);
    // This has to come before anything is written to the stream. The buffer of 65536 bytes is far
    // larger than the 17 bytes of the first line, so that line reaches the file before fclose only
    // if Write flushes.
    std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
    JsonLinesOutput output(stream);
    EXPECT_TRUE(output.Write(JsonObject().String("type", "begin")));
    // Read back while the stream is still open, since closing it would flush the buffer and hide a
    // missing flush.
    EXPECT_EQ(FileText("out.jsonl"), "{\"type\":\"begin\"}\n");
    EXPECT_TRUE(output.Write(JsonObject().String("type", "result")));
    EXPECT_EQ(FileText("out.jsonl"), "{\"type\":\"begin\"}\n{\"type\":\"result\"}\n");
    std::fclose(stream);
}

#ifndef _WIN32
// `kxb710 write --json | head -1`: the reader goes away after its first line.
TEST(JsonLinesOutputTest, AReaderThatWentAwayIsReportedOnceAndEndsTheOutput) {
    // By default SIGPIPE would end the whole test process at the first write. When it is ignored,
    // the write fails with EPIPE instead.
    const auto previousPipeAction = std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Closing the read end before anything is written makes the very first write fail, with no
    // race against a reader.
    close(ends[0]);
    // The stream takes over the descriptor, so the fclose below closes the write end as well.
    std::FILE* stream = fdopen(ends[1], "w");
    ASSERT_NE(stream, nullptr);

    std::vector<std::string> reasons;
    JsonLinesOutput output(stream, [&](const std::string& why) { reasons.push_back(why); });
    EXPECT_FALSE(output.Write(JsonEvent("progress").Integer("blocks_done", 1)));
    // After the first failure Write keeps returning false, but does not call the callback again.
    EXPECT_FALSE(output.Write(JsonEvent("progress").Integer("blocks_done", 2)));
    EXPECT_TRUE(output.Failed());
    // Comparing with a list of one checks both that the callback ran once and what it was told.
    // The wording comes from the system, as it differs between platforms.
    EXPECT_EQ(reasons, std::vector<std::string>{std::generic_category().message(EPIPE)});

    std::fclose(stream);
    std::signal(SIGPIPE, previousPipeAction);
}
#endif

}  // namespace

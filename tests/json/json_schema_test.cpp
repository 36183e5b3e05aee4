// The schema of --json output: what it refuses, and that the lines the
// library builds, one of each type, pass it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "json_lines.h"
#include "json_lines_check.h"
#include "scratch_directory.h"

namespace {

// `line` with its first `from` made `to`.
std::string Replaced(std::string line, const std::string& from, const std::string& to) {
    const std::size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return line.replace(at, from.size(), to);
}

TEST(JsonSchemaTest, RefusesLinesThatBreakTheFormatSayingWhichAndWhere) {
    if (!JsonLinesCheckable()) GTEST_SKIP() << kNoJsonLinesCheck;
    const std::string begin =
        R"({"v":1,"type":"begin","time":"2026-12-14T21:53:55.123Z",)"
        R"("attempt_id":"3f2b8c1e-9a4d-4c6b-8e2f-1a7d5c9b0e34","slot":null,)"
        R"("port":"/dev/ttyUSB0","board_id":null,"image":"image.k7d","image_sha256":null,)"
        R"("operator":null})";
    const std::string quiet = R"({"v":1,"type":"quiet","time":"2026-12-14T21:54:00.010Z",)"
                              R"("attempt_id":"3f2b8c1e-9a4d-4c6b-8e2f-1a7d5c9b0e34","slot":null,)"
                              R"("port":"/dev/ttyUSB0","board_id":null,"seconds_left":2})";
    const std::string progress =
        Replaced(Replaced(quiet, "quiet", "progress"), R"("seconds_left":2)",
                 R"("blocks_done":1,"blocks_total":3,"percent":33.3)");
    const std::string phase =
        Replaced(Replaced(quiet, "quiet", "phase"), R"("seconds_left":2)", R"("phase":"erasing")");
    const std::string port =
        R"({"v":1,"type":"port","time":"2026-12-14T21:49:00.000Z","number":1,"path":"/dev/ttyS0",)"
        R"("description":"16550A","usb_id":null,"serial_number":null,"usb_location":null,)"
        R"("slot":null})";
    const std::string result =
        R"({"v":1,"type":"result","time":"2026-12-14T21:54:01.501Z","attempt_id":null,)"
        R"("slot":null,"port":"COM7","board_id":null,"outcome":"no connect","exit_code":6,)"
        R"("passed":false,"seconds":3.5,"message":"No Connect","station":"h",)"
        R"("row":{"time":"t","host":"h","port":"COM7","outcome":"no connect","exit_code":"6",)"
        R"("attempt_id":"","station":"h"}})";
    const std::string sequence =
        R"({"v":1,"type":"sequence","time":"2026-12-14T21:58:01.501Z",)"
        R"("sequence_id":"9d0c4e7a-2b61-4f38-a5e9-7c13b8d06f42","slot":"A1","board_id":null,)"
        R"("passed":true,"steps":2,"images":[{"step":"1/2","image":"dsp.k7d","attempt_id":null,)"
        R"("outcome":"completed","passed_before":true},{"step":"2/2","image":"fpga.k7d",)"
        R"("attempt_id":"3f2b8c1e-9a4d-4c6b-8e2f-1a7d5c9b0e34","outcome":"completed",)"
        R"("passed_before":false}]})";
    const std::string settling =
        R"({"v":1,"type":"slot","time":"2026-12-14T21:56:01.501Z","slot":"A1",)"
        R"("state":"settling","settle_seconds_left":552,"step":"1/2","image":"dsp.k7d",)"
        R"("text":"t","english":"Updating itself after image 1 of 2"})";
    ASSERT_TRUE(JsonLinesValid(begin + '\n' + quiet + '\n' + progress + '\n' + phase + '\n' + port +
                               '\n' + result + '\n' + sequence + '\n' + settling + '\n'));

    const struct {
        std::string output;
        const char* why;
    } cases[] = {
        {Replaced(quiet, R"("v":1)", R"("v":2)") + '\n', "line 1: v:"},
        {Replaced(phase, "erasing", "sleeping") + '\n', "line 1: phase:"},
        {Replaced(quiet, R"("type":"quiet",)", "") + '\n', "line 1: the object: 'type'"},
        // Times that are not UTC with milliseconds.
        {Replaced(quiet, "00.010Z", "00Z") + '\n', "line 1: time:"},
        {Replaced(quiet, "21:54:00.010Z", "22:54:00.010+01:00") + '\n', "line 1: time:"},
        // A field missing, of the wrong type or out of its range.
        {Replaced(progress, R"(,"percent":33.3)", "") + '\n', "line 1: the object: 'percent'"},
        {Replaced(progress, "33.3", "100.5") + '\n', "line 1: percent:"},
        {Replaced(quiet, R"("seconds_left":2)", R"("seconds_left":"2")") + '\n',
         "line 1: seconds_left:"},
        {Replaced(quiet, R"("slot":null,)", "") + '\n', "line 1: the object: 'slot'"},
        {Replaced(quiet, "3f2b8c1e-9a4d-4c6b-8e2f-1a7d5c9b0e34",
                  "3F2B8C1E-9A4D-4C6B-8E2F-1A7D5C9B0E34") +
             '\n',
         "line 1: attempt_id:"},
        {Replaced(port, R"("usb_id":null)", R"("usb_id":"")") + '\n', "line 1: usb_id:"},
        {Replaced(result, R"("exit_code":"6")", R"("exit_code":6)") + '\n',
         "line 1: row/exit_code:"},
        {Replaced(result, R"("station":"h",)", "") + '\n', "line 1: the object: 'station'"},
        // A board's pass told otherwise than its steps are.
        {Replaced(sequence, R"("step":"1/2")", R"("step":"1 of 2")") + '\n',
         "line 1: images/0/step:"},
        {Replaced(sequence, R"("attempt_id":null)", R"("attempt_id":"")") + '\n',
         "line 1: images/0/attempt_id:"},
        {Replaced(sequence, R"("passed":true,)", "") + '\n', "line 1: the object: 'passed'"},
        {Replaced(begin, R"("operator":null)", R"("operator":null,"step":2)") + '\n',
         "line 1: step:"},
        {Replaced(settling, R"(,"text":"t")", "") + '\n', "line 1: the object: 'text'"},
        // Not JSON Lines at all.
        {Replaced(progress, "33.3", "NaN") + '\n', "line 1: NaN is not JSON"},
        {Replaced(quiet, R"("board_id":null)", R"("port":"COM7")") + '\n',
         "line 1: \"port\" appears twice"},
        {Replaced(quiet, "/dev/ttyUSB0", "caf\xE9") + '\n', "line 1: 'utf-8' codec"},
        {quiet, "line 1: no line feed"},
        {begin + '\n' + Replaced(phase, "erasing", "sleeping") + '\n', "line 2: phase:"},
        // The progress of an attempt that never began.
        {quiet + '\n', "line 1: a quiet line of an attempt that never began"},
        {begin + '\n' + Replaced(progress, "3f2b8c1e", "4f2b8c1e") + '\n',
         "line 2: a progress line of an attempt that never began"},
    };
    for (const auto& c : cases) {
        const ::testing::AssertionResult verdict = JsonLinesValid(c.output);
        EXPECT_FALSE(verdict) << c.output;
        EXPECT_NE(std::string(verdict.message()).find(c.why), std::string::npos)
            << "expected \"" << c.why << "\", the checker said: " << verdict.message();
    }
}

// Lines of every type as a write, the station, `info` and `ports` will give
// them, written by the output to a file.
TEST(JsonSchemaTest, TheLibrarysLinesOfEveryTypeAreValid) {
    if (!JsonLinesCheckable()) GTEST_SKIP() << kNoJsonLinesCheck;
    const ScratchDirectory scratch;
    std::FILE* stream = std::fopen("out.jsonl", "wb");
    ASSERT_NE(stream, nullptr);
    JsonLinesOutput output(stream);

    const std::string attemptId = "3f2b8c1e-9a4d-4c6b-8e2f-1a7d5c9b0e34";
    const std::string sha256(64, 'a');
    const JsonAttempt beforeAnAttempt;
    const JsonAttempt write{.attemptId = attemptId, .port = "/dev/ttyUSB0"};
    const JsonAttempt slotA1{
        .attemptId = attemptId, .slot = "A1", .port = "\\\\.\\COM7", .boardId = "KXB-000172"};
    // A Latin-1 file name with a control character: still valid UTF-8 and JSON.
    const std::string latin1Image = "firmware/caf\xE9\x01.bin";
    const std::vector<std::string> warnings = {"The image is padded with FF."};

    const std::vector<JsonObject> lines = {
        JsonAttemptEvent("warning", beforeAnAttempt)
            .String("text", "The image is padded with FF.")
            .String("english", "The image is padded with FF."),
        JsonAttemptEvent("begin", write)
            .String("image", latin1Image)
            .String("image_sha256", sha256)
            .String("operator", std::nullopt),
        JsonAttemptEvent("begin", slotA1)
            .String("image", "firmware.bin")
            .String("image_sha256", std::nullopt)
            .String("operator", "mk")
            .String("step", "2/3")
            .String("sequence_id", "9d0c4e7a-2b61-4f38-a5e9-7c13b8d06f42"),
        JsonAttemptEvent("phase", write).String("phase", "blocks"),
        JsonAttemptEvent("progress", write)
            .Integer("blocks_done", 1)
            .Integer("blocks_total", 3)
            .Number("percent", 100.0 / 3),
        JsonAttemptEvent("quiet", write).Integer("seconds_left", 0),
        JsonAttemptEvent("message", write)
            .String("text", "\xE6\x9B\xB4\xE6\x96\xB0\nThe update is complete.")
            .String("english", "The update is complete."),
        JsonAttemptEvent("result", write)
            .String("outcome", "completed")
            .Integer("exit_code", 0)
            .Bool("passed", true)
            .Number("seconds", 6.378)
            .String("message", "The update is complete.")
            .String("station", std::nullopt)
            .Object("row", JsonObject()
                               .String("time", "2026-12-14T22:54:01+01:00")
                               .String("host", "bench-3")
                               .String("port", "/dev/ttyUSB0")
                               .String("image", latin1Image)
                               .String("outcome", "completed")
                               .String("exit_code", "0")
                               .String("attempt_id", attemptId)),
        JsonAttemptEvent("hook", slotA1)
            .String("command", "missing-tool")
            .Bool("started", false)
            .Integer("exit_code", std::nullopt)
            .Bool("timed_out", false)
            .String("error", "missing-tool: No such file or directory")
            .Number("seconds", 0),
        JsonEvent("slot")
            .String("slot", "A1")
            .String("state", "settling")
            .Integer("settle_seconds_left", 4)
            .Integer("rows_waiting", 1),
        JsonEvent("slot")
            .String("slot", "A1")
            .String("state", "settling")
            .Integer("settle_seconds_left", 552)
            .String("step", "1/3")
            .String("image", latin1Image)
            .String("text", "\xE6\x9B\xB4\xE6\x96\xB0\nUpdating itself after image 1 of 3")
            .String("english", "Updating itself after image 1 of 3"),
        JsonEvent("sequence")
            .String("sequence_id", "9d0c4e7a-2b61-4f38-a5e9-7c13b8d06f42")
            .String("slot", "A1")
            .String("board_id", "KXB-000172")
            .Bool("passed", false)
            .Integer("steps", 3)
            .Objects("images", std::vector<JsonObject>{JsonObject()
                                                           .String("step", "1/3")
                                                           .String("image", latin1Image)
                                                           .String("attempt_id", attemptId)
                                                           .String("outcome", "no answer")
                                                           .Bool("passed_before", false)}),
        JsonEvent("totals")
            .Integer("passed", 3)
            .Integer("failed", 1)
            .Objects(
                "slots",
                std::vector<JsonObject>{
                    JsonObject().String("slot", "A1").Integer("passed", 3).Integer("failed", 1)}),
        JsonEvent("image")
            .String("path", latin1Image)
            .Integer("bytes", 2900)
            .Integer("padded_bytes", 3072)
            .Integer("blocks", 3)
            .String("header", "KXB710 2.4")
            .String("crc32", "1C291CA3")
            .String("sha256", sha256)
            .Strings("warnings", warnings)
            .String("refusal", std::nullopt),
        JsonEvent("port")
            .Integer("number", std::nullopt)
            .String("path", "/dev/ttyUSB0")
            .String("description", "FTDI FT232R USB UART")
            .String("usb_id", "0403:6001")
            .String("serial_number", std::nullopt)
            .String("usb_location", "1-2")
            .String("slot", std::nullopt),
    };
    for (const JsonObject& line : lines) ASSERT_TRUE(output.Write(line));
    std::fclose(stream);

    EXPECT_TRUE(JsonLinesValid(FileText("out.jsonl")));
}

}  // namespace

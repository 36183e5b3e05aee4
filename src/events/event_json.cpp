#include "event_json.h"

#include <vector>

#include "event_words.h"
#include "exit_status.h"
#include "messages.h"
#include "result_hook.h"
#include "status_display.h"
#include "write_attempt.h"

namespace {

// An empty text is a field with no value: null.
std::optional<std::string> Present(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// A message's lines as JSON gives them: joined with "\n" alone.
std::string JsonLinesOf(std::string text) {
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at, 1);
    }
    return text;
}

JsonObject HookJson(JsonObject line, const HookReport& report) {
    const HookOutcome& outcome = report.outcome;
    const bool exited = outcome.end == HookOutcome::End::Exited;
    line.String("command", report.command)
        .Bool("started", outcome.end != HookOutcome::End::NotStarted)
        .Integer("exit_code",
                 exited ? std::optional<std::int64_t>(ShownExitCode(outcome)) : std::nullopt)
        .Bool("timed_out", outcome.end == HookOutcome::End::TimedOut)
        .String("error", Present(outcome.notStartedReason))
        .Number("seconds", std::chrono::duration<double>(outcome.took).count());
    return line;
}

}  // namespace

JsonObject PersonText(std::string_view type, const std::string& text, const JsonAttempt& attempt) {
    JsonObject line = JsonAttemptEvent(type, attempt);
    line.String("text", JsonLinesOf(text)).String("english", EnglishLine(text));
    return line;
}

JsonObject ResultJson(const EndedAttempt& attempt, const RecordedRow& row,
                      const std::string& slot) {
    JsonObject rowObject;
    for (const auto& [column, value] : row.columns) rowObject.String(column, value);
    // The row holds the attempt's ID, also one made with the row.
    JsonObject result =
        JsonAttemptEvent("result", {Present(row.Column("attempt_id")), Present(slot),
                                    attempt.device, Present(attempt.boardId)});
    result.String("step", row.Column("step"))
        .String("sequence_id", row.Column("sequence_id"))
        .String("outcome", OutcomeName(attempt.outcome))
        .Integer("exit_code", ExitCodeFor(attempt.outcome))
        .Bool("passed", BoardPassed(attempt))
        .Number("seconds", attempt.seconds)
        .String("message", row.Column("message"))
        .String("station", Present(row.Column("station")))
        .Object("row", rowObject);
    return result;
}

JsonObject SequenceJson(const SequenceEnd& end, const std::string& slot) {
    std::vector<JsonObject> images;
    for (const SequenceEnd::Step& step : end.written) {
        images.push_back(JsonObject()
                             .String("step", StepName(step.step, end.steps))
                             .String("image", step.imagePath)
                             .String("attempt_id", Present(step.attemptId))
                             .String("outcome", OutcomeName(step.outcome))
                             .Bool("passed_before", step.attemptId.empty()));
    }
    return JsonEvent("sequence")
        .String("sequence_id", end.sequenceId)
        .String("slot", Present(slot))
        .String("board_id", Present(end.boardId))
        .Bool("passed", end.passed)
        .Integer("steps", end.steps)
        .Objects("images", images);
}

JsonEventWriter::JsonEventWriter(JsonLinesOutput& output, JsonEventSource source,
                                 std::chrono::milliseconds progressEvery,
                                 std::function<std::chrono::steady_clock::time_point()> now)
    : output_(output),
      source_(std::move(source)),
      progressEvery_(progressEvery),
      now_(std::move(now)) {}

JsonAttempt JsonEventWriter::Attempt() const {
    return {attemptId_, Present(source_.slot), port_, boardId_};
}

JsonObject JsonEventWriter::AttemptLine(std::string_view type) const {
    return JsonAttemptEvent(type, Attempt());
}

void JsonEventWriter::OnEvent(const WriteEvent& event) {
    using Kind = WriteEvent::Kind;
    switch (event.kind) {
        case Kind::Begun: {
            attemptId_ = event.attemptId;
            port_ = event.device;
            boardId_ = Present(event.boardId.empty() ? source_.boardId : event.boardId);
            lastProgress_.reset();
            lastQuietSeconds_.reset();
            // A station's attempt names the image of its own step.
            const SequenceStep step = event.step ? *event.step : SequenceStep{};
            const bool ownImage = !step.imagePath.empty() && event.image;
            output_.Write(
                AttemptLine("begin")
                    .String("image", ownImage ? step.imagePath : source_.imagePath)
                    .String("image_sha256",
                            Present(ownImage ? event.image->sha256 : source_.imageSha256))
                    .String("operator", Present(source_.operatorName))
                    .String("step", StepName(step.step, step.steps))
                    .String("sequence_id", SequenceIdOf(step, event.attemptId)));
            break;
        }
        case Kind::Phase:
            output_.Write(AttemptLine("phase").String("phase", PhaseName(event.phase)));
            break;
        case Kind::BlockAcknowledged:
            Progress(event.block, event.blockCount);
            break;
        case Kind::QuietRemaining: {
            const int seconds = QuietSecondsLeft(event.quietLeftMs);
            if (seconds == lastQuietSeconds_) break;
            lastQuietSeconds_ = seconds;
            output_.Write(AttemptLine("quiet").Integer("seconds_left", seconds));
            break;
        }
        case Kind::Warning:
        case Kind::Message:
            output_.Write(PersonText(event.kind == Kind::Warning ? "warning" : "message",
                                     event.text, Attempt()));
            break;
        case Kind::Result:
            output_.Write(ResultJson(*event.ended, *event.row, source_.slot));
            break;
        case Kind::Hook:
            output_.Write(HookJson(AttemptLine("hook"), *event.hook));
            break;
        case Kind::Slot:
            lastSettleSeconds_.reset();
            // Settling is told with its time, which comes next.
            if (event.slotState == SlotState::Settling) break;
            output_.Write(JsonEvent("slot")
                              .String("slot", Present(source_.slot))
                              .String("state", SlotStateName(event.slotState))
                              .Null("settle_seconds_left"));
            break;
        case Kind::SettleRemaining: {
            const long long seconds =
                std::chrono::ceil<std::chrono::seconds>(event.settleLeft).count();
            if (seconds == lastSettleSeconds_) break;
            lastSettleSeconds_ = seconds;
            JsonObject line = JsonEvent("slot")
                                  .String("slot", Present(source_.slot))
                                  .String("state", SlotStateName(SlotState::Settling))
                                  .Integer("settle_seconds_left", seconds);
            // Between two images: the one the board updates itself from.
            if (event.step) {
                line.String("step", StepName(event.step->step, event.step->steps))
                    .String("image", event.step->imagePath)
                    .String("text", JsonLinesOf(event.text))
                    .String("english", EnglishLine(event.text));
            }
            output_.Write(line);
            break;
        }
        case Kind::ImageRead:
        case Kind::Adapter:
        case Kind::Answered:
        case Kind::BlockSent:
        case Kind::Diagnostic:
        case Kind::BoardNamed:
        case Kind::Tick:
            break;
    }
}

void JsonEventWriter::OnSequenceEnded(const SequenceEnd& end) {
    output_.Write(SequenceJson(end, source_.slot));
}

void JsonEventWriter::Progress(int block, int blockCount) {
    const std::chrono::steady_clock::time_point now = now_();
    const bool edge = block <= 1 || block == blockCount;
    if (!edge && lastProgress_ && now - *lastProgress_ < progressEvery_) return;
    lastProgress_ = now;
    output_.Write(AttemptLine("progress")
                      .Integer("blocks_done", block)
                      .Integer("blocks_total", blockCount)
                      .Number("percent", blockCount > 0 ? 100.0 * block / blockCount : 0.0));
}

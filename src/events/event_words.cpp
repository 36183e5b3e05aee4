#include "event_words.h"

#include <algorithm>
#include <iterator>

const char* PhaseName(LoaderPhase phase) {
    switch (phase) {
        case LoaderPhase::Waking:
            return "waking";
        case LoaderPhase::Erasing:
            return "erasing";
        case LoaderPhase::Header:
            return "header";
        case LoaderPhase::Blocks:
            return "blocks";
        case LoaderPhase::Finishing:
            return "finishing";
        case LoaderPhase::Quiet:
            return "quiet";
        case LoaderPhase::Done:
            return "done";
    }
    // Reached just by a value that is none of the enumerators, such as one cast from an integer:
    // the caller gets an empty string, not a null pointer.
    return "";
}

const char* SlotStateName(SlotState state) {
    switch (state) {
        case SlotState::Absent:
            return "absent";
        case SlotState::Waiting:
            return "waiting";
        case SlotState::NoBoardAnswers:
            return "no_board_answers";
        case SlotState::Writing:
            return "writing";
        case SlotState::Settling:
            return "settling";
        case SlotState::Done:
            return "done";
        case SlotState::NeedsBoardId:
            return "needs_board_id";
        case SlotState::AlreadyWritten:
            return "already_written";
    }
    return "";
}

std::string StepName(int step, int steps) {
    return std::to_string(step) + '/' + std::to_string(steps);
}

std::string SequenceIdOf(const SequenceStep& step, const std::string& attemptId) {
    return step.sequenceId.empty() ? attemptId : step.sequenceId;
}

const char* OutcomeName(WriteOutcome outcome) {
    for (const OutcomeWord& word : kOutcomeWords) {
        if (word.outcome == outcome) return word.name;
    }
    return OutcomeName(WriteOutcome::Stopped);
}

bool OutcomeReachedABoard(std::string_view name) {
    return std::none_of(
        std::begin(kOutcomeWords), std::end(kOutcomeWords),
        [name](const OutcomeWord& word) { return !word.reachedBoard && name == word.name; });
}

// Each text holds exactly one \r\n, with the Japanese before it and the English after it; a reader
// that shows one language depends on that order and on there being no second break.
const char* PhaseText(LoaderPhase phase) {
    switch (phase) {
        case LoaderPhase::Waking:
            return "ボードに接続しています\r\nWaking the loader";
        case LoaderPhase::Erasing:
            return "消去中\r\nErasing the flash";
        case LoaderPhase::Header:
            return "ブロック数を送信中\r\nSending the block count";
        case LoaderPhase::Blocks:
            return "書き込み中\r\nWriting";
        case LoaderPhase::Finishing:
            return "完了処理中：ボードを外さないでください\r\nFinishing: do not disconnect";
        case LoaderPhase::Quiet:
            return "完了待ち：ボードを外さないでください\r\nQuiet period: do not disconnect";
        case LoaderPhase::Done:
            return "完了\r\nDone";
    }
    return "";
}

// The words for the events' phases and slot states, each defined here once:
// the names that machine-readable output gives them, and the texts people
// read (a Japanese line and an English line, as the write's messages have;
// the terminal shows the English line).
#pragma once

#include <string>
#include <string_view>

#include "write_events.h"

// "waking", "erasing", ...: JSON Lines' "phase".
const char* PhaseName(LoaderPhase phase);
// "absent", "waiting", ...: JSON Lines' "state".
const char* SlotStateName(SlotState state);

// How the record, the journal, the line's database, the summaries and the
// report name an outcome: a fixed word or two that a script may match, at
// most 10 letters. `reachedBoard` is false for the refusals before a port
// opened (the image, the port) and for stopped attempts: no board's result.
struct OutcomeWord {
    WriteOutcome outcome;
    const char* name;
    bool reachedBoard;
};
inline constexpr OutcomeWord kOutcomeWords[] = {
    {WriteOutcome::Completed, "completed", true},
    {WriteOutcome::PortNumberZero, "no port", false},
    {WriteOutcome::PortOpenFailed, "not opened", false},
    {WriteOutcome::ChoiceCancelled, "stopped", false},
    {WriteOutcome::FileMissing, "no file", false},
    {WriteOutcome::NotAnImage, "bad image", false},
    {WriteOutcome::FlashOverflow, "overflow", false},
    {WriteOutcome::WrongSha256, "wrong sha", false},
    {WriteOutcome::NoConnect, "no connect", true},
    {WriteOutcome::DeviceStopped, "no answer", true},
    {WriteOutcome::LineLost, "line lost", true},
    {WriteOutcome::Stopped, "stopped", false},
    // Cut off by its program's end: it reached its board, but its row has
    // no time of its own.
    {WriteOutcome::Interrupted, "interrupted", true},
};

// The outcome's word in kOutcomeWords.
const char* OutcomeName(WriteOutcome outcome);
// Whether a stored outcome word tells of a board; a word not in
// kOutcomeWords (written by another version) does.
bool OutcomeReachedABoard(std::string_view name);

// "1/2": an attempt's place in its board's pass (`step` of `steps`), as the
// record, the journal's rows and JSON Lines name it.
std::string StepName(int step, int steps);
// The pass an attempt belongs to: its step's, or, for a write of one image
// outside a station (a pass of one), the attempt's own ID.
std::string SequenceIdOf(const SequenceStep& step, const std::string& attemptId);

// What a board in that phase is going through.
const char* PhaseText(LoaderPhase phase);

// A slot's cycle; settling is told with its time left (BoardSettlingText).
// Before its first look at its port a slot is in none of its states yet.
inline constexpr char kSlotLookingText[] =
    "ポートを確認しています\r\n"
    "Looking at the port";
inline constexpr char kSlotAbsentText[] =
    "アダプタが見つからないか開けません\r\n"
    "No adapter at this port, or it does not open: looking again";
inline constexpr char kSlotWaitingText[] =
    "ボードを待っています\r\n"
    "Waiting for a board";
inline constexpr char kSlotNoBoardAnswersText[] =
    "ボードが応答しません\r\n"
    "No board answers: check the board and its cable";
// What the operator does next: with the window's button, or at the terminal.
inline constexpr char kSlotTakeOutText[] =
    "ボードを外すか「次のボード」を押してください\r\n"
    "Take the board out, or press Next board";
inline constexpr char kSlotTakeOutTypedText[] =
    "ボードを外すか Enter を押してください\r\n"
    "Take the board out, or press Enter for the next";
inline constexpr char kSlotNeedsBoardIdText[] =
    "ボードIDをスキャンしてください\r\n"
    "Scan the board's ID";
inline constexpr char kSlotAlreadyWrittenText[] =
    "書き込み済みのボードです。もう一度書くには「次のボード」を押してください\r\n"
    "Already written: press Next board to write it again";
inline constexpr char kSlotAlreadyWrittenTypedText[] =
    "書き込み済みのボードです。もう一度書くには N: と Enter\r\n"
    "Already written: type N: (its slot number) and Enter to write it again";
inline constexpr char kSlotNeedsBoardIdTypedText[] =
    "ボードIDをスキャンしてください\r\n"
    "Scan the next board's ID (or type N:ID and Enter)";

// Every text the write attempt shows its user, shared by the dialog and the
// command line. The source is UTF-8; a front converts when its platform
// wants another encoding.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The outcomes every KXB710 writer has always shown, word for word. Each is
// the first line of its message; the line added below it says in English
// what went wrong and what to do (the functions below).
inline constexpr char kMessagePortNumberZero[] = "com>0";
inline constexpr char kMessagePortOpenFailed[] = "comがオープンできません";
inline constexpr char kMessageFileMissing[] = "ファイルがありません";
inline constexpr char kMessageFlashOverflow[] = "Flash Over Flow";
inline constexpr char kMessageNoConnect[] = "No Connect";

// "com>0" for `portText`, which is neither a port number nor a device path.
std::string PortNumberZeroMessage(const std::string& portText);
// "comがオープンできません" with the device and the system's words
// (`reason`, "/dev/ttyUSB0: Permission denied"), then what to try.
std::string PortOpenFailedMessage(const std::string& reason);
// "ファイルがありません" for the image file `path`, which cannot be opened
// for `reason` (the system's words, or that it is a folder).
std::string FileMissingMessage(const std::string& path, const std::string& reason);
// "Flash Over Flow": the image holds more values than the flash has bytes.
std::string FlashOverflowMessage();
// "No Connect": nothing answered the wake-up on `device` (its path).
std::string NoConnectMessage(const std::string& device);

// What a number in the port box stands for on this system: "1 is
// /dev/ttyS0, 33 is /dev/ttyUSB0, 65 is /dev/ttyACM0", or on Windows "3 is
// COM3".
std::string PortNumberMeaning();

// A message split for a message box: one of the oldest texts above as the
// box's text and the line added below it as its informative text. Any other
// message is `text` whole, with `added` empty.
struct MessageBoxLines {
    std::string text;
    std::string added;
};
MessageBoxLines SplitForMessageBox(const std::string& message);

// Shown when the loader run ended: the device now programs itself and
// restarts, which takes minutes and must not be interrupted by a power cut.
// The unbalanced quotation mark in the sixth line is the device maker's text.
inline constexpr char kMessageCompletion[] =
    "ＫＸＢ７１０が自動的に再起動するまで電源を切らずにお待ちください。"
    "５～１０分程度かかります。\r\n\r\n"
    "Do not disconnect the device during the update process which will take several minutes.\r\n"
    "Four step process:\r\n"
    "1) KXB710 displays “FW WRITE” for a few minutes.\r\n"
    "2) KXB710 reboots itself\r\n"
    "3) KXB710 displays FIRM UPDATE” for a few minutes\r\n"
    "4) When KXB710 displays a dot “.” then the update is complete.  \r\n";

// The outcomes that bounded waits, line loss and the stop request add. Each is
// one short Japanese line and its English counterpart, like the completion
// text.
inline constexpr char kMessageEraseTimeout[] =
    "消去後の応答がありません\r\n"
    "The device did not answer after the erase.";
inline constexpr char kMessageHeaderTimeout[] =
    "ヘッダー送信後の応答がありません\r\n"
    "The device did not answer after the header.";
inline constexpr char kMessageFileUnreadable[] =
    "ファイルを読み込めません\r\n"
    "The image file could not be read to its end; nothing was sent.";
// Image files that read and fit the flash but cannot be meant for the device.
inline constexpr char kMessageImageEmpty[] =
    "イメージファイルが空です\r\n"
    "The image file is empty; nothing was sent.";
inline constexpr char kMessageImageBinary[] =
    "イメージファイルがテキストではありません\r\n"
    "The image file holds a zero byte, so it is not a text image; nothing was sent.";
inline constexpr char kMessageImageNoValues[] =
    "イメージファイルに16進数の行がありません\r\n"
    "No line of the image file starts with a hexadecimal number; nothing was sent.";
// The image file is not the one the caller expects. Both values are 64
// lowercase hexadecimal digits; `actual` is empty when it could not be computed.
std::string WrongSha256Message(const std::string& actual, const std::string& expected);
inline constexpr char kMessageLineLost[] =
    "通信が切断されました\r\n"
    "The connection to the device was lost.";
// An attempt whose program ended (killed, the power cut) before its result,
// found by the next program that opens the journal.
inline constexpr char kMessageInterrupted[] =
    "書き込み中にプログラムが終了しました\r\n"
    "The program ended in the middle of this write: the board may be half written.";
inline constexpr char kMessageStopped[] =
    "書き込みを中止しました\r\n"
    "The write was stopped.";

// "ブロック 12 の応答がありません\r\nThe device did not acknowledge block 12."
std::string AckTimeoutMessage(int block);

// Warnings that do not end the attempt. `reason` is the system's own words.
std::string TraceLogWarning(const std::string& reason);
inline constexpr char kWarningLineSettings[] =
    "ポートを115200bpsに設定できません\r\n"
    "The port refused the loader's line settings (115200 baud, 8N1).";
inline constexpr char kWarningReadTimeout[] =
    "ポートの読み出しタイムアウトを設定できません\r\n"
    "The port refused the loader's read time-out of 5000 ms.";
inline constexpr char kWarningFolderNotEntered[] =
    "イメージファイルのフォルダに移動できません\r\n"
    "Could not change to the image file's folder; log files stay where they were.";
// The USB serial adapter holds every acknowledgement back for `ms`.
std::string LatencyTimerWarning(std::uint32_t ms);
// The device kept sending after the image until the quiet period's
// listening limit `limitMs` ended it; it has the whole image all the same.
std::string NeverFellSilentWarning(std::uint32_t limitMs);
inline constexpr char kWarningPortNotClosed[] =
    "ポートを閉じられません\r\n"
    "The port could not be closed.";

// The English line of a message, for a record or a summary of many writes:
// the first line when it is English already ("No Connect", whose added line
// names the device and would split a summary by port), else the first line
// after the Japanese one that is not empty, or the only line.
std::string EnglishLine(const std::string& message);

// The record of writes could not be added to; the write itself is not
// affected. `reason` names the file and the system's words.
std::string RecordWarning(const std::string& reason);
// At the end of a run, rows the record or the journal still could not
// take; the rows follow in CSV.
inline constexpr char kWarningRowsNotRecorded[] =
    "記録またはジャーナルに書き込めなかった行があります。以下に示します\r\n"
    "These rows could not be written to the record or the journal of attempts; here they are:";
// RecordWarning() for a row the record keeps in memory and writes with the
// next row, or at the end of the run.
std::string RecordRowKeptWarning(const std::string& reason);
// The journal of attempts could not take a result (`reason` names the
// journal and why); the result is kept in memory and committed when it does.
std::string JournalResultWarning(const std::string& reason);
// A row went into the record, but the journal of attempts could not note
// that it did (`reason` names the journal and why): noted again with the
// next row, and not written twice.
std::string JournalRecordedWarning(const std::string& reason);
// The journal could not take an attempt as it began: the board is not
// written.
std::string JournalBeginWarning(const std::string& reason);
// The journal cannot be opened: nothing is written.
std::string JournalOpenRefusal(const std::string& reason);
// An attempt an earlier program left in the middle, found in the journal.
std::string InterruptedWarning(const std::string& device, const std::string& boardId,
                               const std::string& began);
// The record file was begun with fewer columns than rows have now; its rows
// keep its layout. `columns`: those left out, "image_sha256".
std::string RecordLayoutWarning(const std::string& path, const std::string& columns);

// The line's database does not take results now (`reason`: libpq's words or
// the journal's); `waiting` results wait in the journal for it.
std::string LineDatabaseDownWarning(const std::string& reason, int waiting);
// It takes them again.
inline constexpr char kLineDatabaseBackNotice[] =
    "ラインのデータベースへの送信を再開しました\r\n"
    "The line's database takes the results again.";
// The line's database refused the result of attempt `attemptId` for what it
// holds (`reason`: the server's words): kept in the journal, never sent again.
std::string LineResultRefusedWarning(const std::string& attemptId, const std::string& reason);
// How many results wait in the journal for the line's database now.
std::string ResultsWaitingText(int waiting);
// At the end of a run: results that stay in the journal for a later run to
// send (nullopt: the journal cannot count them).
std::string LineResultsStayWarning(std::optional<int> waiting);
// --server names no database libpq can read: the option's own words, and
// the whole message.
std::string ServerStringRefusal(const std::string& reason);
std::string ServerRefusal(const std::string& reason);
// The next board of a station slot passed before with this image, at
// `station` at `time`: the slot does not wake it unless the operator says so.
std::string AlreadyWrittenWarning(const std::string& boardId, const std::string& station,
                                  const std::string& time);
// The line's database could not say in time whether a board passed before:
// the journal's answer stands.
std::string JournalAnswerStandsWarning(const std::string& reason);

// Neither the line's database nor the journal could say whether a board
// passed before: it is written as any board is.
std::string EarlierPassUnknownWarning(const std::string& reason);

// A station slot's board passed and now updates itself (the completion
// text's 5 to 10 minutes); `timeLeft` as "9:58".
std::string BoardSettlingText(const std::string& timeLeft);
// The same for `left` more, counted up to whole seconds.
std::string BoardSettlingText(std::chrono::milliseconds left);
// Between two images of a board's sequence: the board updates itself from
// image `step` of `steps` (its file at `imagePath`, named by its file name);
// `left` counted up to whole seconds.
std::string UpdatingBetweenImagesText(int step, int steps, const std::string& imagePath,
                                      std::chrono::milliseconds left);
// The board did not answer the wake-up within its bound after updating
// itself from image `step` of `steps`: the next image fails.
std::string NoAnswerAfterUpdateMessage(int step, int steps);
// Image `step` of `steps` of the station's next board passed before, at
// `station` at `time`: it is not written again, the next image is.
std::string ImageWrittenBeforeText(int step, int steps, const std::string& station,
                                   const std::string& time);
// A board was between two images (the next one `nextStep` of `steps`) when
// the station stopped, and nothing tells which board it was: it is woken
// only once confirmed, or taken out.
std::string BetweenImagesUnnamedWarning(int nextStep, int steps);
// A station's set-up that names no image.
inline constexpr char kNoImageGiven[] = "No image is given: name the image to write.";
// Image `step` of `steps` (its file at `imagePath`, named by its file name)
// is refused for `message`, as a write shows it.
std::string ImageOfSequenceRefusal(int step, int steps, const std::string& imagePath,
                                   const std::string& message);
// Two slots named one device: the second leaves it alone.
std::string SameDeviceAsSlotText(int slotNumber);

// The command run after a result (`command` as the user wrote it) ended with
// another exit code than 0, ran over its time limit, or could not be started;
// the board's result stands.
std::string HookExitedWarning(const std::string& command, int exitCode);
std::string HookTimedOutWarning(const std::string& command, long long limitMs);
std::string HookNotStartedWarning(const std::string& command, const std::string& reason);

// The status box during a run (status_display.h): the erase, then the share
// of the image sent.
inline constexpr char kStatusErase[] = "Erase";
// "Write: 50.0%": the share in five characters, so 100 has no blank.
std::string StatusWriteText(double percent);

// A station slot's last board, written at `when` ("10:42"), has not been seen
// to go, by this run or by one before it (the journal tells): the slot wakes
// nothing until it is taken out or the operator confirms the next board.
std::string EarlierBoardInSlotWarning(bool passed, const std::string& when);
// No attempt ID could be made (`reason`: the system's words): the board is
// left as it is and not written.
std::string AttemptIdWarning(const std::string& reason);
// The journal could not tell what station slot `slot` wrote last
// (`reason` names the journal and why): a board still in it is not known.
std::string LastBoardUnknownWarning(const std::string& slot, const std::string& reason);

/*
 * Builds the texts that a write attempt shows, as plain strings: nothing here prints, keeps state
 * between calls or reports a failure of its own. Callers pass in the varying parts, such as a
 * device, a count or the system's words, and get back a finished message. The usual shape is a
 * Japanese line, CR LF, then English; the five oldest outcomes keep their fixed first line and get
 * an English line below it. Two functions read that shape back: SplitForMessageBox() parts an
 * oldest text from its added line, and EnglishLine() picks the line for records and summaries.
 * Both depend on CR LF as the separator, so a message built with a bare line feed would pass
 * through them as one line.
 */
#include "messages.h"

#include <algorithm>
#include <string_view>

#include "decimal_text.h"
#include "firmware_image.h"
#include "serial_port.h"

namespace {

#ifdef _WIN32
constexpr char kExampleDevice[] = "COM3";
#else
constexpr char kExampleDevice[] = "/dev/ttyUSB0";
#endif

// Has no capital and no full stop because it is set into sentences: after a semicolon in two
// messages and inside parentheses in NoConnectMessage(). Each caller adds its own punctuation.
constexpr char kPortsAdvice[] = "`kxb710 ports` lists the ports present";

// `oldText` has to be one of the header's fixed texts, unaltered, and `added` must follow directly
// after one CR LF. SplitForMessageBox() compares everything before the first CR LF with those same
// constants, so even a space added here would stop the message from being split.
std::string WithAddedLine(const char* oldText, const std::string& added) {
    return std::string(oldText) + "\r\n" + added;
}

}  // namespace

std::string PortNumberMeaning() {
#ifdef _WIN32
    return "3 is COM3";
#else
    std::string meaning;
    // The first device of each family people plug in: UARTs, USB adapters,
    // USB CDC-ACM devices.
    for (const int number : {1, 33, 65}) {
        // The list is empty only on the first pass, so the comma goes between entries and none
        // leads or trails.
        if (!meaning.empty()) meaning += ", ";
        meaning += std::to_string(number) + " is " + ComDevicePath(number);
    }
    return meaning;
#endif
}

std::string PortNumberZeroMessage(const std::string& portText) {
    // An empty text gets words of its own, since quoting it would show a bare pair of quotation
    // marks. Otherwise "abc" gives: "abc" names no port, with the user's text in its quotation
    // marks.
    const std::string what =
        portText.empty() ? std::string("No port was given") : "\"" + portText + "\" names no port";
    return WithAddedLine(kMessagePortNumberZero,
                         what + ": give a port number (" + PortNumberMeaning() +
                             ") or a device such as " + kExampleDevice + "; " + kPortsAdvice + ".");
}

// `reason` is followed by a full stop here, so it should come without one.
std::string PortOpenFailedMessage(const std::string& reason) {
    return WithAddedLine(kMessagePortOpenFailed,
                         reason +
                             ". Check that the board's port is plugged in and that no other "
                             "program uses it; " +
                             kPortsAdvice + ".");
}

std::string FileMissingMessage(const std::string& path, const std::string& reason) {
    return WithAddedLine(kMessageFileMissing, "The image file " + path + " cannot be opened (" +
                                                  reason +
                                                  "); nothing was sent. Name an image file "
                                                  "(.k7d or .k7f) that is there.");
}

std::string FlashOverflowMessage() {
    // The number is written out in the text, with its comma, and does not follow the constant. If
    // kFlashLimit changes, the build stops here until the sentence below is changed along with it.
    static_assert(kFlashLimit == 262144, "the text below names the flash's size");
    return WithAddedLine(kMessageFlashOverflow,
                         "The image holds more than 262,144 values, one byte each, and the "
                         "flash takes 262,144 bytes; nothing was sent. Check that the file is "
                         "a KXB710 image.");
}

// The device is named in the added line and not in the first one, so the first line is the same
// for every port and summaries can group by it.
std::string NoConnectMessage(const std::string& device) {
    return WithAddedLine(kMessageNoConnect,
                         "Nothing answered on " + device +
                             " (115200 baud, 8N1, DTR and RTS off). Check that "
                             "the board is powered, that its cable is in, that this is the "
                             "board's port (" +
                             kPortsAdvice + ") and that the board's loader is waiting.");
}

// For example, "No Connect", CR LF, "Nothing answered on COM3..." gives `text` "No Connect" and
// the rest as `added`. The message kMessageStopped also has two lines, but its first is not in the
// list below, so it comes back whole with both languages in `text`.
MessageBoxLines SplitForMessageBox(const std::string& message) {
    constexpr std::string_view kLineEnd = "\r\n";
    const std::size_t end = message.find(kLineEnd);
    // Without a CR LF there is no added line, so even a bare "No Connect" is returned as it is,
    // with `added` empty.
    if (end == std::string::npos) return {message, {}};
    const std::string first = message.substr(0, end);
    // A new fixed outcome built with WithAddedLine() has to be listed here too, or its message box
    // shows both lines as one text.
    for (const char* old : {kMessagePortNumberZero, kMessagePortOpenFailed, kMessageFileMissing,
                            kMessageFlashOverflow, kMessageNoConnect}) {
        // Comparing a std::string with a char pointer compares the characters, and only an exact
        // match counts. What follows the first CR LF is taken to the end, further line breaks
        // included.
        if (first == old) return {first, message.substr(end + kLineEnd.size())};
    }
    return {message, {}};
}

// The width of 5 pads with blanks on the left, so the text keeps its length from 0 to 100: 0 gives
// two blanks before "0.0", 50 gives one before "50.0", and "100.0" fills the field.
std::string StatusWriteText(double percent) { return "Write:" + DecimalText(percent, 1, 5) + "%"; }

std::string AckTimeoutMessage(int block) {
    const std::string number = std::to_string(block);
    return "ブロック " + number + " の応答がありません\r\nThe device did not acknowledge block " +
           number + ".";
}

std::string LatencyTimerWarning(std::uint32_t ms) {
    const std::string number = std::to_string(ms);
    return "USBシリアル変換器の遅延タイマーが " + number +
           " ms のため、書き込みに時間がかかります\r\n"
           "The USB serial adapter's latency timer is " +
           number +
           " ms, which slows the write. To lower it: Device Manager, Ports (COM & LPT), this "
           "port, Properties, Port Settings, Advanced, Latency Timer (msec): 1.";
}

std::string NeverFellSilentWarning(std::uint32_t limitMs) {
    // The device's own limit is whole minutes; a shortened one is told in seconds.
    const bool inMinutes = limitMs % 60000 == 0;
    // 300000 ms is told as 5 minutes. 90000 ms is not whole minutes, so it becomes 90 seconds
    // without decimals, and 1500 ms becomes 1.500 seconds: three decimals appear only when
    // milliseconds are left over, so no part of the limit is rounded away.
    const std::string number = inMinutes ? std::to_string(limitMs / 60000)
                                         : DecimalText(limitMs / 1000.0, limitMs % 1000 ? 3 : 0);
    // Comparing the text rather than the value serves both units: 60000 gives "1 minute" and 1000
    // gives "1 second", while 1001 gives "1.001 seconds".
    const std::string unit =
        std::string(inMinutes ? "minute" : "second") + (number == "1" ? "" : "s");
    return "イメージ送信後もデバイスの送信が止まらないため、" + number +
           (inMinutes ? " 分" : " 秒") +
           "で待機を終了しました\r\n"
           "The device never fell silent after the image; the quiet period was ended after " +
           number + " " + unit + ".";
}

std::string WrongSha256Message(const std::string& actual, const std::string& expected) {
    return "イメージファイルのSHA-256が一致しません\r\nThe image file's SHA-256 is " +
           (actual.empty() ? std::string("unknown") : actual) + " where " + expected +
           " was expected; nothing was sent.";
}

std::string TraceLogWarning(const std::string& reason) {
    return "log.txt を作成できません\r\nlog.txt could not be written: " + reason;
}

// The language is told by bytes alone: a first line of pure ASCII counts as English. The result
// has no line ending, so it fits in one field of a record.
std::string EnglishLine(const std::string& message) {
    constexpr std::string_view kLineEnd = "\r\n";
    const std::size_t firstEnd = message.find(kLineEnd);
    if (firstEnd == std::string::npos) return message;
    const std::string_view first = std::string_view(message).substr(0, firstEnd);
    // In UTF-8 every byte of a non-ASCII character has its top bit set, so one Japanese character
    // is enough to rule the line out. The test for empty is needed because all_of is true for an
    // empty range, which would return an empty line as the English one.
    if (!first.empty() &&
        std::all_of(first.begin(), first.end(), [](char c) { return (c & 0x80) == 0; })) {
        return std::string(first);
    }
    for (std::size_t start = firstEnd + kLineEnd.size(); start < message.size();) {
        // The last line may have no CR LF after it: find() then gives npos, and min() turns that
        // into the message's end.
        const std::size_t end = std::min(message.find(kLineEnd, start), message.size());
        // Empty lines are passed over. The completion text has one after its Japanese line, so the
        // search goes on to "Do not disconnect the device...".
        if (end > start) return message.substr(start, end - start);
        start = end + kLineEnd.size();
    }
    // Reached when nothing but empty lines follow; the first line is then returned even though it
    // is not English.
    return message.substr(0, firstEnd);
}

std::string RecordWarning(const std::string& reason) {
    // Ends without a full stop because RecordRowKeptWarning() continues the sentence with a
    // semicolon.
    return "書き込みの記録を残せません\r\nThe record of writes could not be added to: " + reason;
}

std::string RecordRowKeptWarning(const std::string& reason) {
    return RecordWarning(reason) + "; the row is kept and written later.";
}

std::string JournalResultWarning(const std::string& reason) {
    return "書き込みの結果をジャーナルに残せません\r\nThe journal of attempts could not take a "
           "result: " +
           reason + "; it is kept and committed as soon as the journal takes it.";
}

std::string JournalRecordedWarning(const std::string& reason) {
    return "記録に書き込みましたが、ジャーナルに反映できません\r\nThe row is in the record, but "
           "the "
           "journal of attempts could not note that it is: " +
           reason + "; it is noted with the next row and not written twice.";
}

std::string JournalBeginWarning(const std::string& reason) {
    return "ジャーナルに記録できないため書き込みません\r\nThe journal of attempts could not "
           "take this attempt: " +
           reason + "; the board is left as it is and not written.";
}

std::string JournalOpenRefusal(const std::string& reason) {
    return "ジャーナルを開けません\r\nThe journal of attempts cannot be opened: " + reason +
           "; nothing was written. Name another with --journal.";
}

std::string InterruptedWarning(const std::string& device, const std::string& boardId,
                               const std::string& began) {
    return "中断された書き込みがあります\r\nA write that began at " + began + " on " + device +
           (boardId.empty() ? std::string() : " (board " + boardId + ")") +
           " was interrupted: its program ended in the middle of it. The board may be half "
           "written; write it again.";
}

std::string RecordLayoutWarning(const std::string& path, const std::string& columns) {
    return "書き込みの記録は以前の列のまま追記します\r\n" + path +
           " was begun with fewer columns; its rows keep that layout, without " + columns + ".";
}

std::string LineDatabaseDownWarning(const std::string& reason, int waiting) {
    return "ラインのデータベースに送れません。結果はジャーナルに残ります\r\nThe line's database "
           "does not take the results now (" +
           reason + "): " + std::to_string(waiting) +
           " wait in the journal and are sent when it is back.";
}

std::string LineResultRefusedWarning(const std::string& attemptId, const std::string& reason) {
    return "ラインのデータベースがこの結果を受け付けません。ジャーナルに残ります\r\nThe line's "
           "database refused the result of attempt " +
           attemptId + " (" + reason +
           "): it stays in the journal (kxb710 journal shows it) and is not sent again; the "
           "results after it are sent.";
}

std::string ResultsWaitingText(int waiting) {
    const std::string count = std::to_string(waiting);
    return "ラインのデータベースへの送信待ち: " + count +
           " 件\r\nResults waiting for the line's database: " + count;
}

std::string LineResultsStayWarning(std::optional<int> waiting) {
    // nullopt and 0 are different answers: 0 is printed as a count, and only nullopt says that the
    // journal cannot count.
    return "ラインのデータベースに送れなかった結果がジャーナルに残っています\r\n" +
           (waiting ? std::to_string(*waiting) + " results stay"
                    : std::string("Results may stay (the journal cannot count them)")) +
           " in the journal for the line's database: the next run that reaches it sends them.";
}

// One English line with no CR LF, so ServerRefusal() can put the option's name in front and
// EnglishLine() returns it whole.
std::string ServerStringRefusal(const std::string& reason) {
    return "the line's database cannot be reached by this connection string: " + reason;
}

std::string ServerRefusal(const std::string& reason) {
    return "--server: " + ServerStringRefusal(reason);
}

std::string AlreadyWrittenWarning(const std::string& boardId, const std::string& station,
                                  const std::string& time) {
    return "このボードは同じイメージで書き込み済みです\r\nBoard " + boardId +
           " already written at " + station + " on " + time +
           " with this image: it is not woken unless confirmed once more.";
}

std::string JournalAnswerStandsWarning(const std::string& reason) {
    return "ラインのデータベースが時間内に応答しません。ジャーナルで確認しました\r\nThe "
           "line's database did not say in time whether the board was written before (" +
           reason + "): the journal's answer stands.";
}

std::string EarlierPassUnknownWarning(const std::string& reason) {
    return "書き込み済みかどうか確認できません\r\nWhether the board was written before is not "
           "known (" +
           reason + "): it is written as any board is.";
}

std::string BoardSettlingText(std::chrono::milliseconds left) {
    // Rounding up keeps the countdown from showing 0:00 while time is left: 9500 ms shows 0:10 and
    // 1 ms shows 0:01. A deadline already passed, say -1500 ms, rounds to -1 and is raised to 0.
    // The cast gives std::max two arguments of the same type, which it needs.
    const long seconds =
        std::max(static_cast<long>(std::chrono::ceil<std::chrono::seconds>(left).count()), 0L);
    // Passing a std::string selects the overload below, which holds the wording, so this does not
    // call itself.
    return BoardSettlingText(MinutesSecondsText(seconds));
}

std::string BoardSettlingText(const std::string& timeLeft) {
    return "ボードが自身を更新しています。電源と接続をそのままにしてください（残り " + timeLeft +
           "）\r\n"
           "The board is now updating itself: keep it powered and connected (" +
           timeLeft + " left).";
}

namespace {

// Used for the English texts, as in "2 of 3"; Japanese lines that name the step write it as 2/3.
std::string StepOfSteps(int step, int steps) {
    return std::to_string(step) + " of " + std::to_string(steps);
}

// An image's file name, of its path as given on either system.
std::string ImageFileName(const std::string& path) {
    // Looks for both separators, so a path such as images/a.k7d gives a.k7d whichever system's
    // style it was written in. A path without a separator is already the name, and one that ends
    // in a separator gives an empty name.
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

std::string UpdatingBetweenImagesText(int step, int steps, const std::string& imagePath,
                                      std::chrono::milliseconds left) {
    const std::string imageName = ImageFileName(imagePath);
    // Rounded up and held at 0 as in BoardSettlingText(), so both countdowns show the same time
    // for the same remainder.
    const long seconds =
        std::max(static_cast<long>(std::chrono::ceil<std::chrono::seconds>(left).count()), 0L);
    const std::string timeLeft = MinutesSecondsText(seconds);
    return "イメージ " + std::to_string(step) + "/" + std::to_string(steps) + " (" + imageName +
           ") の後、ボードが自身を更新しています。電源と接続をそのままにしてください（残り " +
           timeLeft + "）\r\nUpdating itself after image " + StepOfSteps(step, steps) + " (" +
           imageName + "): keep it powered and connected, " + timeLeft + " left";
}

std::string NoAnswerAfterUpdateMessage(int step, int steps) {
    return "イメージ " + std::to_string(step) + "/" + std::to_string(steps) +
           " の後の更新から、ボードが応答しません\r\nThe board did not answer after updating "
           "itself from image " +
           StepOfSteps(step, steps);
}

std::string ImageWrittenBeforeText(int step, int steps, const std::string& station,
                                   const std::string& time) {
    return "イメージ " + std::to_string(step) + "/" + std::to_string(steps) +
           " は書き込み済みです。次のイメージを書き込みます\r\nImage " + StepOfSteps(step, steps) +
           " was written at " + station + " on " + time + " and is left.";
}

std::string BetweenImagesUnnamedWarning(int nextStep, int steps) {
    return "このスロットのボードはイメージの途中でした。次のイメージは確認後に書き込みます\r\n"
           "The board in this slot was between images when the station stopped: confirm to "
           "write image " +
           StepOfSteps(nextStep, steps) + " into it, or take it out.";
}

std::string ImageOfSequenceRefusal(int step, int steps, const std::string& imagePath,
                                   const std::string& message) {
    // The prefix goes in front of the first line of `message` only; any further lines follow
    // unchanged.
    return "Image " + StepOfSteps(step, steps) + " (" + ImageFileName(imagePath) + "): " + message;
}

std::string SameDeviceAsSlotText(int slotNumber) {
    const std::string slot = std::to_string(slotNumber);
    return "スロット " + slot +
           " と同じデバイスです。書き込みません\r\n"
           "The same device as slot " +
           slot + ": left alone.";
}

std::string HookExitedWarning(const std::string& command, int exitCode) {
    return "結果の後のコマンドが終了コード " + std::to_string(exitCode) +
           " で終わりました\r\nThe command after the result (" + command +
           ") ended with exit code " + std::to_string(exitCode) + "; the board's result stands.";
}

std::string HookTimedOutWarning(const std::string& command, long long limitMs) {
    // Dividing by 1000.0 keeps the fraction, shown to one decimal: 1500 ms reads 1.5 and 30000 ms
    // reads 30.0.
    const std::string seconds = DecimalText(static_cast<double>(limitMs) / 1000.0, 1);
    return "結果の後のコマンドが " + seconds +
           " 秒で終わらず、停止しました\r\nThe command after the result (" + command +
           ") ran over its " + seconds + " s and was ended; the board's result stands.";
}

std::string HookNotStartedWarning(const std::string& command, const std::string& reason) {
    return "結果の後のコマンドを開始できません\r\nThe command after the result (" + command +
           ") could not be started: " + reason;
}

std::string EarlierBoardInSlotWarning(bool passed, const std::string& when) {
    // The two cases are written out whole because the wording differs in both languages: a passed
    // board is "not woken", a failed one is "not tried again". A change to one usually needs its
    // counterpart changed too.
    return passed ? "このスロットで " + when +
                        " に書き込んだボードがまだ入っているかもしれません\r\nA board written here "
                        "at " +
                        when +
                        " may still be in this slot: it is not woken until it is taken out or "
                        "the next board is confirmed."
                  : "このスロットで " + when +
                        " に書き込みに失敗したボードがまだ入っているかもしれません\r\nA board "
                        "whose write failed here at " +
                        when +
                        " may still be in this slot: it is not tried again until it is taken "
                        "out or the next board is confirmed.";
}

std::string AttemptIdWarning(const std::string& reason) {
    return "試行IDを作れないため書き込みません\r\nNo attempt ID could be made (" + reason +
           "): the board is left as it is and not written; the slot tries again.";
}

std::string LastBoardUnknownWarning(const std::string& slot, const std::string& reason) {
    return "スロットで最後に書き込んだボードがジャーナルから分かりません\r\nThe journal of "
           "attempts could not tell what slot " +
           slot + " wrote last: " + reason +
           "; a board still in it is woken as a new one. Take out any board already written "
           "there.";
}

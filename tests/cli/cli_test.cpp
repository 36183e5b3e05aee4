// The kxb710 executable end to end: arguments in, exit status and texts out,
// against the simulated device over a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "damaged_journal.h"
#include "decimal_comma_locale.h"
#include "device_simulator.h"
#include "journal.h"
#include "journal_of_record.h"
#include "json_lines_check.h"
#include "messages.h"
#include "record_lock_holder.h"
#include "running_program.h"
#include "sha256.h"
#include "shown_texts.h"
#include "write_attempt.h"
#include "write_record.h"
#include "write_test_support.h"

namespace {

using namespace std::chrono_literals;

// Starts the program and blocks until it has ended, so the result holds its exit code and both
// output streams whole. Tests that must act while the program runs (signals, typed lines, boards
// put in) build a RunningProgram themselves instead. The second parameter lets the version test
// run the simulator's executable the same way.
Finished RunKxb710(const std::vector<std::string>& arguments, const char* program = KXB710_PATH) {
    return RunningProgram(program, arguments).Wait();
}

// kxb710 with a terminal for its standard output and error; what the
// terminal showed comes back as `err`.
Finished RunOnATerminal(std::vector<std::string> arguments) {
    // The list is taken by value so that the program's path can go in front without touching the
    // caller's copy: Exec() gets the whole argument vector, program first, unlike RunningProgram,
    // which takes the program apart from its arguments.
    arguments.insert(arguments.begin(), KXB710_PATH);
    Finished finished;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return finished;
    // In the child the new terminal already is standard input, output and error, so nothing needs
    // redirecting before the program takes over. The lines below belong to the parent alone.
    if (pid == 0) Exec(arguments);
    char chunk[4096];
    // Reading comes before waiting: a program whose terminal buffer is full blocks in its write,
    // and a parent already sitting in waitpid() would then never see it end. On Linux the read
    // fails once the last holder of the terminal's other side has closed it, so n is then not
    // positive and the loop ends.
    for (ssize_t n; (n = read(terminal, chunk, sizeof chunk)) > 0;) finished.err.append(chunk, n);
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    // A program killed by a signal has no exit status, so it is reported as -1, which no expected
    // exit code equals.
    finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

// A plain search for a substring; an empty part counts as found. Callers that need a whole line
// put the line feeds into the part themselves, as in "\n" + line + "\n".
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A message as a console shows it: on lines of its own that end in LF alone.
std::string Printed(const std::string& message) {
    // The message constants separate their lines with CR LF while a console gets LF alone. So
    // "a\r\nb" becomes "a\nb\n", and "a\r\n" becomes "a\n" with no second line feed added.
    std::string text = message;
    std::erase(text, '\r');
    return text.ends_with('\n') ? text : text + "\n";
}

// sha256sum of the image file WriteImageLines() makes of 1000 lines.
constexpr char kImageSha256[] = "8cb797d536836c648bf854821b024c2dc3a240a07dd89d342a96d2c0ca067372";

// Timings short enough for tests; every failure bound well under a second.
const std::vector<std::string> kShortTimings = {"--wake-limit",  "200", "--erase-timeout", "0.2",
                                                "--ack-timeout", "0.2", "--quiet-period",  "50"};

// The base of the tests that run the real executable. A test starts a simulated device, makes its
// files, runs kxb710 with arguments built here, then compares exit code, output, files and what
// the device received. Files are named by relative paths, so the test and the program must share
// one working folder.
class CommandLineTest : public testing::Test {
  protected:
    // May be called again within one test: emplace() destroys the simulator before it and makes a
    // fresh one, so a path or byte count read earlier no longer belongs to the device in place.
    // Open() has to succeed before Start(). A failed ASSERT leaves this helper only; the calling
    // test goes on.
    void StartDevice(SimOptions options = {}) {
        device_.emplace(options);
        std::string error;
        ASSERT_TRUE(device_->Open(&error)) << error;
        device_->Start();
    }

    // Builds write, --port with the port, the short timings, the extra options, then the file. The
    // station tests that share these options reuse the list by replacing its first element with
    // their command.
    std::vector<std::string> WriteArguments(const std::string& port, const std::string& file,
                                            std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"write", "--port", port};
        arguments.insert(arguments.end(), kShortTimings.begin(), kShortTimings.end());
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // The file stays last because callers count on it: they replace back() to name another
        // image, insert options at end() - 1, or push_back() a second image.
        arguments.push_back(file);
        return arguments;
    }

    // Declared before the simulator, so it is destroyed after it: members go in reverse order, and
    // the device has stopped by the time the folder is cleaned up.
    ScratchDirectory scratch_;
    std::optional<DeviceSimulator> device_;
};

// One way a write can fail. The device options are used even when port names something else, since
// a simulator is started for each row; port then merely decides where the program is sent. The
// message is given as the program's constants have it, and Printed() turns it into its console
// form.
struct FailureCase {
    const char* name;
    SimOptions device;
    const char* port;  // nullptr: the simulated device
    const char* file;
    int exitCode;
    std::string message;
};

// Runs one write per row and compares exit code and text. The exit codes group the causes: 2 for a
// port text that is no number, 3 for a port that does not open, 4 for the image file, 5 for an
// image beyond the flash, 6 for a device that does not answer the wake-up, 7 for one that stops
// answering later.
TEST_F(CommandLineTest, EachFailureHasItsExitCodeAndMessage) {
    // The classic messages word for word; below "the port cannot be opened"
    // comes the reason, on a line of its own.
    const FailureCase cases[] = {
        {"port text not a number", {}, "abc", "image.k7d", 2, shown::kPortNumberZero},
        {"port out of range", {}, "300", "image.k7d", 3, shown::kPortOpenFailed},
        {"no such device", {}, "/dev/kxb-none", "image.k7d", 3, shown::kPortOpenFailed},
        {"missing file", {}, nullptr, "none.k7d", 4, shown::kFileMissing},
        {"not an image", {}, nullptr, "empty.k7d", 4, kMessageImageEmpty},
        {"flash overflow", {}, nullptr, "huge.k7d", 5, shown::kFlashOverflow},
        {"endless file", {}, nullptr, "/dev/zero", 5, shown::kFlashOverflow},
        {"silent device", DeviceWith(&SimOptions::silent, true), nullptr, "image.k7d", 6,
         shown::kNoConnect},
        {"stall at erase", DeviceWith(&SimOptions::stallAtErase, true), nullptr, "image.k7d", 7,
         kMessageEraseTimeout},
        {"stall at block 2", DeviceWith(&SimOptions::stallAtBlock, 2), nullptr, "image.k7d", 7,
         AckTimeoutMessage(2)},
        {"hang-up after block 1", DeviceWith(&SimOptions::hangUpAfterBlock, 1), nullptr,
         "image.k7d", 7, kMessageLineLost},
    };
    // 1000 lines make 1000 bytes, padded to 1024, which is 4 blocks of 256. The stall at block 2
    // and the hang-up after block 1 therefore both fall inside the write, not after it.
    WriteImageLines("image.k7d", 1000);
    // One value more than the flash holds, the smallest image that must be refused, so a limit
    // that is off by one shows here.
    WriteImageLines("huge.k7d", kFlashLimit + 1);
    std::ofstream("empty.k7d");
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each row, so that the byte count checked at the end of the loop covers
        // this row alone, and a device left stalled or hung up by one row does not reach into the
        // next.
        StartDevice(c.device);
        const Finished finished =
            RunKxb710(WriteArguments(c.port ? c.port : device_->SlavePath(), c.file));

        EXPECT_EQ(finished.exitCode, c.exitCode);
        EXPECT_TRUE(Contains(finished.err, Printed(c.message))) << finished.err;
        // Printed() has already removed the carriage returns from the expected text; this looks at
        // the whole of standard error, the lines around the message included.
        EXPECT_FALSE(Contains(finished.err, "\r")) << finished.err;
        EXPECT_EQ(finished.out, "");  // diagnostics only with -v
        // Codes 6 and 7 come after the port has opened and bytes have gone out. With the simulated
        // device as the port, the other codes here are 4 and 5, refusals of the image, and those
        // must come before a single byte is sent.
        if (c.port == nullptr && c.exitCode != 6 && c.exitCode != 7) {
            EXPECT_EQ(device_->BytesReceived(), 0u);
        }
    }
}

// The image is 4 blocks, so half way is 2/4 and reads 50.0%. Standard error carries what the
// operator reads, standard output the diagnostics that -v asks for, and the two are compared
// apart.
TEST_F(CommandLineTest, FullWriteReportsProgressAndEndsWithTheCompletionText) {
    StartDevice();
    WriteImageLines("image.k7d", 1000);

    const Finished finished = RunKxb710(WriteArguments(device_->SlavePath(), "image.k7d", {"-v"}));

    EXPECT_EQ(finished.exitCode, 0);
    // Not a terminal: one plain line per phase and per tenth of the blocks.
    for (const char* line :
         {"Waking the loader\n", "Erasing the flash\n", "Writing  50.0%  2/4 blocks\n",
          "Writing 100.0%  4/4 blocks\n", "Quiet period: do not disconnect\n", "Done\n"}) {
        EXPECT_TRUE(Contains(finished.err, line)) << line;
    }
    // ends_with pins the order as well as the text: the completion message comes right after Done,
    // and nothing is printed behind it.
    EXPECT_TRUE(finished.err.ends_with("Done\n" + Printed(shown::kCompletion))) << finished.err;
    // Compared whole, so one extra or missing diagnostic fails. The 4 after Send is the block
    // count, and the row of dots has one for each block.
    EXPECT_EQ(finished.out, "Connect... \nSuccess\nRcv G\nSend 4\n....\n");
    EXPECT_EQ(FileText("log.txt"), "org,cmp,res\n");
}

// Gives its own arguments because the shared short timings set a quiet period of 50 ms, too brief
// for a countdown to appear. The live line is recognised by the carriage return in front of it: it
// is written again over itself instead of on a new line.
TEST_F(CommandLineTest, OnATerminalProgressIsOneLiveLine) {
    StartDevice();
    WriteImageLines("image.k7d", 1000);
    // A quiet period long enough for its countdown to be drawn.
    const std::vector<std::string> arguments = {"write",          "--port", device_->SlavePath(),
                                                "--quiet-period", "1500",   "image.k7d"};

    const Finished finished = RunOnATerminal(arguments);
    const std::string& screen = finished.err;

    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_TRUE(Contains(screen, "\rWriting [######################"));
    EXPECT_TRUE(Contains(screen, "4/4 blocks"));
    EXPECT_TRUE(Contains(screen, "KiB/s  ETA "));
    // The time left is rounded up to whole seconds: 1500 ms shows first as 0:02, then as 0:01 in
    // the last second. Reaching the end is told by the next phase, so 0:00 must not appear at all.
    EXPECT_TRUE(Contains(screen, "\rQuiet period: do not disconnect, 0:02 left"));
    EXPECT_TRUE(Contains(screen, "\rQuiet period: do not disconnect, 0:01 left"));
    EXPECT_FALSE(Contains(screen, "0:00 left"));
    // A terminal turns each LF that a program prints into CR LF, so a plain progress line would
    // appear with "\r\n" here. Searching for a bare "\n" would find nothing and prove nothing.
    EXPECT_FALSE(Contains(screen, "Writing  50.0%  2/4 blocks\r\n"));  // no plain lines
}

// The device wakes but never finishes its erase, so the program is sure to be in the middle of a
// write when the signal comes. Exit code 130 is then the sign of an interrupt and not of a
// timeout.
TEST_F(CommandLineTest, InterruptStopsTheWriteClosesThePortAndExits130) {
    StartDevice(DeviceWith(&SimOptions::stallAtErase, true));
    WriteImageLines("image.k7d", 1000);
    // The real erase bound: only the interrupt can end this run.
    RunningProgram writer(KXB710_PATH, {"write", "--port", device_->SlavePath(), "image.k7d"});
    // Waits until the device has seen a wake-up, because a signal sent earlier could reach the
    // program before it has opened the port. The guard only keeps a broken run from hanging the
    // test; if it expires, the checks below fail and tell why.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (device_->Record().wakeUps == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }

    writer.Signal(SIGINT);
    const Finished finished = writer.Wait();

    EXPECT_EQ(finished.exitCode, 130);
    EXPECT_TRUE(Contains(finished.err, Printed(kMessageStopped))) << finished.err;
    // The simulator sees its session end when the other side closes the line, so this shows from
    // the device's end that the port was given back.
    EXPECT_TRUE(device_->WaitForSessionEnd(5s));
}

// The rows cover no command, an unknown one, a missing port, a missing file, a bound of zero, a
// settle time one second beyond the 3600 allowed, and a settle time that is no duration. Each has
// to end with 2, like a port text that is no number.
TEST_F(CommandLineTest, UsageErrorsExitWith2AndHelpListsTheExitCodes) {
    const std::vector<std::vector<std::string>> usageErrors = {
        {},
        {"erase"},
        {"write", "image.k7d"},
        {"write", "--port", "1"},
        {"write", "--port", "1", "--ack-timeout", "0", "image.k7d"},
        {"station", "--port", "1", "--settle", "3601", "image.k7d"},
        {"station", "--port", "1", "--settle", "soon", "image.k7d"},
    };
    for (const std::vector<std::string>& arguments : usageErrors) {
        EXPECT_EQ(RunKxb710(arguments).exitCode, 2) << testing::PrintToString(arguments);
    }
    const Finished help = RunKxb710({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(Contains(help.out, "  130  interrupted")) << help.out;
    EXPECT_TRUE(Contains(help.out, "  8    several ports")) << help.out;
    const std::string writeHelp = RunKxb710({"write", "--help"}).out;
    EXPECT_TRUE(Contains(writeHelp, "--quiet-period"));
    EXPECT_TRUE(Contains(writeHelp, "--record")) << writeHelp;
    // Only the exit code is looked at, because which ports are listed depends on the machine that
    // runs the test.
    EXPECT_EQ(RunKxb710({"ports"}).exitCode, 0);
}

// Each row names texts that belong to that command's own help. The flag writesExitCodes works in
// both directions: the table of write must be in the help of write, and must not be repeated in
// the help of the others.
TEST_F(CommandLineTest, EachCommandsHelpGivesItsOwnExitCodesAndExamples) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> present;
        bool writesExitCodes;  // the table of `write`
    } cases[] = {
        {{"--help"},
         {"  kxb710 write -p ", "  8    several ports", "  9    report: the line's database",
          "  130  interrupted"},
         false},
        {{"write", "--help"},
         {"  kxb710 write -p ", "  0    the write completed", "  8    several ports"},
         true},
        {{"station", "--help"},
         {"  kxb710 station -p ", "  130  stopped while a board was being written"},
         false},
        {{"report", "--help"},
         {"  kxb710 report --by day", "  9    the line's database (--server) cannot be"},
         false},
        {{"journal", "--help"},
         {"  kxb710 journal --last", "  2    usage error, or the journal cannot be opened"},
         false},
        {{"info", "--help"},
         {"  kxb710 info dsp.k7d", "  4    the image file is missing, unreadable or not"},
         false},
        {{"ports", "--help"}, {"  kxb710 ports --json", "  0    the ports were listed"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Finished help = RunKxb710(c.arguments);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_TRUE(Contains(help.out, "\nExamples:\n")) << help.out;
        EXPECT_TRUE(Contains(help.out, "\nExit codes")) << help.out;
        // These texts keep their leading blanks, so they match an indented line of the help and
        // not the same words in the middle of a sentence.
        for (const std::string& line : c.present) {
            EXPECT_TRUE(Contains(help.out, line)) << line << "\n" << help.out;
        }
        EXPECT_EQ(Contains(help.out, "the write completed"), c.writesExitCodes) << help.out;
        // Wrapped to 80 columns off a terminal (a single word may stay longer),
        // and no notes of the parser's.
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);) {
            // The first character that is no blank. When no blank follows it, the line is one long
            // word, such as a path, which cannot be wrapped and may pass 80 columns. An empty line
            // gives npos here, but its size already satisfies the first half of the condition
            // below.
            const std::size_t text = line.find_first_not_of(' ');
            EXPECT_TRUE(line.size() <= 80 || line.find(' ', text) == std::string::npos) << line;
            for (const char* noise : {"REQUIRED", " TEXT", "FLOAT", "UINT", "INT ", "Excludes"}) {
                EXPECT_FALSE(Contains(line, noise)) << line;
            }
        }
    }
}

// Standard error is compared whole, so a refusal is exactly one message with no usage text around
// it. A misspelt option close to a real one gets a suggestion (--prot, and --settel without its
// =5); one that resembles none, like --colour, is sent to the help.
TEST_F(CommandLineTest, EachPortTakesOneValueAndWhatIsNotExpectedIsNamed) {
    StartDevice();
    const std::string device = device_->SlavePath();
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        // -p is --port.
        {{"write", "-p", "abc", "image.k7d"}, Printed(PortNumberZeroMessage("abc"))},
        {{"info", "image.k7d", "b.k7d"},
         "info: the argument \"b.k7d\" was not expected; see kxb710 info --help\n"},
        {{"write", "--prot", "1", "image.k7d"},
         "write: there is no option --prot; did you mean --port?\n"},
        {{"station", "--settel=5", "-p", "1", "image.k7d"},
         "station: there is no option --settel; did you mean --settle?\n"},
        {{"write", "--colour", "-p", "1", "image.k7d"},
         "write: there is no option --colour; see kxb710 write --help\n"},
        {{"erase", "image.k7d"},
         "\"erase\" is no command of kxb710; the commands are write, station, report, "
         "journal, info, ports\n"},
    };
    WriteImageLines("image.k7d", 1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Finished finished = RunKxb710(c.arguments);
        EXPECT_EQ(finished.exitCode, 2);
        EXPECT_EQ(finished.err, c.err);
    }
    EXPECT_EQ(device_->BytesReceived(), 0u);
}

// A bare number is read in the option's own unit, milliseconds for --wake-limit and seconds for
// --erase-timeout, while a unit overrides that. The second half holds the values that have to be
// refused in spite of their unit.
TEST_F(CommandLineTest, DurationsTakeAUnitAndABareNumberKeepsTheOptionsOwn) {
    WriteImageLines("image.k7d", 1000);
    // Every duration of a write with a unit: a bound read in the wrong unit
    // would fail the write or keep it waiting for minutes.
    StartDevice();
    // These are the shared short timings written in other units: 0.2s is the 200 ms of the wake
    // limit, 200ms the 0.2 s of the erase, 0.05s the 50 ms of the quiet period; 0.004min is 0.24
    // s. The write must therefore succeed as it does with bare numbers.
    const Finished written = RunKxb710({"write", "-p", device_->SlavePath(), "--wake-limit", "0.2s",
                                        "--erase-timeout", "200ms", "--ack-timeout", "0.004min",
                                        "--quiet-period", "0.05s", "image.k7d"});
    EXPECT_EQ(written.exitCode, 0) << written.err;
    // The failing side of the same check: a device that does not answer makes the program wait its
    // wake limit out, and 300ms has to end in the ordinary exit code 6.
    StartDevice(DeviceWith(&SimOptions::silent, true));
    const Finished silent = RunKxb710(
        {"write", "-p", device_->SlavePath(), "--wake-limit", "300ms", "image.k7d"});
    EXPECT_EQ(silent.exitCode, 6) << silent.err;

    // Half a millisecond cannot be kept in whole milliseconds, so it is refused instead of
    // rounded. 2h is 7200 seconds, beyond the 3600 allowed for --settle: the bound is applied
    // after the unit has been worked in, not to the figure 2.
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } refused[] = {
        {{"write", "-p", "1", "--wake-limit", "0.5ms", "image.k7d"},
         "--wake-limit: \"0.5ms\" is no whole number of milliseconds"},
        {{"write", "-p", "1", "--ack-timeout", "soon", "image.k7d"},
         "--ack-timeout: \"soon\" is no duration: a number of seconds, or one with a unit"},
        // Within the bound of a bare number, whatever the unit.
        {{"station", "-p", "1", "--settle", "2h", "image.k7d"}, "--settle"},
        {{"station", "-p", "1", "--debounce", "2h", "image.k7d"}, "--debounce"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Finished finished = RunKxb710(c.arguments);
        EXPECT_EQ(finished.exitCode, 2);
        EXPECT_TRUE(Contains(finished.err, c.err)) << finished.err;
    }
}

TEST_F(CommandLineTest, AWriteNamesTheDeviceAndTheImageBeforeItWakesTheLoader) {
    StartDevice();
    WriteImageLines("image.k7d", 1000);

    const Finished finished = RunKxb710(WriteArguments(device_->SlavePath(), "image.k7d"));

    EXPECT_EQ(finished.exitCode, 0);
    // A path names itself; the image's bytes are those `info` counts.
    const std::string named = "Device: " + device_->SlavePath() +
                              "\nImage: image.k7d, 1000 bytes in 4 blocks, SHA-256 " +
                              std::string(kImageSha256).substr(0, 12) + "\nWaking the loader\n";
    // starts_with also proves that nothing is printed before these lines. The checksum is cut to
    // its first 12 digits for display, here 8cb797d53683, and the first phase line must follow
    // directly, so the operator can compare device and image before anything is sent.
    EXPECT_TRUE(finished.err.starts_with(named)) << finished.err;
}

// Both spellings hand over an empty value. It has to stay an empty value: a parser that skipped it
// would take image.k7d for the port and then complain of a missing image instead of the port text.
TEST_F(CommandLineTest, EmptyPortValueIsAnEmptyPortBox) {
    // As a script with an unset variable writes it.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"write", "--port=", "image.k7d"},
          std::vector<std::string>{"write", "--port", "", "image.k7d"}}) {
        const Finished finished = RunKxb710(arguments);
        EXPECT_EQ(finished.exitCode, 2) << testing::PrintToString(arguments);
        EXPECT_EQ(finished.err, Printed(PortNumberZeroMessage("")));
    }
}

// The name printed is the executable's own file name, taken from its path, so both programs are
// held to one format. KXB_PROJECT_VERSION must expand to a string literal, since it is joined to
// the literals beside it at compile time.
TEST_F(CommandLineTest, VersionIsTheProjectVersion) {
    for (const char* program : {KXB710_PATH, KXB710_SIM_PATH}) {
        const Finished finished = RunKxb710({"--version"}, program);
        EXPECT_EQ(finished.exitCode, 0) << program;
        EXPECT_EQ(finished.out, std::filesystem::path(program).filename().string() +
                                    " " KXB_PROJECT_VERSION "\n");
    }
}

// Eight lines give eight bytes, whatever each holds. zz and the empty line are no numbers and
// become 00; 1FF and -1 keep their low byte, FF; 0x34 is accepted with its prefix. The line
// numbers in the warnings count from 1, and the report is compared whole, spacing included.
TEST_F(CommandLineTest, InfoDescribesTheImageAndItsSuspiciousLines) {
    // 80000000 saturates to 7FFFFFFF before its low byte is taken: FF is sent.
    std::ofstream("odd.k7d") << "12\n0x34\nzz\n1FF\n-1\n\n56\n80000000\n";

    const Finished finished = RunKxb710({"info", "odd.k7d"});

    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.out,
              "Image file:   odd.k7d\n"
              "Bytes read:   8\n"
              "Padded size:  256\n"
              "Blocks:       1\n"
              "Header:       00 01 04\n"
              "CRC-32:       D0606AE3 (padded image)\n"
              "SHA-256:      babc6d3c8af0781240c9b2d70901b293863cee249bcd49f186599166daeb64dd "
              "(image file, as sha256sum shows it)\n"
              "Warning: 2 lines are not a hex number and read as 00 (lines 3, 6)\n"
              "Warning: 3 lines are outside 00..FF; one byte of each is sent "
              "(lines 4 as FF, 5 as FF, 8 as FF)\n");
}

// Ties three things together for one odd file: what info warns of, what write warns of, and the
// bytes that reach the device. An operator who checked a file with info must not meet something
// else when writing it.
TEST_F(CommandLineTest, WriteWarnsAboutWhatInfoFindsAndSendsWhatInfoSays) {
    StartDevice();
    std::ofstream("odd.k7d") << "12\n\n1FF\n80000000\n56\n";
    const Finished info = RunKxb710({"info", "odd.k7d"});
    const std::string outOfRange =
        "Warning: 2 lines are outside 00..FF; one byte of each is sent (lines 3 as FF, 4 as FF)\n";
    // Fatal when missing, because the loop below takes its expectations from this report: without
    // its warnings there would be nothing to compare.
    ASSERT_TRUE(Contains(info.out, outOfRange)) << info.out;

    const Finished write = RunKxb710(WriteArguments(device_->SlavePath(), "odd.k7d"));

    EXPECT_EQ(write.exitCode, 0);
    EXPECT_EQ(write.out, "");
    std::istringstream report(info.out);
    int warnings = 0;
    for (std::string line; std::getline(report, line);) {
        if (!line.starts_with("Warning: ")) continue;
        // Counted so that the loop cannot pass by finding no warnings at all. Two are expected,
        // one for the empty line and one for the two lines out of range.
        ++warnings;
        // Before the write begins.
        EXPECT_LT(write.err.find(line + "\n"), write.err.find("Waking the loader")) << line;
    }
    EXPECT_EQ(warnings, 2);
    // Waits for the session to end so that the record is complete before its bytes are read.
    const std::optional<SimRecord> record = device_->WaitForSessionEnd(5s);
    ASSERT_TRUE(record);
    // Guards the iterator range below, which needs five bytes. The block itself is longer because
    // the image is padded; just the bytes that come from the file's five lines are compared.
    ASSERT_GE(record->blockBytes.size(), 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(record->blockBytes.begin(), record->blockBytes.begin() + 5),
              (std::vector<std::uint8_t>{0x12, 0x00, 0xFF, 0xFF, 0x56}));
}

// The machine-readable form has to agree with the text form, so the checksums expected in the JSON
// are read out of the text report instead of being written here a second time.
TEST_F(CommandLineTest, InfoAndPortsTellMachinesInJsonLines) {
    if (!JsonLinesCheckable()) GTEST_SKIP() << kNoJsonLinesCheck;
    WriteImageLines("image.k7d", 1000);
    std::ofstream("empty.k7d");
    const std::string text = RunKxb710({"info", "image.k7d"}).out;
    // Returns the word that follows a label in the text report, up to the next blank or line end.
    // The label has to be given with its padding, since the value is taken to begin right behind
    // it.
    const auto textValue = [&text](const std::string& label) {
        const std::size_t at = text.find(label) + label.size();
        return text.substr(at, text.find_first_of(" \n", at) - at);
    };
    // A value that does not exist is null and not 0 or an empty string. So an empty file has 0
    // bytes but no padded size, while a missing file has not even a byte count. A refusal carries
    // the usual message, its CR LF written as the single escape \n.
    const struct {
        const char* file;
        int exitCode;
        std::vector<std::string> fields;  // as they appear in the object
    } cases[] = {
        {"image.k7d",
         0,
         {"\"bytes\":1000,\"padded_bytes\":1024,\"blocks\":4,\"header\":\"00 04 04\"",
          "\"crc32\":\"" + textValue("CRC-32:       ") + "\"",
          "\"sha256\":\"" + textValue("SHA-256:      ") + "\"", "\"refusal\":null"}},
        {"empty.k7d",
         4,
         {"\"bytes\":0,\"padded_bytes\":null,\"blocks\":null,\"header\":null,\"crc32\":null",
          "\"refusal\":\"" + std::string(kMessageImageEmpty)
                                 .replace(std::string(kMessageImageEmpty).find("\r\n"), 2, "\\n")}},
        {"none.k7d", 4, {"\"bytes\":null", "\"sha256\":null"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Finished finished = RunKxb710({"info", "--json", c.file});
        EXPECT_EQ(finished.exitCode, c.exitCode);
        EXPECT_TRUE(JsonLinesValid(finished.out)) << finished.out;
        // One line feed in the whole output means one object on one line, which is what a reader
        // of JSON Lines splits at.
        EXPECT_EQ(std::count(finished.out.begin(), finished.out.end(), '\n'), 1) << finished.out;
        for (const std::string& field : c.fields) {
            EXPECT_TRUE(Contains(finished.out, field)) << field << "\n" << finished.out;
        }
    }
    const Finished ports = RunKxb710({"ports", "--json"});
    EXPECT_EQ(ports.exitCode, 0);
    EXPECT_TRUE(JsonLinesValid(ports.out)) << ports.out;
}

// The "type" of each line of JSON Lines, a run of one type given once.
std::vector<std::string> LineTypes(const std::string& lines) {
    // Only neighbours are compared, so a type that comes back after another is listed again:
    // phase, phase, progress, progress, phase gives phase, progress, phase. Tests can thus state
    // the order of events without fixing how many progress lines a run prints.
    std::vector<std::string> types;
    const std::regex type("\"type\":\"([a-z_]+)\"");
    std::istringstream stream(lines);
    for (std::string line; std::getline(stream, line);) {
        std::smatch found;
        // A line without a type is passed over here; whether the lines are valid at all is left to
        // JsonLinesValid().
        if (!std::regex_search(line, found, type)) continue;
        if (types.empty() || types.back() != found[1]) types.push_back(found[1]);
    }
    return types;
}

// Runs the report over a fixed record in its three forms, then over sources and ranges it must
// refuse. The figures follow from that record, so a change to it changes the lines expected here.
TEST_F(CommandLineTest, ReportTellsTheLinesYieldAsATableJsonLinesOrAPage) {
    const Finished table = RunKxb710({"report", "--record", KXB_LINE_RECORD, "--by", "station"});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    // The station's 180 of 200 is 90.0 %. In the total, 347 of 406 would be 85.5 %; the 86.3 %
    // shown is 347 of 402, because the 4 attempts that reached no board do not count against the
    // yield.
    for (const char* line : {"line3-a       200     180   90.0 %      90.7 %",
                             "Total         406     347   86.3 %      89.0 %",
                             "no answer           32", "4 attempts reached no board"}) {
        EXPECT_TRUE(Contains(table.out, line)) << line << "\n" << table.out;
    }
    // --utc fixes where a day begins, so the groups do not shift with the time zone of the machine
    // running the test. The 14th, which lies before --since, must be gone from the groups
    // altogether.
    const Finished json = RunKxb710({"report", "--record", KXB_LINE_RECORD, "--by", "day", "--utc",
                                     "--since", "2026-12-15", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    if (JsonLinesCheckable()) {
        EXPECT_TRUE(JsonLinesValid(json.out)) << json.out;
    }
    EXPECT_EQ(LineTypes(json.out), (std::vector<std::string>{"report_group", "report"}));
    EXPECT_TRUE(Contains(json.out, "\"group\":\"2026-12-15\"")) << json.out;
    EXPECT_FALSE(Contains(json.out, "\"group\":\"2026-12-14\"")) << "before --since";

    const Finished page =
        RunKxb710({"report", "--record", KXB_LINE_RECORD, "--html", "report.html"});
    EXPECT_EQ(page.exitCode, 0) << page.err;
    EXPECT_TRUE(FileText("report.html").starts_with("<!DOCTYPE html>"));
    // A daily job's range, told from now.
    const Finished daily = RunKxb710(
        {"report", "--record", KXB_LINE_RECORD, "--since", "yesterday", "--until", "today"});
    EXPECT_EQ(daily.exitCode, 0) << daily.err;

    // A source that is missing or no record, two sources, a moment that is
    // none, and a range that no attempt can fall in.
    std::ofstream("other.csv") << "name,value\r\n";
    // A range whose end equals its beginning is refused like one that runs backwards, so --until
    // is the first moment no longer included. The last row is a grouping the report does not have.
    // Nothing may reach standard output in these cases, or a job that saves it would keep half a
    // report.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"report", "--record", "none.csv"},
          {"report", "--record", "other.csv"},
          {"report", "--record", "other.csv", "--journal", "journal.sqlite3"},
          {"report", "--record", KXB_LINE_RECORD, "--since", "the day before"},
          {"report", "--record", KXB_LINE_RECORD, "--since", "2026-12-15", "--until",
           "2026-12-14T23:00"},
          {"report", "--record", KXB_LINE_RECORD, "--since", "2026-12-15", "--until", "2026-12-15"},
          {"report", "--record", KXB_LINE_RECORD, "--by", "week"}}) {
        const Finished refused = RunKxb710(arguments);
        EXPECT_EQ(refused.exitCode, 2) << arguments.back() << ": " << refused.err;
        EXPECT_EQ(refused.out, "");
    }
}

// A report must not depend on which of its two sources it reads. The test makes a journal out of
// the record, then compares the report from the record with the one from a named journal and with
// the one from the default journal.
TEST_F(CommandLineTest, ReportReadsTheJournalAsItReadsTheRecord) {
    // The journal's default place in the scratch folder, for this test.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the text getenv() points to may change or go when setenv() replaces
    // the variable.
    const std::string keptDataHome = dataHome ? dataHome : "";
    // Set in the test's own process, so that Journal::DefaultPath() here and the programs started
    // below, which inherit the environment, arrive at the same folder. It has to be done before
    // the default path is asked for.
    setenv("XDG_DATA_HOME", scratch_.Path().c_str(), 1);
    // Puts the variable back when the test is left, also when a failed ASSERT returns early;
    // otherwise later tests in this process would work with a folder that is gone. The flag keeps
    // unset apart from set but empty. The string is held by reference and must be declared
    // earlier, so that it outlives this object.
    struct RestoreDataHome {
        bool was;
        const std::string& value;
        ~RestoreDataHome() {
            if (was) {
                setenv("XDG_DATA_HOME", value.c_str(), 1);
            } else {
                unsetenv("XDG_DATA_HOME");
            }
        }
    } restore{dataHome != nullptr, keptDataHome};
    const std::string defaultJournal = Journal::DefaultPath();

    // Without a source the journal at its default place is read; none is
    // there yet, and none is made.
    const Finished none = RunKxb710({"report"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(Contains(none.err, "report: " + defaultJournal + ": no journal there")) << none.err;
    EXPECT_EQ(none.out, "");
    // Looking for a journal must not create one, nor even the folder it would lie in. A journal
    // made by a mere look would answer the next report with no attempts instead of saying that
    // there is none.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(defaultJournal).parent_path()));
    const Finished missing = RunKxb710({"report", "--journal", "none.sqlite3"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(Contains(missing.err, "none.sqlite3: no journal there")) << missing.err;
    EXPECT_FALSE(std::filesystem::exists("none.sqlite3"));

    std::string failure;
    ASSERT_TRUE(MakeJournalOfRecord(FileText(KXB_LINE_RECORD), defaultJournal, &failure))
        << failure;
    // A copy under another name, so that --journal and the default place are tested with the same
    // contents.
    std::filesystem::copy_file(defaultJournal, "line.sqlite3");
    // The second set groups by hour from a moment with an offset: 08:00 at +09:00 is 23:00 UTC on
    // the 14th. Both sources have to turn it into the same instant, or attempts near the boundary
    // would differ.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--by", "station"},
          {"--by", "hour", "--utc", "--since", "2026-12-15T08:00+09:00"}}) {
        SCOPED_TRACE(options.back());
        std::vector<std::string> fromRecord = {"report", "--record", KXB_LINE_RECORD};
        fromRecord.insert(fromRecord.end(), options.begin(), options.end());
        const Finished expected = RunKxb710(fromRecord);
        ASSERT_EQ(expected.exitCode, 0) << expected.err;
        // Each list is copied into the loop variable because the options are appended to it. The
        // report is then compared byte for byte on both streams, with no figures written here.
        for (std::vector<std::string> fromJournal :
             {std::vector<std::string>{"report", "--journal", "line.sqlite3"}, {"report"}}) {
            fromJournal.insert(fromJournal.end(), options.begin(), options.end());
            const Finished read = RunKxb710(fromJournal);
            EXPECT_EQ(read.exitCode, 0) << read.err;
            EXPECT_EQ(read.out, expected.out);
            EXPECT_EQ(read.err, expected.err);
        }
    }
}

// Two attempts are journaled and the first is marked as recorded, which leaves exactly one waiting
// for its record. Neither names a server, so nothing waits for the database.
TEST_F(CommandLineTest, JournalTellsWhatWaitsAndTheLastResults) {
    std::string failure;
    {
        // The inner scope closes the journal before the program opens it, so the program finds it
        // as a finished writer leaves it.
        const std::unique_ptr<Journal> journal = Journal::Open("journal.sqlite3", &failure);
        ASSERT_NE(journal, nullptr) << failure;
        for (const char* id :
             {"00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002"}) {
            // The record path in the attempt is what makes its result wait for that record until
            // MarkRecorded() names the same attempt and path. Without it the count of waiting
            // results would be 0.
            JournalAttempt attempt;
            attempt.attemptId = id;
            attempt.recordPath = "record.csv";
            const JournalResult result{id,
                                       {{"time", "2026-12-14T10:00:00+09:00"},
                                        {"port", "/dev/ttyUSB0"},
                                        {"outcome", "completed"},
                                        {"attempt_id", id},
                                        {"board_id", "B-1"}}};
            ASSERT_TRUE(journal->Record(attempt, result, &failure)) << failure;
        }
        ASSERT_TRUE(
            journal->MarkRecorded({"00000000-0000-4000-8000-000000000001"}, "record.csv", &failure))
            << failure;
    }
    const Finished text = RunKxb710({"journal", "--journal", "journal.sqlite3", "--last", "1"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_TRUE(Contains(text.out, "Results waiting for their record: 1\n")) << text.out;
    EXPECT_TRUE(Contains(text.out, "Results waiting for the line's database: 0\n")) << text.out;
    EXPECT_TRUE(Contains(text.out, "completed    B-1  ")) << text.out;
    // --last 1 has to give the newest result, the second one journaled. The line feed after the ID
    // ties the match to the end of a line, where the result's ID stands.
    EXPECT_TRUE(Contains(text.out, "000000000002\n")) << text.out;
    EXPECT_FALSE(Contains(text.out, "000000000001\n")) << "one result asked for";

    const Finished json = RunKxb710({"journal", "--journal", "journal.sqlite3", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    if (JsonLinesCheckable()) {
        EXPECT_TRUE(JsonLinesValid(json.out)) << json.out;
    }
    EXPECT_EQ(LineTypes(json.out), (std::vector<std::string>{"journal", "journal_result"}));

    std::ofstream("not-a-journal.sqlite3") << "text";
    const Finished refused = RunKxb710({"journal", "--journal", "not-a-journal.sqlite3"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(Contains(refused.err, "not-a-journal.sqlite3")) << refused.err;

    // A mistyped name makes nothing: no folder, no journal.
    const Finished mistyped = RunKxb710({"journal", "--journal", "jornal/journal.sqlite3"});
    EXPECT_EQ(mistyped.exitCode, 2);
    EXPECT_TRUE(Contains(mistyped.err, "jornal/journal.sqlite3: no journal there")) << mistyped.err;
    EXPECT_FALSE(std::filesystem::exists("jornal"));
}

// The image is sound and the command is well formed, so exit code 2 can come from the journal
// alone. The message has to name the file and tell the operator what to do with it.
TEST_F(CommandLineTest, AJournalWithDamagedPagesIsRefusedBeforeAnyPortOpens) {
    std::string failure;
    ASSERT_TRUE(MakeDamagedJournal("journal.sqlite3", 200, &failure)) << failure;
    WriteImageLines("image.k7d", 10);
    // A port that is not there would end with exit code 3 had it been tried.
    const Finished refused =
        RunKxb710(WriteArguments("/dev/kxb-none", "image.k7d", {"--journal", "journal.sqlite3"}));
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "journal.sqlite3: damaged (")) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "move it aside")) << refused.err;
}

// Three attempts wait for two servers: the first two for db1, the third for db2. The first is then
// refused by its server, which leaves one waiting for each server and one set apart as refused.
TEST_F(CommandLineTest, JournalTellsWhatWaitsForWhichServerAndWhatItRefused) {
    std::string failure;
    {
        const std::unique_ptr<Journal> journal = Journal::Open("journal.sqlite3", &failure);
        ASSERT_NE(journal, nullptr) << failure;
        const char* servers[] = {"host=db1 dbname=line", "host=db1 dbname=line",
                                 "host=db2 dbname=line"};
        // n runs from 1 so that it can end the attempt's ID; the server is therefore taken at n -
        // 1.
        for (int n = 1; n <= 3; ++n) {
            JournalAttempt attempt;
            attempt.attemptId = "00000000-0000-4000-8000-00000000000" + std::to_string(n);
            attempt.server = servers[n - 1];
            ASSERT_TRUE(
                journal->Record(attempt, {attempt.attemptId, {{"outcome", "completed"}}}, &failure))
                << failure;
        }
        // Gives the second server a database ID, as after a first contact. The text then shows it
        // as database 4f2a, while db1, which has none, reads as not reached yet.
        ASSERT_TRUE(journal->NameServer("host=db2 dbname=line", "4f2a", &failure)) << failure;
        // A refused result leaves the waiting count: 3 journaled less 1 refused is the 2 expected
        // below. It stays in the journal with the server's reason, so that nothing is lost without
        // a word.
        ASSERT_TRUE(journal->MarkRefused(
            {{"00000000-0000-4000-8000-000000000001", "", "invalid byte sequence"}}, &failure))
            << failure;
    }
    const Finished text = RunKxb710({"journal", "--journal", "journal.sqlite3"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_TRUE(Contains(text.out,
                         "Results waiting for the line's database: 2\n"
                         "  1 for host=db1 dbname=line (not reached yet)\n"
                         "  1 for host=db2 dbname=line (database 4f2a)\n"))
        << text.out;
    EXPECT_TRUE(Contains(text.out,
                         "Results the line's database refused (kept here, not sent again): 1\n"
                         "  00000000-0000-4000-8000-000000000001 for host=db1 dbname=line: "
                         "invalid byte sequence\n"))
        << text.out;

    const Finished json = RunKxb710({"journal", "--journal", "journal.sqlite3", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    if (JsonLinesCheckable()) {
        EXPECT_TRUE(JsonLinesValid(json.out)) << json.out;
    }
    // The database ID that is not known yet is null, so a reader can tell it from an ID that
    // happens to be empty text.
    EXPECT_TRUE(Contains(json.out,
                         "\"servers\":[{\"server\":\"host=db1 dbname=line\","
                         "\"database_id\":null,\"waiting\":1},"))
        << json.out;
    EXPECT_TRUE(Contains(json.out,
                         "\"refused_by_server\":[{\"attempt_id\":"
                         "\"00000000-0000-4000-8000-000000000001\","
                         "\"server\":\"host=db1 dbname=line\","
                         "\"reason\":\"invalid byte sequence\"}]"))
        << json.out;
}

// info still reports what it could find out about a file that write would refuse, and ends with
// the exit code the write would have had. The report goes to standard output, the refusal to
// standard error.
TEST_F(CommandLineTest, InfoOnFilesThatCannotBeWritten) {
    WriteImageLines("huge.k7d", kFlashLimit + 1);
    std::ofstream("empty.k7d");
    // The zero byte is put in as a character of its own, because inside a string literal it would
    // end the text. The file has two lines, hence 2 bytes read, yet it is refused as binary.
    std::ofstream("binary.k7d") << "7F\n" << '\0' << "\n";
    // Both lines begin with a colon, so neither reads as a hexadecimal value. A file in this other
    // format has to be refused, not sent as two bytes of 00.
    std::ofstream("intel.hex") << ":020000040000FA\n:00000001FF\n";
    // The SHA-256 as sha256sum prints it; none for a file not read to its end.
    const struct {
        const char* file;
        int exitCode;
        const char* bytesRead;
        std::string message;
        const char* sha256;
    } refused[] = {
        {"huge.k7d", 5, "more than 262144 (reading stopped there)", FlashOverflowMessage(), "-"},
        {"/dev/zero", 5, "more than 262144 (reading stopped there)", FlashOverflowMessage(), "-"},
        {"empty.k7d", 4, "0", kMessageImageEmpty,
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"binary.k7d", 4, "2", kMessageImageBinary,
         "9766ca5a84790b66f289e607da34c2be2346a57992ba1bd2fdf30f70b1838cc2"},
        {"intel.hex", 4, "2", kMessageImageNoValues,
         "3f8e73b74c458dcf96bcdf19bf482239a9abf5ced2b78737a4418d6035c81a03"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file);
        const Finished finished = RunKxb710({"info", c.file});
        EXPECT_EQ(finished.exitCode, c.exitCode);
        EXPECT_TRUE(Contains(finished.out, std::string("Bytes read:   ") + c.bytesRead +
                                               "\nPadded size:  - (not written)\n"))
            << finished.out;
        EXPECT_TRUE(Contains(finished.out, std::string("\nSHA-256:      ") + c.sha256 + " ("))
            << finished.out;
        EXPECT_EQ(finished.err, Printed(c.message));
    }

    // The old text first, then which file and why.
    const struct {
        const char* file;
        const char* reason;
    } missing[] = {{"none.k7d", "No such file or directory"}, {".", "it is a folder"}};
    // The two reasons differ because a folder is there but is no file. Both must end with 4, and
    // the message has to begin with the familiar text before it names the file.
    for (const auto& c : missing) {
        const Finished finished = RunKxb710({"info", c.file});
        EXPECT_EQ(finished.exitCode, 4) << c.file;
        EXPECT_EQ(finished.err, std::string(kMessageFileMissing) + "\nThe image file " + c.file +
                                    " cannot be opened (" + c.reason +
                                    "); nothing was sent. Name an image file (.k7d or .k7f) "
                                    "that is there.\n");
    }
}

// --- Several devices at once ---------------------------------------------------

class SeveralDevicesTest : public CommandLineTest {
  protected:
    // Adds one running simulator per entry and writes the image. Devices from an earlier call stay
    // in the list, so a test that starts anew for each case clears it first. With an empty list it
    // merely makes the image. As in StartDevice(), a failed ASSERT leaves this helper and not the
    // test.
    void StartDevices(const std::vector<SimOptions>& options) {
        for (const SimOptions& one : options) {
            DeviceSimulator& device =
                *devices_.emplace_back(std::make_unique<DeviceSimulator>(one));
            std::string error;
            ASSERT_TRUE(device.Open(&error)) << error;
            device.Start();
        }
        WriteImageLines("image.k7d", 1000);
    }

    // Needs at least one device. The first comes from WriteArguments(); the others are put in
    // right after the command, each before the one added last. Three devices thus give --port of
    // 2, of 1, then of 0, so the last device started is the first port on the command line.
    std::vector<std::string> WriteAllArguments() {
        std::vector<std::string> arguments = WriteArguments(devices_[0]->SlavePath(), "image.k7d");
        for (std::size_t i = 1; i < devices_.size(); ++i) {
            arguments.insert(arguments.begin() + 1, {"--port", devices_[i]->SlavePath()});
        }
        return arguments;
    }

    // Whether a live line of `path`, its name padded to the column, shows `text`.
    static bool LiveLineShows(const std::string& screen, const std::string& path,
                              const std::string& text) {
        // Goes through each place where a line begins with the path, because a live line is drawn
        // many times. If the path is the beginning of a longer one, as /dev/pts/1 is of
        // /dev/pts/12, the next character that is no blank is a digit, the comparison fails and
        // the search goes on.
        for (std::size_t at = 0; (at = screen.find("\r" + path, at)) != std::string::npos; ++at) {
            const std::size_t shown = screen.find_first_not_of(' ', at + 1 + path.size());
            if (shown != std::string::npos && screen.compare(shown, text.size(), text) == 0) {
                return true;
            }
        }
        return false;
    }

    // The summary's row for a device.
    static std::string SummaryRow(const std::string& err, const std::string& path) {
        // The search for the row starts at the table's heading, since the path also occurs in the
        // lines above. The blank after the path keeps a longer path with the same beginning from
        // matching.
        const std::size_t table = err.find("\nPort ");
        const std::size_t row = err.find("\n" + path + " ", table);
        if (table == std::string::npos || row == std::string::npos) return "";
        // row is the line feed before the row, so the text starts at row + 1 and runs up to the
        // next line feed, which is left out. With no heading or no row the result is empty, and
        // the checks on it fail with the full output shown.
        return err.substr(row + 1, err.find('\n', row + 1) - row - 1);
    }

    // Held by pointer so that a simulator that is already running stays at its address while the
    // list grows. As a member of the derived class, the list is destroyed before the scratch
    // folder of the base.
    std::vector<std::unique_ptr<DeviceSimulator>> devices_;
};

// One silent device among three must not harm the other two. The exit code is then 8, the one for
// several ports, and the cause of each failure is found in its row of the summary.
TEST_F(SeveralDevicesTest, EveryDeviceIsWrittenAndTheSummaryNamesTheOneThatFailed) {
    StartDevices({{}, DeviceWith(&SimOptions::silent, true), {}});
    // The test reads and pads the image itself, to 1024 bytes, because the device receives whole
    // blocks. What the simulators recorded is compared with this and not with the 1000 bytes of
    // the file.
    FirmwareImage padded;
    ASSERT_TRUE(ReadImageFile(std::fopen("image.k7d", "r"), padded).complete);
    PadImage(padded);

    const Finished finished = RunKxb710(WriteAllArguments());

    EXPECT_EQ(finished.exitCode, 8);
    // The two devices that were not silent. Each must have the whole image, not just a line on the
    // screen that says so.
    for (const std::size_t i : {0u, 2u}) {
        const std::string& path = devices_[i]->SlavePath();
        const std::optional<SimRecord> record = devices_[i]->WaitForSessionEnd(5s);
        ASSERT_TRUE(record) << path;
        EXPECT_TRUE(record->Matches(padded)) << path;
        // Not a terminal: plain lines, each after its device.
        EXPECT_TRUE(Contains(finished.err, "[" + path + "] Writing 100.0%  4/4 blocks\n"));
        EXPECT_TRUE(SummaryRow(finished.err, path).find("completed") != std::string::npos)
            << finished.err;
    }
    const std::string silentRow = SummaryRow(finished.err, devices_[1]->SlavePath());
    EXPECT_TRUE(Contains(silentRow, "no connect")) << finished.err;
    EXPECT_TRUE(silentRow.ends_with(kMessageNoConnect)) << silentRow;
    // The three ports share one log.txt, and its heading must still be there just once.
    EXPECT_EQ(FileText("log.txt"), "org,cmp,res\n");
}

// The second device stalls at block 2 while the first completes, so both kinds of final line are
// on the screen and the run ends with 8.
TEST_F(SeveralDevicesTest, OnATerminalEachDeviceHasALiveLine) {
    StartDevices({{}, DeviceWith(&SimOptions::stallAtBlock, 2)});
    const std::vector<std::string> arguments = WriteAllArguments();

    const Finished finished = RunOnATerminal(arguments);
    const std::string& screen = finished.err;

    EXPECT_EQ(finished.exitCode, 8);
    // Both lines are drawn again in place: up two lines, then each in turn.
    const std::string& stalled = devices_[1]->SlavePath();  // the first --port
    const std::string& whole = devices_[0]->SlavePath();
    // The escape sequence moves the cursor up two lines, one for each device, and the carriage
    // return goes to the line's start. A wrong count would draw over text above or leave old lines
    // standing.
    EXPECT_TRUE(Contains(screen, "\x1b[2A\r" + stalled)) << screen;
    EXPECT_TRUE(
        LiveLineShows(screen, stalled, "no answer: The device did not acknowledge block 2."))
        << screen;
    EXPECT_TRUE(LiveLineShows(screen, whole, "completed: Do not disconnect")) << screen;
    EXPECT_FALSE(Contains(screen, "[" + whole + "] ")) << "no plain lines";
}

TEST_F(SeveralDevicesTest, OnATerminalAWarningFromClosingTheTraceStillShows) {
    StartDevices({{}, {}});
    // The header fits the stream's buffer; only closing "log.txt" writes it,
    // and a full device refuses it.
    std::filesystem::create_symlink("/dev/full", "log.txt");

    const Finished finished = RunOnATerminal(WriteAllArguments());

    // The trace is a side product: both boards were written, so its failure is shown as a warning
    // and leaves the exit code at 0.
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_TRUE(Contains(finished.err, EnglishLine(TraceLogWarning(std::strerror(ENOSPC)))))
        << finished.err;
}

// Three devices are stalled in their erase when the signal comes. Each has to be let go, its port
// closed and its row marked as stopped; a program that stopped only one of them would wait out the
// bound of the others.
TEST_F(SeveralDevicesTest, InterruptStopsEveryDeviceAndClosesEveryPort) {
    StartDevices({DeviceWith(&SimOptions::stallAtErase, true),
                  DeviceWith(&SimOptions::stallAtErase, true),
                  DeviceWith(&SimOptions::stallAtErase, true)});
    // The real erase bound: only the interrupt can end these runs.
    std::vector<std::string> arguments = {"write"};
    for (const auto& device : devices_)
        arguments.insert(arguments.end(), {"--port", device->SlavePath()});
    arguments.push_back("image.k7d");
    RunningProgram writer(KXB710_PATH, arguments);
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    // Each device has to be awake before the signal is sent, or the program might be stopped
    // before it had opened some of the ports. The deadline is shared, so three devices do not
    // triple the longest wait.
    for (const auto& device : devices_) {
        while (device->Record().wakeUps == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
    }

    writer.Signal(SIGINT);
    const Finished finished = writer.Wait();

    EXPECT_EQ(finished.exitCode, 130);
    for (const auto& device : devices_) {
        EXPECT_TRUE(device->WaitForSessionEnd(5s)) << device->SlavePath() << " left open";
        EXPECT_TRUE(Contains(SummaryRow(finished.err, device->SlavePath()), "stopped"))
            << finished.err;
    }
}

// These mistakes are found by comparing the ports before one is opened, which the byte count of
// the real device proves. The messages name the path, also when one of the two was given as a
// number.
TEST_F(SeveralDevicesTest, PortsThatCannotAllBeWrittenAreAUsageError) {
    StartDevices({{}});
    const std::string path = devices_[0]->SlavePath();
    const struct {
        std::vector<std::string> ports;
        std::string message;
    } cases[] = {
        {{path, path}, "The same device is given twice: " + path},
        // A number and the path it stands for are one device.
        {{"1", "/dev/ttyS0"}, "The same device is given twice: /dev/ttyS0"},
        {{path, "abc"}, PortNumberZeroMessage("abc")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.ports));
        std::vector<std::string> arguments = {"write"};
        for (const std::string& port : c.ports) arguments.insert(arguments.end(), {"--port", port});
        arguments.push_back("image.k7d");

        const Finished finished = RunKxb710(arguments);

        EXPECT_EQ(finished.exitCode, 2);
        EXPECT_EQ(finished.err, Printed(c.message));
        EXPECT_EQ(devices_[0]->BytesReceived(), 0u);
    }
}

// The rows of a record after its header, each split at its commas (the
// fields of these tests hold none) into `columns` fields.
// A UUID version 4, as every row's attempt_id column holds.
bool IsAttemptId(const std::string& text) {
    // Static so that the expression is built once, since building it costs far more than matching.
    // The whole text has to match: lower-case digits, a 4 at the start of the third group and 8,
    // 9, a or b at the start of the fourth.
    static const std::regex uuid(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, uuid);
}

// The tests address fields by place: 0 time, 2 port, 5 image, 9 outcome, 10 exit_code, 11 seconds,
// 12 message, 13 image_sha256, 14 attempt_id, 15 board_id, 16 operator, 17 station, 18 step, 19
// sequence_id. A record begun with fewer columns is read by passing its own count. An empty text
// gives no rows.
std::vector<std::vector<std::string>> RecordRows(const std::string& text,
                                                 std::size_t columns = 20) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        // Rows end with CR LF; getline() takes off the LF, and the CR has to go before the split
        // or it would stick to the last field.
        EXPECT_TRUE(line.ends_with('\r')) << line;
        line.pop_back();
        std::vector<std::string>& fields = rows.emplace_back();
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
        // getline() gives no last field for a text that ends at its separator: "a,b," yields a and
        // b, although the row has a third, empty field. It is added here so that the count comes
        // out right.
        if (line.ends_with(',')) fields.emplace_back();
        EXPECT_EQ(fields.size(), columns) << line;
        // A wrong count is reported without ending the test. Resizing keeps the callers' fixed
        // indexes within the row, so the test goes on to its other checks instead of reading past
        // the end.
        fields.resize(columns);
    }
    return rows;
}

// Output nobody reads any more (piped into `head`, which ended) does not end
// a write half-way: the board is written whole and its row recorded.
TEST_F(CommandLineTest, AWriteWhoseOutputNobodyReadsGoesOnToItsEnd) {
    StartDevice();
    WriteImageLines("image.k7d", 1000);
    std::vector<std::string> arguments =
        WriteArguments(device_->SlavePath(), "image.k7d", {"--record", "record.csv"});
    arguments.insert(arguments.begin(), KXB710_PATH);
    // The reading end is closed before the fork, so neither process ever holds it. The program's
    // first write to the pipe then meets a broken pipe, whose signal ends a process that takes no
    // care of it.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);  // no reader from the start
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        close(ends[1]);
        Exec(arguments);
    }
    // The parent gives up its copy of the writing end; it reads nothing from the program and
    // merely waits for it.
    close(ends[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    // Checked before the exit code is read, because WEXITSTATUS means something only for a program
    // that ended by itself. Death by a signal is named, since that is how an unhandled broken pipe
    // would appear.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto rows = RecordRows(FileText("record.csv"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][9], "completed");
}

// A writer killed in the middle of a board leaves its attempt in the
// journal; the next program records it as interrupted, once, and says so.
TEST_F(CommandLineTest, AWriterKilledInTheMiddleLeavesAnInterruptedAttemptForTheNext) {
    // Three runs share one journal. The first is killed during its erase, the second finds its
    // attempt and records it, the third shows that this happens once.
    StartDevice(DeviceWith(&SimOptions::stallAtErase, true));
    WriteImageLines("image.k7d", 1000);
    const std::vector<std::string> journal = {"--journal",  "journal.sqlite3", "--record",
                                              "record.csv", "--board-id",      "B-7"};
    // Built without the shared short timings, so that the erase cannot run into its bound before
    // the kill.
    std::vector<std::string> arguments = {"write", "--port", device_->SlavePath()};
    arguments.insert(arguments.end(), journal.begin(), journal.end());
    arguments.push_back("image.k7d");
    RunningProgram writer(KXB710_PATH, arguments);
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (device_->Record().wakeUps == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(50ms);  // the erase has begun
    // SIGKILL cannot be caught, so the program has no chance to write a row or tidy up. What the
    // next program knows can come only from what was journaled before the write began.
    writer.Signal(SIGKILL);
    EXPECT_EQ(writer.Wait().exitCode, 128 + SIGKILL);
    EXPECT_EQ(FileText("record.csv"), "") << "nothing recorded it";

    // The next program, whatever it writes (here nothing: no such port).
    std::vector<std::string> next = {"write", "--port", "/dev/kxb-none"};
    next.insert(next.end(), journal.begin(), journal.end());
    next.push_back("image.k7d");
    const Finished finding = RunKxb710(next);
    EXPECT_EQ(finding.exitCode, 3);
    EXPECT_TRUE(Contains(finding.err, "(board B-7) was interrupted")) << finding.err;
    const auto rows = RecordRows(FileText("record.csv"));
    ASSERT_EQ(rows.size(), 2u) << FileText("record.csv");
    // The row's port is that of the killed writer, though the program that recorded it was given
    // another port. It comes before that program's own row, which says not opened.
    EXPECT_EQ(rows[0][2], device_->SlavePath());
    EXPECT_EQ(rows[0][9], "interrupted");
    EXPECT_EQ(rows[0][10], "7");
    EXPECT_EQ(rows[0][15], "B-7");
    EXPECT_EQ(rows[1][9], "not opened");

    const Finished again = RunKxb710(next);
    EXPECT_FALSE(Contains(again.err, "interrupted")) << "told once";
    // Two rows from the run before and one new one for this run's own failure to open the port. A
    // fourth would mean that the interrupted attempt had been recorded again.
    EXPECT_EQ(RecordRows(FileText("record.csv")).size(), 3u);
}

// Every text that goes into a row is UTF-8 without control characters, and
// no name or ID begins as a spreadsheet's formula: anything else is refused
// at the start, before the journal, the record or the device sees it.
TEST_F(CommandLineTest, ATextThatARowCannotHoldAsItIsIsRefusedAtTheStart) {
    // Each row spoils one text and names the option and the place of the fault. Places count from
    // 1: in "op" followed by the byte FF, the bad byte is the third.
    StartDevice();
    WriteImageLines("image.k7d", 1000);
    // The single byte E9 followed by a dot is no UTF-8 sequence. The file does exist, so the
    // refusal is about its name and not about a missing image.
    std::filesystem::copy_file("image.k7d", "img\xE9.k7d");
    const struct {
        std::vector<std::string> given;
        const char* file;
        std::string refusal;
    } cases[] = {
        {{"--operator", "op\xFF"},
         "image.k7d",
         "--operator: the operator name is not valid UTF-8 text (at byte 3)"},
        {{"--operator", "=cmd|' /C calc'!A0"},
         "image.k7d",
         "--operator: the operator name \"=cmd|' /C calc'!A0\" begins with \"=\", which a "
         "spreadsheet opening the record takes for a formula"},
        {{"--board-id", "@SUM(1+1)"},
         "image.k7d",
         "--board-id: the board ID \"@SUM(1+1)\" begins with \"@\""},
        {{"--station-name", "st\xE9"},
         "image.k7d",
         "--station-name: the station name is not valid UTF-8 text (at byte 3)"},
        {{"--station-name", "line\t3"},
         "image.k7d",
         "--station-name: the station name holds the control character U+0009"},
        {{}, "img\xE9.k7d", "FILE: the image's path is not valid UTF-8 text (at byte 4)"},
        {{"--record", "rec\xE9.csv"},
         "image.k7d",
         "--record: the record's path is not valid UTF-8 text (at byte 4)"},
        // Nor is a server's string that libpq cannot read, password hidden.
        {{"--server", "bad string"},
         "image.k7d",
         "--server: the line's database cannot be reached by this connection string: missing "
         "\"=\" after \"bad\" in connection info string"},
        {{"--server", "postgresql://kxb:SeCrEt@[::1]x/line"},
         "image.k7d",
         "--server: the line's database cannot be reached by this connection string: unexpected "
         "character \"x\" at position 30 in URI (expected \":\" or \"/\"): "
         "\"postgresql://kxb:********@[::1]x/line\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.refusal));
        for (const char* command : {"write", "station"}) {
            // A station's board IDs come from the operator's lines.
            const bool station = std::string_view(command) == "station";
            if (station && !c.given.empty() && c.given[0] == "--board-id") continue;
            std::vector<std::string> arguments =
                WriteArguments(device_->SlavePath(), c.file, {"--journal", "journal.sqlite3"});
            // Both commands share these options, so the arguments of a write become those of a
            // station by exchanging the first word. The refusals have to be the same.
            arguments[0] = command;
            arguments.insert(arguments.end() - 1, c.given.begin(), c.given.end());
            const Finished finished = RunKxb710(arguments);
            EXPECT_EQ(finished.exitCode, 2) << command;
            // starts_with shows that the refusal is the first thing printed, with no device or
            // image line before it.
            EXPECT_TRUE(finished.err.starts_with(c.refusal)) << command << "\n" << finished.err;
        }
    }
    // Looked at after the loop, this covers each run above: a journal was named in all of them,
    // and none may have made it.
    EXPECT_FALSE(std::filesystem::exists("journal.sqlite3"));
    EXPECT_EQ(device_->BytesReceived(), 0u);
}

// A board written without --sha256 or --json is known to have passed with
// its image: a station sharing the journal finds it by the image's SHA-256.
TEST_F(CommandLineTest, EveryWriteJournalsTheSha256OfTheImageItSent) {
    StartDevice();
    WriteImageLines("image.k7d", 1000);
    const Finished finished = RunKxb710(WriteArguments(
        device_->SlavePath(), "image.k7d", {"--journal", "journal.sqlite3", "--board-id", "B-4"}));
    ASSERT_EQ(finished.exitCode, 0) << finished.err;

    std::string failure;
    const std::unique_ptr<Journal> journal = Journal::Open("journal.sqlite3", &failure);
    ASSERT_TRUE(journal) << failure;
    // Two answers are checked apart: the return value says whether the search worked, with failure
    // telling why not, and pass says whether such a board was found. The checksum asked for is
    // that of the image file, although the command line gave none.
    std::optional<EarlierPass> pass;
    EXPECT_TRUE(journal->FindPass("B-4", kImageSha256, &pass, &failure)) << failure;
    EXPECT_TRUE(pass);
}

// --json changes the form of the output and nothing else: every refusal
// comes at the same check, with the same exit code and the same row.
TEST_F(CommandLineTest, JsonChangesNeitherTheExitCodeNorTheRowOfARefusal) {
    // Each case is run twice, plain and with --json, each run into a record of its own. Several
    // cases have two faults at once and so fix which one is told: an unusable port number or a
    // port that does not open comes before a missing or empty image.
    StartDevice();
    WriteImageLines("image.k7d", 1000);
    WriteImageLines("huge.k7d", kFlashLimit + 1);
    std::ofstream("empty.k7d");
    // Well formed, so it gets past the check of the option's form and fails only when compared
    // with the image.
    const std::string otherSha256(64, 'a');
    const struct {
        const char* name;
        const char* port;  // nullptr: the simulated device
        const char* file;
        std::vector<std::string> extra;
        int exitCode;
    } cases[] = {
        {"no port number and no image", "abc", "none.k7d", {}, 2},
        {"a port that is no serial line, an empty image", "/dev/null", "empty.k7d", {}, 3},
        {"no such device, no image", "/dev/kxb-none", "none.k7d", {}, 3},
        {"a missing image", nullptr, "none.k7d", {}, 4},
        {"an empty image", nullptr, "empty.k7d", {}, 4},
        {"an image beyond the flash", nullptr, "huge.k7d", {}, 5},
        {"another image than the checksum's, no device",
         "/dev/kxb-none",
         "image.k7d",
         {"--sha256", otherSha256},
         4},
        {"another image than the checksum's", nullptr, "image.k7d", {"--sha256", otherSha256}, 4},
    };
    // What a row says, without what differs from one attempt to the next:
    // the time, the seconds and the attempt's ID, which names its pass too.
    const auto rowsOf = [](const std::string& record) {
        std::vector<std::vector<std::string>> rows = RecordRows(FileText(record));
        for (std::vector<std::string>& row : rows) {
            EXPECT_EQ(row[19], row[14]) << "a write of one image is not its own pass";
            row[0] = row[11] = row[14] = row[19] = "";
        }
        return rows;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string port = c.port ? c.port : device_->SlavePath();
        std::vector<std::vector<std::vector<std::string>>> rows;
        for (const bool json : {false, true}) {
            const std::string record = std::string(json ? "json" : "plain") + ".csv";
            // Both record names are used again in each case, and rows are appended to a record, so
            // the one from the case before has to go.
            std::filesystem::remove(record);
            std::vector<std::string> extra = {"--journal", "journal.sqlite3", "--record", record};
            if (json) extra.push_back("--json");
            extra.insert(extra.end(), c.extra.begin(), c.extra.end());
            const Finished finished = RunKxb710(WriteArguments(port, c.file, extra));
            EXPECT_EQ(finished.exitCode, c.exitCode) << (json ? "--json " : "") << finished.err;
            rows.push_back(rowsOf(record));
        }
        // The first entry is the plain run, the second the --json run. Comparing the lists whole
        // covers the number of rows as well as their fields.
        EXPECT_EQ(rows[0], rows[1]);
        EXPECT_EQ(device_->BytesReceived(), 0u);
    }
}

// Three runs append to one record: three ports give rows 0 to 2, the same three ports with a
// missing image give rows 3 to 5, and one port alone gives row 6. The heading is written by the
// first run only.
TEST_F(SeveralDevicesTest, TheRecordHoldsARowPerDeviceUnderOneHeader) {
    StartDevices({{}, DeviceWith(&SimOptions::silent, true), {}});
    std::vector<std::string> arguments = WriteAllArguments();
    arguments.insert(arguments.begin() + 1, {"--record", "record.csv"});
    // The image's bytes and CRC-32 as `info` reports them.
    const std::string info = RunKxb710({"info", "image.k7d"}).out;
    const auto infoValue = [&info](const std::string& label) {
        const std::size_t at = info.find(label) + label.size();
        return info.substr(at, info.find_first_of(" \n", at) - at);
    };

    EXPECT_EQ(RunKxb710(arguments).exitCode, 8);
    arguments.back() = "none.k7d";  // refused before any port opens
    EXPECT_EQ(RunKxb710(arguments).exitCode, 4);
    const std::string& first = devices_[0]->SlavePath();
    EXPECT_EQ(RunKxb710(WriteArguments(first, "image.k7d", {"--record", "record.csv"})).exitCode,
              0);

    const std::string record = FileText("record.csv");
    EXPECT_TRUE(
        record.starts_with("time,host,port,usb_vid_pid,usb_serial,image,image_bytes,"
                           "blocks,crc32,outcome,exit_code,seconds,message,image_sha256,"
                           "attempt_id,board_id,operator,station,step,sequence_id\r\n"))
        << record;
    const std::vector<std::vector<std::string>> rows = RecordRows(record);
    ASSERT_EQ(rows.size(), 7u) << record;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const std::string& path = devices_[i]->SlavePath();
        // The ports are written side by side and a row is added as each ends, so the first three
        // rows are searched by port instead of being taken in order.
        const auto written = std::find_if(rows.begin(), rows.begin() + 3,
                                          [&path](const auto& row) { return row[2] == path; });
        ASSERT_NE(written, rows.begin() + 3) << path << record;
        const std::vector<std::string>& row = *written;
        const bool silent = i == 1;
        // The time itself cannot be foretold; its length shows that it has seconds and an offset.
        EXPECT_EQ(row[0].size(), std::string("2026-12-14T10:15:30+01:00").size()) << row[0];
        // No USB adapter behind a pty.
        EXPECT_EQ(std::vector(row.begin() + 3, row.begin() + 9),
                  (std::vector<std::string>{"", "", "image.k7d", infoValue("Bytes read:   "), "4",
                                            infoValue("CRC-32:       ")}));
        EXPECT_EQ(row[9], silent ? "no connect" : "completed");
        EXPECT_EQ(row[10], silent ? "6" : "0");
        EXPECT_EQ(row[12], silent ? kMessageNoConnect
                                  : "Do not disconnect the device during the update process "
                                    "which will take several minutes.");
        // The checksum stands in the row although no --sha256 was given, and for the device that
        // failed too.
        EXPECT_EQ(row[13], kImageSha256);
        // The refused image: a row for every port, nothing written.
        EXPECT_EQ(std::vector(rows[3 + i].begin() + 5, rows[3 + i].end()),
                  (std::vector<std::string>{
                      "none.k7d", "", "", "", "no file", "4", "0.0",
                      EnglishLine(FileMissingMessage("none.k7d", "No such file or directory")), "",
                      rows[3 + i][14], "", "", ThisHostName(), "1/1", rows[3 + i][14]}));
    }
    // Every attempt, written or refused, has an ID of its own.
    std::set<std::string> attemptIds;
    for (const auto& row : rows) {
        EXPECT_TRUE(IsAttemptId(row[14])) << row[14];
        attemptIds.insert(row[14]);
    }
    // As many different IDs as rows, so seven: one for each port of each run, the refused ones
    // included.
    EXPECT_EQ(attemptIds.size(), rows.size());
    // One port: the same row as in a run of several, but for its time and seconds.
    const auto written = std::find_if(rows.begin(), rows.begin() + 3,
                                      [&first](const auto& row) { return row[2] == first; });
    for (const std::size_t field : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13}) {
        EXPECT_EQ(rows[6][field], (*written)[field]) << field;
    }
}

// Letters in either case must be accepted, and a wrong checksum has to stop one port and two ports
// alike. The tests of the message use the lower-case form, in which the program prints both
// checksums.
TEST_F(SeveralDevicesTest, Sha256WritesOnlyTheImageFileItNames) {
    std::string capitals = kImageSha256;
    // The cast to unsigned char comes first because toupper() is undefined for negative values,
    // which a plain char can have.
    for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string wrong(64, 'a');
    const struct {
        const char* name;
        std::size_t devices;
        std::string sha256;
        bool refused;
    } cases[] = {
        {"one port, right", 1, kImageSha256, false},
        {"one port, right in capitals", 1, capitals, false},
        {"one port, wrong", 1, wrong, true},
        {"two ports, right in capitals", 2, capitals, false},
        {"two ports, wrong", 2, wrong, true},
    };
    const std::string refusal = WrongSha256Message(kImageSha256, wrong);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with new devices and without the files of the one before, since below
        // the mere existence of log.txt and the number of rows decide.
        devices_.clear();
        std::filesystem::remove("record.csv");
        std::filesystem::remove("log.txt");
        StartDevices(std::vector<SimOptions>(c.devices));
        std::vector<std::string> arguments = WriteAllArguments();
        arguments.insert(arguments.begin() + 1, {"--record", "record.csv", "--sha256", c.sha256});

        const Finished finished = RunKxb710(arguments);

        EXPECT_EQ(finished.exitCode, c.refused ? 4 : 0);
        EXPECT_EQ(Contains(finished.err, Printed(refusal)), c.refused) << finished.err;
        // Refused before any port opened.
        EXPECT_EQ(std::filesystem::exists("log.txt"), !c.refused);
        const std::vector<std::vector<std::string>> rows = RecordRows(FileText("record.csv"));
        ASSERT_EQ(rows.size(), c.devices);
        for (const auto& device : devices_) {
            if (c.refused) {
                EXPECT_EQ(device->BytesReceived(), 0u);
            }
            const auto row = std::find_if(rows.begin(), rows.end(), [&device](const auto& row) {
                return row[2] == device->SlavePath();
            });
            ASSERT_NE(row, rows.end());
            // From `blocks` on, but for the seconds (they vary) and a written image's
            // CRC-32 (checked with the record's other columns above).
            EXPECT_EQ(std::vector(row->begin() + 7, row->end()),
                      c.refused
                          ? (std::vector<std::string>{"", "", "wrong sha", "4", (*row)[11],
                                                      EnglishLine(refusal), kImageSha256,
                                                      (*row)[14], "", "", ThisHostName(), "1/1",
                                                      (*row)[14]})
                          : (std::vector<std::string>{"4", (*row)[8], "completed", "0", (*row)[11],
                                                      EnglishLine(kMessageCompletion), kImageSha256,
                                                      (*row)[14], "", "", ThisHostName(), "1/1",
                                                      (*row)[14]}));
            EXPECT_TRUE(IsAttemptId((*row)[14])) << (*row)[14];
        }
    }
}

// The SHA-256 of an image's padded bytes, as a board that holds it names it.
std::string HeldSha256(const std::string& path) {
    // The digest is taken over the bytes after padding, as the device holds them. It therefore
    // differs from the checksum in the record, which is that of the text file with its lines.
    const PreparedImage image = PrepareImageFile(path);
    EXPECT_FALSE(image.refusal) << path;
    Sha256 digest;
    digest.Add({reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()});
    return digest.HexDigest();
}

// Two images into one board: the first, then the board's update with its
// countdown, then the second once it answers again; a row for each.
TEST_F(SeveralDevicesTest, EveryImageGoesIntoTheDeviceInOrderWithTheCountdownBetween) {
    // The board takes 300 ms to update itself and the settle time is 1 s, so the second image is
    // sent when the loader can answer again. 600 lines are padded to 768 bytes, hence the 3 blocks
    // looked for below.
    StartDevices({DeviceWith(&SimOptions::updateTime, std::chrono::milliseconds(300))});
    WriteImageLines("other.k7f", 600);
    std::vector<std::string> arguments = WriteArguments(
        devices_[0]->SlavePath(), "image.k7d",
        {"--record", "record.csv", "--settle", "1", "--board-id", "KX7-000042"});
    arguments.push_back("other.k7f");

    const Finished finished = RunKxb710(arguments);

    EXPECT_EQ(finished.exitCode, 0) << finished.err;
    // The list is in the order in which the images arrived, so this comparison proves the order as
    // well as the contents.
    EXPECT_EQ(devices_[0]->ImagesHeld(),
              (std::vector{HeldSha256("image.k7d"), HeldSha256("other.k7f")}));
    const auto rows = RecordRows(FileText("record.csv"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][5], "image.k7d");
    EXPECT_EQ(rows[1][5], "other.k7f");
    for (const auto& row : rows) EXPECT_EQ(row[9], "completed");
    EXPECT_EQ(rows[0][13], kImageSha256);
    EXPECT_NE(rows[0][14], rows[1][14]) << "each image is an attempt of its own";
    for (const auto& row : rows) EXPECT_EQ(row[15], "KX7-000042") << "the board is named in each";
    // The countdown comes after the first image's blocks, before the second's.
    const std::string prefix = "[" + devices_[0]->SlavePath() + "] ";
    const std::size_t firstDone = finished.err.find(prefix + "Writing 100.0%  4/4 blocks");
    const std::size_t countdown = finished.err.find(
        prefix +
        "Updating itself after image 1 of 2 (image.k7d): keep it powered and connected, 0:01 left");
    const std::size_t secondDone = finished.err.find(prefix + "Writing 100.0%  3/3 blocks");
    // These three are fatal when missing: a text not found has the largest position there is and
    // could satisfy a comparison below by accident.
    ASSERT_NE(firstDone, std::string::npos) << finished.err;
    ASSERT_NE(countdown, std::string::npos) << finished.err;
    ASSERT_NE(secondDone, std::string::npos) << finished.err;
    // The positions in the output stand for the order in time: the first image's last block, the
    // countdown, the second image's last block.
    EXPECT_LT(firstDone, countdown);
    EXPECT_LT(countdown, secondDone);
}

// A write of several images tells machines the same: each attempt with its
// step, the countdown between them, and its pass's end; a write has no
// slot, so its slot and sequence lines name none.
TEST_F(SeveralDevicesTest, AWriteOfSeveralImagesTellsMachinesItsStepsAndItsPass) {
    if (!JsonLinesCheckable()) GTEST_SKIP() << kNoJsonLinesCheck;
    StartDevices({DeviceWith(&SimOptions::updateTime, std::chrono::milliseconds(300))});
    WriteImageLines("other.k7f", 600);
    std::vector<std::string> arguments =
        WriteArguments(devices_[0]->SlavePath(), "image.k7d", {"--settle", "1", "--json"});
    arguments.push_back("other.k7f");

    const Finished finished = RunKxb710(arguments);

    // The simulator updates itself for 300 ms here too, so the run passes through the countdown
    // between the images, which the lines of type slot tell.
    EXPECT_EQ(finished.exitCode, 0) << finished.err;
    EXPECT_TRUE(JsonLinesValid(finished.out)) << finished.out;
    EXPECT_TRUE(Contains(finished.out, "\"type\":\"begin\"")) << finished.out;
    EXPECT_TRUE(Contains(finished.out, "\"step\":\"2/2\"")) << finished.out;
    EXPECT_TRUE(Contains(finished.out, "\"type\":\"sequence\"")) << finished.out;
    EXPECT_TRUE(Contains(finished.out, "\"type\":\"slot\"")) << finished.out;
    EXPECT_FALSE(Contains(finished.out, "\"slot\":\"\"")) << finished.out;
}

// The images after one that failed are not written; the exit code is that
// of the first image that failed.
TEST_F(SeveralDevicesTest, AWriteOfSeveralImagesExitsWithTheCodeOfTheFirstThatFailed) {
    // The stall is at block 3, so the image decides who fails: image.k7d has 4 blocks and gets
    // there, small.k7f with its 300 bytes ends after 2. The same device can thus serve both cases.
    StartDevices({DeviceWith(&SimOptions::stallAtBlock, 3)});
    WriteImageLines("small.k7f", 300);  // 2 blocks: never stalls
    // With the failing image second, its predecessor has a row with 0 before the 7. With the
    // failing image first there is a single row, because an image that is not tried gets none.
    const struct {
        const char* name;
        std::vector<std::string> images;
        std::vector<std::string> exitCodes;  // of the rows
    } cases[] = {
        {"the second fails", {"small.k7f", "image.k7d"}, {"0", "7"}},
        {"the first fails", {"image.k7d", "small.k7f"}, {"7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("record.csv");
        std::vector<std::string> arguments = WriteArguments(
            devices_[0]->SlavePath(), c.images[0], {"--record", "record.csv", "--settle", "0"});
        arguments.push_back(c.images[1]);

        const Finished finished = RunKxb710(arguments);

        EXPECT_EQ(finished.exitCode, 7) << finished.err;
        std::vector<std::string> exitCodes;
        for (const auto& row : RecordRows(FileText("record.csv"))) exitCodes.push_back(row[10]);
        EXPECT_EQ(exitCodes, c.exitCodes);
    }
}

// Several ports and several images: every device gets the whole sequence.
TEST_F(SeveralDevicesTest, EveryDeviceGetsEveryImageInOrder) {
    // Two boards and two images make four attempts. The options go in before the first image and
    // the second image behind it, since the order of the files is the order of writing.
    const SimOptions updating = DeviceWith(&SimOptions::updateTime, std::chrono::milliseconds(300));
    StartDevices({updating, updating});
    WriteImageLines("other.k7f", 600);
    std::vector<std::string> arguments = WriteAllArguments();
    arguments.insert(arguments.end() - 1, {"--record", "record.csv", "--settle", "0.5"});
    arguments.push_back("other.k7f");

    const Finished finished = RunKxb710(arguments);

    EXPECT_EQ(finished.exitCode, 0) << finished.err;
    for (const auto& device : devices_) {
        EXPECT_EQ(device->ImagesHeld(),
                  (std::vector{HeldSha256("image.k7d"), HeldSha256("other.k7f")}));
    }
    const auto rows = RecordRows(FileText("record.csv"));
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& device : devices_) {
        // Rows of the two boards may be mixed, because they are written side by side. Picking out
        // one port's rows leaves that board's own order, which must be that of the images.
        std::vector<std::string> images;
        for (const auto& row : rows) {
            if (row[2] == device->SlavePath()) images.push_back(row[5] + " " + row[9]);
        }
        EXPECT_EQ(images, (std::vector<std::string>{"image.k7d completed", "other.k7f completed"}));
    }
}

// Every image is read and checked before the port opens; --sha256 goes with
// the images in their order, and a port takes one value, the rest are images.
TEST_F(SeveralDevicesTest, EveryImageIsCheckedBeforeThePortOpens) {
    // One device is kept running through all the cases just to prove, at the end, that none of
    // them sent it a byte.
    StartDevices({{}});
    WriteImageLines("other.k7f", 600);
    const std::string device = devices_[0]->SlavePath();
    // The checksum of the file as the record has it, needed so that the last case fails for its
    // missing file and not for a checksum.
    const std::string otherSha256 = PrepareImageFile("other.k7f").sha256;
    // The message names the image by its place and its file name without the folder, so /dev/null
    // appears as null. With fewer checksums than images the program cannot know which image one
    // belongs to, and that is a usage error (2) instead of a wrong image (4).
    const struct {
        const char* name;
        std::vector<std::string> extra;
        std::vector<std::string> images;
        int exitCode;
        std::string err;
    } cases[] = {
        {"the second checksum differs",
         {"--sha256", kImageSha256, "--sha256", kImageSha256},
         {"image.k7d", "other.k7f"},
         4,
         "Image 2 of 2 (other.k7f): "},
        {"one checksum for two images",
         {"--sha256", kImageSha256},
         {"image.k7d", "other.k7f"},
         2,
         "write: --sha256 was given 1 times for 2 image files: give it once per image, in the "
         "same order, or not at all\n"},
        {"the value after the port is an image", {}, {"/dev/null", "image.k7d"}, 4,
         "Image 1 of 2 (null): "},
        {"the second image is missing",
         {"--sha256", kImageSha256, "--sha256", otherSha256},
         {"image.k7d", "missing.k7f"},
         4,
         "Image 2 of 2 (missing.k7f): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = WriteArguments(device, c.images[0], c.extra);
        arguments.insert(arguments.end(), c.images.begin() + 1, c.images.end());

        const Finished finished = RunKxb710(arguments);

        EXPECT_EQ(finished.exitCode, c.exitCode);
        EXPECT_TRUE(finished.err.starts_with(c.err)) << finished.err;
    }
    EXPECT_EQ(devices_[0]->BytesReceived(), 0u);
}

// The operator holds for each row of a run, while a board ID can name just one board. The refused
// runs must leave no rows, so three remain: one from the first run and two from the second.
TEST_F(SeveralDevicesTest, ABoardIdNamesTheOneBoardWrittenAndTheOperatorEveryRow) {
    StartDevices({{}, {}});
    std::vector<std::string> one = WriteArguments(
        devices_[0]->SlavePath(), "image.k7d",
        {"--record", "record.csv", "--board-id", "KX7-000412", "--operator", "M\u00fcller J."});
    EXPECT_EQ(RunKxb710(one).exitCode, 0);
    std::vector<std::string> several = WriteAllArguments();
    several.insert(several.end() - 1, {"--record", "record.csv", "--operator", "Lee"});
    EXPECT_EQ(RunKxb710(several).exitCode, 0);
    // 65 characters is one beyond the limit. That row is given to two ports as well, so it breaks
    // both rules; the text looked for is that of the length.
    const struct {
        const char* what;
        std::vector<std::string> extra;
        const char* refusal;
    } refused[] = {
        {"one ID for several boards", {"--board-id", "KX7-1"}, "--board-id names one board"},
        {"an ID no label has", {"--board-id", std::string(65, 'A')}, "longer than 64 characters"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments = WriteAllArguments();
        arguments.insert(arguments.end() - 1, c.extra.begin(), c.extra.end());
        const Finished finished = RunKxb710(arguments);
        EXPECT_EQ(finished.exitCode, 2);
        EXPECT_TRUE(Contains(finished.err, c.refusal)) << finished.err;
    }

    const auto rows = RecordRows(FileText("record.csv"));
    ASSERT_EQ(rows.size(), 3u);
    // Columns 15 and 16, board ID and operator. The name with a letter beyond ASCII has to come
    // back byte for byte.
    EXPECT_EQ(std::vector(rows[0].begin() + 15, rows[0].begin() + 17),
              (std::vector<std::string>{"KX7-000412", "M\u00fcller J."}));
    for (const std::size_t row : {1, 2}) {
        EXPECT_EQ(std::vector(rows[row].begin() + 15, rows[row].begin() + 17),
                  (std::vector<std::string>{"", "Lee"}));
    }
}

// The command gets the result in three ways, and the script shows each: JSON on its standard
// input, which it saves, its own arguments, and environment variables, which it prints.
TEST_F(SeveralDevicesTest, TheCommandAfterAResultGetsItsRowAndPrintsOnStandardError) {
    if (!JsonLinesCheckable()) GTEST_SKIP() << kNoJsonLinesCheck;
    StartDevices({{}});
    // A relative program is taken from the working folder; no shell reads
    // the arguments, so the quoted one with its blanks and "$" arrives whole.
    std::filesystem::create_directory("tools");
    // The stream is a temporary, closed at the end of the statement. That matters because Linux
    // refuses to run a file that is still open for writing.
    std::ofstream("tools/label.sh") << "#!/bin/sh\ncat > result.json\n"
                                       "printf '%s|%s|%s\\n' \"$1\" \"$KXB_OUTCOME\" "
                                       "\"$KXB_STATION\"\n";
    std::filesystem::permissions("tools/label.sh", std::filesystem::perms::owner_all);
    const Finished finished = RunKxb710(
        WriteArguments(devices_[0]->SlavePath(), "image.k7d",
                       {"--record", "record.csv", "--on-result", "tools/label.sh \"label $HOME x\"",
                        "--station-name", "line-3 bench A"}));

    EXPECT_EQ(finished.exitCode, 0);
    // The argument arrives as one piece with its blanks, and $HOME stays as written, which shows
    // that no shell has been at it.
    EXPECT_TRUE(Contains(finished.err, "label $HOME x|completed|line-3 bench A\n")) << finished.err;
    // Standard output may be read by another program, so what a command prints must not get in
    // there.
    EXPECT_FALSE(Contains(finished.out, "label")) << "the hook printed on standard output";
    const std::string result = FileText("result.json");
    // The row inside the JSON is checked against the record, and below the attempt's ID too: the
    // command must speak of the very row that was recorded.
    EXPECT_TRUE(JsonLinesValid(result, "record.csv")) << result;
    const auto rows = RecordRows(FileText("record.csv"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(Contains(result, "\"attempt_id\":\"" + rows[0][14] + "\"")) << result;
    EXPECT_TRUE(Contains(result, "\"station\":\"line-3 bench A\",\"row\"")) << result;
    EXPECT_EQ(rows[0][17], "line-3 bench A");

    // A quotation mark that is not closed leaves the command undefined, so it is refused as a
    // usage error before a board is written, not when the first result is there.
    const Finished refused = RunKxb710(
        WriteArguments(devices_[0]->SlavePath(), "image.k7d", {"--on-result", "\"tools/label.sh"}));
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(Contains(refused.err, "--on-result: ")) << refused.err;
}

// Each case gives the order of event types, with runs of one type drawn together by LineTypes(),
// and some fields. A write that fails goes through the same events up to the point where it ended:
// the refused image has no phase at all, the silent device has just the waking.
TEST_F(SeveralDevicesTest, WriteTellsMachinesEachAttemptInJsonLines) {
    if (!JsonLinesCheckable()) GTEST_SKIP() << kNoJsonLinesCheck;
    StartDevices({{}, DeviceWith(&SimOptions::silent, true)});
    std::ofstream("empty.k7d");
    // A hook that prints: its words go to standard error, never among the lines.
    std::ofstream("hook.sh") << "#!/bin/sh\ncat >/dev/null\necho printed by the hook\n";
    std::filesystem::permissions("hook.sh", std::filesystem::perms::owner_all);
    const struct {
        const char* name;
        std::size_t device;
        const char* file;
        std::vector<std::string> extra;
        int exitCode;
        std::vector<std::string> types;
        std::vector<std::string> fields;  // as they appear in the lines
    } cases[] = {
        {"a whole write",
         0,
         "image.k7d",
         {"--board-id", "B-17", "--operator", "Ann", "--on-result", "./hook.sh"},
         0,
         {"begin", "phase", "progress", "phase", "quiet", "phase", "message", "result", "hook"},
         {"\"board_id\":\"B-17\"", "\"operator\":\"Ann\"",
          "\"image_sha256\":\"" + std::string(kImageSha256) + "\"",
          "\"blocks_done\":4,\"blocks_total\":4,\"percent\":100", "\"passed\":true",
          "\"command\":\"./hook.sh\",\"started\":true,\"exit_code\":0"}},
        {"a refused image",
         0,
         "empty.k7d",
         {},
         4,
         {"begin", "message", "result"},
         {"\"outcome\":\"bad image\"", "\"passed\":false"}},
        {"a silent device",
         1,
         "image.k7d",
         {},
         6,
         {"begin", "phase", "message", "result"},
         {"\"phase\":\"waking\"", "\"english\":\"No Connect\"", "\"outcome\":\"no connect\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A record for each case, named after it, so that it holds exactly one row and the ID for
        // the check below is not in doubt.
        const std::string record = std::string(c.name) + ".csv";
        std::vector<std::string> extra = {"--json", "--record", record};
        extra.insert(extra.end(), c.extra.begin(), c.extra.end());
        const Finished finished =
            RunKxb710(WriteArguments(devices_[c.device]->SlavePath(), c.file, extra));

        EXPECT_EQ(finished.exitCode, c.exitCode) << finished.err;
        // Valid lines and nothing else; each result's row the record's own.
        EXPECT_TRUE(JsonLinesValid(finished.out, record)) << finished.out;
        EXPECT_EQ(LineTypes(finished.out), c.types) << finished.out;
        for (const std::string& field : c.fields) {
            EXPECT_TRUE(Contains(finished.out, field)) << field << "\n" << finished.out;
        }
        // Every line of the attempt names it by the ID its row has.
        const auto rows = RecordRows(FileText(record));
        ASSERT_EQ(rows.size(), 1u);
        const std::string id = "\"attempt_id\":\"" + rows[0][14] + "\"";
        std::istringstream lines(finished.out);
        for (std::string line; std::getline(lines, line);) {
            // Lines of type message are left out of this check; the others have to carry the
            // attempt's ID, so that a reader can sort the lines of several ports.
            if (!Contains(line, "\"type\":\"message\"")) {
                EXPECT_TRUE(Contains(line, id)) << line;
            }
        }
    }
    // One more run with the printing command, to see where its words went: the cases above have
    // shown standard output to be valid lines throughout.
    const Finished whole = RunKxb710(WriteArguments(devices_[0]->SlavePath(), "image.k7d",
                                                    {"--json", "--on-result", "./hook.sh"}));
    EXPECT_TRUE(Contains(whole.err, "printed by the hook")) << whole.err;
}

// The values are a short text, 63 digits, 65 digits, 64 characters of which the last is no
// hexadecimal digit, and nothing.
TEST_F(SeveralDevicesTest, AValueThatIsNoSha256IsAUsageError) {
    StartDevices({{}});
    const std::string digits(64, '0');
    for (const std::string& value : {std::string("abc"), digits.substr(1), digits + "0",
                                     digits.substr(1) + "g", std::string()}) {
        SCOPED_TRACE(value);
        // Joined with = so that the empty value stays an argument of this option instead of
        // letting the image file slip into its place.
        const Finished finished =
            RunKxb710(WriteArguments(devices_[0]->SlavePath(), "image.k7d",
                                     {"--record", "record.csv", "--sha256=" + value}));

        EXPECT_EQ(finished.exitCode, 2);
        EXPECT_TRUE(Contains(
            finished.err, "--sha256: a SHA-256 is 64 hexadecimal digits, not \"" + value + "\"\n"))
            << finished.err;
        EXPECT_FALSE(std::filesystem::exists("record.csv"));
        EXPECT_FALSE(std::filesystem::exists("log.txt"));
        EXPECT_EQ(devices_[0]->BytesReceived(), 0u);
    }
}

// The old heading has 13 columns and the present layout 20, so the warning names the 7 that are
// left out. Rows have to fit the heading they stand under, or a spreadsheet would show them
// shifted.
TEST_F(SeveralDevicesTest, ARecordBegunWithFewerColumnsKeepsThemAndSaysSoOnce) {
    StartDevices({{}, {}});
    const std::string olderHeader =
        "time,host,port,usb_vid_pid,usb_serial,image,image_bytes,blocks,crc32,outcome,exit_code,"
        "seconds,message\r\n";
    // Opened as binary so that the CR LF in the text reaches the file unchanged on any system.
    std::ofstream("record.csv", std::ios::binary) << olderHeader;
    std::vector<std::string> arguments = WriteAllArguments();
    arguments.insert(arguments.begin() + 1, {"--record", "record.csv"});

    const Finished finished = RunKxb710(arguments);

    EXPECT_EQ(finished.exitCode, 0);
    const std::string record = FileText("record.csv");
    EXPECT_TRUE(record.starts_with(olderHeader)) << record;
    EXPECT_EQ(RecordRows(record, 13).size(), 2u) << record;
    const std::string warning = Printed(
        RecordLayoutWarning("record.csv", "image_sha256, attempt_id, board_id, operator, station, "
                                          "step, sequence_id"));
    const std::size_t shown = finished.err.find(warning);
    // Found once and then not again after that place, although two devices add a row each.
    ASSERT_NE(shown, std::string::npos) << finished.err;
    EXPECT_EQ(finished.err.find(warning, shown + 1), std::string::npos) << "once: " << finished.err;
}

// The boards have been written by the time the record fails, so the run ends with 0: a failure
// would make the operator write good boards again.
TEST_F(SeveralDevicesTest, ARecordThatCannotBeWrittenIsAWarningNotAFailedWrite) {
    std::filesystem::create_directory("folder");
    const struct {
        const char* name;
        std::size_t devices;
        const char* record;
    } cases[] = {
        {"one port, a missing folder", 1, "missing/record.csv"},
        {"two ports, a folder", 2, "folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        devices_.clear();
        StartDevices(std::vector<SimOptions>(c.devices));
        std::vector<std::string> arguments = WriteAllArguments();
        arguments.insert(arguments.begin() + 1, {"--record", c.record});

        const Finished finished = RunKxb710(arguments);

        EXPECT_EQ(finished.exitCode, 0);
        const std::string warning = Printed(RecordWarning(c.record));
        // The last character, the line feed that Printed() adds, is left off, so that the warning
        // is found also when the line goes on behind this text.
        const std::size_t shown = finished.err.find(warning.substr(0, warning.size() - 1));
        ASSERT_NE(shown, std::string::npos) << finished.err;
        EXPECT_EQ(finished.err.find(warning.substr(0, warning.size() - 1), shown + 1),
                  std::string::npos)
            << "warned once: " << finished.err;
        for (const auto& device : devices_) EXPECT_TRUE(device->WaitForSessionEnd(5s));
    }
}

// A German desktop's locale, as a shell passes it on, changes no number the
// writer prints: progress, summary, record and info.
TEST_F(SeveralDevicesTest, NumbersKeepTheirDecimalPointUnderADecimalCommaLocale) {
    if (!DecimalCommaLocaleAvailable()) GTEST_SKIP() << kNoDecimalCommaLocale;
    StartDevices({{}, {}});
    // Taken before the locale is changed, as the form that the later output has to equal.
    const Finished infoInC = RunKxb710({"info", "image.k7d"});
    std::vector<std::string> arguments = WriteAllArguments();
    arguments.insert(arguments.begin() + 1, {"--record", "record.csv"});

    // The variable is set in the test's own process for the two programs to inherit, and put back
    // straight after them. No check that could leave the test stands in between, so it is restored
    // on each path.
    const char* previous = std::getenv("LC_ALL");
    const std::string previousLocale = previous ? previous : "";
    setenv("LC_ALL", kDecimalCommaLocale, 1);
    const Finished written = RunKxb710(arguments);
    const Finished info = RunKxb710({"info", "image.k7d"});
    if (previous) {
        setenv("LC_ALL", previousLocale.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }

    EXPECT_EQ(written.exitCode, 0) << written.err;
    // Digits, a point, one digit and two blanks: the look of the seconds in the summary. A decimal
    // comma would not match.
    const std::regex tenths(" [0-9]+\\.[0-9]  ");
    for (const auto& device : devices_) {
        const std::string& path = device->SlavePath();
        EXPECT_TRUE(Contains(written.err, "[" + path + "] Writing  50.0%  2/4 blocks\n"));
        EXPECT_TRUE(std::regex_search(SummaryRow(written.err, path), tenths)) << written.err;
    }
    std::istringstream record(FileText("record.csv"));
    std::string row;
    std::getline(record, row);  // the header
    int rows = 0;
    for (; std::getline(record, row); ++rows) {
        std::vector<std::string> fields;
        std::istringstream cells(row);
        for (std::string field; std::getline(cells, field, ',');) fields.push_back(field);
        // Field 11 is the seconds, so twelve fields are needed. A decimal comma would also be a
        // separator here and would cut the number in two, so the match below would fail.
        ASSERT_GT(fields.size(), 11u) << row;
        EXPECT_TRUE(std::regex_match(fields[11], std::regex("[0-9]+\\.[0-9]"))) << row;
    }
    // Counted so that a record without rows cannot pass the loop unnoticed.
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_EQ(info.out, infoInC.out);
}

// --- The station ----------------------------------------------------------------

class StationCommandTest : public SeveralDevicesTest {
  protected:
    // A slot is a path in the scratch folder, and a board is in it when a symbolic link of that
    // name leads to a simulator's terminal. Slots count from 0 here and from 1 in the program's
    // lines, which is the difference SlotName() makes up.
    std::string Slot(int slot) const {
        return (scratch_.Path() / ("slot" + std::to_string(slot))).string();
    }
    // The slot as the station's lines name it: its number, then its path.
    std::string SlotName(int slot) const { return std::to_string(slot + 1) + " " + Slot(slot); }
    // The link must not be there yet, since create_symlink() throws if it is. To exchange a board,
    // a test removes the link first.
    void PutIn(int slot, const DeviceSimulator& board) {
        std::filesystem::create_symlink(board.SlavePath(), Slot(slot));
    }

    // Builds the command, one --port for each slot, the timings, the settings every case needs,
    // the extra options and last the image. Slots are named whether or not a board is in them, and
    // a case that brings its own ports in extra asks for 0.
    std::vector<std::string> StationArguments(int slots, std::vector<std::string> extra = {},
                                              const std::string& settleSeconds = "0") {
        std::vector<std::string> arguments = {"station"};
        for (int slot = 0; slot < slots; ++slot)
            arguments.insert(arguments.end(), {"--port", Slot(slot)});
        arguments.insert(arguments.end(), kShortTimings.begin(), kShortTimings.end());
        // A simulated board does not update itself: no settling, unless a
        // case gives its own time.
        arguments.insert(arguments.end(), {"--settle", settleSeconds, "--debounce", "100"});
        // A journal of the case's own: boards other cases passed are no
        // boards written before here.
        arguments.insert(arguments.end(), {"--journal", "journal.sqlite3"});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back("image.k7d");
        return arguments;
    }

    // Until the program has printed `text` `count` times on standard error.
    static bool AwaitErr(const RunningProgram& program, const std::string& text, int count = 1) {
        // Counts what has been printed since the program started, not since the last call. To wait
        // for a second PASS, a test asks for a count of 2.
        return AwaitPrinted([&] { return program.ErrSoFar(); }, text, count);
    }
    // The same on standard output.
    static bool AwaitOut(const RunningProgram& program, const std::string& text, int count = 1) {
        return AwaitPrinted([&] { return program.OutSoFar(); }, text, count);
    }

  private:
    static bool AwaitPrinted(const std::function<std::string()>& soFar, const std::string& text,
                             int count) {
        // Looks again every 10 ms at a fresh copy of the output until the text has occurred often
        // enough. It gives up at the guard's time and returns false, which the tests report
        // together with what was printed so far.
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string printed = soFar();
            int seen = 0;
            for (std::size_t at = 0; (at = printed.find(text, at)) != std::string::npos; ++at) {
                ++seen;
            }
            if (seen >= count) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

// The same board is written twice because Enter stands for a board that was exchanged. The second
// slot has no link, so it shows what an empty slot says and must not hold up the first.
TEST_F(StationCommandTest, EnterTakesTheNextBoardAndCtrlCEndsWithTheTotals) {
    StartDevices({{}});
    PutIn(0, *devices_[0]);  // the second slot stays empty
    RunningProgram station(KXB710_PATH, StationArguments(2, {"--record", "record.csv"}));
    const std::string passed = "[" + SlotName(0) + "] PASS (completed): Do not disconnect";
    ASSERT_TRUE(AwaitErr(station, passed)) << station.ErrSoFar();
    // Waits for the prompt as well as for the PASS, so that Enter is typed when the slot is ready
    // to take it.
    ASSERT_TRUE(AwaitErr(station, "[" + SlotName(0) + "] Take the board out, or press Enter"));

    station.Type("\n");
    ASSERT_TRUE(AwaitErr(station, passed, 2)) << station.ErrSoFar();
    station.Signal(SIGINT);
    const Finished finished = station.Wait();

    EXPECT_EQ(finished.exitCode, 0) << "stopped while no board was written";
    EXPECT_TRUE(Contains(
        finished.err,
        "[" + SlotName(1) + "] No adapter at this port, or it does not open: looking again"));
    // The slot whose board is there says first that it wakes it, never that
    // nothing is there.
    const std::size_t firstLine = finished.err.find("[" + SlotName(0) + "] ");
    ASSERT_NE(firstLine, std::string::npos) << finished.err;
    // Compares exactly from the slot's name to the end of its first line, so a line that merely
    // begins with these words does not pass.
    EXPECT_EQ(finished.err.compare(firstLine, finished.err.find('\n', firstLine) - firstLine,
                                   "[" + SlotName(0) + "] Waiting for a board"),
              0)
        << finished.err;
    const std::size_t totals = finished.err.find("\nSlot ");
    ASSERT_NE(totals, std::string::npos) << finished.err;
    EXPECT_TRUE(Contains(finished.err.substr(totals), "\nTotal  ")) << finished.err;
    // The total's last figures are the boards passed and failed, 2 and 0. Ctrl-C between two
    // boards is the ordinary end of a shift, hence exit code 0 and not 130.
    EXPECT_TRUE(finished.err.ends_with("     2       0\n")) << finished.err;
    EXPECT_EQ(RecordRows(FileText("record.csv")).size(), 2u);
}

// One board passes, the other stops answering at block 2, and a wrong label is typed, so that
// results, a warning, slot states and totals all occur in one run.
TEST_F(StationCommandTest, TheStationTellsMachinesItsSlotsResultsAndTotalsInJsonLines) {
    if (!JsonLinesCheckable()) GTEST_SKIP() << kNoJsonLinesCheck;
    StartDevices({{}, DeviceWith(&SimOptions::stallAtBlock, 2)});
    PutIn(0, *devices_[0]);
    PutIn(1, *devices_[1]);
    RunningProgram station(
        KXB710_PATH, StationArguments(2, {"--json", "--record", "record.csv", "--operator", "Ann",
                                          "--board-id-pattern", "B-[0-9]+"}));
    station.Type("2:C-1\n");  // a wrong label: a warning of slot 2
    ASSERT_TRUE(AwaitOut(station, "\"type\":\"result\"", 2)) << station.OutSoFar();
    // Waits until both slots are done as well, since a signal sent between the result and that
    // state could cut the last lines off.
    ASSERT_TRUE(AwaitOut(station, "\"state\":\"done\"", 2)) << station.OutSoFar();
    station.Signal(SIGINT);
    const Finished finished = station.Wait();

    EXPECT_EQ(finished.exitCode, 0) << finished.err;
    EXPECT_TRUE(JsonLinesValid(finished.out, "record.csv")) << finished.out;
    for (const std::string& field : std::vector<std::string>{
             "\"slot\":\"" + Slot(0) + "\",\"port\":\"" + Slot(0) + "\"",
             "\"type\":\"warning\",\"time\"", "\"slot\":\"" + Slot(1) + "\",\"state\":\"writing\"",
             "\"outcome\":\"no answer\"", "\"operator\":\"Ann\""}) {
        EXPECT_TRUE(Contains(finished.out, field)) << field << "\n" << finished.out;
    }
    // The totals have to be the last type of line, so that a reader knows with them that nothing
    // more will follow.
    EXPECT_EQ(LineTypes(finished.out).back(), "totals");
    EXPECT_TRUE(Contains(finished.out, "\"passed\":1,\"failed\":1,\"slots\":[{\"slot\":\"" +
                                           Slot(0) + "\",\"passed\":1,\"failed\":0}"))
        << finished.out;
    EXPECT_TRUE(Contains(finished.out, "C-1")) << "the refused label is told";
}

// Ctrl-C, SIGTERM, and SIGHUP from a terminal that was closed, each stop a
// board being written: its port closed, its row "stopped".
class StopSignalTest : public StationCommandTest, public testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, DuringAWriteExits130AndTheRowSaysStopped) {
    StartDevices({DeviceWith(&SimOptions::stallAtErase, true)});
    PutIn(0, *devices_[0]);
    std::vector<std::string> arguments = StationArguments(1, {"--record", "record.csv"});
    // The real erase bound: only the signal ends this write.
    *(std::find(arguments.begin(), arguments.end(), "--erase-timeout") + 1) = "60";
    // A test run under nohup hands its programs an ignored SIGHUP, which they
    // rightly keep ignoring; this program meets it as a closed terminal sends it.
    struct sigaction inherited {};
    struct sigaction byDefault {};
    // An ignored signal stays ignored across the start of a new program, while a handled one
    // returns to its default. The action therefore has to be right at the moment the station is
    // started, and the test's own is put back directly afterwards.
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGHUP, &byDefault, &inherited);
    RunningProgram station(KXB710_PATH, arguments);
    sigaction(SIGHUP, &inherited, nullptr);
    // The signal must come while a board is being written: then the exit code is 130, whereas a
    // station that is only waiting would end with 0.
    ASSERT_TRUE(AwaitErr(station, "[" + SlotName(0) + "] Erasing the flash")) << station.ErrSoFar();

    station.Signal(GetParam());
    const Finished finished = station.Wait();

    EXPECT_EQ(finished.exitCode, 130);
    EXPECT_TRUE(devices_[0]->WaitForSessionEnd(5s)) << "its port was left open";
    const auto rows = RecordRows(FileText("record.csv"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][9], "stopped");
    EXPECT_TRUE(Contains(finished.err, "[" + SlotName(0) + "] FAIL (stopped)")) << finished.err;
}

// The same test runs once for each signal. The function gives each run a readable name, since the
// number alone would say little in a test report.
INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT   ? "CtrlC"
                                                : info.param == SIGHUP ? "SIGHUP"
                                                                       : "SIGTERM");
                         });

// A station stopped with Ctrl-C, or killed while its board updates itself,
// and started again: the board still in its slot is left alone until it has
// gone, and the next board put in is written.
class StartedAgainTest : public StationCommandTest, public testing::WithParamInterface<int> {};

TEST_P(StartedAgainTest, LeavesTheBoardStillInItsSlotAlone) {
    StartDevices({{}, {}});
    PutIn(0, *devices_[0]);
    const std::vector<std::string> arguments =
        StationArguments(1, {"--record", "record.csv"}, "2");
    const std::string slot = "[" + SlotName(0) + "] ";
    {
        // The settle time of 2 seconds begins with the PASS, so the signal arrives while the board
        // updates itself. In the case of SIGKILL the station cannot leave a note at its end, and
        // the next one has to rely on what was journaled before.
        RunningProgram first(KXB710_PATH, arguments, "first");
        ASSERT_TRUE(AwaitErr(first, slot + "PASS (completed)")) << first.ErrSoFar();
        first.Signal(GetParam());
        first.Wait();
    }
    // The count so far, to be compared twice below: any later byte to this board would mean that
    // it was woken or written again.
    const std::size_t written = devices_[0]->BytesReceived();

    RunningProgram again(KXB710_PATH, arguments, "again");
    ASSERT_TRUE(AwaitErr(again, slot + "Take the board out, or press Enter")) << again.ErrSoFar();
    EXPECT_TRUE(Contains(again.ErrSoFar(), "\nA board written here at ")) << again.ErrSoFar();
    EXPECT_EQ(devices_[0]->BytesReceived(), written) << "written again by the station started again";
    // Gone (told as an empty slot), then another board.
    std::filesystem::remove(Slot(0));
    // The empty slot has to be noticed before another board goes in. Without this wait the
    // exchange could be too quick to be seen, and the new board would be taken for the old one and
    // left alone.
    ASSERT_TRUE(AwaitErr(again, slot + "No adapter at this port")) << again.ErrSoFar();
    PutIn(0, *devices_[1]);
    ASSERT_TRUE(AwaitErr(again, slot + "PASS (completed)")) << again.ErrSoFar();
    again.Signal(SIGINT);
    EXPECT_EQ(again.Wait().exitCode, 0);

    EXPECT_EQ(devices_[0]->BytesReceived(), written);
    EXPECT_EQ(RecordRows(FileText("record.csv")).size(), 2u) << "one row for each board";
}

// SIGINT lets the station end in order and SIGKILL does not; its successor must behave the same
// after both.
INSTANTIATE_TEST_SUITE_P(Stops, StartedAgainTest, testing::Values(SIGINT, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "AfterCtrlC"
                                                                     : "AfterSIGKILLWhileSettling");
                         });

// IDs scanned before the station started (waiting on its input) name its
// first boards, before any slot wakes one: the board put in at once is
// written under its ID.
TEST_F(StationCommandTest, LinesWaitingWhenTheStationStartsNameItsFirstBoards) {
    StartDevices({{}});
    PutIn(0, *devices_[0]);
    // The last argument is text that already waits on standard input when the station starts, so
    // it is there before a slot has been looked at.
    RunningProgram station(KXB710_PATH, StationArguments(1, {"--record", "record.csv"}), "",
                           "SN7\n");
    ASSERT_TRUE(AwaitErr(station, "[" + SlotName(0) + "] PASS (completed)")) << station.ErrSoFar();
    station.Signal(SIGINT);
    const Finished finished = station.Wait();

    // An ID read too early, before the slots were ready to take one, would be turned away with
    // this text.
    EXPECT_FALSE(Contains(finished.err, "No slot takes the board ID")) << finished.err;
    const auto rows = RecordRows(FileText("record.csv"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][15], "SN7");
}

// Goes the whole way of a profile: write it with --write-profile, check its text, run a station
// from it, then change the image or the command line and see each refused. The profile lies in a
// folder of its own, and the station is run from outside it.
TEST_F(StationCommandTest, AWrittenProfileGivesSlotsImageChecksumAndRecordBesideItself) {
    StartDevices({{}});
    PutIn(0, *devices_[0]);
    std::filesystem::create_directory("line");
    std::filesystem::rename("image.k7d", "line/release.k7d");
    const std::string sha256 = RunKxb710({"info", "line/release.k7d"}).out;
    // The label is 8 characters long and is followed by 6 blanks, so the 64 digits begin 14 places
    // after its start.
    const std::string checksum = sha256.substr(sha256.find("SHA-256:") + 14, 64);

    const Finished written =
        RunKxb710({"station", "--write-profile", "line/profile.toml", "--port", Slot(0), "--record",
                   "line/line3.csv", "--journal", "line/line3.sqlite3", "--station-name", "line-3",
                   "line/release.k7d"});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const std::string profile = FileText("line/profile.toml");
    // The names in the profile are relative to its own folder, without the line/ they were given
    // with, so the folder can be moved as a whole. TOML allows single and double quotes, and
    // either is accepted here.
    for (const auto& [key, value] :
         {std::pair{"image", "release.k7d"}, std::pair{"journal", "line3.sqlite3"},
          std::pair{"station", "line-3"}}) {
        const std::string line = std::string(key) + " = ";
        EXPECT_TRUE(Contains(profile, line + "'" + value + "'") ||
                    Contains(profile, line + "\"" + value + "\""))
            << profile;
    }
    EXPECT_TRUE(Contains(profile, checksum)) << checksum << "\n" << profile;
    EXPECT_EQ(devices_[0]->BytesReceived(), 0u);

    // The timings are no part of the profile, so they can be given beside it. The slots, image,
    // checksum, record and journal come from the file alone.
    std::vector<std::string> arguments = {"station", "--profile", "line/profile.toml"};
    arguments.insert(arguments.end(), kShortTimings.begin(), kShortTimings.end());
    RunningProgram station(KXB710_PATH, arguments);
    ASSERT_TRUE(AwaitErr(station, "[" + SlotName(0) + "] PASS (completed)")) << station.ErrSoFar();
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait().exitCode, 0);
    auto rows = RecordRows(FileText("line/line3.csv"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], Slot(0));
    // The program has put the profile's folder in front of the image's name, so the record names
    // the path as seen from where the station was started.
    EXPECT_EQ(rows[0][5], "line/release.k7d");
    EXPECT_EQ(rows[0][13], checksum);
    EXPECT_EQ(rows[0][17], "line-3");
    EXPECT_TRUE(std::filesystem::exists("line/line3.sqlite3"));

    // A changed image, a profile that cannot be used, and a profile whose
    // image the command line would replace are refused before any slot is
    // touched. The refused image's row names the profile's station and goes
    // through the profile's journal.
    const std::size_t received = devices_[0]->BytesReceived();
    // One more line makes it another image, while the profile still holds the old checksum. The
    // refusal names that checksum, and the row says wrong sha.
    std::ofstream("line/release.k7d", std::ios::app) << "00\n";
    Finished refused = RunKxb710(arguments);
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_TRUE(Contains(refused.err, checksum)) << refused.err;
    rows = RecordRows(FileText("line/line3.csv"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][9], "wrong sha");
    EXPECT_EQ(rows[1][17], "line-3");
    std::string failure;
    const std::unique_ptr<Journal> journal = Journal::Open("line/line3.sqlite3", &failure);
    ASSERT_NE(journal, nullptr) << failure;
    std::vector<JournalResult> last;
    ASSERT_TRUE(journal->LastResults(5, &last, &failure)) << failure;
    // Up to five results are asked for and two are there, the passed board and the refused image,
    // so both went through the profile's journal.
    EXPECT_EQ(last.size(), 2u);
    // The mistake is in the second line, and the message has to begin with the file and that
    // line's number. The checksum is right, so that nothing else in the profile is at fault.
    std::ofstream("line/bad.toml")
        << "image = \"release.k7d\"\nports = 3\nsha256 = \"" << checksum << "\"\n";
    refused = RunKxb710({"station", "--profile", "line/bad.toml"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err,
              "line/bad.toml:2: the key \"ports\" must be a list of at least one "
              "port, as [\"/dev/serial/by-path/...\"]\n");
    refused = RunKxb710({"station", "--profile", "line/profile.toml", "other.k7d"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(devices_[0]->BytesReceived(), received);
}

// A profile fixes what it sets: the same setting from the command line is
// refused, naming the profile's line; what the profile leaves out may be
// given. Both profiles name another image's checksum, so that a station that
// takes its command line ends at the image (exit code 4) before any slot.
TEST_F(StationCommandTest, AProfileFixesWhatItSetsAndLeavesTheRestToTheCommandLine) {
    StartDevices({});  // the image only
    std::ofstream("hook.sh") << "#!/bin/sh\ncat >/dev/null\n";
    std::filesystem::permissions("hook.sh", std::filesystem::perms::owner_all);
    const std::string needed = "image = \"image.k7d\"\nsha256 = \"" + std::string(64, 'a') +
                               "\"\nports = [\"" + Slot(0) + "\"]\n";
    std::ofstream("bare.toml") << needed;
    // The backslashes are halved twice, once by the compiler and once by TOML: four in the source
    // are two in the file and one in the pattern, which then reads \d.
    std::ofstream("full.toml") << needed
                               << "record = \"line3.csv\"\n"
                                  "settle = 1\n"
                                  "board_id_pattern = \"KX7-\\\\d{6}\"\n"
                                  "require_board_id = false\n"
                                  "on_result = \"./hook.sh\"\n"
                                  "station = \"line 3\"\n"
                                  "journal = \"line3.sqlite3\"\n"
                                  "server = \"host=127.0.0.1 port=1 dbname=line\"\n";
    const struct {
        std::vector<std::string> given;
        const char* key;
        int line;        // in either profile that sets it
        bool alwaysSet;  // a key every profile holds
    } cases[] = {
        {{"other.k7d"}, "image", 1, true},
        {{"--sha256", std::string(64, 'b')}, "sha256", 2, true},
        {{"--port", Slot(1)}, "ports", 3, true},
        {{"--record", "other.csv"}, "record", 4, false},
        {{"--settle", "0"}, "settle", 5, false},
        {{"--board-id-pattern", ".*"}, "board_id_pattern", 6, false},
        {{"--require-board-id"}, "require_board_id", 7, false},
        {{"--on-result", "./hook.sh"}, "on_result", 8, false},
        {{"--station-name", "spare"}, "station", 9, false},
        {{"--journal", "other.sqlite3"}, "journal", 10, false},
        {{"--server", "host=127.0.0.1 port=1 dbname=other"}, "server", 11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string option = c.given[0].starts_with("--") ? c.given[0] : "the image FILE";
        for (const char* profile : {"full.toml", "bare.toml"}) {
            std::vector<std::string> arguments = {"station", "--profile", profile};
            arguments.insert(arguments.end(), c.given.begin(), c.given.end());
            const Finished finished = RunKxb710(arguments);
            const bool full = std::string_view(profile) == "full.toml";
            // A refusal is expected if the profile holds the key: full.toml holds them all,
            // bare.toml only the three needed ones. Otherwise the option has to be accepted, and
            // the run ends with 4 at the checksum that does not match.
            if (full || c.alwaysSet) {
                EXPECT_EQ(finished.exitCode, 2) << profile;
                EXPECT_EQ(finished.err, std::string(profile) + ":" + std::to_string(c.line) +
                                            ": the profile sets \"" + c.key + "\"; " + option +
                                            " cannot change it\n");
            } else {
                EXPECT_EQ(finished.exitCode, 4) << profile << "\n" << finished.err;
            }
        }
    }
    // What is no key of a profile goes with either.
    for (const char* profile : {"full.toml", "bare.toml"}) {
        // These options have no key in a profile, so neither profile can be in conflict with them,
        // and both runs have to get as far as the image.
        const Finished finished = RunKxb710({"station", "--profile", profile, "--operator", "Ann",
                                             "--rewrite", "--ack-timeout", "1"});
        EXPECT_EQ(finished.exitCode, 4) << profile << "\n" << finished.err;
    }
}

// --write-profile writes nothing that --profile would refuse or read otherwise;
// a name beyond ASCII that is UTF-8 goes through both.
TEST_F(StationCommandTest, AProfileIsWrittenOnlyWhenItReadsBackAsMeant) {
    StartDevices({});  // the image only
    const std::string beyondAscii = "Jos\u00e9 \u88fd\u54c1.k7d";
    const std::string notUtf8 = "jos\xE9.k7d";  // Latin-1
    std::filesystem::copy_file("image.k7d", beyondAscii);
    std::filesystem::copy_file("image.k7d", notUtf8);
    // The rows with a refusal give the text expected and must leave no file behind. The settle
    // time of 3600.5 is half a second beyond the bound, and the profile's own check would not
    // accept it when it is read back.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string refusal;  // empty: written
    } cases[] = {
        {"an empty slot",
         {"--port", "", "image.k7d"},
         "no entry of the key \"ports\" may be empty"},
        {"an image name that is not UTF-8",
         {"--port", Slot(0), notUtf8},
         "the image's path is not valid UTF-8 text"},
        {"a settle beyond an hour",
         {"--port", Slot(0), "--settle", "3600.5", "image.k7d"},
         "--settle"},
        {"a name beyond ASCII and a settle",
         {"--port", Slot(0), "--settle", "12.5", beyondAscii},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case, so that the file found or not found below is this case's
        // doing.
        std::filesystem::remove("line.toml");
        std::vector<std::string> arguments = {"station", "--write-profile", "line.toml"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());

        const Finished written = RunKxb710(arguments);

        if (!c.refusal.empty()) {
            EXPECT_EQ(written.exitCode, 2);
            EXPECT_TRUE(Contains(written.err, c.refusal)) << written.err;
            EXPECT_FALSE(std::filesystem::exists("line.toml"));
            continue;
        }
        ASSERT_EQ(written.exitCode, 0) << written.err;
        const std::string profile = FileText("line.toml");
        EXPECT_TRUE(Contains(profile, "settle = 12.5")) << profile;
        // Running a station from the new profile is the real check. That it gets as far as looking
        // into the empty slot means that the image was found by its name beyond ASCII, with the
        // right checksum, and that the slot's path came back unchanged.
        RunningProgram station(KXB710_PATH, {"station", "--profile", "line.toml"});
        EXPECT_TRUE(AwaitErr(
            station,
            "[" + SlotName(0) + "] No adapter at this port, or it does not open: looking again"))
            << profile << station.ErrSoFar();
        station.Signal(SIGINT);
        EXPECT_EQ(station.Wait().exitCode, 0);
    }
}

TEST_F(StationCommandTest, AProfileThatIsNoneOrHoldsABadSettleIsAUsageError) {
    StartDevices({});  // the image only
    std::ofstream("bad-settle.toml") << "image = \"image.k7d\"\nports = [\"" << Slot(0)
                                     << "\"]\nsha256 = \"" << kImageSha256 << "\"\nsettle = -1\n";
    const struct {
        std::string profile;
        std::string err;
    } cases[] = {
        {"bad-settle.toml",
         "bad-settle.toml:4: the key \"settle\" must be a number of seconds from 0 to 3600\n"},
        {"/dev/zero", "/dev/zero: the profile is not a regular file\n"},
        {".", ".: the profile is not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        const Finished refused = RunKxb710({"station", "--profile", c.profile});
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_EQ(refused.err, c.err);
    }
}

TEST_F(StationCommandTest, TheSha256OptionRefusesAnyOtherImageBeforeAnySlotIsTouched) {
    StartDevices({{}});
    PutIn(0, *devices_[0]);
    const std::string info = RunKxb710({"info", "image.k7d"}).out;
    std::string checksum = info.substr(info.find("SHA-256:") + 14, 64);
    std::string other = checksum;
    // Changes the first digit only, so the value still is a well-formed checksum and differs from
    // the right one by as little as possible.
    other[0] = other[0] == '0' ? '1' : '0';

    const Finished refused = RunKxb710(StationArguments(1, {"--sha256", other}));
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_TRUE(Contains(refused.err, other) && Contains(refused.err, checksum)) << refused.err;
    EXPECT_EQ(devices_[0]->BytesReceived(), 0u);

    // The right checksum in capitals must be taken, as for a write: letters in either case name
    // the same digest.
    std::transform(checksum.begin(), checksum.end(), checksum.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    RunningProgram station(KXB710_PATH, StationArguments(1, {"--sha256", checksum}));
    EXPECT_TRUE(AwaitErr(station, "[" + SlotName(0) + "] PASS (completed)")) << station.ErrSoFar();
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait().exitCode, 0);
}

// A station whose standard error is a terminal, and what that terminal shows.
class StationOnATerminal {
  public:
    // Starts the station on a new terminal. Its screen is read only within AwaitScreen() and
    // Interrupt(), so a test has to go through them to see anything. Started() must be asked
    // first, since a failed fork leaves no program to wait for.
    explicit StationOnATerminal(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), KXB710_PATH);
        pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) Exec(arguments);
    }
    ~StationOnATerminal() {
        // Closing this side hangs the terminal up. Waiting for the program is the task of
        // Interrupt(), which a test calls before it looks at the final screen.
        if (terminal_ >= 0) close(terminal_);
    }

    bool Started() const { return pid_ > 0; }
    const std::string& Screen() const { return screen_; }
    // Reads until the screen shows `text`, or the guard's time.
    bool AwaitScreen(const std::string& text) {
        ReadUntil([&] { return Contains(screen_, text); });
        return Contains(screen_, text);
    }
    // Ctrl-C, then everything until the program ends; its exit code.
    int Interrupt() {
        // Needs a station that has started: with the process number still at -1, kill() would
        // address every process it may signal instead of one.
        kill(pid_, SIGINT);
        // A condition that is never met, so reading goes on until the terminal closes or the
        // guard's time is over. The output has to be taken in before waitpid(), or a station with
        // a full terminal buffer could not finish.
        ReadUntil([] { return false; });
        int status = 0;
        waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    template <typename Done>
    void ReadUntil(const Done& done) {
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        pollfd ready{terminal_, POLLIN, 0};
        char chunk[4096];
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // Waits at most 100 ms at a time, so that the condition and the deadline are looked at
            // again even when the program prints nothing.
            if (poll(&ready, 1, 100) <= 0) continue;
            const ssize_t got = read(terminal_, chunk, sizeof chunk);
            // The terminal reports an error or an end once the program has closed its side, and
            // there is nothing left to wait for.
            if (got <= 0) return;
            screen_.append(chunk, got);
        }
    }

    int terminal_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
};

// Two slots, the first with a board and the second empty, so that a result and a waiting slot are
// on the screen together. Each line ends with its own count of boards passed and failed.
TEST_F(StationCommandTest, OnATerminalEachSlotHasALiveLine) {
    StartDevices({{}});
    PutIn(0, *devices_[0]);
    StationOnATerminal station(StationArguments(2));
    ASSERT_TRUE(station.Started());
    station.AwaitScreen("[PASS 1  FAIL 0]");
    const int exitCode = station.Interrupt();
    const std::string& screen = station.Screen();

    EXPECT_EQ(exitCode, 0);
    // Up two lines, one for each slot, then the first slot again from the left: the block of live
    // lines is drawn over itself as a whole.
    EXPECT_TRUE(Contains(screen, "\x1b[2A\r" + SlotName(0))) << screen;
    EXPECT_TRUE(LiveLineShows(screen, SlotName(0), "PASS (completed): Do not disconnect"))
        << screen;
    EXPECT_TRUE(LiveLineShows(
        screen, SlotName(1),
        "No adapter at this port, or it does not open: looking again  [PASS 0  FAIL 0]"))
        << screen;
    EXPECT_FALSE(Contains(screen, "[" + SlotName(0) + "] ")) << "no plain lines";
}

TEST_F(StationCommandTest, OnATerminalTheRecordsWarningIsNotDrawnOver) {
    StartDevices({{}});
    PutIn(0, *devices_[0]);
    // A folder in the record's place lets the row fail while the board itself passes, which brings
    // up the warning in the middle of the live lines.
    std::filesystem::create_directory("record.csv");  // no row can go there
    StationOnATerminal station(StationArguments(2, {"--record", "record.csv"}));
    ASSERT_TRUE(station.Started());
    ASSERT_TRUE(station.AwaitScreen("[PASS 1  FAIL 0]"));
    station.Interrupt();
    const std::string& screen = station.Screen();

    const std::string warning = EnglishLine(RecordWarning("record.csv"));
    const std::size_t warned = screen.find(warning);
    ASSERT_NE(warned, std::string::npos) << screen;
    // The live lines are drawn again below the warning: the next drawing does
    // not begin by moving up over it.
    const std::size_t nextEscape = screen.find("\x1b[", warned);
    ASSERT_NE(nextEscape, std::string::npos) << screen;
    // The first escape sequence after the warning must be the one that clears a line to its end.
    // Had it been the one that moves up, the live lines would have covered the warning before
    // anyone could read it.
    EXPECT_EQ(screen.compare(nextEscape, 3, "\x1b[K"), 0)
        << "drawn over: " << screen.substr(warned, 200);
}

// The settle time of 1.5 s is shown rounded up, as 0:02. The order matters to the board: it has
// passed, then it updates itself, and not until that is over may the operator be told to take it
// out.
TEST_F(StationCommandTest, APassedBoardUpdatesItselfBeforeItMayBeTakenOut) {
    StartDevices({{}});
    PutIn(0, *devices_[0]);
    RunningProgram station(KXB710_PATH, StationArguments(1, {}, "1.5"));
    const std::string slot = "[" + SlotName(0) + "] ";
    ASSERT_TRUE(AwaitErr(station, slot + "Take the board out")) << station.ErrSoFar();
    station.Signal(SIGINT);
    const std::string err = station.Wait().err;

    const std::size_t passed = err.find(slot + "PASS (completed)");
    const std::size_t settling = err.find(
        slot + "The board is now updating itself: keep it powered and connected (0:02 left).");
    // This text is known to be there, since the test has waited for it before it sent the signal;
    // only its place relative to the others is open.
    const std::size_t mayGo = err.find(slot + "Take the board out, or press Enter");
    ASSERT_NE(settling, std::string::npos) << err;
    EXPECT_LT(passed, settling) << err;
    EXPECT_LT(settling, mayGo) << err;
}

// Two images from the command line, and from the profile written of the
// same command line: every board gets both, in order, a row each.
TEST_F(StationCommandTest, EveryBoardGetsTheImagesInOrderFromTheCommandLineOrAProfile) {
    const SimOptions updating = DeviceWith(&SimOptions::updateTime, std::chrono::milliseconds(300));
    StartDevices({updating, updating});
    WriteImageLines("other.k7f", 600);
    const std::vector<std::string> held = {HeldSha256("image.k7d"), HeldSha256("other.k7f")};
    // Until the one slot's board is done with both.
    const auto awaitBoth = [](std::vector<std::string> arguments, const std::string& slot) {
        RunningProgram station(KXB710_PATH, arguments);
        EXPECT_TRUE(AwaitErr(station, "[1 " + slot + "] Take the board out")) << station.ErrSoFar();
        station.Signal(SIGINT);
        const Finished finished = station.Wait();
        EXPECT_EQ(finished.exitCode, 0) << finished.err;
        // The first image is no verdict on the board; the pass's end is, once.
        const std::string prefix = "[1 " + slot + "] ";
        EXPECT_TRUE(Contains(finished.err, prefix + "Image 1 of 2 (image.k7d) (completed)"))
            << finished.err;
        EXPECT_TRUE(Contains(finished.err, prefix + "Waking the board for image 2 of 2\n"))
            << finished.err;
        EXPECT_FALSE(Contains(finished.err, prefix + "PASS (completed)")) << finished.err;
        EXPECT_TRUE(Contains(finished.err, prefix + "PASS: all 2 images written")) << finished.err;
    };

    // The first way: both images on the command line, the second added behind the first.
    PutIn(0, *devices_[0]);
    std::vector<std::string> arguments = StationArguments(1, {"--record", "record.csv"}, "0.5");
    arguments.push_back("other.k7f");
    awaitBoth(arguments, Slot(0));
    EXPECT_EQ(devices_[0]->ImagesHeld(), held);
    const auto rows = RecordRows(FileText("record.csv"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][5], "image.k7d");
    EXPECT_EQ(rows[1][5], "other.k7f");
    for (const auto& row : rows) EXPECT_EQ(row[9], "completed");

    const Finished written =
        RunKxb710({"station", "--write-profile", "line.toml", "--port", Slot(1), "--record",
                   "line.csv", "image.k7d", "other.k7f"});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const std::string profile = FileText("line.toml");
    // Several images are written as a list of tables, one for each image with its own checksum, in
    // the order given.
    EXPECT_TRUE(Contains(profile, "[[image]]")) << profile;
    EXPECT_TRUE(Contains(profile, kImageSha256)) << profile;
    EXPECT_TRUE(Contains(profile, PrepareImageFile("other.k7f").sha256)) << profile;
    EXPECT_EQ(devices_[1]->BytesReceived(), 0u);
    // The board goes in only after the profile has been written, and the count just above shows
    // that writing a profile sends nothing.
    PutIn(1, *devices_[1]);
    // The profile sets neither the settle time nor the journal, so both may be given beside it.
    // The journal is the one of the first run; this is another slot, so the new board is not
    // mistaken for the old one.
    arguments = {"station", "--profile", "line.toml", "--settle", "0.5",
                 "--journal", "journal.sqlite3"};
    arguments.insert(arguments.end(), kShortTimings.begin(), kShortTimings.end());
    awaitBoth(arguments, Slot(1));
    EXPECT_EQ(devices_[1]->ImagesHeld(), held);
    EXPECT_EQ(RecordRows(FileText("line.csv")).size(), 2u);
}

TEST_F(StationCommandTest, AStopWhileTheRecordIsLockedEndsAndPrintsTheRowsItKept) {
    StartDevices({{}});
    PutIn(0, *devices_[0]);
    // Stands for another program that has the record locked, and keeps the lock until the end of
    // the test. The station can therefore never add its row.
    const LockHolder otherProgram("record.csv");
    ASSERT_TRUE(otherProgram.Locked());
    RunningProgram station(
        KXB710_PATH, StationArguments(1, {"--record", "record.csv", "--record-lock-wait", "100"}));
    // Waits until the station has tried and told of the lock, so the row is known to be waiting
    // when the stop comes.
    ASSERT_TRUE(AwaitErr(station, "locked by another program")) << station.ErrSoFar();
    station.Signal(SIGINT);
    const Finished finished = station.Wait();

    EXPECT_EQ(finished.exitCode, 0) << "the stop waited for the lock";
    const std::size_t rows = finished.err.find(EnglishLine(kWarningRowsNotRecorded));
    ASSERT_NE(rows, std::string::npos) << finished.err;
    // The rows that could not be recorded are printed below the warning in the record's own form,
    // heading first, so they can be read with the same function and put into the record later by
    // hand.
    const std::vector<std::vector<std::string>> printed =
        RecordRows(finished.err.substr(finished.err.find('\n', rows) + 1));
    ASSERT_EQ(printed.size(), 1u) << finished.err;
    EXPECT_EQ(printed[0].at(2), Slot(0));
    EXPECT_EQ(printed[0].at(9), "completed");
}

// With --require-board-id a slot must not wake its board before it has an ID. The boards are put
// in first and the IDs typed afterwards, so that the waiting can be seen.
TEST_F(StationCommandTest, ScannedLinesNameTheNextBoardsAndAWrongLabelIsRefused) {
    StartDevices({{}, {}});
    RunningProgram station(KXB710_PATH,
                           StationArguments(2, {"--record", "record.csv", "--require-board-id",
                                                "--board-id-pattern", "KX7-[0-9]{6}"}));
    const std::string first = "[" + SlotName(0) + "] ";
    const std::string second = "[" + SlotName(1) + "] ";
    ASSERT_TRUE(AwaitErr(station, first + "Scan the next board's ID")) << station.ErrSoFar();
    PutIn(0, *devices_[0]);
    PutIn(1, *devices_[1]);
    station.Type("2:KX7-12\n");  // a wrong label, for slot 2
    ASSERT_TRUE(AwaitErr(station, second + "2:KX7-12: the board ID \"KX7-12\" does not match"))
        << station.ErrSoFar();
    // The board has been in its slot since before the wrong label, and has still not received a
    // byte: a refused ID counts as none.
    EXPECT_EQ(devices_[1]->BytesReceived(), 0u) << "woken without an ID";
    // The line without a number goes to the slot that waits for an ID, here the first. It ends in
    // CR LF, as some scanners send it, and the CR must not become part of the ID; the second line
    // names its slot itself.
    station.Type("KX7-000001\r\n2:KX7-000002\n");
    ASSERT_TRUE(AwaitErr(station, second + "PASS (completed)")) << station.ErrSoFar();
    ASSERT_TRUE(AwaitErr(station, first + "PASS (completed)")) << station.ErrSoFar();
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait().exitCode, 0);

    // Sorted by port, since either board may be finished first.
    std::map<std::string, std::string> boardIds;
    for (const auto& row : RecordRows(FileText("record.csv"))) boardIds[row[2]] = row[15];
    EXPECT_EQ(boardIds, (std::map<std::string, std::string>{{Slot(0), "KX7-000001"},
                                                            {Slot(1), "KX7-000002"}}));
}

// A refused scan has to tell which slot it was for, what was read and what was wrong with it. A
// line that names no slot, or one that does not exist, cannot be put down to a slot and is printed
// without the slot's name. Blanks around a line do not count.
TEST_F(StationCommandTest, EachLineNamesItsSlotsNumberAndARefusedScanWhatItFailed) {
    StartDevices({});  // no board: the slots stay empty
    RunningProgram station(KXB710_PATH,
                           StationArguments(2, {"--board-id-pattern", "KX7-[0-9]{6}"}));
    const std::string notMatched = " does not match the pattern KX7-[0-9]{6} for board IDs";
    const struct {
        std::string typed;
        std::string line;  // whole, as printed
    } cases[] = {
        {"1:abc",
         "[" + SlotName(0) + "] 1:abc: the board ID \"abc\"" + notMatched + "; scan it again"},
        {"  2:KX7-12 ", "[" + SlotName(1) + "] 2:KX7-12: the board ID \"KX7-12\"" + notMatched +
                            "; scan it again"},
        {"KX7-1", "KX7-1: the board ID \"KX7-1\"" + notMatched + "; scan it again"},
        {"3:KX7-000001", "3:KX7-000001: there is no slot 3: the slots are 1 to 2; scan it again"},
        {"2:=KX7", "[" + SlotName(1) +
                       "] 2:=KX7: the board ID \"=KX7\" begins with \"=\", "
                       "which a spreadsheet opening the record takes for a formula; scan it again"},
        // A scan that is no printable text is not printed back.
        {"1:\x1b[2J", "[" + SlotName(0) +
                          "] the board ID holds the control character U+001B (character 1); "
                          "scan it again"},
    };
    // Both slots have to have spoken before the first line is typed, so that their first messages
    // do not fall between the scans and the answers.
    for (int slot = 0; slot < 2; ++slot) {
        ASSERT_TRUE(AwaitErr(station, "[" + SlotName(slot) +
                                          "] No adapter at this port, or it does not open: "
                                          "looking again\n"))
            << station.ErrSoFar();
    }
    for (const auto& c : cases) {
        station.Type(c.typed + "\n");
        // The line feeds on both sides make this a comparison of whole lines, so an addition
        // before or after the text would fail.
        EXPECT_TRUE(AwaitErr(station, "\n" + c.line + "\n")) << c.typed << "\n"
                                                             << station.ErrSoFar();
    }
    station.Signal(SIGINT);
    const Finished finished = station.Wait();

    EXPECT_EQ(finished.exitCode, 0);
    const std::size_t totals = finished.err.find("\nSlot ");
    ASSERT_NE(totals, std::string::npos) << finished.err;
    // The totals name the slots just as the lines above do, number and path, also for slots that
    // never had a board.
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_TRUE(Contains(finished.err.substr(totals), "\n" + SlotName(slot) + "  "))
            << finished.err;
    }
}

TEST_F(StationCommandTest, ASlotMayBeAUsbSocketButNotTheSameOneTwice) {
    StartDevices({});  // no board: the image only
    // No machine has a USB bus 0: the socket stays empty. The slot comes
    // right before the image, which it must not take for a second slot.
    const std::string socket = "usb:0-0";
    // The image follows directly after the port's value. If --port took more than one value, the
    // image would become a second slot and the command would have no file.
    RunningProgram station(KXB710_PATH, {"station", "--port", socket, "image.k7d"});
    ASSERT_TRUE(AwaitErr(
        station, "[1 " + socket + "] No adapter at this port, or it does not open: looking again"))
        << station.ErrSoFar();
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait().exitCode, 0);

    // No slots from the helper, as the two ports come with the extra options. The same socket
    // given twice is refused like the same path given twice, although no device is there to
    // compare.
    const Finished refused = RunKxb710(StationArguments(0, {"--port", socket, "--port", socket}));
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err, "The same device is given twice: " + socket + "\n");
}

}  // namespace

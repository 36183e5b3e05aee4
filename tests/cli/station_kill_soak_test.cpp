// The station as a program of its own (`kxb710 station --json`), killed with
// SIGKILL at random moments and started again at once with the same
// arguments, while 200 simulated boards go through 4 slots, one in ten
// misbehaving, each board's ID scanned at a random moment before or after it
// is put in. Only the journal carries what a killed station knew: no board is
// written twice, every board that answered has exactly one row with its true
// outcome, "interrupted" for one a kill cut short, and no ID is on two rows.
// The soak follows each slot from the station's JSON Lines alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "attempt_row.h"
#include "device_simulator.h"
#include "event_words.h"
#include "record_rows.h"
#include "scratch_directory.h"
#include "soak_boards.h"
#include "write_test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr int kBoards = 200;
constexpr int kSlots = 4;
constexpr int kKills = 5;
// How long the soak waits for any one line before it fails with what it saw.
constexpr auto kLineBound = 60s;

// One line of the station's standard output, as far as the soak follows it.
struct StationLine {
    int run = 0;       // which start of the station printed it, the first 0
    std::string type;  // as the line says, or "interrupted" for the warning
                       // of a start that a write was cut short
    std::string slot;  // empty: of no slot
    std::string word;  // a slot line's state, a phase line's phase, a result's outcome
    std::string text;  // the line itself, for a failure's message
};

// The text of the string field `name` in a JSON line, at its first place
// (the attempt's own fields come before its row's); empty when there is none
// or it is null.
std::string StringField(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return "";
    std::string value;
    for (std::size_t i = at + key.size(); i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\') ++i;  // "\n" reads as "n": the soak looks for words alone
        if (i < line.size()) value += line[i];
    }
    return value;
}

// `kxb710 station --json` as a child program that is killed and started
// again; its lines, of every run, in the order printed.
class StationProgram {
  public:
    StationProgram(std::vector<std::string> arguments, std::vector<std::string> slots)
        : arguments_(std::move(arguments)), slots_(std::move(slots)) {
        // Typing into a station just killed fails (EPIPE) rather than
        // ending the test.
        signal(SIGPIPE, SIG_IGN);
    }
    ~StationProgram() {
        const std::lock_guard lock(programMutex_);
        EndRun(SIGKILL);
    }
    StationProgram(const StationProgram&) = delete;
    StationProgram& operator=(const StationProgram&) = delete;

    // A new run, with the same arguments; false when it could not start.
    bool Start() {
        const std::lock_guard lock(programMutex_);
        return StartRun();
    }
    // Killed with SIGKILL, and at once started again.
    bool KillAndStartAgain() {
        const std::lock_guard lock(programMutex_);
        EndRun(SIGKILL);
        return StartRun();
    }
    // Ended as Ctrl-C ends it; its exit code.
    int End() {
        const std::lock_guard lock(programMutex_);
        return EndRun(SIGINT);
    }
    void Type(const std::string& text) {
        const std::lock_guard lock(programMutex_);
        if (input_ < 0) return;
        // A station killed meanwhile reads nothing more: the scan is lost,
        // as it would be at a real station.
        [[maybe_unused]] const ssize_t written = write(input_, text.data(), text.size());
    }
    pid_t Pid() const { return pid_; }
    // The run now going, the first 0.
    int Run() const { return runs_ - 1; }
    // Looks at the lines again, though none came: what a follower waits
    // for may have happened elsewhere.
    void LookAgain() {
        const std::lock_guard lock(linesMutex_);
        linesChanged_.notify_all();
    }
    std::size_t LineCount() {
        const std::lock_guard lock(linesMutex_);
        return lines_.size();
    }

    // Gives `take` each line from `*next` on, in order, as they come, until
    // it says it has what it waited for (true); false when no such line came
    // within the bound.
    bool Follow(std::size_t* next, const std::function<bool(const StationLine&)>& take) {
        std::unique_lock lock(linesMutex_);
        return linesChanged_.wait_for(lock, kLineBound, [&] {
            while (*next < lines_.size()) {
                if (take(lines_[(*next)++])) return true;
            }
            return false;
        });
    }
    // The last lines, and what the run now going printed on standard error.
    std::string SeenSoFar() {
        std::string seen;
        {
            const std::lock_guard lock(linesMutex_);
            const std::size_t from = lines_.size() > 40 ? lines_.size() - 40 : 0;
            for (std::size_t i = from; i < lines_.size(); ++i) {
                seen += "[run " + std::to_string(lines_[i].run) + "] " + lines_[i].text + "\n";
            }
        }
        return seen + "standard error: " + FileText(ErrPath(Run()));
    }

  private:
    static std::string ErrPath(int run) { return "station" + std::to_string(run) + "err.txt"; }

    // Under the program's lock.
    bool StartRun() {
        int input[2];
        int output[2];
        if (pipe2(input, O_CLOEXEC) != 0) return false;
        if (pipe2(output, O_CLOEXEC) != 0) {
            close(input[0]);
            close(input[1]);
            return false;
        }
        const int run = runs_;
        const std::string errPath = ErrPath(run);
        std::vector<std::string> arguments = arguments_;
        arguments.insert(arguments.begin(), KXB710_PATH);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            // Only what a forked child of a threaded program may call.
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        if (pid < 0) {
            close(input[1]);
            close(output[0]);
            return false;
        }
        pid_ = pid;
        input_ = input[1];
        ++runs_;
        reader_ = std::thread([this, run, from = output[0]] { Read(run, from); });
        return true;
    }
    // Under the program's lock: the run ended by `signal`, its lines read to
    // their end; its exit code.
    int EndRun(int signal) {
        if (pid_ < 0) return -1;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        close(input_);
        input_ = -1;
        reader_.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The lines of run `run` from `from`, until the program has gone.
    void Read(int run, int from) {
        std::string pending;
        char chunk[4096];
        for (ssize_t got; (got = read(from, chunk, sizeof chunk)) > 0;) {
            pending.append(chunk, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                Add(run, pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        close(from);
    }
    void Add(int run, const std::string& text) {
        StationLine line{run, StringField(text, "type"), StringField(text, "slot"), "", text};
        if (line.type == "slot") line.word = StringField(text, "state");
        if (line.type == "phase") line.word = StringField(text, "phase");
        if (line.type == "result") line.word = StringField(text, "outcome");
        if (line.type == "warning") {
            // Told by a start for the whole run: the write names its slot.
            if (const std::string english = StringField(text, "english");
                english.find("was interrupted") != std::string::npos) {
                for (const std::string& slot : slots_) {
                    if (english.find(" on " + slot + " ") != std::string::npos) {
                        line.type = "interrupted";
                        line.slot = slot;
                    }
                }
            }
        }
        {
            const std::lock_guard lock(linesMutex_);
            lines_.push_back(std::move(line));
        }
        linesChanged_.notify_all();
    }

    const std::vector<std::string> arguments_;
    const std::vector<std::string> slots_;
    std::mutex programMutex_;
    std::atomic<pid_t> pid_ = -1;
    int input_ = -1;
    std::atomic<int> runs_ = 0;
    std::thread reader_;
    std::mutex linesMutex_;
    std::condition_variable linesChanged_;
    std::vector<StationLine> lines_;
};

// The seed of the soak's boards, pauses and kills: KXB_SOAK_SEED when set,
// so that a failure can be tried again, or a new one each time.
unsigned SoakSeed() {
    if (const char* given = std::getenv("KXB_SOAK_SEED")) {
        return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    }
    return std::random_device()();
}

TEST(StationKillSoak, TwoHundredBoardsWhileTheStationIsKilledAndStartedAgain) {
    const unsigned seed = SoakSeed();
    std::printf("seed %u (KXB_SOAK_SEED=%u gives this soak again)\n", seed, seed);
    RecordProperty("seed", std::to_string(seed));
    const ScratchDirectory scratch;
    WriteImageLines("image.k7d", 1000);
    std::vector<std::string> slots;
    for (int slot = 0; slot < kSlots; ++slot) {
        slots.push_back((scratch.Path() / ("slot" + std::to_string(slot))).string());
    }
    std::vector<std::string> arguments{"station", "--json"};
    for (const std::string& slot : slots) arguments.insert(arguments.end(), {"--port", slot});
    // Replies awaited long enough that a busy machine never makes a good
    // board fail; a board that passed settles briefly, an empty slot is
    // looked at often, and a board taken out is gone after a short debounce.
    arguments.insert(arguments.end(),
                     {"--wake-limit", "200", "--erase-timeout", "1", "--ack-timeout", "1",
                      "--quiet-period", "50", "--settle", "0.2", "--look-again", "10", "--debounce",
                      "30", "--journal", "journal.sqlite3", "--record", "record.csv", "image.k7d"});
    StationProgram station(arguments, slots);
    ASSERT_TRUE(station.Start());

    const std::vector<SoakBoard> kinds = KindsOfBoards(kBoards, seed);
    // Held shared while a board is put in: a kill comes before or after,
    // never between the look that found the slot empty and the board going
    // in (the station started again would hold the board put in as the one
    // it last wrote, and the soak could not tell which of the two it wakes).
    std::shared_mutex puttingIn;
    std::atomic<int> nextBoard = 0;
    std::atomic<int> writtenTwice = 0;
    std::atomic<int> confirmed = 0;
    std::atomic<int> heldAtStart = 0;
    std::mutex resultMutex;
    // Per slot, in order: the outcome each answering board's row must have.
    std::map<std::string, std::vector<std::string>> expectedRows;

    // An operator at one slot puts boards in until `boards` have been taken.
    const auto operate = [&](int slot, unsigned pausesSeed, int boards) {
        std::mt19937 pauses(pausesSeed);
        const std::string& path = slots[static_cast<std::size_t>(slot)];
        const std::string number = std::to_string(slot + 1);
        std::size_t next = 0;  // the slot's lines looked at so far
        std::string lastState;
        int lastStateRun = -1;
        // Until the station, in the run now going, has seen the slot empty.
        const auto awaitEmpty = [&] {
            if (lastState == "absent" && lastStateRun == station.Run()) return true;
            return station.Follow(&next, [&](const StationLine& line) {
                if (line.slot != path || line.type != "slot") return false;
                lastState = line.word;
                lastStateRun = line.run;
                return lastState == "absent" && lastStateRun == station.Run();
            });
        };
        for (int board; (board = nextBoard++) < boards;) {
            const SoakBoard kind = kinds[static_cast<std::size_t>(board)];
            auto device = std::make_unique<DeviceSimulator>(OptionsFor(kind));
            std::string error;
            ASSERT_TRUE(device->Open(&error)) << error;
            device->Start();
            const std::string what = "board " + std::to_string(board) + " of kind " +
                                     std::to_string(static_cast<int>(kind)) + " in slot " + number;
            const std::string scan = number + ":B-" + std::to_string(board) + "\n";
            const bool scanFirst = pauses() % 2 == 0;
            if (scanFirst) station.Type(scan);
            std::this_thread::sleep_for(std::chrono::milliseconds(pauses() % 40));
            for (;;) {
                ASSERT_TRUE(awaitEmpty()) << what << "\n" << station.SeenSoFar();
                const std::shared_lock lock(puttingIn);
                if (lastStateRun != station.Run()) continue;
                std::filesystem::create_symlink(device->SlavePath(), path);
                next = station.LineCount();
                break;
            }
            if (!scanFirst) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pauses() % 20));
                station.Type(scan);
            }
            // What the lines told of this board, until it is to be taken out.
            bool begun = false;
            bool interrupted = false;
            bool held = false;
            std::optional<std::string> outcome;
            int lastRun = -1;  // of its begin or result
            bool confirm = false;
            bool confirmedOnce = false;
            const auto take = [&](const StationLine& line) {
                if (line.slot != path) return false;
                if (line.type == "begin") {
                    begun = true;
                    lastRun = line.run;
                } else if (line.type == "result") {
                    outcome = line.word;
                    lastRun = line.run;
                } else if (line.type == "interrupted") {
                    interrupted = true;
                } else if (line.type == "slot") {
                    lastState = line.word;
                    lastStateRun = line.run;
                    // A silent board is taken out once the slot says so.
                    if (line.word == "no_board_answers" && kind == SoakBoard::Silent) return true;
                    if (line.word != "done") return false;
                    // Its own result, and its settle over.
                    if (outcome && lastRun == line.run) return true;
                    // Held by a station started again: one that reached the
                    // board is taken out; one that did not is a new board,
                    // which the station holds as the one it last wrote there.
                    held = true;
                    confirm = !begun && !interrupted && !outcome;
                    return true;
                }
                return false;
            };
            for (;;) {
                confirm = false;
                ASSERT_TRUE(station.Follow(&next, take)) << what << "\n" << station.SeenSoFar();
                if (!confirm) break;
                // As the operator confirms it: the board written before has gone.
                if (!std::exchange(confirmedOnce, true)) ++confirmed;
                station.Type(number + ":\n");
            }
            std::filesystem::remove(path);
            if (device->WritesStarted() > 1) ++writtenTwice;
            ASSERT_TRUE(awaitEmpty()) << what << "\n" << station.SeenSoFar();
            device.reset();
            if (held) ++heldAtStart;
            if (kind == SoakBoard::Silent) continue;
            const std::lock_guard lock(resultMutex);
            expectedRows[path].push_back(interrupted ? OutcomeName(WriteOutcome::Interrupted)
                                                     : TrueOutcome(kind));
        }
    };

    const auto start = std::chrono::steady_clock::now();
    operate(0, seed + 1, 1);
    nextBoard = 1;
    // A quiet moment early in the station's life: its first board has gone.
    const ProcessResources first = ProcessResources::Of("/proc/" + std::to_string(station.Pid()));
    const std::string firstDescriptors = DescriptorsOf("/proc/" + std::to_string(station.Pid()));

    std::atomic<bool> boardsDone = false;
    int killedWriting = 0;
    int killedSettling = 0;
    std::thread killer([&] {
        std::mt19937 moments(seed);
        for (int kill = 0; kill < kKills && !boardsDone; ++kill) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300 + moments() % 1200));
            // In turn while a board is written and while one settles: the
            // first write cut short as it erases, the others at any phase.
            const bool whileWriting = kill % 2 == 0;
            static const char* const kPhases[] = {"erasing", "waking", "blocks", "quiet"};
            const char* const phase = kill == 0 ? kPhases[0] : kPhases[moments() % 4];
            std::size_t next = station.LineCount();
            const bool seen = station.Follow(&next, [&](const StationLine& line) {
                if (boardsDone || line.run != station.Run()) return boardsDone.load();
                return whileWriting ? line.type == "phase" && line.word == phase
                                    : line.type == "slot" && line.word == "settling";
            });
            if (boardsDone) break;
            EXPECT_TRUE(seen) << "no board was " << (whileWriting ? "written" : "settling");
            const std::unique_lock lock(puttingIn);
            ++(whileWriting ? killedWriting : killedSettling);
            EXPECT_TRUE(station.KillAndStartAgain());
        }
    });
    std::vector<std::thread> operators;
    for (int slot = 0; slot < kSlots; ++slot) {
        operators.emplace_back(operate, slot, seed + 7u * slot + 2, kBoards);
    }
    for (std::thread& thread : operators) thread.join();
    boardsDone = true;
    station.LookAgain();
    killer.join();
    // A quiet moment late in its life: every board has gone.
    const ProcessResources last = ProcessResources::Of("/proc/" + std::to_string(station.Pid()));
    const std::string lastDescriptors = DescriptorsOf("/proc/" + std::to_string(station.Pid()));
    const int runs = station.Run() + 1;
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(station.End(), 0) << station.SeenSoFar();

    std::map<std::string, std::vector<std::string>> rows;  // per slot, in order
    std::map<std::string, int> rowsOfId;
    std::map<std::string, int> outcomes;
    RecordFileRows record("record.csv");
    std::string failure;
    ASSERT_TRUE(record.EachRow(
        [&](const AttemptRow& row, const RowPlace&) {
            const std::string outcome = ColumnOf(row, "outcome");
            rows[ColumnOf(row, "port")].push_back(outcome);
            ++outcomes[outcome];
            if (const std::string id = ColumnOf(row, "board_id"); !id.empty()) ++rowsOfId[id];
            return true;
        },
        &failure))
        << failure;
    for (const std::string& slot : slots) {
        const std::vector<std::string>& got = rows[slot];
        const std::vector<std::string>& boards = expectedRows[slot];
        const auto [row, board] =
            std::mismatch(got.begin(), got.end(), boards.begin(), boards.end());
        EXPECT_TRUE(row == got.end() && board == boards.end())
            << slot << ": " << got.size() << " rows for " << boards.size()
            << " boards that answered; row " << row - got.begin() + 1 << " is "
            << (row == got.end() ? "missing" : *row) << ", its board's outcome "
            << (board == boards.end() ? "none" : *board);
    }
    for (const auto& [id, count] : rowsOfId) EXPECT_EQ(count, 1) << id << " on several rows";
    EXPECT_EQ(writtenTwice, 0);
    EXPECT_EQ(runs, kKills + 1);
    EXPECT_GE(killedWriting, 1);
    EXPECT_GE(killedSettling, 1);
    const int interrupted = outcomes[OutcomeName(WriteOutcome::Interrupted)];
    EXPECT_GE(interrupted, 1) << "no kill cut a write short";
    // Flat: the last run, after its boards, holds about what the first held
    // after its first board.
    EXPECT_LE(last.descriptors, first.descriptors + 2) << "after the first board:\n"
                                                       << firstDescriptors << "at the end:\n"
                                                       << lastDescriptors;
    EXPECT_LE(last.threads, first.threads + 2);

    const int passed = outcomes[OutcomeName(WriteOutcome::Completed)];
    int all = 0;
    for (const auto& [word, count] : outcomes) all += count;
    const int misbehaving =
        static_cast<int>(kBoards - std::count(kinds.begin(), kinds.end(), SoakBoard::Good));
    std::printf(
        "%d boards (%d misbehaving) through %d slots in %.1f s, the station killed %d times "
        "(%d while a board was written, %d while one settled) and started again: %d passed, "
        "%d failed, %d interrupted; %d boards held at a start, %d of them confirmed by the "
        "operator; %zu IDs on rows\n"
        "first run, after its first board: %zu descriptors, %zu threads, %ld KiB resident\n"
        "last run, after its boards:       %zu descriptors, %zu threads, %ld KiB resident\n",
        kBoards, misbehaving, kSlots, seconds.count(), runs - 1, killedWriting, killedSettling,
        passed, all - passed - interrupted, interrupted, heldAtStart.load(), confirmed.load(),
        rowsOfId.size(), first.descriptors, first.threads, first.residentKiB.value_or(0),
        last.descriptors, last.threads, last.residentKiB.value_or(0));
}

}  // namespace

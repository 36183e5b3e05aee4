// A long run of the station, outside the default suite (it takes about 15 s):
// 200 simulated boards through 4 slots, one in ten misbehaving at random, put
// in after random pauses; some boards that passed restart while
// they settle (their port goes away for a moment and comes back), and
// another program holds the record's lock now and then. No board is written
// twice, every board that answered has exactly one whole row with its true
// outcome, a silent one none, and the station holds as many descriptors and
// threads at the end as after its first board.
// The same again with a journal and the line's database, a PostgreSQL server
// of the soak's own that is stopped, killed and started again while the
// boards go on: every board that answered has exactly one row on the server
// too, with the outcome its CSV row has. And with a journal that another
// program holds now and then for longer than the journal's busy wait: every
// board that answered has exactly one result in it, with the outcome its CSV
// row has, and none waits at the end.
// The same again with the station stopped at random moments and started
// again as a new program would be (a memory of its own: only the journal
// carries what the last one wrote), and each board's ID scanned at a random
// moment before or after it is put in: no board is written twice, no ID is
// on two rows, and every board that answered has one row, "stopped" for one
// a stop cut short.
//   build/tests/station/station_soak
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "device_simulator.h"
#include "event_words.h"
#include "journal_counts.h"
#include "line_outbox.h"
#include "scratch_directory.h"
#include "short_timings.h"
#include "soak_boards.h"
#include "station.h"
#include "station_run.h"
#include "test_postgres.h"
#include "write_test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr int kBoards = 200;
constexpr int kSlots = 4;
constexpr auto kHangGuard = 20s;

class SlotWatch final : public WriteObserver {
  public:
    void OnEvent(const WriteEvent& event) override {
        if (event.kind == WriteEvent::Kind::Result) Count(ended_);
        if (event.kind == WriteEvent::Kind::Warning &&
            event.text.find("may still be in this slot") != std::string::npos) {
            Count(held_);
        }
        if (event.kind != WriteEvent::Kind::Slot) return;
        {
            const std::lock_guard lock(countMutex_);
            lastState_ = event.slotState;
        }
        // A run whose first look finds the slot empty: no board went.
        if (std::exchange(runBegins_, false) && event.slotState == SlotState::Absent) return;
        if (event.slotState == SlotState::Absent) Count(absent_);
        if (event.slotState == SlotState::NoBoardAnswers) Count(silent_);
        if (event.slotState == SlotState::Done) Count(done_);
    }

    int Ended() { return Read(ended_); }
    int Done() { return Read(done_); }
    int Absent() { return Read(absent_); }
    int Silent() { return Read(silent_); }
    // The slot held a board that an earlier run wrote, until it goes.
    int Held() { return Read(held_); }
    // Before the next run.
    void NewRun() { runBegins_ = true; }
    // The slot holds a board it wrote, or that a run before it wrote.
    bool Holding() {
        const std::lock_guard lock(countMutex_);
        return lastState_ == SlotState::Done;
    }
    bool Await(int (SlotWatch::*count)(), int atLeast) {
        return AwaitUntil([&] { return (this->*count)() >= atLeast; });
    }
    // Until `reached` holds, looked at after each count that changed.
    bool AwaitUntil(const std::function<bool()>& reached) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangGuard, [&] {
            lock.unlock();
            const bool holds = reached();
            lock.lock();
            return holds;
        });
    }

  private:
    void Count(int& counter) {
        {
            const std::lock_guard lock(countMutex_);
            ++counter;
        }
        const std::lock_guard lock(mutex_);
        changed_.notify_all();
    }
    int Read(const int& counter) {
        const std::lock_guard lock(countMutex_);
        return counter;
    }

    std::mutex mutex_;
    std::mutex countMutex_;
    std::condition_variable changed_;
    int ended_ = 0;
    int absent_ = 0;
    int silent_ = 0;
    int done_ = 0;
    int held_ = 0;
    SlotState lastState_ = SlotState::Absent;
    bool runBegins_ = true;  // on the slots' threads, one run after another
};

// Another program that takes the record's lock now and then, for up to a
// few of the record's lock waits at a time.
class RecordLocker {
  public:
    explicit RecordLocker(const char* path) {
        pid_ = fork();
        if (pid_ != 0) return;
        std::mt19937 random(getpid());
        for (;;) {
            const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
            flock(fd, LOCK_EX);
            usleep(static_cast<useconds_t>(random() % 300000));
            close(fd);
            usleep(static_cast<useconds_t>(200000 + random() % 800000));
        }
    }
    ~RecordLocker() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    RecordLocker(const RecordLocker&) = delete;
    RecordLocker& operator=(const RecordLocker&) = delete;

  private:
    pid_t pid_ = -1;
};

// Another program that holds the journal's write lock now and then, for up
// to a few of the journal's busy waits at a time; it tells each hold on a
// pipe.
class JournalHolder {
  public:
    explicit JournalHolder(const char* path) {
        int told[2];
        if (pipe(told) != 0) return;
        pid_ = fork();
        if (pid_ != 0) {
            close(told[1]);
            told_ = told[0];
            return;
        }
        close(told[0]);
        std::mt19937 random(getpid());
        sqlite3* db = nullptr;
        sqlite3_open(path, &db);
        sqlite3_busy_timeout(db, 1000);
        for (;;) {
            if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
                if (write(told[1], "h", 1) != 1) _exit(2);
                usleep(static_cast<useconds_t>(random() % 400000));
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            }
            usleep(static_cast<useconds_t>(200000 + random() % 800000));
        }
    }
    // Ends the program; how many times it held the journal.
    int End() {
        if (pid_ <= 0) return 0;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        int holds = 0;
        char buffer[256];
        for (ssize_t got; (got = read(told_, buffer, sizeof buffer)) > 0;) holds += got;
        close(told_);
        return holds;
    }
    ~JournalHolder() { End(); }
    JournalHolder(const JournalHolder&) = delete;
    JournalHolder& operator=(const JournalHolder&) = delete;

  private:
    pid_t pid_ = -1;
    int told_ = -1;
};

// Attempt ID: outcome, as the rows of the CSV text `csv` have them.
std::map<std::string, std::string> OutcomesIn(const std::string& csv) {
    std::map<std::string, std::string> outcomes;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
        outcomes[fields.at(14)] = fields.at(9);
    }
    return outcomes;
}

// The line's database of a soak: a server of its own, which a thread stops,
// kills and starts again while the boards go on.
class TroubledServer {
  public:
    TroubledServer() : server_(TestPostgres::Own()) {
        conninfo_ = server_.Conninfo(server_.NewDatabase());
    }
    const std::string& Conninfo() const { return conninfo_; }
    void StartTrouble() {
        trouble_ = std::thread([this] {
            std::mt19937 random(7);
            for (int round = 0; round < 6 && !stop_; ++round) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500 + random() % 1000));
                server_.Stop(round % 2 ? "immediate" : "fast");
                ++outages_;
                std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 700));
                server_.Start();
            }
        });
    }
    int EndTrouble() {
        stop_ = true;
        if (trouble_.joinable()) trouble_.join();
        return outages_;
    }
    // Attempt ID: outcome, and how many rows there are.
    std::map<std::string, std::string> Rows(int* count) const {
        const std::vector<std::string> lines =
            TestPostgres::Lines(conninfo_, "SELECT attempt_id::text, outcome FROM kxb710_record");
        *count = static_cast<int>(lines.size());
        std::map<std::string, std::string> rows;
        for (const std::string& line : lines) {
            const std::size_t bar = line.find('|');
            rows[line.substr(0, bar)] = line.substr(bar + 1);
        }
        return rows;
    }

  private:
    TestPostgres server_;
    std::string conninfo_;
    std::thread trouble_;
    std::atomic<bool> stop_ = false;
    std::atomic<int> outages_ = 0;
};

// The paths of the soak's slots, in its scratch folder.
std::vector<std::string> SlotPaths(const ScratchDirectory& scratch) {
    std::vector<std::string> slots;
    for (int slot = 0; slot < kSlots; ++slot) {
        slots.push_back((scratch.Path() / ("slot" + std::to_string(slot))).string());
    }
    return slots;
}

// What troubles one soak besides its misbehaving boards.
struct SoakTrouble {
    bool server = false;        // the line's database, stopped and killed now and then
    bool journalHeld = false;   // another program holds the journal now and then
    bool textsBeyondAscii = false;  // the operator and the station are named in Japanese
};

void Soak(SoakTrouble trouble) {
    const bool withServer = trouble.server;
    const bool journalHeld = trouble.journalHeld;
    const ScratchDirectory scratch;
    if (withServer && TestPostgres::Folder().empty()) {
        setenv("KXB_TEST_POSTGRES", (scratch.Path() / "servers").c_str(), 1);
    }
    WriteImageLines("image.k7d", 1000);
    const std::vector<StationImage> images{{"image.k7d", PrepareImageFile("image.k7d")}};
    // A row may wait only briefly for the lock: it is kept and written later.
    const std::string stationName = trouble.textsBeyondAscii ? "ライン３" : "";
    const BoardNaming naming{.operatorName = trouble.textsBeyondAscii ? "佐藤 花子" : ""};
    AttemptRecord record(
        "record.csv", "image.k7d", stationName, [](const std::string&) {}, 50ms);
    std::optional<TroubledServer> server;
    std::unique_ptr<Journal> journal;
    std::unique_ptr<LineOutbox> outbox;
    if (journalHeld || withServer) {
        // Held longer than its busy wait now and then, it does not take
        // every result when it comes.
        std::string failure;
        journal = Journal::Open("journal.sqlite3", &failure,
                                journalHeld ? 100ms : kJournalBusyWait);
        ASSERT_NE(journal, nullptr) << failure;
        if (!withServer) record.KeepIn(journal.get());
    }
    if (withServer) {
        server.emplace();
        std::string failure;
        LineSenderTimings quick;
        quick.firstRetry = 50ms;
        quick.longestRetry = 500ms;
        quick.connectWait = 1000ms;
        outbox = LineOutbox::Open(*journal, server->Conninfo(), [](const std::string&) {},
                                  &failure, quick);
        ASSERT_NE(outbox, nullptr) << failure;
        record.KeepIn(journal.get(), outbox->ServerName(), [&outbox] { outbox->Nudge(); });
    }
    std::optional<RecordLocker> locker;
    locker.emplace("record.csv");
    std::optional<JournalHolder> holder;
    if (journalHeld) holder.emplace("journal.sqlite3");
    // Replies awaited long enough that a busy machine never makes a good board fail.
    const LoaderTimings timings = ShortLoaderTimings(30, 1000, 30);

    const std::vector<SoakBoard> kinds = KindsOfBoards(kBoards, 20261214);
    const std::vector<std::string> slots = SlotPaths(scratch);
    SlotWatch watches[kSlots];
    std::vector<WriteObserver*> observers;
    for (SlotWatch& watch : watches) observers.push_back(&watch);
    WrittenBoards memory;
    Station station(
        slots, observers, images, timings,
        {.lookAgain = 10ms, .roundsBeforeNoBoardNotice = 1, .settle = 150ms, .debounce = 30ms},
        record, memory, naming);
    StationTotals totals;
    std::thread run([&] { totals = station.Run(); });

    std::atomic<int> nextBoard = 0;
    std::atomic<int> restarts = 0;
    std::atomic<int> writtenTwice = 0;
    std::atomic<std::size_t> mostRowsKept = 0;
    std::mutex resultMutex;
    std::map<std::string, std::vector<std::string>> expectedRows;  // per slot, in order
    // An operator at one slot puts boards in until `boards` have been taken.
    const auto operate = [&](int slot, unsigned seed, int boards) {
        std::mt19937 pauses(seed);
        SlotWatch& watch = watches[slot];
        for (int board; (board = nextBoard++) < boards;) {
            auto device = std::make_unique<DeviceSimulator>(OptionsFor(kinds[board]));
            std::string error;
            ASSERT_TRUE(device->Open(&error)) << error;
            device->Start();
            std::this_thread::sleep_for(std::chrono::milliseconds(pauses() % 40));
            const int ended = watch.Ended();
            const int silent = watch.Silent();
            const int absent = watch.Absent();
            const int done = watch.Done();
            std::filesystem::create_symlink(device->SlavePath(), slots[slot]);
            const std::string outcome = TrueOutcome(kinds[board]);
            const std::string what = "board " + std::to_string(board) + " of kind " +
                                     std::to_string(static_cast<int>(kinds[board])) + " in slot " +
                                     std::to_string(slot);
            if (outcome.empty()) {
                ASSERT_TRUE(watch.Await(&SlotWatch::Silent, silent + 1)) << what;
            } else {
                ASSERT_TRUE(watch.Await(&SlotWatch::Ended, ended + 1)) << what;
            }
            // One in three boards that passed restarts as it updates itself.
            if (outcome == OutcomeName(WriteOutcome::Completed) && pauses() % 3 == 0) {
                ++restarts;
                std::filesystem::remove(slots[slot]);
                std::this_thread::sleep_for(std::chrono::milliseconds(20 + pauses() % 40));
                std::filesystem::create_symlink(device->SlavePath(), slots[slot]);
                ASSERT_TRUE(watch.Await(&SlotWatch::Done, done + 1)) << what;
            }
            std::filesystem::remove(slots[slot]);
            ASSERT_TRUE(watch.Await(&SlotWatch::Absent, absent + 1)) << board;
            if (device->WritesStarted() > 1) ++writtenTwice;
            const std::size_t kept = record.KeptRows();
            for (std::size_t most = mostRowsKept; kept > most;) {
                if (mostRowsKept.compare_exchange_weak(most, kept)) break;
            }
            device.reset();
            const std::lock_guard lock(resultMutex);
            if (!outcome.empty()) expectedRows[slots[slot]].push_back(outcome);
        }
    };
    const auto start = std::chrono::steady_clock::now();
    operate(0, 1u, 1);
    nextBoard = 1;
    if (outbox) outbox->Finish();
    const ProcessResources afterFirstBoard = ProcessResources::Of("/proc/self");
    if (server) server->StartTrouble();
    const std::string descriptorsAfterFirstBoard = DescriptorsOf("/proc/self");
    std::vector<std::thread> operators;
    for (int slot = 0; slot < kSlots; ++slot) {
        operators.emplace_back(operate, slot, 7u * slot + 1, kBoards);
    }
    for (std::thread& thread : operators) thread.join();
    const int outages = server ? server->EndTrouble() : 0;
    if (outbox) outbox->Finish(std::chrono::seconds(30));
    const ProcessResources atEnd = ProcessResources::Of("/proc/self");
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    station.Stop();
    run.join();
    locker.reset();
    const int journalHolds = holder ? holder->End() : 0;
    EXPECT_EQ(record.UnwrittenRows(), "") << "rows kept while the record was locked were lost";

    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream lines(FileText("record.csv"));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
        rows[fields.at(2)].push_back(fields.at(9));
    }
    EXPECT_EQ(rows, expectedRows);
    if (trouble.textsBeyondAscii) {
        const std::string text = FileText("record.csv");
        const auto count = [&](const std::string& what) {
            std::size_t found = 0;
            for (std::size_t at = text.find(what); at != std::string::npos;
                 at = text.find(what, at + 1)) {
                ++found;
            }
            return found;
        };
        std::size_t rowCount = 0;
        for (const auto& [slot, outcomes] : rows) rowCount += outcomes.size();
        EXPECT_EQ(count(naming.operatorName), rowCount) << "a row lost its operator's name";
        EXPECT_EQ(count(stationName), rowCount) << "a row lost its station's name";
    }
    // Attempt ID: outcome, as the CSV has them.
    const std::map<std::string, std::string> recorded = OutcomesIn(FileText("record.csv"));
    if (journalHeld) {
        std::map<std::string, std::string> inJournal;
        int results = 0;
        std::string failure;
        EXPECT_TRUE(journal->ReadResults(
            [&](const JournalResult& result) {
                ++results;
                inJournal[result.attemptId] = ColumnOf(result.row, "outcome");
                return true;
            },
            &failure))
            << failure;
        EXPECT_EQ(inJournal, recorded);
        EXPECT_EQ(results, static_cast<int>(recorded.size()));
        EXPECT_EQ(WaitingForRecord(*journal, &failure), 0);
        std::printf(
            "another program held the journal %d times; it holds %d results, the record "
            "%zu rows\n",
            journalHolds, results, recorded.size());
    }
    if (server) {
        int count = 0;
        EXPECT_EQ(server->Rows(&count), recorded);
        EXPECT_EQ(count, static_cast<int>(recorded.size()));
        std::string failure;
        EXPECT_EQ(WaitingForServer(*journal, "", &failure), 0);
        std::printf("the line's database was stopped or killed %d times; it holds %d rows, "
                    "the record %zu\n",
                    outages, count, recorded.size());
    }
    EXPECT_EQ(writtenTwice, 0);
    EXPECT_EQ(atEnd.descriptors, afterFirstBoard.descriptors)
        << "after the first board:\n"
        << descriptorsAfterFirstBoard << "at the end:\n"
        << DescriptorsOf("/proc/self");
    EXPECT_LE(atEnd.sockets, 1u) << "the line's database holds one connection at most";
    EXPECT_EQ(atEnd.threads, afterFirstBoard.threads);
    const int misbehaving =
        static_cast<int>(kBoards - std::count(kinds.begin(), kinds.end(), SoakBoard::Good));
    std::printf(
        "%d boards (%d misbehaving, %d restarting while they settled) through %d slots in "
        "%.1f s: %d passed, %d failed; while the record was locked up to %zu rows waited\n"
        "after the first board: %zu descriptors, %zu threads, %ld KiB resident\n"
        "at the end:            %zu descriptors, %zu threads, %ld KiB resident\n",
        kBoards, misbehaving, restarts.load(), kSlots, seconds.count(), totals.passed,
        totals.failed, mostRowsKept.load(), afterFirstBoard.descriptors, afterFirstBoard.threads,
        afterFirstBoard.residentKiB.value_or(0), atEnd.descriptors, atEnd.threads,
        atEnd.residentKiB.value_or(0));
}

// The station as a program that is stopped and started again: each run a
// StationRun of its own with a memory of its own, on one journal.
class RestartingStation {
  public:
    RestartingStation(std::vector<std::string> slots, SlotWatch* watches, LoaderTimings timings)
        : slots_(std::move(slots)), watches_(watches), timings_(std::move(timings)) {
        Start();
    }
    ~RestartingStation() { End(); }
    RestartingStation(const RestartingStation&) = delete;
    RestartingStation& operator=(const RestartingStation&) = delete;

    void Restart() {
        const std::lock_guard lock(mutex_);
        // Counted first: a board the stop cuts short is told before it ends.
        ++restarts_;
        EndRun();
        Start();
    }
    void End() {
        const std::lock_guard lock(mutex_);
        EndRun();
    }
    void NameBoard(int slot, const std::string& id) {
        const std::lock_guard lock(mutex_);
        if (run_) run_->NameBoard(static_cast<std::size_t>(slot), id);
    }
    void Confirm(int slot) {
        const std::lock_guard lock(mutex_);
        if (run_) run_->Confirm(static_cast<std::size_t>(slot));
    }
    int Restarts() const { return restarts_; }
    int Passed() const { return passed_; }
    int Failed() const { return failed_; }
    std::string UnwrittenRows() {
        const std::lock_guard lock(mutex_);
        return unwritten_;
    }

  private:
    // Under the lock.
    void Start() {
        StationSetUp setUp{slots_,
                           {{"image.k7d", {}}},
                           "record.csv",
                           timings_,
                           {.lookAgain = 10ms,
                            .roundsBeforeNoBoardNotice = 1,
                            .settle = 150ms,
                            .debounce = 30ms,
                            .recordLockWait = 50ms},
                           {},
                           {},
                           "journal.sqlite3"};
        run_ = std::make_unique<StationRun>(std::move(setUp), StationRun::Names::Slots,
                                            [](const std::string&) {});
        ASSERT_FALSE(run_->Refusal()) << run_->Refusal()->message;
        memory_ = std::make_unique<WrittenBoards>();
        for (int slot = 0; slot < kSlots; ++slot) watches_[slot].NewRun();
        std::vector<WriteObserver*> observers;
        for (int slot = 0; slot < kSlots; ++slot) observers.push_back(&watches_[slot]);
        thread_ = std::thread([this, observers] {
            const StationTotals totals = run_->RunStation(observers, *memory_);
            passed_ += totals.passed;
            failed_ += totals.failed;
        });
    }
    void EndRun() {
        if (!run_) return;
        run_->Stop();
        thread_.join();
        unwritten_ = run_->UnwrittenRows();
        run_.reset();
    }

    const std::vector<std::string> slots_;
    SlotWatch* const watches_;
    const LoaderTimings timings_;
    std::mutex mutex_;
    std::unique_ptr<StationRun> run_;
    std::unique_ptr<WrittenBoards> memory_;
    std::thread thread_;
    std::string unwritten_;
    std::atomic<int> restarts_ = 0;
    std::atomic<int> passed_ = 0;
    std::atomic<int> failed_ = 0;
};

void SoakWithRestarts() {
    const ScratchDirectory scratch;
    WriteImageLines("image.k7d", 1000);
    std::optional<RecordLocker> locker;
    locker.emplace("record.csv");
    const LoaderTimings timings = ShortLoaderTimings(30, 1000, 30);

    const std::vector<SoakBoard> kinds = KindsOfBoards(kBoards, 20270102);
    const std::vector<std::string> slots = SlotPaths(scratch);
    SlotWatch watches[kSlots];
    RestartingStation station(slots, watches, timings);

    std::atomic<int> nextBoard = 0;
    std::atomic<int> writtenTwice = 0;
    std::atomic<int> confirmedAfterStart = 0;
    std::mutex resultMutex;
    // Per slot, in order: the outcomes each answering board's row may have.
    std::map<std::string, std::vector<std::vector<std::string>>> expectedRows;
    // Waits until `count` of `watch` passed `before`. A new board that a
    // station started again holds as the one its last run wrote there (the
    // two look alike to it: one went while no station looked, or came within
    // the debounce time of its start) is confirmed, as the operator would,
    // while its slot says it is done.
    const auto awaitOrConfirm = [&](int slot, int (SlotWatch::*count)(), int before) {
        SlotWatch& watch = watches[slot];
        const auto reached = [&] { return (watch.*count)() > before; };
        for (;;) {
            if (!watch.AwaitUntil([&] { return reached() || watch.Holding(); })) return false;
            if (reached()) return true;
            ++confirmedAfterStart;
            station.Confirm(slot);
            if (!watch.AwaitUntil([&] { return reached() || !watch.Holding(); })) return false;
        }
    };
    const auto operate = [&](int slot, unsigned seed, int boards) {
        std::mt19937 pauses(seed);
        SlotWatch& watch = watches[slot];
        for (int board; (board = nextBoard++) < boards;) {
            auto device = std::make_unique<DeviceSimulator>(OptionsFor(kinds[board]));
            std::string error;
            ASSERT_TRUE(device->Open(&error)) << error;
            device->Start();
            const std::string id = "B-" + std::to_string(board);
            const bool scanFirst = pauses() % 2 == 0;
            if (scanFirst) station.NameBoard(slot, id);
            std::this_thread::sleep_for(std::chrono::milliseconds(pauses() % 40));
            const int ended = watch.Ended();
            const int silent = watch.Silent();
            const int restartsBefore = station.Restarts();
            std::filesystem::create_symlink(device->SlavePath(), slots[slot]);
            if (!scanFirst) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pauses() % 20));
                station.NameBoard(slot, id);
            }
            const std::string outcome = TrueOutcome(kinds[board]);
            const std::string what = "board " + std::to_string(board) + " of kind " +
                                     std::to_string(static_cast<int>(kinds[board])) + " in slot " +
                                     std::to_string(slot);
            ASSERT_TRUE(outcome.empty() ? awaitOrConfirm(slot, &SlotWatch::Silent, silent)
                                        : awaitOrConfirm(slot, &SlotWatch::Ended, ended))
                << what;
            const bool restartedMeanwhile = station.Restarts() != restartsBefore;
            std::filesystem::remove(slots[slot]);
            const int absent = watch.Absent();
            ASSERT_TRUE(watch.Await(&SlotWatch::Absent, absent + 1)) << what;
            if (device->WritesStarted() > 1) ++writtenTwice;
            device.reset();
            const std::lock_guard lock(resultMutex);
            if (outcome.empty()) continue;
            std::vector<std::string> allowed{outcome};
            if (restartedMeanwhile) allowed.push_back(OutcomeName(WriteOutcome::Stopped));
            expectedRows[slots[slot]].push_back(allowed);
        }
    };
    const auto start = std::chrono::steady_clock::now();
    operate(0, 1u, 1);
    nextBoard = 1;
    const ProcessResources afterFirstBoard = ProcessResources::Of("/proc/self");
    std::atomic<bool> boardsDone = false;
    std::thread restarter([&] {
        std::mt19937 moments(5);
        for (int restart = 0; restart < 5 && !boardsDone; ++restart) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500 + moments() % 2000));
            if (!boardsDone) station.Restart();
        }
    });
    std::vector<std::thread> operators;
    for (int slot = 0; slot < kSlots; ++slot) {
        operators.emplace_back(operate, slot, 7u * slot + 1, kBoards);
    }
    for (std::thread& thread : operators) thread.join();
    boardsDone = true;
    restarter.join();
    const ProcessResources atEnd = ProcessResources::Of("/proc/self");
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    station.End();
    locker.reset();
    EXPECT_EQ(station.UnwrittenRows(), "") << "rows kept while the record was locked were lost";

    std::map<std::string, std::vector<std::string>> rows;
    std::map<std::string, int> rowsOfId;
    std::istringstream lines(FileText("record.csv"));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
        rows[fields.at(2)].push_back(fields.at(9));
        if (fields.size() > 15 && !fields.at(15).empty()) ++rowsOfId[fields.at(15)];
    }
    for (const std::string& slot : slots) {
        const std::vector<std::string>& got = rows[slot];
        const std::vector<std::vector<std::string>>& expected = expectedRows[slot];
        ASSERT_EQ(got.size(), expected.size()) << slot;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NE(std::find(expected[i].begin(), expected[i].end(), got[i]),
                      expected[i].end())
                << slot << " row " << i << ": " << got[i];
        }
    }
    for (const auto& [id, count] : rowsOfId) EXPECT_EQ(count, 1) << id << " on several rows";
    EXPECT_EQ(writtenTwice, 0);
    EXPECT_EQ(atEnd.descriptors, afterFirstBoard.descriptors);
    EXPECT_EQ(atEnd.threads, afterFirstBoard.threads);
    int heldAtStart = 0;
    for (SlotWatch& watch : watches) heldAtStart += watch.Held();
    std::printf(
        "%d boards through %d slots in %.1f s, the station stopped and started again %d times: "
        "%d passed, %d failed; %d boards held at a start, %d of them confirmed by the "
        "operator; %zu IDs on rows\n"
        "after the first board: %zu descriptors, %zu threads, %ld KiB resident\n"
        "at the end:            %zu descriptors, %zu threads, %ld KiB resident\n",
        kBoards, kSlots, seconds.count(), station.Restarts(), station.Passed(), station.Failed(),
        heldAtStart, confirmedAfterStart.load(), rowsOfId.size(), afterFirstBoard.descriptors,
        afterFirstBoard.threads, afterFirstBoard.residentKiB.value_or(0), atEnd.descriptors,
        atEnd.threads, atEnd.residentKiB.value_or(0));
}

TEST(StationSoak, TwoHundredBoardsThroughFourSlots) { Soak({}); }

TEST(StationSoak, TwoHundredBoardsWhileTheLinesDatabaseIsStoppedKilledAndRestarted) {
    Soak({.server = true});
}

TEST(StationSoak, TwoHundredBoardsWhileAnotherProgramHoldsTheJournalNowAndThen) {
    Soak({.journalHeld = true});
}

TEST(StationSoak, TwoHundredBoardsWithJapaneseNamesWhileTheServerAndTheJournalAreTroubled) {
    Soak({.server = true, .journalHeld = true, .textsBeyondAscii = true});
}

TEST(StationSoak, TwoHundredBoardsWhileTheStationIsStoppedAndStartedAgain) { SoakWithRestarts(); }

}  // namespace

// The station with eight slots, each receiving one paced maximum-image board
// after another (115200 baud, a short quiet period), against one slot with
// one board: the time per board, and each slot thread's share of the
// processor while it waits for a board and while it writes one. Then the
// same eight slots with every event also written as JSON Lines into a pipe
// that another process reads: the time per board against the run without,
// and how long after its event each line reached the reader. Then 32 slots
// with the journal and the line's database (a PostgreSQL server of the
// bench's own, scripts/test-postgres.sh), while the server is up and while
// it is down: the time per board against one written alone, each slot's
// processor share, and how long after its board's end each result was on
// the server. Last, eight slots whose boards each get two images, settling
// briefly between them: the time per board against the sum of its images
// each written alone and the settle time.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_simulator.h"
#include "event_json.h"
#include "line_outbox.h"
#include "pg_connection.h"
#include "station.h"

namespace {

constexpr int kMaxBlocks = 1025;
constexpr int kBoardsPerSlot = 2;
constexpr auto kWaitBeforeEachBoard = std::chrono::seconds(2);

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

using Clock = std::chrono::steady_clock;

// Called on its slot's thread, so it reads that thread's processor time at
// each turn of the cycle: from the slot's absence to the board's answer
// (waiting), from there to the board's end (writing).
class SlotMeter final : public WriteObserver {
  public:
    void OnEvent(const WriteEvent& event) override {
        if (event.kind == WriteEvent::Kind::Slot) SlotChanged(event.slotState);
        if (event.kind == WriteEvent::Kind::Result) Ended(*event.ended);
    }
    void OnSequenceEnded(const SequenceEnd&) override {
        const std::lock_guard lock(mutex_);
        passSeconds_.push_back(std::chrono::duration<double>(Clock::now() - passBegan_).count());
        passBegun_ = false;
        changed_.notify_all();
    }
    // Until `boards` boards ended their pass through the images.
    void AwaitBoards(std::size_t boards) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return passSeconds_.size() >= boards; });
    }
    // Until the slot was absent `count` times (once at the start, then once
    // after each board).
    void AwaitAbsences(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return absences_ >= count; });
    }

    std::vector<double> boardSeconds_;  // per image
    // Per board, from its first answer to the end of its last image.
    std::vector<double> passSeconds_;
    std::map<std::string, std::chrono::system_clock::time_point> endedAt_;  // by attempt ID
    double waitingCpu_ = 0, waitingWall_ = 0, writingCpu_ = 0, writingWall_ = 0;
    bool completed_ = true;

  private:
    void SlotChanged(SlotState state) {
        const std::lock_guard lock(mutex_);
        if (state == SlotState::Absent) {
            Mark(waitingCpu_, waitingWall_, true);
            ++absences_;
        }
        if (state == SlotState::Writing && !passBegun_) {
            passBegan_ = Clock::now();
            passBegun_ = true;
        }
        if (state == SlotState::Writing) {
            Mark(waitingCpu_, waitingWall_, false);
            Mark(writingCpu_, writingWall_, true);
        }
        changed_.notify_all();
    }
    void Ended(const EndedAttempt& attempt) {
        const std::lock_guard lock(mutex_);
        Mark(writingCpu_, writingWall_, false);
        boardSeconds_.push_back(attempt.seconds);
        endedAt_[attempt.attemptId] = std::chrono::system_clock::now();
        completed_ = completed_ && attempt.outcome == WriteOutcome::Completed;
        changed_.notify_all();
    }

    // Starts (begin) or ends a measured stretch of this thread.
    void Mark(double& cpu, double& wall, bool begin) {
        if (begin) {
            startCpu_ = ThreadCpuSeconds();
            startWall_ = Clock::now();
            return;
        }
        cpu += ThreadCpuSeconds() - startCpu_;
        wall += std::chrono::duration<double>(Clock::now() - startWall_).count();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int absences_ = 0;
    bool passBegun_ = false;
    Clock::time_point passBegan_;
    double startCpu_ = 0;
    Clock::time_point startWall_;
};

// Every event to a slot's meter and to its JSON Lines.
class MeteredJson final : public WriteObserver {
  public:
    MeteredJson(SlotMeter& meter, JsonLinesOutput& output, const std::string& slot)
        : meter_(meter), json_(output, {slot, "image.k7d", std::string(64, 'a'), {}, {}}) {}
    void OnEvent(const WriteEvent& event) override {
        json_.OnEvent(event);
        meter_.OnEvent(event);
    }
    void OnSequenceEnded(const SequenceEnd& end) override { meter_.OnSequenceEnded(end); }

  private:
    SlotMeter& meter_;
    JsonEventWriter json_;
};

// What the reading process saw: how many lines, and how long after the
// moment each names ("time") it arrived, in milliseconds.
struct LinesRead {
    long lines = 0;
    double maxLatencyMs = 0;
    double meanLatencyMs = 0;
};

// The moment a line names in "time", in milliseconds since the epoch; -1
// when it names none.
double LineTimeMs(const std::string& line) {
    const std::size_t at = line.find("\"time\":\"");
    if (at == std::string::npos) return -1;
    tm when{};
    int milliseconds = 0;
    if (std::sscanf(line.c_str() + at + 8, "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &when.tm_year,
                    &when.tm_mon, &when.tm_mday, &when.tm_hour, &when.tm_min, &when.tm_sec,
                    &milliseconds) != 7) {
        return -1;
    }
    when.tm_year -= 1900;
    when.tm_mon -= 1;
    return static_cast<double>(timegm(&when)) * 1000 + milliseconds;
}

// Another process that reads JSON Lines from a pipe as a consumer would, one
// line at a time, until the pipe closes.
class LineReader {
  public:
    // Forks the reader: call it while this process has one thread.
    LineReader() {
        int lines[2], verdict[2];
        if (pipe(lines) != 0 || pipe(verdict) != 0) return;
        child_ = fork();
        if (child_ == 0) {
            close(lines[1]);
            close(verdict[0]);
            const LinesRead read = ReadUntilClosed(lines[0]);
            const ssize_t written = write(verdict[1], &read, sizeof read);
            _exit(written == sizeof read ? 0 : 1);
        }
        close(lines[0]);
        close(verdict[1]);
        stream_ = fdopen(lines[1], "w");
        verdict_ = verdict[0];
    }
    std::FILE* Stream() const { return stream_; }
    // Closes the pipe and waits for the reader's count.
    LinesRead Finish() {
        LinesRead read;
        std::fclose(stream_);
        if (::read(verdict_, &read, sizeof read) != sizeof read) read.lines = -1;
        close(verdict_);
        waitpid(child_, nullptr, 0);
        return read;
    }

  private:
    static LinesRead ReadUntilClosed(int fd) {
        LinesRead read;
        double latencySum = 0;
        std::string pending;
        char chunk[65536];
        for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
            const double arrivedMs = std::chrono::duration<double, std::milli>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
            pending.append(chunk, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const double happenedMs = LineTimeMs(pending.substr(0, end));
                pending.erase(0, end + 1);
                if (happenedMs < 0) continue;
                const double latency = arrivedMs - happenedMs;
                ++read.lines;
                latencySum += latency;
                read.maxLatencyMs = std::max(read.maxLatencyMs, latency);
            }
        }
        read.meanLatencyMs = read.lines > 0 ? latencySum / read.lines : 0;
        return read;
    }

    pid_t child_ = -1;
    std::FILE* stream_ = nullptr;
    int verdict_ = -1;
};

// An image of `blocks` blocks, its bytes a step of `step` apart.
PreparedImage ImageOf(int blocks, int step) {
    PreparedImage image;
    image.bytes.resize(static_cast<std::size_t>(blocks) * kBlockSize);
    for (std::size_t i = 0; i < image.bytes.size(); ++i) {
        image.bytes[i] = static_cast<std::uint8_t>(i * static_cast<std::size_t>(step));
    }
    image.blockCount = blocks;
    image.bytesRead = image.bytes.size();
    return image;
}

const std::vector<StationImage>& OneMaxImage() {
    static const std::vector<StationImage> images{{"", ImageOf(kMaxBlocks, 13)}};
    return images;
}

// Runs `slots` slots, each receiving `boards` paced boards one after another,
// with every event also written to `json` when there is one; every board
// gets `images`, settling `settle` after each, and updates itself for half
// of that. False when a board did not complete.
bool RunStation(int slots, int boards, std::vector<SlotMeter>& meters,
                JsonLinesOutput* json = nullptr, const std::string& server = {},
                const std::vector<StationImage>& images = OneMaxImage(),
                std::chrono::milliseconds settle = std::chrono::milliseconds(0)) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kxb-station-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    AttemptRecord record("", "", "", [](const std::string&) {});
    // With a server, results go through a journal of the run's own.
    std::unique_ptr<Journal> journal;
    std::unique_ptr<LineOutbox> outbox;
    if (!server.empty()) {
        std::string failure;
        journal = Journal::Open((folder / "journal.sqlite3").string(), &failure);
        if (journal) {
            outbox = LineOutbox::Open(*journal, server, [](const std::string&) {}, &failure);
        }
        if (!outbox) {
            std::fprintf(stderr, "%s\n", failure.c_str());
            return false;
        }
        record.KeepIn(journal.get(), outbox->ServerName(), [&outbox] { outbox->Nudge(); });
    }
    LoaderTimings timings;
    timings.quietPeriodMs = 50;
    std::vector<std::string> paths;
    std::vector<WriteObserver*> observers;
    std::vector<std::unique_ptr<MeteredJson>> withJson;
    for (int slot = 0; slot < slots; ++slot) {
        paths.push_back((folder / ("slot" + std::to_string(slot))).string());
        observers.push_back(&meters[slot]);
        if (json) {
            observers.back() =
                withJson
                    .emplace_back(std::make_unique<MeteredJson>(meters[slot], *json, paths.back()))
                    .get();
        }
    }
    // Boards are taken out as soon as they are written.
    WrittenBoards memory;
    Station station(paths, observers, images, timings, {.settle = settle}, record, memory);
    std::thread run([&] { station.Run(); });
    std::vector<std::thread> operators;
    for (int slot = 0; slot < slots; ++slot) {
        operators.emplace_back([&, slot] {
            for (int board = 1; board <= boards; ++board) {
                SimOptions options;
                options.baud = 115200;
                options.updateTime = settle / 2;
                DeviceSimulator device(options);
                std::string error;
                if (!device.Open(&error)) return;
                device.Start();
                std::this_thread::sleep_for(kWaitBeforeEachBoard);
                std::filesystem::create_symlink(device.SlavePath(), paths[slot]);
                meters[slot].AwaitBoards(board);
                std::filesystem::remove(paths[slot]);
                meters[slot].AwaitAbsences(board + 1);
            }
        });
    }
    for (std::thread& thread : operators) thread.join();
    station.Stop();
    run.join();
    if (outbox) outbox->Finish(std::chrono::seconds(1));
    outbox.reset();
    journal.reset();
    std::filesystem::remove_all(folder);
    return std::all_of(meters.begin(), meters.end(),
                       [](const SlotMeter& meter) { return meter.completed_; });
}

void BM_EightSlots(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<SlotMeter> alone(1), eight(8);
        if (!RunStation(1, 1, alone) || !RunStation(8, kBoardsPerSlot, eight)) {
            state.SkipWithError("a board did not complete");
            return;
        }
        const double single = alone[0].boardSeconds_[0];
        double slowest = 0, waitingShare = 0, writingShare = 0;
        for (const SlotMeter& meter : eight) {
            slowest = std::max(
                slowest, *std::max_element(meter.boardSeconds_.begin(), meter.boardSeconds_.end()));
            waitingShare = std::max(waitingShare, meter.waitingCpu_ / meter.waitingWall_);
            writingShare = std::max(writingShare, meter.writingCpu_ / meter.writingWall_);
        }
        state.counters["single_board_s"] = single;
        state.counters["slowest_station_board_s"] = slowest;
        state.counters["slowest_per_single"] = slowest / single;
        state.counters["max_slot_cpu_waiting_pct"] = waitingShare * 100;
        state.counters["max_slot_cpu_writing_pct"] = writingShare * 100;
    }
}
BENCHMARK(BM_EightSlots)->Iterations(1)->Unit(benchmark::kSecond);

// The slowest board and the largest processor share of a slot while writing.
struct EightSlots {
    double slowestBoard = 0;
    double meanBoard = 0;
    double writingShare = 0;
};
EightSlots Measured(const std::vector<SlotMeter>& meters) {
    EightSlots measured;
    double sum = 0;
    std::size_t boards = 0;
    for (const SlotMeter& meter : meters) {
        for (const double seconds : meter.boardSeconds_) {
            measured.slowestBoard = std::max(measured.slowestBoard, seconds);
            sum += seconds;
            ++boards;
        }
        measured.writingShare =
            std::max(measured.writingShare, meter.writingCpu_ / meter.writingWall_);
    }
    measured.meanBoard = sum / static_cast<double>(boards);
    return measured;
}

void BM_EightSlotsWithJsonLines(benchmark::State& state) {
    for (auto _ : state) {
        LineReader reader;  // forked before any thread of the runs starts
        JsonLinesOutput json(reader.Stream());
        std::vector<SlotMeter> plain(8), withJson(8);
        if (!RunStation(8, kBoardsPerSlot, plain) ||
            !RunStation(8, kBoardsPerSlot, withJson, &json)) {
            state.SkipWithError("a board did not complete");
            return;
        }
        const LinesRead read = reader.Finish();
        const EightSlots without = Measured(plain), with = Measured(withJson);
        state.counters["mean_board_s"] = without.meanBoard;
        state.counters["mean_board_json_s"] = with.meanBoard;
        state.counters["mean_json_per_plain"] = with.meanBoard / without.meanBoard;
        state.counters["slowest_json_per_plain"] = with.slowestBoard / without.slowestBoard;
        state.counters["max_slot_cpu_writing_json_pct"] = with.writingShare * 100;
        state.counters["json_lines_read"] = static_cast<double>(read.lines);
        state.counters["json_latency_mean_ms"] = read.meanLatencyMs;
        state.counters["json_latency_max_ms"] = read.maxLatencyMs;
    }
}
BENCHMARK(BM_EightSlotsWithJsonLines)->Iterations(1)->Unit(benchmark::kSecond);

// A PostgreSQL server of the bench's own, started and removed with it.
class BenchServer {
  public:
    BenchServer()
        : folder_(std::filesystem::temp_directory_path() /
                  ("kxb-bench-servers-" + std::to_string(getpid()))) {
        setenv("KXB_TEST_POSTGRES", folder_.c_str(), 1);
        started_ = Script("start bench") && Script("database bench line");
        std::ifstream file(folder_ / "bench" / "port");
        std::string port;
        file >> port;
        conninfo_ = "host=127.0.0.1 port=" + port + " dbname=line user=kxb gssencmode=disable";
    }
    ~BenchServer() {
        Script("remove bench");
        std::filesystem::remove_all(folder_);
    }
    bool Started() const { return started_; }
    const std::string& Conninfo() const { return conninfo_; }

    // How long after its board's end each result was on the server: mean
    // and largest, in milliseconds.
    std::pair<double, double> Latency(const std::vector<SlotMeter>& meters) const {
        std::string failure;
        auto connection =
            PgConnection::Connect(conninfo_, PgDeadline::In(std::chrono::seconds(5)), &failure);
        if (!connection) return {-1, -1};
        PgRows rows;
        if (!connection->Run(
                "SELECT attempt_id::text, extract(epoch FROM received_at) FROM kxb710_record", {},
                PgDeadline::In(std::chrono::seconds(5)), &rows, &failure)) {
            return {-1, -1};
        }
        double sum = 0, most = 0;
        int count = 0;
        for (const auto& row : rows.rows) {
            for (const SlotMeter& meter : meters) {
                const auto ended = meter.endedAt_.find(*row[0]);
                if (ended == meter.endedAt_.end()) continue;
                const double endedMs = std::chrono::duration<double, std::milli>(
                                           ended->second.time_since_epoch())
                                           .count();
                const double latency = std::stod(*row[1]) * 1000 - endedMs;
                sum += latency;
                most = std::max(most, latency);
                ++count;
            }
        }
        return {count ? sum / count : -1, most};
    }

  private:
    bool Script(const std::string& arguments) const {
        return std::system(("'" KXB_TEST_POSTGRES_SCRIPT "' " + arguments + " >/dev/null").c_str()) ==
               0;
    }

    std::filesystem::path folder_;
    std::string conninfo_;
    bool started_ = false;
};

void BM_ThirtyTwoSlotsWithTheLinesDatabase(benchmark::State& state) {
    for (auto _ : state) {
        const BenchServer server;
        if (!server.Started()) {
            state.SkipWithError("no PostgreSQL server could be started");
            return;
        }
        // A port nobody listens on: the server is down for the whole run.
        const std::string down =
            "host=127.0.0.1 port=9 dbname=line user=kxb gssencmode=disable";
        std::vector<SlotMeter> alone(1), up(32), whileDown(32);
        if (!RunStation(1, 1, alone) || !RunStation(32, 1, up, nullptr, server.Conninfo()) ||
            !RunStation(32, 1, whileDown, nullptr, down)) {
            state.SkipWithError("a board did not complete");
            return;
        }
        const double single = alone[0].boardSeconds_[0];
        const EightSlots withServer = Measured(up), serverDown = Measured(whileDown);
        double waitingShare = 0;
        for (const auto* meters : {&up, &whileDown}) {
            for (const SlotMeter& meter : *meters) {
                waitingShare = std::max(waitingShare, meter.waitingCpu_ / meter.waitingWall_);
            }
        }
        const auto [meanLatency, maxLatency] = server.Latency(up);
        state.counters["single_board_s"] = single;
        state.counters["slowest_up_per_single"] = withServer.slowestBoard / single;
        state.counters["slowest_down_per_single"] = serverDown.slowestBoard / single;
        state.counters["max_slot_cpu_writing_pct"] =
            std::max(withServer.writingShare, serverDown.writingShare) * 100;
        state.counters["max_slot_cpu_waiting_pct"] = waitingShare * 100;
        state.counters["to_server_mean_ms"] = meanLatency;
        state.counters["to_server_max_ms"] = maxLatency;
    }
}
BENCHMARK(BM_ThirtyTwoSlotsWithTheLinesDatabase)->Iterations(1)->Unit(benchmark::kSecond);

void BM_EightSlotsTwoImagesEach(benchmark::State& state) {
    constexpr std::chrono::milliseconds kSettle{1000};
    const std::vector<StationImage> first{{"dsp.k7d", ImageOf(kMaxBlocks, 13)}};
    const std::vector<StationImage> second{{"fpga.k7d", ImageOf(kMaxBlocks / 2, 7)}};
    const std::vector<StationImage> both{first.front(), second.front()};
    for (auto _ : state) {
        std::vector<SlotMeter> firstAlone(1), secondAlone(1), eight(8);
        if (!RunStation(1, 1, firstAlone, nullptr, {}, first) ||
            !RunStation(1, 1, secondAlone, nullptr, {}, second) ||
            !RunStation(8, kBoardsPerSlot, eight, nullptr, {}, both, kSettle)) {
            state.SkipWithError("a board did not complete");
            return;
        }
        const double alone = firstAlone[0].passSeconds_[0] + secondAlone[0].passSeconds_[0] +
                             std::chrono::duration<double>(kSettle).count();
        double slowest = 0, sum = 0;
        std::size_t boards = 0;
        for (const SlotMeter& meter : eight) {
            for (const double seconds : meter.passSeconds_) {
                slowest = std::max(slowest, seconds);
                sum += seconds;
                ++boards;
            }
        }
        state.counters["images_alone_plus_settle_s"] = alone;
        state.counters["mean_board_s"] = sum / static_cast<double>(boards);
        state.counters["mean_per_alone"] = sum / static_cast<double>(boards) / alone;
        state.counters["slowest_per_alone"] = slowest / alone;
    }
}
BENCHMARK(BM_EightSlotsTwoImagesEach)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

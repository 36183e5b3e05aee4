// The station with eight slots, each receiving one paced maximum-image board
// after another (115200 baud, a short quiet period), against one slot with
// one board: the time per board, and each slot thread's share of the
// processor while it waits for a board and while it writes one.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_simulator.h"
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
    void SlotChanged(SlotState state) {
        const std::lock_guard lock(mutex_);
        if (state == SlotState::Absent) {
            Mark(waitingCpu_, waitingWall_, true);
            ++absences_;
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
        completed_ = completed_ && attempt.outcome == WriteOutcome::Completed;
        changed_.notify_all();
    }

    // Until `boards` boards ended.
    void AwaitBoards(std::size_t boards) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return boardSeconds_.size() >= boards; });
    }
    // Until the slot was absent `count` times (once at the start, then once
    // after each board).
    void AwaitAbsences(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return absences_ >= count; });
    }

    std::vector<double> boardSeconds_;
    double waitingCpu_ = 0, waitingWall_ = 0, writingCpu_ = 0, writingWall_ = 0;
    bool completed_ = true;

  private:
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
    double startCpu_ = 0;
    Clock::time_point startWall_;
};

PreparedImage MaxImage() {
    PreparedImage image;
    image.bytes.resize(kMaxBlocks * kBlockSize);
    for (std::size_t i = 0; i < image.bytes.size(); ++i) {
        image.bytes[i] = static_cast<std::uint8_t>(i * 13);
    }
    image.blockCount = kMaxBlocks;
    image.bytesRead = image.bytes.size();
    return image;
}

// Runs `slots` slots, each receiving `boards` paced boards one after another;
// false when a board did not complete.
bool RunStation(int slots, int boards, std::vector<SlotMeter>& meters) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kxb-station-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const PreparedImage image = MaxImage();
    AttemptRecord record("", "", [](const std::string&) {});
    LoaderTimings timings;
    timings.quietPeriodMs = 50;
    std::vector<std::string> paths;
    std::vector<WriteObserver*> observers;
    for (int slot = 0; slot < slots; ++slot) {
        paths.push_back((folder / ("slot" + std::to_string(slot))).string());
        observers.push_back(&meters[slot]);
    }
    // Boards are taken out as soon as they are written: no time to settle.
    WrittenBoards memory;
    Station station(paths, observers, image, timings, {.settle = std::chrono::milliseconds(0)},
                    record, memory);
    std::thread run([&] { station.Run(); });
    std::vector<std::thread> operators;
    for (int slot = 0; slot < slots; ++slot) {
        operators.emplace_back([&, slot] {
            for (int board = 1; board <= boards; ++board) {
                SimOptions options;
                options.baud = 115200;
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

}  // namespace

BENCHMARK_MAIN();

// A maximum image (1025 blocks) written to the simulated device over a
// pseudo-terminal: how long a block takes, how much of the run the writer
// spends on the processor, and, paced at 115200 baud, how close the block
// phase comes to the time the bytes need on the wire; also behind a USB
// adapter's latency timer at its default 16 ms and at the 1 ms of low latency.
// Then eight devices written at once, against one alone; and the loader
// itself over the in-memory device, without any line.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_simulator.h"
#include "loader_protocol.h"
#include "port.h"
#include "scripted_device.h"
#include "serial_port.h"

namespace {

constexpr int kMaxBlocks = 1025;

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Times the block phase: from its start to the last acknowledgement.
class TimingUi : public WriteObserver {
  public:
    void OnEvent(const WriteEvent& event) override {
        if (event.kind == WriteEvent::Kind::Phase && event.phase == LoaderPhase::Blocks) {
            blocksStart = SimClock::now();
        }
        if (event.kind == WriteEvent::Kind::BlockAcknowledged && event.block == event.blockCount) {
            blocksEnd = SimClock::now();
        }
    }
    SimClock::time_point blocksStart, blocksEnd;
};

FirmwareImage MaxImage() {
    FirmwareImage image(kMaxBlocks * kBlockSize);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 13);
    }
    return image;
}

void BM_WriteMaxImage(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    const auto latencyTimer = std::chrono::milliseconds(state.range(1));
    const FirmwareImage image = MaxImage();
    LoaderTimings timings;
    timings.quietPeriodMs = 50;

    double blockSeconds = 0, cpuSeconds = 0, wallSeconds = 0, simLateSeconds = 0;
    for (auto _ : state) {
        SimOptions options;
        options.baud = baud;
        options.latencyTimer = latencyTimer;
        DeviceSimulator sim(options);
        std::string error;
        int port = 0;
        if (!sim.Open(&error) || ComOpenPath(sim.SlavePath(), &port) != 0) {
            state.SkipWithError("cannot open the simulated device");
            return;
        }
        ComSetting(port, COM_SETTING_LOADER);
        ComSetReadTimeout(port, 5000);
        sim.Start();

        TimingUi ui;
        const double cpuBefore = ThreadCpuSeconds();
        const auto wallBefore = SimClock::now();
        const LoaderResult result =
            RunLoaderProtocol(*ComPort(port), image, kMaxBlocks, ui, timings);
        const std::chrono::duration<double> wall = SimClock::now() - wallBefore;
        cpuSeconds += ThreadCpuSeconds() - cpuBefore;
        wallSeconds += wall.count();
        blockSeconds += std::chrono::duration<double>(ui.blocksEnd - ui.blocksStart).count();
        ComClose(port);
        const std::optional<SimRecord> record = sim.WaitForSessionEnd(std::chrono::seconds(5));
        if (record) {
            simLateSeconds += std::chrono::duration<double>(record->ackLateness).count();
        }
        if (result.outcome != LoaderOutcome::Connected) {
            state.SkipWithError("the write did not complete");
            return;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["us_per_block"] = blockSeconds / runs / kMaxBlocks * 1e6;
    state.counters["cpu_per_wall_pct"] = cpuSeconds / wallSeconds * 100.0;
    if (baud > 0) {
        const double wireSeconds = kMaxBlocks * kBlockSize * 10.0 / baud;
        state.counters["blocks_per_wire"] = blockSeconds / runs / wireSeconds;
        state.counters["blocks_less_sim_lateness_per_wire"] =
            (blockSeconds - simLateSeconds) / runs / wireSeconds;
    }
}
// Baud 0: unpaced, the device acknowledges as fast as it can.
BENCHMARK(BM_WriteMaxImage)
    ->ArgNames({"baud", "latency_ms"})
    ->Args({0, 0})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMaxImage)
    ->ArgNames({"baud", "latency_ms"})
    ->Args({115200, 0})
    ->Args({115200, 1})
    ->Args({115200, 16})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One device's write on its own thread, as `kxb710 write --port A --port B`
// runs it: the seconds it took and the processor time of its thread.
struct DeviceRun {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    bool completed = false;
};

// `devices` simulated devices paced at 115200 baud, every one written at
// once from the same image; the wall time of the slowest.
std::optional<double> WriteAtOnce(int devices, const FirmwareImage& image,
                                  std::vector<DeviceRun>& runs) {
    LoaderTimings timings;
    timings.quietPeriodMs = 50;
    SimOptions options;
    options.baud = 115200;
    std::vector<std::unique_ptr<DeviceSimulator>> sims;
    std::vector<int> numbers;
    std::vector<std::shared_ptr<SerialPort>> ports;
    for (int i = 0; i < devices; ++i) {
        auto& sim = sims.emplace_back(std::make_unique<DeviceSimulator>(options));
        std::string error;
        if (!sim->Open(&error)) return std::nullopt;
        const ComOpening opening = ComOpenDevice(sim->SlavePath());
        if (opening.result != 0) return std::nullopt;
        numbers.push_back(opening.port);
        ports.push_back(ComPort(opening.port));
        ports.back()->ApplySettings(COM_SETTING_LOADER);
        ports.back()->SetReadTimeout(5000);
        sim->Start();
    }
    runs.assign(devices, {});
    const auto wallBefore = SimClock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < devices; ++i) {
        threads.emplace_back([&, i] {
            TimingUi ui;
            const double cpuBefore = ThreadCpuSeconds();
            const auto start = SimClock::now();
            const LoaderResult result =
                RunLoaderProtocol(*ports[i], image, kMaxBlocks, ui, timings);
            runs[i] = {std::chrono::duration<double>(SimClock::now() - start).count(),
                       ThreadCpuSeconds() - cpuBefore, result.outcome == LoaderOutcome::Connected};
        });
    }
    for (std::thread& thread : threads) thread.join();
    const double wall = std::chrono::duration<double>(SimClock::now() - wallBefore).count();
    for (const int number : numbers) ComClose(number);
    return wall;
}

void BM_EightDevicesAtOnce(benchmark::State& state) {
    const FirmwareImage image = MaxImage();  // held once, shared by every device
    for (auto _ : state) {
        std::vector<DeviceRun> alone, eight;
        const std::optional<double> one = WriteAtOnce(1, image, alone);
        const std::optional<double> all = WriteAtOnce(8, image, eight);
        const auto failed = [](const std::vector<DeviceRun>& runs) {
            return std::any_of(runs.begin(), runs.end(),
                               [](const DeviceRun& r) { return !r.completed; });
        };
        if (!one || !all || failed(alone) || failed(eight)) {
            state.SkipWithError("a write did not complete");
            return;
        }
        double worstCpuShare = 0;
        for (const DeviceRun& run : eight) {
            worstCpuShare = std::max(worstCpuShare, run.cpuSeconds / run.wallSeconds);
        }
        state.counters["one_device_s"] = *one;
        state.counters["eight_devices_s"] = *all;
        state.counters["eight_per_one"] = *all / *one;
        state.counters["worst_cpu_per_wall_pct"] = worstCpuShare * 100.0;
    }
}
BENCHMARK(BM_EightDevicesAtOnce)->Iterations(1)->Unit(benchmark::kSecond);

// The loader alone: the in-memory device answers at once on a virtual
// clock, so what remains is the cost of the exchange itself.
void BM_ProtocolOverMemory(benchmark::State& state) {
    const FirmwareImage image = MaxImage();
    TimingUi ui;
    for (auto _ : state) {
        VirtualClock clock;
        LoaderTimings timings;
        timings.quietPeriodMs = 50;
        clock.Drive(timings);
        ScriptedDevice device(clock, SimOptions{});
        if (RunLoaderProtocol(device, image, kMaxBlocks, ui, timings).outcome !=
            LoaderOutcome::Connected) {
            state.SkipWithError("the write did not complete");
            return;
        }
    }
    state.counters["time_per_block"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kMaxBlocks,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProtocolOverMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

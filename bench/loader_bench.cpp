// A maximum image (1025 blocks) written to the simulated device over a
// pseudo-terminal: how long a block takes, how much of the run the writer
// spends on the processor, and, paced at 115200 baud, how close the block
// phase comes to the time the bytes need on the wire; also behind a USB
// adapter's latency timer at its default 16 ms and at the 1 ms of low latency.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>

#include "device_simulator.h"
#include "loader_protocol.h"
#include "port.h"
#include "serial_port.h"

namespace {

constexpr int kMaxBlocks = 1025;

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Times the block phase: from its start to the last acknowledgement.
class TimingUi : public LoaderObserver {
  public:
    void OnEvent(const LoaderEvent& event) override {
        if (event.kind == LoaderEvent::Kind::Phase && event.phase == LoaderPhase::Blocks) {
            blocksStart = SimClock::now();
        }
        if (event.kind == LoaderEvent::Kind::BlockAcknowledged && event.block == event.blockCount) {
            blocksEnd = SimClock::now();
        }
    }
    SimClock::time_point blocksStart, blocksEnd;
};

void BM_WriteMaxImage(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    const auto latencyTimer = std::chrono::milliseconds(state.range(1));
    FirmwareImage image(kMaxBlocks * kBlockSize);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 13);
    }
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

}  // namespace

BENCHMARK_MAIN();

// Reading the largest image the flash takes: 262,144 lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "firmware_image.h"

namespace {

// The file is written once, before the timed loop, so the measured time covers only opening and
// reading it.
void BM_ReadMaxImageFile(benchmark::State& state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "kxb_bench_max_image.k7d").string();
    std::FILE* source = std::fopen(path.c_str(), "w");
    for (std::size_t i = 0; i < kFlashLimit; ++i) {
        // The mask keeps the low byte: i = 9 gives 279, or 0x117, written as "17".
        std::fprintf(source, "%02X\n", static_cast<unsigned>(i * 31 & 0xFF));
    }
    // Closing flushes buffered lines; without it the loop could read a short file.
    std::fclose(source);

    FirmwareImage image;
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "r");
        if (!ReadImageFile(file, image).complete) state.SkipWithError("read error");
        benchmark::DoNotOptimize(image.data());
    }
    // Checks the last iteration's image, which must hold one byte per line.
    if (image.size() != kFlashLimit) {
        state.SkipWithError("wrong image size");
    }
    state.counters["lines"] = static_cast<double>(image.size());
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReadMaxImageFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

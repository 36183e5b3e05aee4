// Reading a line's record for a report, a stage at a time: the CSV reader
// alone, the record's rows as attempts, and the report summed by station.
// Each gives the bytes of the record read per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "csv_reader.h"
#include "record_rows.h"
#include "record_reader.h"
#include "report.h"

namespace {

// The row generator computes i * 7919 in int, which fits up to i = 271181, so a much larger count
// needs a wider type there.
constexpr int kRows = 200000;

// A record of kRows rows in the layout report_bench.sh writes; its path.
const std::string& Record() {
    // Built on the first call only, so the benchmarks share one file. The stream is a local of the
    // lambda, so its destructor has flushed every row before the path is handed out.
    static const std::string path = [] {
        const std::string file =
            (std::filesystem::temp_directory_path() / "kxb_bench_record.csv").string();
        std::ofstream out(file, std::ios::binary);
        out << "time,host,port,usb_vid_pid,usb_serial,image,image_bytes,blocks,crc32,outcome,"
               "exit_code,seconds,message,image_sha256,attempt_id,board_id,operator,station\r\n";
        char row[1024];
        for (int i = 0; i < kRows; ++i) {
            // Rows cycle through 4 stations and, every 4 rows, through 8 slots; they lie 3 s
            // apart, so the last (i = 199999) falls on 2026-01-07 at 22:39:57.
            const int station = i % 4, slot = (i / 4) % 8, second = 3 * i;
            // 13 rows in 100 fail, unevenly by station: remainders 0, 4, 8 and 12 all belong to
            // station 0, which fails 16% of its rows against 12% for the others.
            const bool failed = i % 100 < 13;
            std::snprintf(
                row, sizeof row,
                "2026-01-%02dT%02d:%02d:%02d+00:00,pc-%d,/dev/serial/by-path/"
                "pci-0000:00:14.0-usb-0:%d.1:1.0-port0,0403:6001,FT%06d,firmware/dsp-3.2.k7d,"
                "262144,1024,9C4E21A7,%s,%d,%.1f,Do not disconnect the device during the update "
                "process which will take several minutes.,"
                "8cb797d536836c648bf854821b024c2dc3a240a07dd89d342a96d2c0ca067372,"
                "%08x-0000-4000-8000-%012x,KXB-%08d,op%d,line-%d\r\n",
                1 + second / 86400, second / 3600 % 24, second / 60 % 60, second % 60, station,
                slot, slot, failed ? "no answer" : "completed", failed ? 7 : 0,
                18.0 + (i * 7919 % 120) / 10.0, i, i, i, slot % 3, station);
            out << row;
        }
        return file;
    }();
    return path;
}

std::string Text() {
    std::ifstream file(Record(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The text is loaded before the timed loop, so this stage measures parsing from memory, while the
// two below go through the file in each iteration.
void BM_CsvReader(benchmark::State& state) {
    const std::string text = Text();
    for (auto _ : state) {
        std::size_t fields = 0;
        const auto count = [&](std::span<const std::string_view> line) { fields += line.size(); };
        CsvReader reader(count, {}, kRecordRowStart);
        // In pieces as StreamRecordFile reads them.
        for (std::size_t at = 0; at < text.size(); at += 1 << 20) {
            // substr cuts the last piece to what is left, so the size need not be a multiple of 1
            // MiB.
            reader.Feed(std::string_view(text).substr(at, 1 << 20));
        }
        reader.Finish();
        // Uses the count, so that the compiler cannot drop the work that produced it.
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_CsvReader)->Unit(benchmark::kMillisecond);

void BM_RecordAttempts(benchmark::State& state) {
    // Asking for the size also makes Record() write the file here, outside the timed loop.
    const auto bytes = std::int64_t(std::filesystem::file_size(Record()));
    for (auto _ : state) {
        std::size_t attempts = 0;
        std::vector<std::string> skipped;
        std::string failure;
        if (!StreamRecordFile(
                Record(), [&](const RecordedAttempt&) { ++attempts; }, &skipped, &failure)) {
            state.SkipWithError(failure.c_str());
        }
        benchmark::DoNotOptimize(attempts);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_RecordAttempts)->Unit(benchmark::kMillisecond);

void BM_ReportByStation(benchmark::State& state) {
    const auto bytes = std::int64_t(std::filesystem::file_size(Record()));
    for (auto _ : state) {
        // A new tally each iteration, so that no pass adds to the sums of the one before.
        ReportTally tally({.by = ReportGrouping::Station});
        std::vector<std::string> skipped;
        std::string failure;
        if (!StreamRecordFile(
                Record(), [&](const RecordedAttempt& attempt) { tally.Add(attempt); }, &skipped,
                &failure)) {
            state.SkipWithError(failure.c_str());
        }
        benchmark::DoNotOptimize(tally.Made());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_ReportByStation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The PNG writer on the largest window the options allow, 7680x4320, written to tmpfs,
// against copying the same bytes three times (the image held three times over).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "shell/png_writer.hpp"

namespace {

using namespace taskheat_bench;

constexpr int width = 7680;
constexpr int height = 4320;
constexpr std::size_t image_bytes = std::size_t(width) * height * 3;

struct Buffers {
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> copies[3];
    std::string folder;
    std::string path;
    std::vector<double> ratios;
    std::vector<double> png_seconds;
};

Buffers buffers;

// A picture that is neither blank nor random: bands and gradients, as a window has.
void fill_image(std::vector<std::uint8_t>& rgb) {
    rgb.resize(image_bytes);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
            p[0] = std::uint8_t(x * 7 + y);
            p[1] = std::uint8_t((y / 24) % 2 ? 40 : 230);
            p[2] = std::uint8_t(x ^ y);
        }
}

bool write_once() {
    std::string error;
    bool ok = mosskit::write_png(buffers.path, width, height, buffers.rgb.data(), error);
    if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
    return ok;
}

void copy_three_times() {
    for (std::vector<std::uint8_t>& copy : buffers.copies) {
        std::memcpy(copy.data(), buffers.rgb.data(), image_bytes);
        benchmark::ClobberMemory();
    }
}

// Each iteration writes a new file (the old one is removed untimed) and makes the
// three copies, in alternating order.
void png_and_copies(benchmark::State& bench) {
    bool copies_first = true;
    double png_total = 0, copy_total = 0;
    bool ok = true;
    for (auto _ : bench) {
        bench.PauseTiming();
        unlink(buffers.path.c_str());
        bench.ResumeTiming();
        double png = 0, copies = 0;
        double ratio = timed_pair_ratio(
            copies_first, copy_three_times, [&] { ok = write_once() && ok; }, &copies, &png);
        copies_first = !copies_first;
        buffers.ratios.push_back(ratio);
        buffers.png_seconds.push_back(png);
        png_total += png;
        copy_total += copies;
    }
    if (!ok) bench.SkipWithError("write_png failed");
    double n = static_cast<double>(bench.iterations());
    bench.counters["png_ms"] = png_total * 1e3 / n;
    bench.counters["copies_ms"] = copy_total * 1e3 / n;
    bench.counters["png_MBps"] = double(mosskit::png_file_size(width, height)) / (png_total / n) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    buffers.folder = make_shm_dir("taskheat-bench-png");
    if (buffers.folder.empty()) {
        std::fprintf(stderr, "cannot make a folder under /dev/shm\n");
        return 1;
    }
    buffers.path = buffers.folder + "/window.png";
    fill_image(buffers.rgb);
    for (std::vector<std::uint8_t>& copy : buffers.copies)
        copy.assign(image_bytes, 1);  // mapped before timing
    benchmark::RegisterBenchmark("png_7680x4320_and_copies", png_and_copies)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(3);
    bool ran = run_benchmarks(argc, argv);
    remove_tree(buffers.folder);
    if (!ran || buffers.ratios.empty()) return 1;
    report_figure("png_7680x4320_vs_memcpy", median(buffers.ratios), "x");
    report_figure("png_7680x4320_ms", median(buffers.png_seconds) * 1e3, "ms");
    return 0;
}

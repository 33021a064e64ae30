// Benchmarks of the emulator's hot paths. Each bench/*.cpp registers its own with
// KESTALUNE_BENCHMARK; bench_main.cpp runs them all and prints one table.
#pragma once

#include <string>
#include <vector>

struct BenchmarkRow {
    std::string metric;
    double value;
    std::string unit;
};

struct BenchmarkReport {
    std::vector<BenchmarkRow> rows;
    std::string failure;  // empty while the run is good

    void Add(const char* metric, double value, const char* unit) { rows.push_back({metric, value, unit}); }
    void Fail(const std::string& why) { failure = why; }
};

using BenchmarkFunction = void (*)(BenchmarkReport& report);

bool RegisterBenchmark(const char* name, BenchmarkFunction run);

// Seconds of processor time this process has used (user and system).
double ProcessCpuSeconds();
double WallSeconds();

#define KESTALUNE_BENCHMARK(name)                                                                                  \
    static void Benchmark_##name(BenchmarkReport& report);                                                         \
    [[maybe_unused]] static const bool benchmark_##name##_registered = RegisterBenchmark(#name, Benchmark_##name); \
    static void Benchmark_##name(BenchmarkReport& report)

// kestalune-bench [--list] [name...]: runs the registered benchmarks (those whose name
// contains one of the given words, or all) and prints their figures as one table.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace {

// The name pointer is kept as given, not copied, so it must outlive the list; KESTALUNE_BENCHMARK
// passes a string literal, which does.
struct Benchmark {
    const char* name;
    BenchmarkFunction run;
};

// A function-local list, so registrations from other files' static initialisers find it built.
std::vector<Benchmark>& Registered() {
    static std::vector<Benchmark> benchmarks;
    return benchmarks;
}

// Case-sensitive substring match, and one matching word is enough: "sound" picks both
// picture_sound and mapper0_tone_sound.
bool Selected(const char* name, const std::vector<std::string>& words) {
    if (words.empty()) return true;
    for (const std::string& word : words)
        if (strstr(name, word.c_str())) return true;
    return false;
}

}  // namespace

// The result carries no information; it gives the macro's static bool an initialiser, so the
// registration runs without any call from main.
bool RegisterBenchmark(const char* name, BenchmarkFunction run) {
    Registered().push_back({name, run});
    return true;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The microsecond parts may add up to more than a second, which the division carries over: 2 s
    // 600000 us user and 1 s 700000 us system give 3 + 1.3 = 4.3.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A steady clock is not moved by changes to the system time, but its epoch is arbitrary, so only
// differences between two calls mean anything.
double WallSeconds() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

int main(int argc, char** argv) {
    std::vector<std::string> words;
    bool listOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--list"))
            listOnly = true;
        else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            printf("usage: %s [--list] [name...]\n", argv[0]);
            return 0;
        } else
            words.push_back(argv[i]);
    }
    if (listOnly) {
        for (const Benchmark& benchmark : Registered()) printf("%s\n", benchmark.name);
        return 0;
    }

    int failed = 0;
    bool any = false;
    // Checked before the table header is printed, so a run that matches nothing leaves stdout
    // empty and exits with 2.
    for (const Benchmark& benchmark : Registered()) any = any || Selected(benchmark.name, words);
    if (!any) {
        fprintf(stderr, "no benchmark matches\n");
        return 2;
    }
    printf("%-24s %-36s %16s  %s\n", "benchmark", "metric", "value", "unit");
    printf("%-24s %-36s %16s  %s\n", "------------------------", "------------------------------------",
           "----------------", "----------");
    for (const Benchmark& benchmark : Registered()) {
        if (!Selected(benchmark.name, words)) continue;
        // A fresh report for each benchmark, so rows and a failure never carry over to the next.
        BenchmarkReport report;
        benchmark.run(report);
        for (const BenchmarkRow& row : report.rows) {
            // Counts print whole; rates and times with three decimals.
            bool whole = row.value == std::floor(row.value) && std::fabs(row.value) < 1e15;
            // The precision comes from the argument before the value: 3000 prints as 3000, 59.5 as
            // 59.500.
            printf("%-24s %-36s %16.*f  %s\n", benchmark.name, row.metric.c_str(), whole ? 0 : 3, row.value,
                   row.unit.c_str());
        }
        if (!report.failure.empty()) {
            ++failed;
            printf("%-24s FAILED: %s\n", benchmark.name, report.failure.c_str());
        }
        // Piped output is usually block-buffered; flushing shows these rows before the next long
        // run starts.
        fflush(stdout);
    }
    return failed ? 1 : 0;
}

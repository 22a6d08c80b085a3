// sprintf_s against snprintf: the frame identifier as signed decimal in a 64-byte buffer
// (the raw dump name), and a mixed format with a string, hex, padding and a double.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "bounded/bounded_format.h"

namespace {

const int64_t kFrameId = 1234567890123ll;

void BM_snprintf_frameId(benchmark::State& state) {
    char buf[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(kFrameId)));
        benchmark::ClobberMemory();
    }
}

void BM_sprintf_s_frameId(benchmark::State& state) {
    char buf[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(zu::sprintf_s(buf, sizeof(buf), "%lld", static_cast<long long>(kFrameId)));
        benchmark::ClobberMemory();
    }
}

const char kMixed[] = "face %-10s id %08x at %5d,%-5d scale %.3f";

void BM_snprintf_mixed(benchmark::State& state) {
    char buf[128];
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof(buf), kMixed, "left", 0xBEEFu, 120, -7, 0.875));
        benchmark::ClobberMemory();
    }
}

void BM_sprintf_s_mixed(benchmark::State& state) {
    char buf[128];
    for (auto _ : state) {
        benchmark::DoNotOptimize(zu::sprintf_s(buf, sizeof(buf), kMixed, "left", 0xBEEFu, 120, -7, 0.875));
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_sprintf_s_frameId)->Name("SprintfFrameId/ZuSprintfS");
BENCHMARK(BM_snprintf_frameId)->Name("SprintfFrameId/LibcSnprintf");
BENCHMARK(BM_sprintf_s_mixed)->Name("SprintfMixed/ZuSprintfS");
BENCHMARK(BM_snprintf_mixed)->Name("SprintfMixed/LibcSnprintf");

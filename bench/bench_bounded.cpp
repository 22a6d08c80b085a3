// memcpy_s and memset_s against the plain C library calls, at the sizes the library uses
// (one RGB face, one working buffer).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bounded/bounded_mem.h"

namespace {

// Times one call per iteration on buffers allocated before the loop; each checked call and its
// plain counterpart share the same sizes and setup, so the difference between their times is the
// cost of the call itself.
void BM_memcpy(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    // The vectors write every element here, so first-touch page faults fall outside the timed
    // loop.
    std::vector<uint8_t> src(n, 1), dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        // Letting the pointer escape and then clobbering memory makes the compiler assume the
        // bytes are read, so it cannot drop the copy as a dead store.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_memcpy_s(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> src(n, 1), dst(n);
    for (auto _ : state) {
        // Destination size equals the count, so the copy exactly fills the buffer.
        benchmark::DoNotOptimize(zu::memcpy_s(dst.data(), n, src.data(), n));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_memset(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> dst(n);
    for (auto _ : state) {
        std::memset(dst.data(), 0, n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_memset_s(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> dst(n);
    for (auto _ : state) {
        // Capacity comes second and the count last, with the fill value between them.
        benchmark::DoNotOptimize(zu::memset_s(dst.data(), n, 0, n));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

}  // namespace

// 112 x 112 x 3 = 37632 bytes, one RGB face.
BENCHMARK(BM_memcpy_s)->Name("Memcpy/ZuMemcpyS")->Arg(37632);
BENCHMARK(BM_memcpy)->Name("Memcpy/LibcMemcpy")->Arg(37632);
BENCHMARK(BM_memset_s)->Name("Memset/ZuMemsetS")->Arg(56448);
BENCHMARK(BM_memset)->Name("Memset/LibcMemset")->Arg(56448);

// CpuHasAvx2: the run-time choice of the AVX2 row forms (x86_avx2.h).
#include "kernels/x86_avx2.h"

#if defined(__x86_64__)

#include <atomic>

namespace zu {
namespace detail {

namespace {
// 0: not asked yet, 1: no AVX2, 2: AVX2. Threads that ask at once all find the same answer,
// so a relaxed atomic is enough (and no lock is taken, as a function-local static's guard
// would).
std::atomic<int> g_avx2{0};
}  // namespace

bool CpuHasAvx2() {
    int known = g_avx2.load(std::memory_order_relaxed);
    if (known == 0) {
        // The CPU's feature bits and the operating system's saving of the 256-bit registers,
        // as the compiler's runtime reads them.
        __builtin_cpu_init();
        known = __builtin_cpu_supports("avx2") != 0 ? 2 : 1;
        g_avx2.store(known, std::memory_order_relaxed);
    }
    return known == 2;
}

}  // namespace detail
}  // namespace zu

#endif

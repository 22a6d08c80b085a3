// CpuHasAvx2: the run-time choice of the AVX2 row forms (x86_avx2.h).
#include "kernels/x86_avx2.h"

#if defined(__x86_64__)

namespace zu {
namespace detail {

bool CpuHasAvx2() {
    // The CPU's feature bits and the operating system's saving of the 256-bit registers,
    // as the compiler's runtime reads them.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

}  // namespace detail
}  // namespace zu

#endif

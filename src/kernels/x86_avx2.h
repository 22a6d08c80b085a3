// The AVX2 forms of some kernels' rows on x86-64 (kernels-internal): each is a second text of
// a NEON kernel's arithmetic, lane for lane, chosen at run time where the CPU has AVX2. Their
// functions carry the target attribute instead of their files an -mavx2 flag, so nothing
// compiled for them (inline functions of shared headers included) can reach a CPU without
// AVX2 through the linker's choice of one copy.
#pragma once

#if defined(__x86_64__)

#define ZU_AVX2 __attribute__((target("avx2")))

namespace zu {
namespace detail {

// Whether this CPU and its operating system run AVX2 code (asked once).
bool CpuHasAvx2();

}  // namespace detail
}  // namespace zu

#endif

/*
 * Allocation-failure shim for test executables: malloc and friends and every form of
 * operator new are replaced in the executable, so every allocation of the process (the
 * library's, the platform stand-in's, the C and C++ runtimes') passes through it. Once
 * armed it counts allocations and makes chosen ones fail: malloc returns null with ENOMEM,
 * a throwing operator new throws std::bad_alloc, a nothrow one returns null. Blocks
 * obtained while armed are remembered until they are freed, so a test can see what is
 * still live.
 */
#ifndef ZU_TESTS_ALLOC_FAULT_H
#define ZU_TESTS_ALLOC_FAULT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum ZuFaultMode {
    ZU_FAULT_COUNT = 0, /* count only, fail nothing */
    ZU_FAULT_ONCE = 1,  /* the nth allocation after arming fails, the others succeed */
    ZU_FAULT_FROM = 2   /* the nth and every later allocation fail */
};

/* Starts counting from zero (and forgets the live blocks of an earlier arming); n >= 1. */
void ZuFaultArm(long n, int mode);
/* Stops counting and failing; returns the number of allocations requested since arming. */
long ZuFaultDisarm(void);
/* Allocations requested, failed or not, and bytes requested since arming. */
long ZuFaultCount(void);
long ZuFaultBytes(void);
/* Blocks obtained while armed and not freed yet (counted while armed or not). */
long ZuFaultLiveBlocks(void);

#ifdef __cplusplus
}
#endif

#endif /* ZU_TESTS_ALLOC_FAULT_H */

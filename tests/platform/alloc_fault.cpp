// Allocation-failure shim (see alloc_fault.h). The replacements forward to the next
// definition in the lookup order (the C library's allocator, or the sanitizer's in the
// sanitizer builds), found with dlsym(RTLD_NEXT); while dlsym itself needs memory, a small
// static arena serves it.
#include "alloc_fault.h"

#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace {

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);
using PosixMemalignFn = int (*)(void**, size_t, size_t);

MallocFn g_malloc = nullptr;
CallocFn g_calloc = nullptr;
ReallocFn g_realloc = nullptr;
FreeFn g_free = nullptr;
PosixMemalignFn g_posixMemalign = nullptr;
// True while Resolve runs, so that an allocation made by dlsym does not enter Resolve again.
bool g_resolving = false;

// Arena for the allocations that dlsym makes before the real allocator is known.
alignas(std::max_align_t) unsigned char g_arena[8192];
size_t g_arenaUsed = 0;

bool InArena(const void* p) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    return c >= g_arena && c < g_arena + sizeof(g_arena);
}

// Hands out arena memory by moving an offset forward; nothing is ever given back. With 16-byte
// alignment and 20 bytes used, the next block starts at 32. Returns null when the rest is too
// small.
void* ArenaAlloc(size_t size) {
    const size_t align = alignof(std::max_align_t);
    const size_t start = (g_arenaUsed + align - 1) / align * align;
    if (size > sizeof(g_arena) - start) return nullptr;
    g_arenaUsed = start + size;
    return g_arena + start;
}

// Looks up the real functions once. A nested call returns at once, and its caller falls back to
// the arena as long as the pointer it needs is still null.
void Resolve() {
    if (g_free != nullptr || g_resolving) return;
    g_resolving = true;
    g_malloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    g_calloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    g_realloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    g_posixMemalign = reinterpret_cast<PosixMemalignFn>(dlsym(RTLD_NEXT, "posix_memalign"));
    // Assigned last because a non-null g_free is the mark that the lookup is complete.
    g_free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    g_resolving = false;
    if (g_malloc == nullptr || g_calloc == nullptr || g_realloc == nullptr ||
        g_posixMemalign == nullptr || g_free == nullptr) {
        abort();
    }
}

std::atomic<int> g_mode{-1};  // -1: not armed
std::atomic<long> g_failAt{0};
std::atomic<long> g_count{0};
std::atomic<long> g_bytes{0};

// Blocks obtained while armed; a short list is enough for the sequences under test. The
// addresses are kept scrambled, so that LeakSanitizer does not take the list for a
// reference that keeps a leaked block reachable.
constexpr int kLiveSlots = 1024;
// XOR with the same constant both hides an address and lets Untrack compute the key to search for.
// A slot holding 0 is empty.
constexpr uintptr_t kScramble = 0xA5A5A5A5A5A5A5A5u;
std::atomic_flag g_liveLock = ATOMIC_FLAG_INIT;
uintptr_t g_live[kLiveSlots];
std::atomic<long> g_liveCount{0};
std::atomic<long> g_liveOverflow{0};

// A spin lock held for the scope. Code under it must not allocate or free, since Track or Untrack
// would then wait for the lock its own thread holds.
struct LiveLock {
    LiveLock() {
        while (g_liveLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~LiveLock() { g_liveLock.clear(std::memory_order_release); }
};

// Counts one request; true when it must fail.
bool Fail(size_t size) {
    // With n = 3, ZU_FAULT_ONCE fails request 3 alone and ZU_FAULT_FROM fails 3, 4, 5 and so on;
    // ZU_FAULT_COUNT reaches the final return and fails none.
    const int mode = g_mode.load(std::memory_order_relaxed);
    if (mode < 0) return false;
    const long k = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
    g_bytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
    const long n = g_failAt.load(std::memory_order_relaxed);
    if (mode == ZU_FAULT_ONCE) return k == n;
    if (mode == ZU_FAULT_FROM) return k >= n;
    return false;
}

// Records a block in the first empty slot and returns the pointer unchanged, so callers can wrap
// an allocation in it. Null and blocks obtained while not armed pass through unrecorded.
void* Track(void* p) {
    if (p == nullptr || g_mode.load(std::memory_order_relaxed) < 0) return p;
    LiveLock lock;
    for (uintptr_t& slot : g_live) {
        if (slot == 0) {
            slot = reinterpret_cast<uintptr_t>(p) ^ kScramble;
            g_liveCount.fetch_add(1, std::memory_order_relaxed);
            return p;
        }
    }
    // With every slot taken the block is only counted. Untrack cannot find it, so this count stays
    // until the next ZuFaultArm.
    g_liveOverflow.fetch_add(1, std::memory_order_relaxed);
    return p;
}

// Works whether armed or not, so blocks freed after ZuFaultDisarm still leave the list. The zero
// check spares the lock and the scan when nothing is recorded.
void Untrack(void* p) {
    if (p == nullptr || g_liveCount.load(std::memory_order_relaxed) == 0) return;
    LiveLock lock;
    const uintptr_t key = reinterpret_cast<uintptr_t>(p) ^ kScramble;
    for (uintptr_t& slot : g_live) {
        if (slot == key) {
            slot = 0;
            g_liveCount.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
    }
}

void* Malloc(size_t size) {
    Resolve();
    // Reached only during the lookup; arena blocks are neither counted nor made to fail.
    if (g_malloc == nullptr) return ArenaAlloc(size);
    if (Fail(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return Track(g_malloc(size));
}

void Free(void* p) {
    // Arena memory did not come from the real allocator and must not reach g_free.
    if (p == nullptr || InArena(p)) return;
    Resolve();
    // Must come before g_free: once released, the address may be handed to another thread and
    // recorded again, and a late Untrack would erase that new entry.
    Untrack(p);
    g_free(p);
}

void* Aligned(size_t align, size_t size) {
    Resolve();
    if (Fail(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = nullptr;
    // posix_memalign rejects alignments below the size of a pointer, so a request for 4 becomes 8
    // on a 64-bit platform.
    if (align < sizeof(void*)) align = sizeof(void*);
    if (g_posixMemalign(&p, align, size) != 0) return nullptr;
    return Track(p);
}

void* NewOrThrow(size_t size) {
    // A zero-size new must still give a non-null pointer, while malloc(0) may return null, which
    // would look like a failure here.
    void* p = Malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* NewAlignedOrThrow(size_t size, std::align_val_t align) {
    void* p = Aligned(static_cast<size_t>(align), size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

extern "C" {

void ZuFaultArm(long n, int mode) {
    // Disarmed first, so that requests from other threads see no half-reset state; the mode is
    // stored last, once the counters and n are in place.
    g_mode.store(-1);
    {
        LiveLock lock;
        for (uintptr_t& slot : g_live) slot = 0;
        g_liveCount.store(0);
        g_liveOverflow.store(0);
    }
    g_count.store(0);
    g_bytes.store(0);
    g_failAt.store(n);
    g_mode.store(mode);
}

long ZuFaultDisarm(void) {
    // Counters and the block list are kept, so they can still be read after disarming.
    g_mode.store(-1);
    return g_count.load();
}

long ZuFaultCount(void) { return g_count.load(); }
long ZuFaultBytes(void) { return g_bytes.load(); }
long ZuFaultLiveBlocks(void) { return g_liveCount.load() + g_liveOverflow.load(); }

void* malloc(size_t size) noexcept { return Malloc(size); }

void free(void* p) noexcept { Free(p); }

void* calloc(size_t count, size_t size) noexcept {
    // Checked before multiplying, because a wrapped product would pass as a small request. Such a
    // call is refused without being counted.
    if (size != 0 && count > static_cast<size_t>(-1) / size) {
        errno = ENOMEM;
        return nullptr;
    }
    Resolve();
    if (g_calloc == nullptr) {
        void* p = ArenaAlloc(count * size);
        if (p != nullptr) memset(p, 0, count * size);
        return p;
    }
    if (Fail(count * size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return Track(g_calloc(count, size));
}

void* realloc(void* p, size_t size) noexcept {
    if (p == nullptr) return Malloc(size);
    // The real realloc does not know arena blocks, so the content moves to a new block. The arena
    // keeps no block sizes; the copy is therefore limited by the arena's end and may include bytes
    // after the old block.
    if (InArena(p)) {
        void* q = Malloc(size);
        if (q == nullptr) return nullptr;
        const size_t avail = static_cast<size_t>(g_arena + sizeof(g_arena) -
                                                 static_cast<unsigned char*>(p));
        memcpy(q, p, size < avail ? size : avail);
        return q;
    }
    Resolve();
    // Decided before Untrack, so an injected failure leaves the old block valid and still
    // recorded.
    if (Fail(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    // Removed first because g_realloc may release the old address. A null result for size 0 is not
    // treated as a failure, so the old block is not recorded again.
    Untrack(p);
    void* q = g_realloc(p, size);
    if (q == nullptr && size != 0) return Track(p);  // the old block stays valid
    return Track(q);
}

// Reports failure through its return value and passes the real function's code on; an injected
// failure leaves *out untouched.
int posix_memalign(void** out, size_t align, size_t size) noexcept {
    Resolve();
    if (Fail(size)) return ENOMEM;
    const int rc = g_posixMemalign(out, align, size);
    if (rc == 0) Track(*out);
    return rc;
}

void* aligned_alloc(size_t align, size_t size) noexcept { return Aligned(align, size); }
void* memalign(size_t align, size_t size) noexcept { return Aligned(align, size); }
void* valloc(size_t size) noexcept { return Aligned(4096, size); }
// Rounds up to whole 4096-byte pages: 5000 becomes 8192.
void* pvalloc(size_t size) noexcept { return Aligned(4096, (size + 4095) / 4096 * 4096); }

}  // extern "C"

void* operator new(size_t size) { return NewOrThrow(size); }
void* operator new[](size_t size) { return NewOrThrow(size); }
// The nothrow forms pass the null on instead of throwing.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Malloc(size == 0 ? 1 : size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Malloc(size == 0 ? 1 : size); }
void* operator new(size_t size, std::align_val_t a) { return NewAlignedOrThrow(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return NewAlignedOrThrow(size, a); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Aligned(static_cast<size_t>(a), size == 0 ? 1 : size);
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Aligned(static_cast<size_t>(a), size == 0 ? 1 : size);
}
// Every delete form ends in Free, as free also accepts posix_memalign blocks; size and alignment
// are not needed.
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Free(p); }

// A test buffer that sits against an inaccessible page, so that a read or write just past
// its end (or just before its start) faults at once, in every build (no sanitizer needed,
// also under qemu).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zutest {

class GuardedBuffer {
 public:
    // kBack: the byte after the last one is inaccessible; kFront: the byte before the
    // first one is. Both guards are always in place; only the placement differs.
    enum class Edge { kFront, kBack };

    GuardedBuffer(size_t size, Edge edge, uint8_t fill = 0) : size_(size) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t pages = (size + page_ - 1) / page_;
        mapped_ = (pages + 2) * page_;
        void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED) {
            base_ = nullptr;
            data_ = nullptr;
            return;
        }
        base_ = static_cast<uint8_t*>(p);
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + (pages + 1) * page_, page_, PROT_NONE);
        data_ = edge == Edge::kFront ? base_ + page_ : base_ + (pages + 1) * page_ - size;
        std::memset(data_, fill, size);
    }
    ~GuardedBuffer() {
        if (base_ != nullptr) munmap(base_, mapped_);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    uint8_t& operator[](size_t i) { return data_[i]; }

 private:
    size_t size_ = 0;
    size_t page_ = 0;
    size_t mapped_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};

}  // namespace zutest

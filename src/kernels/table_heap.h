// Heap room for the sampling tables of the resize kernels (kernels-internal), passed in so
// that tests can make the allocation fail.
#pragma once

#include <cstddef>

namespace zu {
namespace detail {

// Heap room for the tables of a resize that do not fit the stack: `alloc` returns that many
// bytes, aligned for any scalar or vector type, or null; `release` gives them back. A
// kernel that takes one allocates all of its tables through it.
struct TableHeap {
    void* (*alloc)(size_t bytes);
    void (*release)(void* p);
};

}  // namespace detail
}  // namespace zu

// Rect equality and printing for GoogleTest assertions. Rect is a C record in the global
// namespace, so these are too (found by argument-dependent lookup).
#pragma once

#include <ostream>

#include "ZuFacePreprocess.h"

inline bool operator==(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator!=(const Rect& a, const Rect& b) { return !(a == b); }

// "(left, top, right, bottom)"
inline std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
inline void PrintTo(const Rect& r, std::ostream* os) { *os << r; }

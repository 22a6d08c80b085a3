// Instantiation of a suite over a NEON kernel and its scalar reference twin.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zutest {

// Names the two instances of ZU_INSTANTIATE_TWINS: "Neon" for the first, "Scalar" for the
// second.
struct TwinName {
    template <typename T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        return info.index == 0 ? "Neon" : "Scalar";
    }
};

}  // namespace zutest

// Runs every TEST_P of `suite` (a ::testing::TestWithParam) twice, with the parameter `neon`
// (the NEON kernel, or whatever the suite takes for it) and with `scalar` (its twin):
// <prefix>/<suite>.<test>/Neon and <prefix>/<suite>.<test>/Scalar.
#define ZU_INSTANTIATE_TWINS(prefix, suite, neon, scalar) \
    INSTANTIATE_TEST_SUITE_P(prefix, suite, ::testing::Values(neon, scalar), ::zutest::TwinName())

#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise of the code under test is a finding like a crash: libFuzzer keeps the
// input that led to it.
inline void fuzzExpect(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken expectation: %s\n", what);
        std::abort();
    }
}

#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise stops the fuzzer like a sanitizer report does, so that
// libFuzzer keeps the input; what names the promise in the log.
inline void Require(bool promise, const char* what)
{
    if (!promise) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

#pragma once

#include <chrono>
#include <cstddef>

// Progress of a batch on standard error, rewritten in place on one line:
// "1234/3198 addresses, 850/s, 2 s left". Shown only when standard error is a
// terminal, so that logs and pipes stay clean.
class BatchProgress {
public:
    // unit names what is counted, "addresses" or "entries".
    BatchProgress(size_t total, bool quiet, const char* unit);
    ~BatchProgress();
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    // One more address is done.
    void Advance();

private:
    void Show();

    size_t total;
    const char* unit;
    size_t done = 0;
    bool shown;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastShown;
};

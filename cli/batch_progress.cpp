/*
 * Counts finished items and redraws one line on standard error with the count, the rate since
 * construction and an estimate of the time left. Advance is called once per item and redraws at
 * most every 100 ms, except that the last item always redraws. The destructor draws a final line
 * and ends it with a newline. Nothing is drawn when quiet is set or standard error is not a
 * terminal.
 */
#include "cli/batch_progress.h"

#include <cstdio>

#include "cli/terminal.h"
#include "cli/text_output.h"


namespace {

// Often enough to look alive, rarely enough to cost nothing.
constexpr std::chrono::milliseconds kRefresh{100};

}  // namespace

// shown is decided once, here. lastShown starts at the start time, so the first redraw waits a
// full interval.
BatchProgress::BatchProgress(size_t count, bool quiet, const char* countedUnit)
    : total(count), unit(countedUnit), shown(!quiet && IsTerminal(stderr)),
      started(std::chrono::steady_clock::now()), lastShown(started) {}

BatchProgress::~BatchProgress() {
    // With no items nothing was ever drawn, so no newline is written either.
    if (shown && total > 0) {
        Show();
        StandardError().Write("\n");
        StandardError().Flush();
    }
}

void BatchProgress::Advance() {
    ++done;
    if (!shown) return;
    const auto now = std::chrono::steady_clock::now();
    // done == total forces the final count out even inside the interval.
    if (now - lastShown < kRefresh && done != total) return;
    lastShown = now;
    Show();
}

void BatchProgress::Show() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Example: 300 done in 2 s gives 150/s, and with 1200 in total the 900 left give 6 s. Before
    // any time has passed, the rate and the time left read 0 instead of dividing by zero.
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0.0;
    char line[96];
    // The leading \r returns to the start of the line, so each redraw overwrites the last one;
    // snprintf cuts the text to fit the 96 bytes.
    std::snprintf(line, sizeof line, "\r%llu/%llu %s, %.0f/s, %.0f s left ", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total), unit, rate, left);
    StandardError().Write(line);
    StandardError().Flush();
}

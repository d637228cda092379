#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How the fuzzers turn libFuzzer's bytes into what they feed the code under
// test.

// The input as wide text: its UTF-8 reading where it is valid UTF-8, so that
// mutations reach characters such as U+3000 or U+FF10, and otherwise one
// character per byte (U+0000 to U+00FF), so that no input is wasted.
std::wstring WideTextFromInput(const uint8_t* data, size_t size);

// Takes the leading bytes of an input off one at a time; past the end every
// value is 0, so a short input is still a valid one.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t TakeByte();
    uint64_t TakeU64();  // little-endian
    // Whatever has not been taken, copied into a buffer of exactly its size,
    // so that a read past its end is a heap overflow the sanitizer reports.
    std::vector<uint8_t> TakeRest();

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

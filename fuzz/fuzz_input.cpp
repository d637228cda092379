/*
 * Turns fuzzer bytes into wide text or into a stream of values. Each InputReader call advances one
 * shared position, so the order of calls decides which bytes each value gets.
 */
#include "fuzz/fuzz_input.h"

#include "input/utf8_text.h"

std::wstring WideTextFromInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::wstring text;
    if (Utf8ToWide(bytes, text)) return text;
    // Input that is not valid UTF-8 becomes one character per byte, so the byte 0xE9 becomes
    // U+00E9.
    return std::wstring(data, data + size);
}

uint8_t InputReader::TakeByte()
{
    return at_ < size_ ? data_[at_++] : uint8_t{0};
}

uint64_t InputReader::TakeU64()
{
    uint64_t value = 0;
    for (unsigned i = 0; i < 8; ++i) value |= static_cast<uint64_t>(TakeByte()) << (8 * i);
    return value;
}

std::vector<uint8_t> InputReader::TakeRest()
{
    std::vector<uint8_t> rest(data_ + at_, data_ + size_);
    rest.shrink_to_fit();
    at_ = size_;
    return rest;
}

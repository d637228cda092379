#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The assembly texts of a run of instructions, in order, kept one after
// another in one buffer: a decode that lists a few hundred instructions for
// comparison needs their texts only, not a row of owned strings each.
class AssemblyTexts {
public:
    size_t Count() const { return ends.size(); }
    std::string_view operator[](size_t index) const
    {
        const size_t start = index == 0 ? 0 : ends[index - 1];
        return std::string_view(text).substr(start, ends[index] - start);
    }

    void Append(const char* characters, size_t length)
    {
        text.append(characters, length);
        ends.push_back(static_cast<uint32_t>(text.size()));
    }
    // Keeps only the first count texts.
    void Keep(size_t count)
    {
        if (count >= ends.size()) return;
        text.resize(count == 0 ? 0 : ends[count - 1]);
        ends.resize(count);
    }

private:
    std::string text;
    std::vector<uint32_t> ends;
};

/*
 * Compares two texts after folding each run of digits, with the dots that follow inside it, into
 * one '#'.
 */
#include "signature_collection/text_numbers.h"

bool AlikeButNumbers(const std::string& first, const std::string& second)
{
    const auto numbersFolded = [](const std::string& text) {
        std::string folded;
        bool inNumber = false;
        for (char c : text) {
            const bool digit = c >= '0' && c <= '9';
            if (digit && !inNumber) folded += '#';
            // A dot extends only a number already begun, so a trailing one is swallowed: 'a 8.'
            // folds to 'a #'.
            inNumber = digit || (inNumber && c == '.');
            if (!inNumber) folded += c;
        }
        return folded;
    };
    return numbersFolded(first) == numbersFolded(second);
}

#include "engine/signature_scanner.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#define KORVANE_SCAN_SSE2 1
#endif

namespace {

// How often each byte value occurs in machine code, per 100000 bytes, counted
// over the code sections of several hundred x64 and x86 Windows modules. The
// scan is only as fast as its probe bytes are rare, and a signature's first
// byte is often the most common kind (8B, FF, E8, 48).
const uint16_t kCodeByteFrequency[256] = {
    17221,  1936,   790,   755,   728,  1130,   365,   245,   863,   194,   140,   133,   186,   676,   110,  3388,
      718,   274,    74,   102,   142,   669,    73,    65,   241,    59,    51,    51,    79,    84,    44,   979,
      661,    54,    68,    43,  2996,   245,    44,    41,   541,   127,    61,    52,    84,    92,   217,    58,
      520,   594,    45,    66,    69,    84,    44,    46,   409,   250,    50,    75,   104,   108,    45,    49,
      621,  1261,   115,   290,  1727,   467,   156,   100,  6310,   511,    78,   119,  2043,   219,    82,    64,
      366,   157,    61,   303,   438,   194,   262,   217,   249,   155,    64,   343,   286,   217,   323,   238,
      210,    42,    46,   108,    92,   126,  1059,    40,   152,    56,    39,    48,   155,    41,    90,    93,
      148,    51,    88,    73,   582,   427,    78,    62,   139,    56,    45,    61,   165,    49,    83,    66,
      448,   243,    69,  1468,  1186,   958,    80,    76,   206,  4011,    41,  1979,   181,  2042,    58,    45,
     2027,    49,    39,    53,   211,    53,    43,    38,    98,    39,    35,    33,    81,    37,    35,    38,
       97,    36,    34,    37,    69,    52,    58,    32,   118,    40,    43,    41,    69,    38,    34,    55,
       98,    42,    36,    38,    78,    37,   282,   225,   325,   365,   255,    63,   114,    50,    66,    66,
      885,   392,   268,   702,   477,   117,   244,   489,   174,   302,    98,   147,   116,    71,   100,    74,
      225,   132,   299,   123,    59,    97,   133,    91,   200,   236,   131,   124,    49,    49,    52,    51,
      223,   105,   116,    57,    75,    56,    53,    56,  1092,   672,   137,   308,   368,   111,    62,   112,
      195,   197,   241,   472,    63,    63,   461,   115,   286,   192,   200,   119,   149,   194,   383,  4258,
};

// memchr outruns the pair compare as long as it stops rarely. Measured over
// code, the two break even when the rarest probe byte makes about 0.6% of
// it; above this frequency (per 100000) the pair compare wins.
const uint16_t kMemchrLimit = 700;

// Two solid positions of the pattern whose bytes are the rarest in code; both
// are the same position when the pattern has a single solid byte. Half-given
// bytes serve as probes only in a pattern without a whole byte.
struct ProbeBytes {
    size_t first = 0;
    size_t second = 0;
};

size_t RarestSolidPosition(const SignaturePattern& pattern, size_t excluded)
{
    size_t best = excluded;
    for (size_t i = 0; i < pattern.Size(); ++i) {
        if (!pattern.IsSolid(i) || i == excluded) continue;
        if (best == excluded || kCodeByteFrequency[pattern.bytes[i]] < kCodeByteFrequency[pattern.bytes[best]]) {
            best = i;
        }
    }
    return best;
}

ProbeBytes ChooseProbeBytes(const SignaturePattern& pattern)
{
    ProbeBytes probes;
    probes.first = RarestSolidPosition(pattern, pattern.Size());
    probes.second = RarestSolidPosition(pattern, probes.first);
    return probes;
}

// Checks the start offsets [begin, end) one by one.
void ScanOneByOne(const uint8_t* data, size_t begin, size_t end, const SignaturePattern& pattern,
                  std::vector<size_t>& matches)
{
    for (size_t start = begin; start < end; ++start) {
        if (pattern.MatchesPiece(0, data + start, pattern.Size())) matches.push_back(start);
    }
}

// Lets memchr find the first probe byte; the pattern is checked only there.
void ScanWithMemchr(const uint8_t* data, size_t startCount, const SignaturePattern& pattern,
                    const ProbeBytes& probes, std::vector<size_t>& matches)
{
    const uint8_t probeByte = pattern.bytes[probes.first];
    const uint8_t* from = data + probes.first;
    const uint8_t* end = from + startCount;
    while (from < end) {
        const void* found = std::memchr(from, probeByte, static_cast<size_t>(end - from));
        if (found == nullptr) break;
        const uint8_t* hit = static_cast<const uint8_t*>(found);
        size_t start = static_cast<size_t>(hit - data) - probes.first;
        if (pattern.MatchesPiece(0, data + start, pattern.Size())) matches.push_back(start);
        from = hit + 1;
    }
}

#ifdef KORVANE_SCAN_SSE2
// For a pattern without a whole byte: its first two half-given positions (the
// same one twice when it has only one), or none (Size()) when it has none.
ProbeBytes ChooseHalfByteProbes(const SignaturePattern& pattern)
{
    ProbeBytes probes{pattern.Size(), pattern.Size()};
    for (size_t i = 0; i < pattern.Size() && probes.second == pattern.Size(); ++i) {
        if (pattern.IsWildcard(i)) continue;
        if (probes.first == pattern.Size()) probes.first = i;
        else probes.second = i;
    }
    if (probes.second == pattern.Size()) probes.second = probes.first;
    return probes;
}

// Compares both probe bytes at 16 start offsets at once; only where both
// agree is the whole pattern checked. Half-given probes (kHalfBytes) drop
// the digit their mask leaves open before they compare; whole ones need not.
template <bool kHalfBytes>
void ScanWithProbePair(const uint8_t* data, size_t startCount, const SignaturePattern& pattern,
                       const ProbeBytes& probes, std::vector<size_t>& matches)
{
    const __m128i firstByte = _mm_set1_epi8(static_cast<char>(pattern.bytes[probes.first]));
    const __m128i secondByte = _mm_set1_epi8(static_cast<char>(pattern.bytes[probes.second]));
    [[maybe_unused]] const __m128i firstMask = _mm_set1_epi8(static_cast<char>(pattern.mask[probes.first]));
    [[maybe_unused]] const __m128i secondMask = _mm_set1_epi8(static_cast<char>(pattern.mask[probes.second]));
    size_t start = 0;
    // Each load reads 16 bytes from start + probe, which stays within the
    // data as long as start + 15 is still a start offset.
    for (; start + 16 <= startCount; start += 16) {
        __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + start + probes.first));
        __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + start + probes.second));
        if constexpr (kHalfBytes) {
            first = _mm_and_si128(first, firstMask);
            second = _mm_and_si128(second, secondMask);
        }
        __m128i both = _mm_and_si128(_mm_cmpeq_epi8(first, firstByte), _mm_cmpeq_epi8(second, secondByte));
        unsigned candidates = static_cast<unsigned>(_mm_movemask_epi8(both));
        while (candidates != 0) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(candidates));
            if (pattern.MatchesPiece(0, data + start + bit, pattern.Size())) matches.push_back(start + bit);
            candidates &= candidates - 1;
        }
    }
    ScanOneByOne(data, start, startCount, pattern, matches);
}
#endif

}  // namespace

std::vector<size_t> FindSignature(const uint8_t* data, size_t size, const SignaturePattern& pattern)
{
    std::vector<size_t> matches;
    if (pattern.Size() == 0 || pattern.Size() > size) return matches;
    const size_t startCount = size - pattern.Size() + 1;
    const ProbeBytes probes = ChooseProbeBytes(pattern);
    if (probes.first == pattern.Size()) {
        // No whole byte to look for: half-given bytes and wildcards only.
#ifdef KORVANE_SCAN_SSE2
        const ProbeBytes halves = ChooseHalfByteProbes(pattern);
        if (halves.first != pattern.Size()) {
            ScanWithProbePair<true>(data, startCount, pattern, halves, matches);
            return matches;
        }
#endif
        ScanOneByOne(data, 0, startCount, pattern, matches);
        return matches;
    }
#ifdef KORVANE_SCAN_SSE2
    if (probes.second != probes.first && kCodeByteFrequency[pattern.bytes[probes.first]] > kMemchrLimit) {
        ScanWithProbePair<false>(data, startCount, pattern, probes, matches);
        return matches;
    }
#endif
    ScanWithMemchr(data, startCount, pattern, probes, matches);
    return matches;
}

// The client's bucket table: the value range cut into n slices, each slice's
// numbers in input order, and where its sorted numbers land in resultado.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace client {

constexpr int kInputSize = 3500;  // numbers in "numeros.txt"
constexpr int kValueRange = 1000; // the expected numbers run from 0 to 999
constexpr int kMaxBuckets = 1000; // one listener port and one thread each

struct Bucket {
    std::int32_t port;                 // 5000 + bucket index
    char ip[16];                       // dotted IPv4 text of the server
    std::vector<std::int32_t> values;  // the bucket's numbers, input order
    std::int32_t count;                // values.size()
    std::int32_t offset;               // first index of its slice of resultado
};

// The sorted whole: bucket i's sorted numbers occupy
// resultado[offset .. offset + count - 1]. Workers write disjoint slices.
extern std::array<std::int32_t, kInputSize> resultado;

// Sum of the counts of the buckets built so far: the next bucket's offset.
extern std::int32_t total_offset;

// Fills table[0 .. n-1] from the kInputSize numbers. Bucket i covers
// i*w .. i*w + w - 1 with w = 1000 / n, except that the first bucket takes
// every number below its upper bound and the last every number from its
// lower bound up, so every number lands in exactly one bucket.
void createBucket(Bucket *table, std::int32_t n, const std::int32_t *numbers);

} // namespace client

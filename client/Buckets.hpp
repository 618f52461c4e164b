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

// The partition rule, for n buckets from 1 up: the values are cut into
// slices of width w = kValueRange / n, and bucket i takes i*w .. i*w + w - 1,
// except that the first takes every number below its upper bound and the
// last every number from its lower bound up, so every number lands in
// exactly one bucket. (With more buckets than values, w is 0, and the last
// bucket takes every number from 0 up.)
constexpr std::int32_t bucketWidth(std::int32_t n) { return kValueRange / n; }
constexpr std::int32_t bucketOf(std::int32_t value, std::int32_t n) {
    const std::int32_t width = bucketWidth(n);
    if (value < 0) {
        return 0;
    }
    return width == 0 || value / width > n - 1 ? n - 1 : value / width;
}

// Fills table[0 .. n-1] from the kInputSize numbers, each in the bucket
// that bucketOf names.
void createBucket(Bucket *table, std::int32_t n, const std::int32_t *numbers);

} // namespace client

#include "Buckets.hpp"

#include "Console.hpp"
#include "Protocol.hpp"

#include <climits>
#include <cstring>

std::array<std::int32_t, kInputSize> resultado{};
std::int32_t total_offset = 0;

std::int32_t fillBucket(Bucket *table, std::int32_t index, std::int32_t lower, std::int32_t upper,
                        const std::int32_t *numbers) {
    auto inRange = [=](std::int32_t v) { return v >= lower && v <= upper; };
    // Only for speed: neither loop has a branch that depends on the data,
    // so n buckets cost n quick passes. The count vectorises, and the
    // gathering writes every number to the next free slot but only advances
    // past those in range; a plain loop with `if` would do the same.
    std::int32_t count = 0;
    for (int k = 0; k < kInputSize; ++k) {
        count += inRange(numbers[k]);
    }
    std::vector<std::int32_t> &values = table[index].values;
    values.assign(static_cast<size_t>(count) + 1, 0); // one spare slot for the last write
    std::int32_t kept = 0;
    for (int k = 0; k < kInputSize && kept < count; ++k) {
        values[static_cast<size_t>(kept)] = numbers[k];
        kept += inRange(numbers[k]);
    }
    values.pop_back();
    table[index].count = count;
    return count;
}

void createBucket(Bucket *table, std::int32_t n, const std::int32_t *numbers) {
    console::say(console::kOut, "Inicializando cubetas.\n");
    if (n <= 0) {
        return; // no buckets, no width
    }
    const std::int32_t width = kValueRange / n;
    std::int32_t lower = 0;
    total_offset = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        console::say(console::kOut, "Inicializando cubeta: %d.\n", i);
        Bucket &bucket = table[i];
        bucket.port = protocol::kBasePort + i;
        std::strcpy(bucket.ip, protocol::kServerAddress);
        // The outer buckets reach to the ends of the 32-bit range, so that
        // no number, however far outside 0 .. 999, is dropped.
        std::int32_t from = i == 0 ? INT32_MIN : lower;
        std::int32_t to = i == n - 1 ? INT32_MAX : lower + width - 1;
        std::int32_t count = fillBucket(table, i, from, to, numbers);
        bucket.offset = total_offset;
        total_offset += count;
        lower += width;
    }
}

#include "Buckets.hpp"

#include "Console.hpp"
#include "Protocol.hpp"

#include <climits>
#include <cstring>

std::array<std::int32_t, kInputSize> resultado{};
std::int32_t total_offset = 0;

std::int32_t fillBucket(Bucket *table, std::int32_t index, std::int32_t lower, std::int32_t upper,
                        const std::int32_t *numbers) {
    Bucket &bucket = table[index];
    bucket.values.clear();
    for (int k = 0; k < kInputSize; ++k) {
        if (numbers[k] >= lower && numbers[k] <= upper) {
            bucket.values.push_back(numbers[k]);
        }
    }
    bucket.values.shrink_to_fit();
    bucket.count = static_cast<std::int32_t>(bucket.values.size());
    return bucket.count;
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

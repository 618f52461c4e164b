#include "client/Buckets.hpp"

#include "process/Console.hpp"
#include "protocol/Protocol.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

namespace client {

std::array<std::int32_t, kInputSize> resultado{};
std::int32_t total_offset = 0;

namespace {

void sayEachBucket(std::int32_t n);

} // namespace

void createBucket(Bucket *table, std::int32_t n, const std::int32_t *numbers) {
    console::say(console::kOut, "Inicializando cubetas.\n");
    if (n <= 0) {
        return; // no buckets, no width
    }
    sayEachBucket(n);
    // Only for speed: a pass that counts, one that places, not a pass per
    // bucket (docs/performance.md, "A one-pass partition").
    std::vector<std::int32_t> bucketOfNumber(kInputSize);
    std::vector<std::int32_t> counts(static_cast<size_t>(n));
    for (int k = 0; k < kInputSize; ++k) {
        bucketOfNumber[static_cast<size_t>(k)] = bucketOf(numbers[k], n);
        ++counts[static_cast<size_t>(bucketOfNumber[static_cast<size_t>(k)])];
    }
    total_offset = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        Bucket &bucket = table[i];
        bucket.port = protocol::kBasePort + i;
        std::strcpy(bucket.ip, protocol::kServerAddress);
        bucket.count = counts[static_cast<size_t>(i)];
        bucket.values.assign(static_cast<size_t>(bucket.count), 0);
        bucket.offset = total_offset;
        total_offset += bucket.count;
    }
    std::fill(counts.begin(), counts.end(), 0); // now each bucket's next free slot
    for (int k = 0; k < kInputSize; ++k) {
        const auto b = static_cast<size_t>(bucketOfNumber[static_cast<size_t>(k)]);
        table[b].values[static_cast<size_t>(counts[b]++)] = numbers[k];
    }
}

namespace {

// The console's line for each bucket, "Inicializando cubeta: i.", for
// buckets 0 to n - 1, all in one write. (Only for speed: one system call on
// the main thread's path rather than one per bucket; docs/performance.md,
// "The buckets' console lines in one write".)
void sayEachBucket(std::int32_t n) {
    constexpr std::string_view kLine = "Inicializando cubeta: ";
    std::string lines;
    lines.reserve(static_cast<std::size_t>(n) * (kLine.size() + 12));
    char digits[12];
    for (std::int32_t i = 0; i < n; ++i) {
        char *end = std::to_chars(digits, digits + sizeof digits, i).ptr;
        lines.append(kLine).append(digits, end).append(".\n");
    }
    console::writeAll(console::kOut, lines);
}

} // namespace

} // namespace client

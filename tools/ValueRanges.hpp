// The values each of n buckets takes, in words, as the timeline labels a
// bucket's row: the client's own partition rule (client/Buckets.hpp,
// bucketWidth and bucketOf), which a test holds against literal bounds.
#pragma once

#include "client/Buckets.hpp"

#include <string>

namespace timeline {

// Bucket i of n: "below w", "i*w–i*w + w - 1", "i*w up", or "every number"
// where there is one bucket.
inline std::string valueRange(int i, int n) {
    const int width = client::bucketWidth(n);
    if (n == 1) {
        return "every number";
    }
    if (i == 0) {
        return "below " + std::to_string(width);
    }
    if (i == n - 1) {
        return std::to_string(i * width) + " up";
    }
    return std::to_string(i * width) + "–" + std::to_string(i * width + width - 1);
}

} // namespace timeline

// The values each of n buckets takes, in words, as the timeline labels a
// bucket's row: the client's partition rule (client/Buckets.hpp,
// createBucket), which a test holds this against for every n.
#pragma once

#include <string>

namespace timeline {

// The numbers from 0 to 999 in width 1000 / n slices: bucket i takes
// i * w to i * w + w - 1, except that the first takes every number below
// its upper bound and the last every number from its lower bound up.
inline std::string valueRange(int i, int n) {
    const int width = 1000 / n;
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

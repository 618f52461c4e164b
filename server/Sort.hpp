#pragma once

#include <cstdint>

namespace server {

// Sorts array[0 .. n-1] ascending, in place. Despite the name it is Shell's
// diminishing-gap insertion sort with the gaps n/2, n/4, ..., 1.
void gnomeSort(std::int32_t *array, std::int32_t n);

} // namespace server

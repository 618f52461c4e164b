#include "server/Sort.hpp"

namespace server {

void gnomeSort(std::int32_t *array, std::int32_t n) {
    for (std::int32_t gap = n / 2; gap > 0; gap /= 2) {
        for (std::int32_t i = gap; i < n; ++i) {
            std::int32_t v = array[i];
            std::int32_t j = i - gap;
            // Strict comparison: a value never moves past an equal one.
            while (j >= 0 && v < array[j]) {
                array[j + gap] = array[j];
                j -= gap;
            }
            array[j + gap] = v;
        }
    }
}

} // namespace server

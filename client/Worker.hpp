#pragma once

#include "Buckets.hpp"

// Thread routine of one bucket worker: connects to the bucket's listener,
// sends the count and the numbers, and stores the sorted numbers that come
// back in the bucket's slice of resultado. Every failure writes its message
// and ends the whole client with status 1, so a result with holes is never
// written.
void Cliente(const Bucket *bucket);

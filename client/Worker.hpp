#pragma once

#include "client/Buckets.hpp"

namespace client {

// Thread routine of bucket `index`'s worker: connects to the bucket's listener,
// sends the count and the numbers, and stores the sorted numbers that come
// back in the bucket's slice of resultado. A reply that is not exactly the
// bucket's numbers in ascending order is a failure like any other: every
// failure writes its message and ends the whole client with status 1, so a
// result with holes or wrong numbers is never written.
void Cliente(const Bucket *bucket, int index);

// Tells the workers, before any starts, how many buckets there are in all:
// a refused connect advises a server with at least that many listeners.
void expectBuckets(int count);

} // namespace client

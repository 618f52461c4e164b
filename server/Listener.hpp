// The server's bucket listeners: one port, one connection, one bucket each.
#pragma once

#include "Protocol.hpp"
#include "Trace.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include <netinet/in.h>

// The most listeners whose ports all fit below 65536.
constexpr int kMaxListeners = 65536 - protocol::kBasePort;

// How receiving a bucket ended. Closed: the peer ended the stream before
// the whole bucket arrived. Failed: a receive failed, the cause in errno.
// TooLarge: the count is more than protocol::kMaxBucket, and no word after
// it was read.
enum class Receipt { Done, Closed, Failed, TooLarge };

// Room for the largest bucket. A listener keeps it on its own stack, so
// that no listener thread calls malloc: glibc would give each of the first
// few hundred threads that do a malloc arena of their own, at six system
// calls each. (Only for speed; a std::vector would do the same job.)
using BucketRoom = std::array<std::int32_t, protocol::kMaxBucket>;

// The bucket that receiveBucket left in room: its first max(count, 0)
// words, and never more than the room holds.
inline std::span<std::int32_t> bucketIn(BucketRoom &room, std::int32_t count) {
    return {room.data(), static_cast<size_t>(std::clamp(count, 0, protocol::kMaxBucket))};
}

// Receives one bucket into room: the count word, left in `count` as it
// arrived, then that many words. A negative count is an empty bucket.
// Nothing beyond the bucket's own words is read or written.
Receipt receiveBucket(int connection, BucketRoom &room, std::int32_t &count);

// Receives a bucket, sorts it and sends it back, recording the phases in
// `track` when it is not null. Any failure writes its message to standard
// error and ends the process with status 1.
void serveBucketOrDie(int connection, trace::Track *track = nullptr);

// What a failed accept calls for: Transient, try again at once;
// OutOfResources, try again after a pause; Fatal, end the process.
enum class AcceptFailure { Transient, OutOfResources, Fatal };
AcceptFailure classifyAcceptError(int error);

// Waits for and accepts one connection on listener, the peer's address in
// peer. A failure writes "Error accepting %d", except that running out of
// a resource is told once, by the first listener that meets it, and not
// again until another shortage is met. It is retried as classifyAcceptError
// says, and a fatal one ends the process with status 1.
protocol::Fd acceptOneOrDie(int listener, sockaddr_in &peer);

// Thread routine of listener `port`: binds and listens on *port, accepts one
// connection, serves its bucket and returns. Fatal failures end the process.
void Servidor(const int *port);

// The server's bucket listeners: one port, one connection, one bucket each.
#pragma once

#include "protocol/Protocol.hpp"
#include "process/Trace.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <netinet/in.h>

namespace server {

// The most listeners whose ports all fit below 65536.
constexpr int kMaxListeners = 65536 - protocol::kBasePort;

// How receiving a bucket ended. Closed: the peer ended the stream before
// the whole bucket arrived. Failed: a receive failed, its system error
// number in `error`. TooLarge: the count is more than protocol::kMaxBucket,
// and no word after it was read.
struct Receipt {
    enum Kind { Done, Closed, Failed, TooLarge };
    Kind kind = Done;
    int error = 0;

    // A bare Kind is an outcome: `return Receipt::Done;`.
    // cppcheck-suppress noExplicitConstructor
    Receipt(Kind k, int e = 0) : kind(k), error(e) {}
    friend bool operator==(const Receipt &r, Kind k) { return r.kind == k; }
};

// Receives the count word of a bucket, left in `count` as it arrived.
// TooLarge when it is more than protocol::kMaxBucket: no honest bucket is
// larger than the whole input, and no word after it is read.
Receipt receiveCount(int connection, std::int32_t &count);

// How many words a bucket of this count holds, once receiveCount has taken
// it: a negative count is an empty bucket.
inline std::size_t bucketSize(std::int32_t count) {
    return static_cast<std::size_t>(std::clamp(count, 0, protocol::kMaxBucket));
}

// Receives exactly bucket.size() words into bucket, nothing beyond them.
Receipt receiveWords(int connection, std::span<std::int32_t> bucket);

// Receives a bucket, sorts it and sends it back, recording the phases in
// `track` when it is not null. Any failure writes its message to standard
// error and ends the process with status 1; a failed send names the
// listener, `index`, and its `port`.
void serveBucketOrDie(int connection, int index, int port, trace::Track *track = nullptr);

// The line a listener writes once it has accepted a connection from
// `peer`: "Conexión recibida desde: a.b.c.d\n", the address in dotted
// decimal, put together in `buffer`.
std::string_view connectionLine(const sockaddr_in &peer, char (&buffer)[64]);

// Thread routine of listener `index`: binds and listens on *port, accepts
// one connection, serves its bucket and returns. Fatal failures end the
// process.
void Servidor(const int *port, int index);

} // namespace server

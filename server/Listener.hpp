// The server's bucket listeners: one port, one connection, one bucket each.
#pragma once

#include "Protocol.hpp"
#include "Trace.hpp"

#include <cstdint>
#include <vector>

// The most listeners whose ports all fit below 65536.
constexpr int kMaxListeners = 65536 - protocol::kBasePort;

// Reads the listener count: a whole decimal number from 0 to kMaxListeners,
// nothing before or after it. Returns false for anything else.
bool parseListenerCount(const char *text, int &count);

// How receiving a bucket ended. Closed: the peer ended the stream before
// the whole bucket arrived. Failed: a receive failed, the cause in errno.
// TooLarge: the count is more than protocol::kMaxBucket, and no word after
// it was read.
enum class Receipt { Done, Closed, Failed, TooLarge };

// Receives one bucket: the count word, left in `count` as it arrived, then
// that many words. A negative count is an empty bucket. Nothing beyond the
// bucket's own words is read, and no more than kMaxBucket is allocated.
Receipt receiveBucket(int connection, std::vector<std::int32_t> &bucket, std::int32_t &count);

// Receives a bucket, sorts it and sends it back, recording the phases in
// `track` when it is not null. Any failure writes its message to standard
// error and ends the process with status 1.
void serveBucketOrDie(int connection, trace::Track *track = nullptr);

// Thread routine of listener `port`: binds and listens on *port, accepts one
// connection, serves its bucket and returns. Fatal failures end the process.
void Servidor(const int *port);

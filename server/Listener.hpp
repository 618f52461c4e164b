// The server's bucket listeners: one port, one connection, one bucket each.
#pragma once

#include "Protocol.hpp"

#include <cstdint>
#include <vector>

// The most listeners whose ports all fit below 65536.
constexpr int kMaxListeners = 65536 - protocol::kBasePort;

// Reads the listener count: a whole decimal number from 0 to kMaxListeners,
// nothing before or after it. Returns false for anything else.
bool parseListenerCount(const char *text, int &count);

// Receives one bucket: the count word, then that many words. The bucket
// grows with the words that arrive, so a count that is never honoured
// allocates nothing. A negative count is an empty bucket.
protocol::Transfer receiveBucket(int connection, std::vector<std::int32_t> &bucket);

// Receives a bucket, sorts it and sends it back. Any failure writes its
// message to standard error and ends the process with status 1.
void serveBucketOrDie(int connection);

// Thread routine of listener `port`: binds and listens on *port, accepts one
// connection, serves its bucket and returns. Fatal failures end the process.
void Servidor(const int *port);

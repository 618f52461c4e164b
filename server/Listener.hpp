// The server's bucket listeners: one port, one connection, one bucket each.
#pragma once

#include "protocol/Protocol.hpp"
#include "process/Trace.hpp"

#include <cstdint>
#include <string_view>

#include <netinet/in.h>

namespace server {

// The most listeners whose ports all fit below 65536.
constexpr int kMaxListeners = 65536 - protocol::kBasePort;

// Thread routine of listener `index`: binds and listens on *port, accepts
// one connection, serves its bucket and returns. Fatal failures end the
// process.
void Servidor(const int *port, int index);

// How serving one bucket ended: Done, or the step that stopped it, with
// how its receive or send ended. Receive: a word did not arrive, the
// stream ended (Closed) or a receive failed (Failed, with its error).
// TooLarge: the count is more than protocol::kMaxBucket, and no word after
// it was read. Send: the sorted words could not all be sent back.
struct Served {
    enum Step { Done, Receive, TooLarge, Send };
    Step step = Done;
    protocol::Transfer transfer = protocol::Transfer::Done;
    std::int32_t count = 0; // the count word, as it arrived
};

// Receives a bucket on `connection` (its count, then that many words; a
// negative count is an empty bucket), sorts it and sends it back,
// recording the phases in `track` when it is not null. Writes nothing to
// the console.
Served serveBucket(int connection, trace::Track *track = nullptr);

// serveBucket, where a failure writes its message to standard error and
// ends the process with status 1; a failed receive or send names the
// thread's listener and its port (console::place()).
void serveBucketOrDie(int connection, trace::Track *track);

// The line a listener writes once it has accepted a connection from
// `peer`: "Conexión recibida desde: a.b.c.d\n", the address in dotted
// decimal, put together in `buffer`.
std::string_view connectionLine(const sockaddr_in &peer, char (&buffer)[64]);

} // namespace server

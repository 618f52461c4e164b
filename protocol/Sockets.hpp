// Every socket call of both programs, each with its failure's message:
// socket, bind, listen and accept for a listener; socket and connect for a
// bucket's worker. A failure that ends the process writes its message and
// exits with status 1.
#pragma once

#include "process/Descriptors.hpp"

#include <cstdint>

#include <netinet/in.h>

namespace sockets {

// An IPv4 stream socket, its options set (SO_REUSEADDR, SO_KEEPALIVE, and
// TCP_NODELAY for speed). A failure writes "Error initializing socket %d"
// or "Error setting options %d" to standard output.
descriptors::Fd socketOrDie();

// bind(): `listener` to `address`, in both programs protocol::kServerAddress
// and the listener's port, the one address the client connects to, so that
// no other host can take a listener's only connection or feed it numbers.
// A failure writes "Error binding to socket, make sure nothing else is
// listening on this port %d" and the port's line.
void bindOrDie(int listener, const sockaddr_in &address);

// Makes `listener` listen, with protocol::kBacklog; "Error listening %d".
void listenOrDie(int listener);

// Waits for and accepts one connection on listener, the peer's address in
// peer. A failure writes "Error accepting %d" and is retried as
// classifyAcceptError says, except that running out of a resource is told
// once, by the first listener that meets it, and again only once a
// connection has been accepted since. A fatal one ends the process.
descriptors::Fd acceptOrDie(int listener, sockaddr_in &peer);

// What a failed accept calls for: Transient, try again at once;
// OutOfResources, try again after a pause; Fatal, end the process.
enum class AcceptFailure { Transient, OutOfResources, Fatal };
AcceptFailure classifyAcceptError(int error);

// connect(): `sock` to `address`. A failure writes "Error connecting socket
// %d" and a line that names the thread's bucket, where it went, why, and
// what server to run (console::place()).
void connectOrDie(int sock, const sockaddr_in &address);

// The socket address of dotted IPv4 text `ip` and the low 16 bits of
// `port`. Returns false, with errno set to EINVAL, if ip is not dotted IPv4.
bool socketAddress(const char *ip, std::int32_t port, sockaddr_in &address);

// socketAddress(), where text that is no dotted IPv4 address fails as a
// connect to it would: "Error connecting socket 22" and the bucket's line.
sockaddr_in addressOrDie(const char *ip, std::int32_t port);

} // namespace sockets

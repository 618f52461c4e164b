// A listener's one accept: waited for in poll, and retried as the failure
// calls for.
#pragma once

#include "process/Descriptors.hpp"

#include <netinet/in.h>

namespace server {

// What a failed accept calls for: Transient, try again at once;
// OutOfResources, try again after a pause; Fatal, end the process.
enum class AcceptFailure { Transient, OutOfResources, Fatal };
AcceptFailure classifyAcceptError(int error);

// Waits for and accepts one connection on listener, the peer's address in
// peer. A failure writes "Error accepting %d", except that running out of
// a resource is told once, by the first listener that meets it, and again
// only once a connection has been accepted since. It is retried as classifyAcceptError
// says, and a fatal one ends the process with status 1.
descriptors::Fd acceptOneOrDie(int listener, sockaddr_in &peer);

} // namespace server

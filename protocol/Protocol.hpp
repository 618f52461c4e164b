// The bucket exchange protocol: its constants and the sending and receiving
// of exchange words. Compiled into both programs; the socket calls are in
// protocol/Sockets.hpp.
#pragma once

#include "process/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace protocol {

constexpr int kBasePort = 5000;             // bucket i is served on kBasePort + i
constexpr char kServerAddress[] = "127.0.0.1";
constexpr int kBacklog = 10;
constexpr int kMaxBucket = 3500;            // every input number in one bucket

// How a word transfer ended (process/Bytes.hpp): Done, Closed or Failed
// with the system's error number.
using Transfer = bytes::Transfer;

// One exchange word: a signed 32-bit integer, 4 bytes, network byte order.
// Short transfers are completed and interrupted calls restarted, so each
// word costs one call unless the kernel splits it. A send to a peer that has
// gone away fails with EPIPE instead of raising SIGPIPE.
//
// moreFollows says that the caller sends the next word straight away: the
// kernel may then hold this one back to leave with the rest instead of
// sending a segment per word. A word sent without it pushes out everything
// held back.
Transfer sendWord(int fd, std::int32_t value, bool moreFollows = false);
Transfer recvWord(int fd, std::int32_t &value);

// Words that leave together in one segment when a run of words is sent: few
// enough that the peer starts reading before the run is over, many enough
// that a segment's cost is shared out.
constexpr std::size_t kWordsPerPush = 256;

// Whether word `index` of a run of `total` may be held back for the next:
// all but the last word of every kWordsPerPush and of the run.
constexpr bool moreFollows(std::size_t index, std::size_t total) {
    return index + 1 < total && (index + 1) % kWordsPerPush != 0;
}

// Sends a run of words, each with its own call, pushed as moreFollows says.
// Stops at the first word that is not Done and returns how it ended.
Transfer sendWords(int fd, std::span<const std::int32_t> words);

// Receives a word into every slot of `words`, each with its own call, and
// nothing beyond them. Stops at the first word that is not Done and
// returns how it ended.
Transfer recvWords(int fd, std::span<std::int32_t> words);

} // namespace protocol

/*
 * Carries signed 32-bit words over a socket; the run functions loop over the single-word ones,
 * which alone convert the byte order.
 */
#include "protocol/Protocol.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace protocol {

Transfer sendWord(int fd, std::int32_t value, bool moreFollows) {
    const std::uint32_t word = htonl(static_cast<std::uint32_t>(value));
    return bytes::sendn(fd, reinterpret_cast<const char *>(&word), sizeof word,
                        MSG_NOSIGNAL | (moreFollows ? MSG_MORE : 0));
}

Transfer sendWords(int fd, std::span<const std::int32_t> words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        // In a run of 300, words 255 and 299 go without MSG_MORE and push out what was held back.
        Transfer t = sendWord(fd, words[i], moreFollows(i, words.size()));
        if (t != Transfer::Done) {
            return t;
        }
    }
    return Transfer::Done;
}

Transfer recvWord(int fd, std::int32_t &value) {
    std::uint32_t word = 0;
    const Transfer received = bytes::recvn(fd, reinterpret_cast<char *>(&word), sizeof word);
    // A partly received word never reaches value, which keeps its old content.
    if (received == Transfer::Done) {
        value = static_cast<std::int32_t>(ntohl(word));
    }
    return received;
}

Transfer recvWords(int fd, std::span<std::int32_t> words) {
    for (std::int32_t &slot : words) {
        const Transfer t = recvWord(fd, slot);
        if (t != Transfer::Done) {
            // Slots before this one are already filled; the result does not say how many.
            return t;
        }
    }
    return Transfer::Done;
}

} // namespace protocol

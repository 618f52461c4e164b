// BareClient: the client's reads, partition, wire calls and write, and
// nothing else, as the benchmark's floor. Reads the count typed on standard
// input and the 3500 numbers of numeros.txt, gathers the numbers of each of
// the n value ranges, starts a thread per bucket as the client starts its
// own (connect, the count and the words sent one call each, the sorted
// words received one call each) and writes numeros_ordenados.txt with one
// call.
// It prints nothing, checks no peer and gives up at the first failure with
// status 1.
#include "process/Threads.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kNumbers = 3500;

std::int32_t resultado[kNumbers];

struct Bucket {
    int port;
    std::vector<std::int32_t> values;
    int offset;
};

// The whole of a file that holds the numbers, with room to spare.
std::string readAll(const char *name) {
    int fd = ::open(name, O_RDONLY);
    std::string text(64 * 1024, '\0');
    std::size_t used = 0;
    for (ssize_t got = 1; fd >= 0 && got > 0; used += static_cast<std::size_t>(got)) {
        if (used == text.size()) {
            text.resize(2 * text.size());
        }
        got = ::read(fd, text.data() + used, text.size() - used);
        if (got < 0) {
            ::_exit(1);
        }
    }
    if (fd < 0) {
        ::_exit(1);
    }
    ::close(fd);
    text.resize(used);
    return text;
}

std::vector<std::int32_t> parse(const std::string &text) {
    std::vector<std::int32_t> numbers;
    numbers.reserve(kNumbers);
    const char *p = text.data();
    const char *end = p + text.size();
    while (numbers.size() < kNumbers) {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) {
            ++p;
        }
        std::int32_t value = 0;
        auto [next, error] = std::from_chars(p, end, value);
        if (error != std::errc()) {
            ::_exit(1);
        }
        numbers.push_back(value);
        p = next;
    }
    return numbers;
}

void exchange(const Bucket *each, int) {
    const Bucket &bucket = *each;
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(bucket.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock < 0 || ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0 ||
        ::connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::_exit(1);
    }
    std::uint32_t word = htonl(static_cast<std::uint32_t>(bucket.values.size()));
    if (::send(sock, &word, sizeof word, 0) != sizeof word) {
        ::_exit(1);
    }
    for (std::int32_t value : bucket.values) {
        word = htonl(static_cast<std::uint32_t>(value));
        if (::send(sock, &word, sizeof word, 0) != sizeof word) {
            ::_exit(1);
        }
    }
    for (std::size_t k = 0; k < bucket.values.size(); ++k) {
        if (::recv(sock, &word, sizeof word, 0) != sizeof word) {
            ::_exit(1);
        }
        resultado[static_cast<std::size_t>(bucket.offset) + k] = static_cast<std::int32_t>(ntohl(word));
    }
    ::close(sock);
}

} // namespace

int main() {
    char typed[32] = {};
    if (::read(0, typed, sizeof typed - 1) <= 0) {
        return 1;
    }
    const int n = std::atoi(typed);
    if (n < 1 || n > 1000) {
        return 1;
    }
    const std::vector<std::int32_t> numbers = parse(readAll("numeros.txt"));

    // Bucket i takes i * w ... i * w + w - 1, the last one everything above.
    const int width = 1000 / n;
    std::vector<Bucket> buckets(static_cast<std::size_t>(n));
    int total = 0;
    for (int i = 0; i < n; ++i) {
        Bucket &bucket = buckets[static_cast<std::size_t>(i)];
        const int lower = i * width;
        const int upper = i == n - 1 ? 999 : lower + width - 1;
        for (std::int32_t v : numbers) {
            if (v >= lower && v <= upper) {
                bucket.values.push_back(v);
            }
        }
        bucket.port = 5000 + i;
        bucket.offset = total;
        total += static_cast<int>(bucket.values.size());
    }

    threads::runThreadPerEntry(buckets, exchange, "bucket");

    std::string text;
    text.reserve(static_cast<std::size_t>(total) * 5);
    char digits[16];
    for (int k = 0; k < total; ++k) {
        auto [end, error] = std::to_chars(digits, digits + sizeof digits, resultado[k]);
        text.append(digits, end);
        text += '\n';
    }
    int out = ::open("numeros_ordenados.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return 1;
    }
    ::close(out);
    return 0;
}

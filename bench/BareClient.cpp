// BareClient: the client's reads, partition, wire calls and write, and
// nothing else, as the benchmark's floor. Reads the count typed on standard
// input and the 3500 numbers of numeros.txt, gathers the numbers of each of
// the n value ranges, starts a thread per bucket as the client starts its
// own, each making the calls the worker makes on the wire, through the same
// wire and socket code (its socket, connect, the count and the words sent one
// call each, the sorted words received one call each), and writes
// numeros_ordenados.txt with one call. It takes the client's choices made
// only for speed (a one-pass partition, the descriptor table sized first,
// the sorted words in one static table), prints nothing, checks no peer
// and gives up at the first failure with status 1 (a failed connect with
// the client's own message).
#include "process/Descriptors.hpp"
#include "process/Threads.hpp"
#include "protocol/Protocol.hpp"
#include "protocol/Sockets.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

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

// The whole of a file that holds the numbers.
std::string readAll(const char *name) {
    descriptors::Fd file(::open(name, O_RDONLY));
    if (file.get() < 0) {
        ::_exit(1);
    }
    std::string text(64 * 1024, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            text.resize(2 * text.size());
        }
        const ssize_t got = ::read(file.get(), text.data() + used, text.size() - used);
        if (got < 0) {
            ::_exit(1);
        }
        if (got == 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    text.resize(used);
    return text;
}

// The first 3500 numbers of text, separated by white space.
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

void exchange(const Bucket *bucket, int) {
    descriptors::Fd sock = sockets::socketOrDie();
    sockets::connectOrDie(sock.get(), sockets::addressOrDie(protocol::kServerAddress, bucket->port));
    const auto count = static_cast<std::int32_t>(bucket->values.size());
    if (protocol::sendWord(sock.get(), count, count > 0) != protocol::Transfer::Done ||
        protocol::sendWords(sock.get(), bucket->values) != protocol::Transfer::Done) {
        ::_exit(1);
    }
    if (protocol::recvWords(sock.get(), std::span(resultado + bucket->offset, bucket->values.size())) !=
        protocol::Transfer::Done) {
        ::_exit(1);
    }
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

    // Bucket i takes i * w ... i * w + w - 1, the last one everything above,
    // up to 999; each number goes to its bucket in one pass.
    const int width = 1000 / n;
    std::vector<Bucket> buckets(static_cast<std::size_t>(n));
    for (std::int32_t v : numbers) {
        if (v >= 0 && v <= 999) {
            buckets[static_cast<std::size_t>(std::min(v / width, n - 1))].values.push_back(v);
        }
    }
    int total = 0;
    for (int i = 0; i < n; ++i) {
        Bucket &bucket = buckets[static_cast<std::size_t>(i)];
        bucket.port = protocol::kBasePort + i;
        bucket.offset = total;
        total += static_cast<int>(bucket.values.size());
    }

    descriptors::reserveTable(n + 16);
    threads::runThreadPerEntry(buckets, exchange, "bucket");

    std::string text;
    text.reserve(static_cast<std::size_t>(total) * 5);
    char digits[16];
    for (int k = 0; k < total; ++k) {
        auto [end, error] = std::to_chars(digits, digits + sizeof digits, resultado[k]);
        text.append(digits, end);
        text += '\n';
    }
    descriptors::Fd out(::open("numeros_ordenados.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (out.get() < 0 || ::write(out.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return 1;
    }
    return 0;
}

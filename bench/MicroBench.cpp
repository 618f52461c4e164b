// gnomeSort beside std::sort on buckets of the sizes the system sends, the
// partition of 3500 numbers into n buckets, and the cost of the words
// themselves. createBucket's progress
// lines go to standard output: run with it sent to /dev/null; the report
// is written to standard error.
#include "client/Buckets.hpp"
#include "process/Descriptors.hpp"
#include "protocol/Protocol.hpp"
#include "server/Sort.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <numeric>
#include <random>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using namespace client;
using namespace server;

std::vector<std::int32_t> randomNumbers(size_t count) {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int32_t> value(0, 999);
    std::vector<std::int32_t> numbers(count);
    std::generate(numbers.begin(), numbers.end(), [&] { return value(random); });
    return numbers;
}

void BM_gnomeSort(benchmark::State &state) {
    const std::vector<std::int32_t> input = randomNumbers(static_cast<size_t>(state.range(0)));
    // Outside the loop, so that the copy reuses its memory instead of
    // timing an allocation.
    // cppcheck-suppress variableScope
    std::vector<std::int32_t> work;
    for (auto _ : state) {
        work = input;
        gnomeSort(work.data(), static_cast<std::int32_t>(work.size()));
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_gnomeSort)->Arg(4)->Arg(35)->Arg(219)->Arg(875)->Arg(3500);

void BM_stdSort(benchmark::State &state) {
    const std::vector<std::int32_t> input = randomNumbers(static_cast<size_t>(state.range(0)));
    // Outside the loop, so that the copy reuses its memory instead of
    // timing an allocation.
    // cppcheck-suppress variableScope
    std::vector<std::int32_t> work;
    for (auto _ : state) {
        work = input;
        std::sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_stdSort)->Arg(4)->Arg(35)->Arg(219)->Arg(875)->Arg(3500);

void BM_createBucket(benchmark::State &state) {
    const std::vector<std::int32_t> input = randomNumbers(kInputSize);
    const auto n = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        std::vector<Bucket> table(static_cast<size_t>(n));
        createBucket(table.data(), n, input.data());
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(BM_createBucket)->Arg(1)->Arg(4)->Arg(16)->Arg(100)->Arg(1000);

// The protocol's own floor: one bucket of 3500 words sent and received over
// loopback TCP, one call per word each way, as both programs do it.
void BM_wordsOverLoopback(benchmark::State &state) {
    descriptors::Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(listener.get(), 1);
    ::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &length);
    descriptors::Fd sender(::socket(AF_INET, SOCK_STREAM, 0));
    ::connect(sender.get(), reinterpret_cast<sockaddr *>(&address), sizeof address);
    descriptors::Fd receiver(::accept(listener.get(), nullptr, nullptr));
    std::vector<std::int32_t> words(static_cast<size_t>(state.range(0)));
    std::iota(words.begin(), words.end(), 0);
    for (auto _ : state) {
        protocol::sendWords(sender.get(), words);
        std::int32_t value = 0;
        for (size_t i = 0; i < words.size(); ++i) {
            protocol::recvWord(receiver.get(), value);
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_wordsOverLoopback)->Arg(3500);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter report(benchmark::ConsoleReporter::OO_Tabular);
    report.SetOutputStream(&std::cerr);
    report.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&report);
    return 0;
}

// client: asks for a bucket count, reads 3500 numbers from "numeros.txt",
// has every value-range bucket sorted by its own server listener, all at
// once, and writes the sorted whole to "numeros_ordenados.txt".
#include "client/Buckets.hpp"
#include "process/CommandLine.hpp"
#include "process/Console.hpp"
#include "process/Descriptors.hpp"
#include "client/Files.hpp"
#include "protocol/Protocol.hpp"
#include "process/StartUp.hpp"
#include "process/Threads.hpp"
#include "process/Trace.hpp"
#include "client/Worker.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace client {

// Fills numbers[0 .. kInputSize-1] from "numeros.txt", or ends the client.
void getRndNums(std::int32_t *numbers) {
    InputProblem problem;
    if (readInput("numeros.txt", numbers, kInputSize, problem)) {
        return;
    }
    if (problem.kind == InputProblem::Kind::CannotOpen && problem.error == ENOENT) {
        // A newcomer's first run: say what the file is and how to make one.
        console::die(console::kOut,
                     "Error al abrir el archivo\n"
                     "numeros.txt: No such file or directory\n"
                     "numeros.txt must be in the folder the client runs in and hold %d whole numbers; "
                     "./demo.sh, run there, writes one\n",
                     kInputSize);
    }
    if (problem.kind == InputProblem::Kind::CannotOpen) {
        console::dieBecause(console::kOut, problem.error, "numeros.txt", "Error al abrir el archivo\n");
    }
    console::die(console::kOut, "Error al leer el archivo\n%s",
                 describeProblem(problem, kInputSize, "numeros.txt").c_str());
}

constexpr char kUsage[] =
    "usage: client\n"
    "Asks for a number of buckets from 1 to %d, reads %d whole numbers from numeros.txt\n"
    "in the current directory, has each bucket sorted by the server listening on\n"
    "%s port %d + its index, and writes all of them sorted, one per line, to\n"
    "numeros_ordenados.txt.\n"
    "%s"; // the trace's line

} // namespace client

int main(int argc, char **argv) {
    start_up::prepareProcess();
    if (command_line::wantsHelp(argc, argv)) {
        console::say(console::kOut, client::kUsage, client::kMaxBuckets, client::kInputSize,
                     protocol::kServerAddress, protocol::kBasePort, trace::kHelp);
        return 0;
    }

    // A newcomer may give the count as an argument, or press Enter alone,
    // and wait: say, off the console's own lines, where it goes.
    if (argc > 1) {
        console::say(console::kErr, "client: arguments are not read: the count of buckets is typed at the prompt\n");
    }
    console::say(console::kOut, "Escribe el número de cubetas:\n");
    std::int32_t n = 0;
    const std::string hint = "client: type the count of buckets, a whole number from 1 to " +
                             std::to_string(client::kMaxBuckets) + ", then Enter\n";
    if (!client::readBucketCount(stdin, n, console::kErr, hint.c_str())) {
        console::die(console::kOut,
                     "Error en el numero de cubetas\n"
                     "the count of buckets must be a whole number from 1 to %d\n",
                     client::kMaxBuckets);
    }
    console::say(console::kOut, "Se crearán %d cubetas\n", n);
    // One socket per bucket, and 16 more for the rest: the three standard
    // descriptors, the input, the result and its folder, the trace.
    descriptors::reserveTable(n + 16);
    trace::start("client", "bucket", n);
    trace::Track *track = trace::mainTrack();

    trace::begin(track, "read input");
    std::vector<std::int32_t> numbers(client::kInputSize);
    client::getRndNums(numbers.data());
    trace::begin(track, "partition");
    console::say(console::kOut, "\nSe ha inicializado el arreglo\n");

    std::vector<client::Bucket> table(static_cast<size_t>(n));
    console::say(console::kOut, "Se han creado las %d cubetas\n", n);
    client::createBucket(table.data(), n, numbers.data());

    console::say(console::kOut, "\nCreando hilos cliente\n");
    descriptors::requireOrDie(n, n, "bucket"); // a socket each
    trace::begin(track, "exchange");
    client::expectBuckets(n);
    threads::runThreadPerEntry(table, client::Cliente, "bucket");

    trace::begin(track, "write result");
    if (!client::writeResult("numeros_ordenados.txt", client::resultado.data(), client::kInputSize)) {
        console::dieBecause(console::kOut, errno, "numeros_ordenados.txt", "Error al escribir el archivo\n");
    }
    trace::begin(track, "write trace");
    trace::finishOrDie();
    console::say(console::kOut, "\nNumeros ordenados correctamente en 'numeros_ordenados.txt'\n\n");
    return 0;
}

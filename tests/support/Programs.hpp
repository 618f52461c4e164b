// The two programs under test and the scripts' `listening`, as built beside
// the program tests, and the lines the programs write on a good run.
#pragma once

#include "tests/support/Harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

inline const std::string kServer = SERVER_BIN;
inline const std::string kClient = CLIENT_BIN;
inline const std::string kListening = LISTENING_BIN; // what the scripts ask which ports listen
inline const std::string kConnection = "Conexión recibida desde: 127.0.0.1\n";
inline const std::string kPrompt = "Escribe el número de cubetas:\n";
inline const std::string kDone = "\nNumeros ordenados correctamente en 'numeros_ordenados.txt'\n\n";
inline const std::string kCountRefused =
    "Error en el numero de cubetas\nthe count of buckets must be a whole number from 1 to 1000\n";

// What --help prints.
inline const std::string kServerUsage =
    "usage: server N\n"
    "Serves N buckets, from 0 to 60536, on the TCP ports 5000 to 5000 + N - 1 of 127.0.0.1:\n"
    "each port's listener takes one connection, receives one bucket of numbers,\n"
    "sorts it and sends it back. Exits once every listener has served its bucket.\n"
    "BUCKETSORT_TRACE=FILE also writes a trace of the run to FILE (%p in it: the\n"
    "process id, %e: the program's name).\n";
inline const std::string kClientUsage =
    "usage: client\n"
    "Asks for a number of buckets from 1 to 1000, reads 3500 whole numbers from numeros.txt\n"
    "in the current directory, has each bucket sorted by the server listening on\n"
    "127.0.0.1 port 5000 + its index, and writes all of them sorted, one per line, to\n"
    "numeros_ordenados.txt.\n"
    "BUCKETSORT_TRACE=FILE also writes a trace of the run to FILE (%p in it: the\n"
    "process id, %e: the program's name).\n";

// Every console text the programs write on their way is put together
// here, from the lines below: a test that expects the console's bytes
// builds them with these, and a line changed in a program is changed here
// once.

// The client's first lines once it has taken a count of n.
inline std::string clientStarted(int n) { return kPrompt + "Se crearán " + std::to_string(n) + " cubetas\n"; }

// The lines the client writes on a good run with n buckets, up to its last
// line, kDone: what it has written when the result cannot be written.
inline std::string beforeDone(int n) {
    std::string out = clientStarted(n) + "\nSe ha inicializado el arreglo\n" + "Se han creado las " +
                      std::to_string(n) + " cubetas\n" + "Inicializando cubetas.\n";
    for (int i = 0; i < n; ++i) {
        out += "Inicializando cubeta: " + std::to_string(i) + ".\n";
    }
    return out + "\nCreando hilos cliente\n";
}

// The lines the client writes on a good run with n buckets.
inline std::string successOutput(int n) { return beforeDone(n) + kDone; }

// The server's first line, with n listeners.
inline std::string serverStarted(int n) { return "\nCreando " + std::to_string(n) + " hilos servidor\n"; }

// The lines the server writes once `connections` of its n listeners have
// accepted theirs: all of them unless said.
inline std::string serverOutput(int n, int connections = -1) {
    std::string out = serverStarted(n);
    for (int i = 0; i < (connections < 0 ? n : connections); ++i) {
        out += kConnection;
    }
    return out;
}

// What the server writes to standard error when the client's end of
// listener i's connection closes before its whole bucket came.
inline std::string receiveCut(int listener) {
    return "Error receiving data: connection closed early\nlistener " + std::to_string(listener) + ": port " +
           std::to_string(protocol::kBasePort + listener) + ": the client went away before its whole bucket came\n";
}

// What numeros_ordenados.txt holds for these numbers: all of them sorted,
// one per line.
inline std::string sortedLines(std::vector<std::int32_t> numbers) {
    std::sort(numbers.begin(), numbers.end());
    return harness::asLines(numbers);
}

// "numeros.txt" as an editor may write it: what comes before the first
// number, and what follows each.
struct EditorText {
    const char *name;
    const char *start;
    const char *between;

    std::string of(const std::vector<std::int32_t> &numbers) const {
        std::string text = start;
        for (std::int32_t v : numbers) {
            text += std::to_string(v) + between;
        }
        return text;
    }
};

inline void PrintTo(const EditorText &c, std::ostream *os) { *os << c.name; }

// The editors' texts that both programs and the demo take, each named.
inline auto editorTexts(std::initializer_list<EditorText> cases) {
    return ::testing::ValuesIn(std::vector<EditorText>(cases));
}
inline std::string editorTextName(const ::testing::TestParamInfo<EditorText> &param) { return param.param.name; }

// Tests that count descriptors or address space need a program that opens
// and reserves nothing of its own: the dynamic loader and the sanitizer
// runtimes do.
#define skipUnlessStatic()                                                                  \
    if (!PROGRAMS_STATIC) {                                                                 \
        GTEST_SKIP() << "only a statically linked program starts with no descriptor open " \
                        "and no address space reserved";                                    \
    }

// True where a program may be run in a mount namespace of its own with
// `folder` hidden under an empty file system (as root, or in a user
// namespace), as in a container that lacks it.
inline bool canHide(const std::string &folder) {
    const std::string command =
        "unshare --mount --propagation private /bin/sh -c 'mount -t tmpfs none " + folder + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

inline constexpr char kStrace[] = "/usr/bin/strace";

// True where strace can run a program here: it is installed, and the
// system lets it trace its child.
inline bool canTrace() { return std::system("/usr/bin/strace -qq -o /dev/null true 2>/dev/null") == 0; }

#define skipUnlessStrace()                                                                         \
    if (!canTrace()) {                                                                             \
        GTEST_SKIP() << "strace, which makes a program's calls fail or wait, cannot run here"; \
    }

// The one way the program tests run the two programs: a directory that
// holds "numeros.txt", where both run, and one for what they write.
struct Workspace {
    harness::TempDir dir;
    harness::TempDir capture;

    std::string input(const std::string &text) {
        harness::writeFile(dir.file("numeros.txt"), text);
        return text;
    }
    std::string result() const { return harness::readFile(dir.file("numeros_ordenados.txt")); }
    bool hasResult() const { return harness::fileExists(dir.file("numeros_ordenados.txt")); }

    // The client, typed `typed`, run to its end.
    harness::Result client(const std::string &typed, const std::string &shell = "",
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        harness::Child child = startClient({.input = typed, .shell = shell});
        return harness::finish(child, limit);
    }
    // The client typed `buckets`, against stand-ins for the server's
    // listeners on the ports from protocol::kBasePort up: standIn(i,
    // connection) plays listener i on the connection it accepted, each on a
    // thread of its own. `run`, where given, starts the client instead,
    // typed `buckets` as it is given them.
    template <typename StandIn>
    harness::Result clientAgainst(int buckets, StandIn standIn,
                                  const std::function<harness::Child(const std::string &)> &run = {}) {
        std::vector<descriptors::Fd> listeners;
        for (int i = 0; i < buckets; ++i) {
            listeners.push_back(harness::listenOn(protocol::kBasePort + i));
        }
        const std::string typed = std::to_string(buckets) + "\n";
        harness::Child child = run ? run(typed) : startClient({.input = typed});
        std::vector<std::thread> standIns;
        for (int i = 0; i < buckets; ++i) {
            standIns.emplace_back([&, i] {
                descriptors::Fd connection = harness::acceptWithin(listeners[static_cast<size_t>(i)].get());
                EXPECT_GE(connection.get(), 0) << "bucket " << i << " did not connect";
                if (connection.get() >= 0) {
                    standIn(i, connection);
                }
            });
        }
        harness::Result r = harness::finish(child);
        // A stand-in still waiting for its bucket, which can no longer
        // come, stops waiting now, and says which one it was.
        for (const descriptors::Fd &listener : listeners) {
            ::shutdown(listener.get(), SHUT_RDWR);
        }
        for (std::thread &thread : standIns) {
            thread.join();
        }
        return r;
    }
    // The client, typed `typed`, where `folder` is hidden (see canHide()),
    // after the shell commands in `shell`.
    harness::Child startClientHiding(const std::string &folder, const std::string &typed,
                                     const std::string &shell = "") {
        return harness::start("/usr/bin/unshare", dir.path(), capture,
                              {.args = {"--mount", "--propagation", "private", "/bin/sh", "-c",
                                        "mount -t tmpfs none " + folder + " && " + shell + " exec \"$0\"",
                                        kClient},
                               .input = typed});
    }
    // Either program, started as `launch` says and not waited for.
    harness::Child startServer(const harness::Launch &launch) {
        return harness::start(kServer, dir.path(), capture, launch);
    }
    harness::Child startClient(const harness::Launch &launch) {
        return harness::start(kClient, dir.path(), capture, launch);
    }
    // The server with `args`, after the shell commands in `shell`.
    harness::Child startServer(const std::vector<std::string> &args, const std::string &shell = "") {
        return startServer({.args = args, .shell = shell});
    }
    // `server n`, once all its ports listen.
    harness::Child server(int n, const std::string &shell = "") {
        harness::Child child = startServer({std::to_string(n)}, shell);
        EXPECT_TRUE(harness::waitListening(protocol::kBasePort, n, std::chrono::seconds(60)))
            << "server " << n << ": port " << harness::portsNotListening(protocol::kBasePort, n)
            << " never listened";
        return child;
    }
};


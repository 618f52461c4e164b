// The two programs under test, as built beside the program tests, and the
// line the server writes for every connection from this machine.
#pragma once

#include <gtest/gtest.h>

#include <string>

inline const std::string kServer = SERVER_BIN;
inline const std::string kClient = CLIENT_BIN;
inline const std::string kConnection = "Conexión recibida desde: 127.0.0.1\n";

// Tests that count descriptors or address space need a program that opens
// and reserves nothing of its own: the dynamic loader and the sanitizer
// runtimes do.
#define skipUnlessStatic()                                                                  \
    if (!PROGRAMS_STATIC) {                                                                 \
        GTEST_SKIP() << "only a statically linked program starts with no descriptor open " \
                        "and no address space reserved";                                    \
    }

// The two programs under test, as built beside the program tests, and the
// lines they write on a good run.
#pragma once

#include <gtest/gtest.h>

#include <string>

inline const std::string kServer = SERVER_BIN;
inline const std::string kClient = CLIENT_BIN;
inline const std::string kConnection = "Conexión recibida desde: 127.0.0.1\n";
inline const std::string kPrompt = "Escribe el número de cubetas:\n";
inline const std::string kDone = "\nNumeros ordenados correctamente en 'numeros_ordenados.txt'\n\n";

// The lines the client writes on a good run with n buckets.
inline std::string successOutput(int n) {
    std::string out = kPrompt + "Se crearán " + std::to_string(n) + " cubetas\n" +
                      "\nSe ha inicializado el arreglo\n" + "Se han creado las " +
                      std::to_string(n) + " cubetas\n" + "Inicializando cubetas.\n";
    for (int i = 0; i < n; ++i) {
        out += "Inicializando cubeta: " + std::to_string(i) + ".\n";
    }
    return out + "\nCreando hilos cliente\n" + kDone;
}

// The lines the server writes when all of its n listeners have been served.
inline std::string serverOutput(int n) {
    std::string out = "\nCreando " + std::to_string(n) + " hilos servidor\n";
    for (int i = 0; i < n; ++i) {
        out += kConnection;
    }
    return out;
}

// Tests that count descriptors or address space need a program that opens
// and reserves nothing of its own: the dynamic loader and the sanitizer
// runtimes do.
#define skipUnlessStatic()                                                                  \
    if (!PROGRAMS_STATIC) {                                                                 \
        GTEST_SKIP() << "only a statically linked program starts with no descriptor open " \
                        "and no address space reserved";                                    \
    }

// The two programs under test, as built beside the program tests, and the
// line the server writes for every connection from this machine.
#pragma once

#include <string>

inline const std::string kServer = SERVER_BIN;
inline const std::string kClient = CLIENT_BIN;
inline const std::string kConnection = "Conexión recibida desde: 127.0.0.1\n";

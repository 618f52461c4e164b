// The phases Timeline draws, in the legend's order, with their colours.
#pragma once

#include <vector>

namespace timeline {

// A phase of the picture: its program, its thread kind ("main", "bucket"
// or "listener"), its name, its colour, whether it is mostly waiting, for
// the other program or for the thread's own start and end (drawn pale,
// with a border), and whether it is a gap between phases rather than one
// the trace records (the waits before a thread's first phase and after
// its last).
struct Kind {
    const char *program;
    const char *thread;
    const char *name;
    const char *colour;
    bool waiting;
    bool gap;
};

// Every two kinds stay at least 10 apart in CIELAB (CIE76 ΔE) as they are,
// and as a protanope and a deuteranope see them, except one phase of both
// programs, which shares its colour. Most hues are from Okabe and Ito's
// and Paul Tol's palettes; the rest were chosen to keep that distance.
// tests/TimelinePaletteTest.cpp checks it, and says how the eyes are
// simulated.
inline const std::vector<Kind> kKinds = {
    {"client", "main", "read input", "#882255", false, false},
    {"client", "main", "partition", "#AA4499", false, false},
    {"client", "main", "exchange", "#D0C0A0", true, false},
    {"client", "main", "write result", "#332288", false, false},
    {"client", "main", "write trace", "#44AA99", false, false},
    {"server", "main", "prepare", "#999933", false, false},
    {"server", "main", "listen", "#117733", false, false},
    {"server", "main", "serve", "#F8F888", true, false},
    {"server", "main", "write trace", "#44AA99", false, false},
    {"client", "bucket", "connect", "#E69F00", false, false},
    {"client", "bucket", "send", "#0080F8", false, false},
    {"client", "bucket", "receive", "#BBCCEE", true, false},
    {"client", "bucket", "check", "#D55E00", false, false},
    {"server", "listener", "accept", "#98D080", true, false},
    {"server", "listener", "receive", "#F8F8D0", true, false},
    {"server", "listener", "sort", "#CC6677", false, false},
    {"server", "listener", "send", "#56B4E9", false, false},
    {"client", "bucket", "waiting to start", "#FFCCCC", true, true},
    {"client", "bucket", "waiting to be joined", "#EEEEEE", true, true},
    {"server", "listener", "waiting to start", "#FFCCCC", true, true},
    {"server", "listener", "waiting to be joined", "#EEEEEE", true, true},
};

} // namespace timeline

// An opt-in timeline of a program's threads. When the environment variable
// BUCKETSORT_TRACE names a file, every thread records its phases into slots
// of its own, made before any thread starts, and the main thread writes
// them out once every thread has been waited for, in the Trace Event
// Format that Chrome DevTools' Performance panel and speedscope open. In the name, %p stands
// for the process id, %e for the program's name and %% for %. When it
// names no file, every call below is one test of a null pointer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include <sys/types.h>

namespace trace {

constexpr const char *kVariable = "BUCKETSORT_TRACE";

// What a program's --help says of the trace.
constexpr const char *kHelp =
    "BUCKETSORT_TRACE=FILE also writes a trace of the run to FILE (%p in it: the\n"
    "process id, %e: the program's name).\n";
constexpr int kPhasesPerTrack = 5;

// One phase of a thread, in nanoseconds of CLOCK_MONOTONIC.
struct Phase {
    const char *name = nullptr;
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

// One thread's phases, in the order they ran.
struct Track {
    int phases = 0;
    std::int32_t count = 0; // the bucket's size, for the events' args
    std::array<Phase, kPhasesPerTrack> phase{};
};

// Everything a traced run records, made once by the main thread.
struct Recording {
    const char *path = nullptr;    // the file to write
    const char *process = nullptr; // "client" or "server"
    const char *label = nullptr;   // "bucket" or "listener": thread i is "<label> i"
    Track main;
    std::vector<Track> threads;
    std::atomic<int> notReady{0}; // threads still to call threadReady
};

// The run's recording, or null when tracing is off.
extern Recording *recording;

// Turns tracing on if BUCKETSORT_TRACE holds a file name, with a track for
// the main thread and one for each of `threads` threads. Call it on the
// main thread before any other thread starts.
void start(const char *process, const char *label, int threads);

// The main thread's track and thread i's, or null when tracing is off.
inline Track *mainTrack() { return recording != nullptr ? &recording->main : nullptr; }
inline Track *threadTrack(int i) {
    return recording != nullptr ? &recording->threads[static_cast<size_t>(i)] : nullptr;
}

// Ends the track's current phase, if one runs, and begins the next. A
// track takes at most kPhasesPerTrack phases; further ones are not kept.
void nextPhase(Track *track, const char *name);
inline void begin(Track *track, const char *name) {
    if (track != nullptr) {
        nextPhase(track, name);
    }
}

// Ends the track's current phase.
void endPhase(Track *track);
inline void end(Track *track) {
    if (track != nullptr) {
        endPhase(track);
    }
}

// Called once by each thread when it is ready (a listener, once it
// listens): the last of them begins the main thread's next phase, `name`.
void markReady(const char *name);
inline void threadReady(const char *name) {
    if (recording != nullptr) {
        markReady(name);
    }
}

inline void setCount(Track *track, std::int32_t count) {
    if (track != nullptr) {
        track->count = count;
    }
}

// Ends the main thread's phase and writes the recording to its file, whole
// or not at all, once every thread has been waited for. Nothing happens
// when tracing is off. A file that cannot be written, or that is already
// there (another program's trace, say), ends the process with a message
// and status 1.
void finishOrDie();

} // namespace trace

#include "Trace.hpp"

#include "Console.hpp"
#include "WholeFile.hpp"

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <unistd.h>

namespace trace {

Recording *recording = nullptr;

namespace {

std::int64_t now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t); // read in user space, no system call
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Appends printf-style text to out.
__attribute__((format(printf, 2, 3))) void append(std::string &out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    if (length > 0) {
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(length) + 1);
        std::vsnprintf(out.data() + at, static_cast<size_t>(length) + 1, format, again);
        out.pop_back(); // the terminating zero
    }
    va_end(again);
    va_end(args);
}

// The events of one track: its name, then one complete event per phase,
// with args {"<key>": index, "count": count} where key is given. Times are
// microseconds with the nanoseconds kept as decimals.
void appendTrack(std::string &out, pid_t pid, const Track &track, const std::string &name,
                 const char *key, int index) {
    if (track.phases == 0) {
        return;
    }
    append(out, ",\n{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": %d, \"tid\": %d, "
                "\"args\": {\"name\": \"%s\"}}", pid, track.tid, name.c_str());
    for (int k = 0; k < track.phases; ++k) {
        const Phase &p = track.phase[static_cast<size_t>(k)];
        const std::int64_t duration = p.end - p.begin;
        append(out, ",\n{\"name\": \"%s\", \"ph\": \"X\", \"pid\": %d, \"tid\": %d, "
                    "\"ts\": %" PRId64 ".%03d, \"dur\": %" PRId64 ".%03d, \"args\": {",
               p.name, pid, track.tid, p.begin / 1000, static_cast<int>(p.begin % 1000),
               duration / 1000, static_cast<int>(duration % 1000));
        if (key != nullptr) {
            append(out, "\"%s\": %d, \"count\": %d", key, index, track.count);
        }
        out += "}}";
    }
}

} // namespace

void start(const char *process, const char *label, int threads) {
    const char *path = std::getenv(kVariable);
    if (path == nullptr || *path == '\0') {
        return;
    }
    // Lives until the process ends: threads may still hold its tracks then.
    recording = new Recording{path, process, label, Track{},
                              std::vector<Track>(static_cast<size_t>(threads))};
}

namespace {

// Ends the track's last phase at time t, unless it has ended already.
void endLastPhase(Track *track, std::int64_t t) {
    if (track->phases > 0) {
        Phase &last = track->phase[static_cast<size_t>(track->phases - 1)];
        if (last.end == 0) {
            last.end = t;
        }
    }
}

} // namespace

void nextPhase(Track *track, const char *name) {
    std::int64_t t = now();
    if (track->tid == 0) {
        track->tid = ::gettid();
    }
    endLastPhase(track, t);
    if (track->phases < kPhasesPerTrack) {
        track->phase[static_cast<size_t>(track->phases++)] = Phase{name, t, 0};
    }
}

void endPhase(Track *track) {
    endLastPhase(track, now());
}

void finishOrDie() {
    if (recording == nullptr) {
        return;
    }
    const Recording &r = *recording;
    const pid_t pid = ::getpid();
    std::string out = "{\"traceEvents\": [";
    append(out, "\n{\"name\": \"process_name\", \"ph\": \"M\", \"pid\": %d, \"tid\": %d, "
                "\"args\": {\"name\": \"%s\"}}", pid, pid, r.process);
    appendTrack(out, pid, r.main, "main", nullptr, 0);
    for (size_t i = 0; i < r.threads.size(); ++i) {
        const int index = static_cast<int>(i);
        std::string name = r.label;
        name += ' ';
        name += std::to_string(index);
        appendTrack(out, pid, r.threads[i], name, r.label, index);
    }
    out += "\n]}\n";
    if (!files::writeWhole(r.path, out)) {
        char buffer[128];
        std::string_view why = console::describeError(errno, buffer);
        console::die(console::kErr, "Error writing trace file %s: %.*s\n", r.path,
                     static_cast<int>(why.size()), why.data());
    }
}

} // namespace trace

#include "process/Trace.hpp"

#include "process/Console.hpp"
#include "process/WholeFile.hpp"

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

// Appends a time in microseconds with the nanoseconds as three decimals.
// A boundary between two phases is one number, so its end and the next
// begin are the same text, and every reader parses them to the same double.
void appendTime(std::string &out, std::int64_t ns) {
    append(out, "%" PRId64 ".%03d", ns / 1000, static_cast<int>(ns % 1000));
}

// The events of one track: its name, then a begin and an end event per
// phase, the begins with args {"<key>": index, "count": count} where key
// is given.
void appendTrack(std::string &out, pid_t pid, const Track &track, const std::string &name,
                 const char *key, int index) {
    if (track.phases == 0) {
        return;
    }
    append(out, ",\n{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": %d, \"tid\": %d, "
                "\"args\": {\"name\": \"%s\"}}", pid, track.tid, name.c_str());
    for (int k = 0; k < track.phases; ++k) {
        const Phase &p = track.phase[static_cast<size_t>(k)];
        append(out, ",\n{\"name\": \"%s\", \"ph\": \"B\", \"pid\": %d, \"tid\": %d, \"ts\": ", p.name,
               pid, track.tid);
        appendTime(out, p.begin);
        if (key != nullptr) {
            append(out, ", \"args\": {\"%s\": %d, \"count\": %d}", key, index, track.count);
        }
        append(out, "},\n{\"name\": \"%s\", \"ph\": \"E\", \"pid\": %d, \"tid\": %d, \"ts\": ", p.name,
               pid, track.tid);
        appendTime(out, p.end);
        out += "}";
    }
}

// The file name with %p, %e and %% put in.
std::string fileName(const char *pattern, const char *process) {
    std::string name;
    for (const char *c = pattern; *c != '\0'; ++c) {
        if (*c == '%' && c[1] == 'p') {
            name += std::to_string(::getpid());
        } else if (*c == '%' && c[1] == 'e') {
            name += process;
        } else if (*c == '%' && c[1] == '%') {
            name += '%';
        } else {
            name += *c;
            continue;
        }
        ++c;
    }
    return name;
}

} // namespace

void start(const char *process, const char *label, int threads) {
    const char *path = std::getenv(kVariable);
    if (path == nullptr || *path == '\0') {
        return;
    }
    // Lives until the process ends: threads may still hold its tracks then.
    recording = new Recording{path, process, label, Track{},
                              std::vector<Track>(static_cast<size_t>(threads)), {threads}};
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

void markReady(const char *name) {
    if (recording->notReady.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        nextPhase(&recording->main, name);
    }
}

void finishOrDie() {
    if (recording == nullptr) {
        return;
    }
    endPhase(&recording->main);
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
    const std::string path = fileName(r.path, r.process);
    if (!files::writeWhole(path, out, files::Existing::Keep)) {
        char buffer[128];
        std::string_view why = console::describeError(errno, buffer);
        console::die(console::kErr, "Error writing trace file %s: %.*s\n", path.c_str(),
                     static_cast<int>(why.size()), why.data());
    }
}

} // namespace trace

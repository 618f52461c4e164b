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
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace trace {

Recording *recording = nullptr;

namespace {

std::int64_t now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t); // read in user space, no system call
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Appends printf-style text to out. (Only for speed: formatted once into a
// buffer on the stack, and again only for a text too long for it;
// docs/performance.md, "A trace's events formatted once each, into a
// buffer on the stack".)
__attribute__((format(printf, 2, 3))) void append(std::string &out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char small[256];
    std::string large;
    out.append(console::vformat(small, large, format, args));
    va_end(args);
}

// Appends a time in microseconds with the nanoseconds as three decimals.
// A boundary between two phases is one number, so its end and the next
// begin are the same text, and every reader parses them to the same double.
void appendTime(std::string &out, std::int64_t ns) {
    append(out, "%" PRId64 ".%03d", ns / 1000, static_cast<int>(ns % 1000));
}

// The events of one track: its name and its place among the process's
// tracks, then a begin and an end event per phase. Every event carries the
// process's name as its category, and where key is given both events of a
// phase carry args {"<key>": index, "count": count}: viewers match a
// phase's two events by name and args. The track's id is the main
// thread's, the process id, for the main track, and the one after it for
// track k: viewers that order threads by id then show them in order.
void appendTrack(std::string &out, pid_t pid, const char *process, const Track &track, int k,
                 const std::string &name, const char *key) {
    if (track.phases == 0) {
        return;
    }
    const long tid = static_cast<long>(pid) + k;
    append(out, ",\n{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": %d, \"tid\": %ld, "
                "\"args\": {\"name\": \"%s\"}}", pid, tid, name.c_str());
    append(out, ",\n{\"name\": \"thread_sort_index\", \"ph\": \"M\", \"pid\": %d, \"tid\": %ld, "
                "\"args\": {\"sort_index\": %d}}", pid, tid, k);
    std::string args;
    if (key != nullptr) {
        append(args, ", \"args\": {\"%s\": %d, \"count\": %d}", key, k - 1, track.count);
    }
    for (int i = 0; i < track.phases; ++i) {
        const Phase &p = track.phase[static_cast<size_t>(i)];
        for (const char *ph : {"B", "E"}) {
            append(out, ",\n{\"name\": \"%s\", \"cat\": \"%s\", \"ph\": \"%s\", \"pid\": %d, \"tid\": %ld, \"ts\": ",
                   p.name, process, ph, pid, tid);
            appendTime(out, *ph == 'B' ? p.begin : p.end);
            out += args;
            out += "}";
        }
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

// Ends the process as a trace file that cannot be written, for `error`.
[[noreturn]] void dieWritingTrace(const std::string &path, int error) {
    char buffer[128];
    std::string_view why = console::describeError(error, buffer);
    console::die(console::kErr, "Error writing trace file %s: %.*s\n", path.c_str(), static_cast<int>(why.size()),
                 why.data());
}

} // namespace

void start(const char *process, const char *label, int threads) {
    const char *path = std::getenv(kVariable);
    if (path == nullptr || *path == '\0') {
        return;
    }
    // A trace never replaces a file: one already there is refused now,
    // before the run, not once its result is written.
    const std::string file = fileName(path, process);
    struct stat there {};
    if (::lstat(file.c_str(), &there) == 0) {
        dieWritingTrace(file, EEXIST);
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
    Recording &r = *recording;
    const pid_t pid = ::getpid();
    std::string threads;
    // Room for every event at once, at a generous size each, so that the
    // text is not copied as it grows.
    constexpr std::size_t kEventBytes = 160;
    threads.reserve(r.threads.size() * (2 + 2 * kPhasesPerTrack) * kEventBytes);
    for (size_t i = 0; i < r.threads.size(); ++i) {
        const int index = static_cast<int>(i);
        std::string name = r.label;
        name += ' ';
        name += std::to_string(index);
        appendTrack(threads, pid, r.process, r.threads[i], index + 1, name, r.label);
    }
    // The main thread's last phase ends as late as it can be recorded: once
    // every other event is in text, before the file is written.
    endPhase(&r.main);
    std::string out = "{\"traceEvents\": [";
    append(out, "\n{\"name\": \"process_name\", \"ph\": \"M\", \"pid\": %d, \"tid\": %d, "
                "\"args\": {\"name\": \"%s\"}}", pid, pid, r.process);
    append(out, ",\n{\"name\": \"process_sort_index\", \"ph\": \"M\", \"pid\": %d, \"tid\": %d, "
                "\"args\": {\"sort_index\": %d}}", pid, pid, std::string_view(r.process) == "client" ? 0 : 1);
    appendTrack(out, pid, r.process, r.main, 0, "main", nullptr);
    out += threads;
    out += "\n]}\n";
    const std::string path = fileName(r.path, r.process);
    if (!whole_file::writeWhole(path, out, whole_file::Existing::Keep)) {
        dieWritingTrace(path, errno);
    }
}

} // namespace trace

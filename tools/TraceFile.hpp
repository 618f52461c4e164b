// Reading a trace file back with a real JSON parser, grouped by track.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tracefile {

// One phase, from its begin event to its end event. Its times in whole
// nanoseconds, for exact sums; and as a viewer reads them, in doubles of
// microseconds.
struct Event {
    std::string name;
    std::int64_t begin = 0;
    std::int64_t end = 0;
    double beginUs = 0;
    double endUs = 0;
    nlohmann::json args;    // null when the begin event has none
    nlohmann::json endArgs; // the end event's, likewise
    nlohmann::json category;    // the begin event's "cat", null where it has none
    nlohmann::json endCategory; // the end event's
};

inline std::int64_t nanoseconds(double microseconds) { return std::llround(microseconds * 1000); }

struct Trace {
    std::string process;                              // from process_name
    long pid = 0;
    std::map<std::string, long> tid;                  // track name -> thread id
    std::map<std::string, std::vector<Event>> tracks; // track name -> its phases, in file order
    long processSortIndex = -1;                       // from process_sort_index, -1 where there is none
    std::map<std::string, long> threadSortIndex;      // track name -> its thread_sort_index
    size_t events = 0;                                // every event of the file
    std::set<long> pids;                              // of every event
};

// Parses the Trace Event file at path; throws if it cannot be read or is
// not valid JSON.
inline Trace read(const std::string &path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    nlohmann::json file = nlohmann::json::parse(in);
    Trace trace;
    std::map<long, std::string> trackOf;
    for (const nlohmann::json &e : file.at("traceEvents")) {
        ++trace.events;
        trace.pids.insert(e.at("pid").get<long>());
        if (e.at("ph") == "M" && e.at("name") == "process_name") {
            trace.process = e.at("args").at("name");
            trace.pid = e.at("pid");
        } else if (e.at("ph") == "M" && e.at("name") == "thread_name") {
            trackOf[e.at("tid")] = e.at("args").at("name");
            trace.tid[e.at("args").at("name")] = e.at("tid");
        } else if (e.at("ph") == "M" && e.at("name") == "process_sort_index") {
            trace.processSortIndex = e.at("args").at("sort_index");
        }
    }
    for (const nlohmann::json &e : file.at("traceEvents")) {
        if (e.at("ph") == "M" && e.at("name") == "thread_sort_index") {
            trace.threadSortIndex[trackOf.at(e.at("tid"))] = e.at("args").at("sort_index");
        }
    }
    // A phase is a begin event and the end event that follows it on its
    // thread; phases do not nest.
    for (const nlohmann::json &e : file.at("traceEvents")) {
        if (e.at("ph") != "B" && e.at("ph") != "E") {
            continue;
        }
        std::vector<Event> &track = trace.tracks[trackOf.at(e.at("tid"))];
        const double ts = e.at("ts").get<double>();
        if (e.at("ph") == "B") {
            track.push_back(Event{e.at("name"), nanoseconds(ts), 0, ts, 0, e.value("args", nlohmann::json()),
                                  nlohmann::json(), e.value("cat", nlohmann::json()), nlohmann::json()});
        } else if (e.at("ph") == "E") {
            const std::string name = e.at("name");
            if (track.empty() || track.back().name != name) {
                throw std::runtime_error("an end event of \"" + name + "\" on " + trackOf.at(e.at("tid")) +
                                         (track.empty() ? " with no begin" : " after a begin of \"" + track.back().name + "\""));
            }
            track.back().end = nanoseconds(ts);
            track.back().endUs = ts;
            track.back().endArgs = e.value("args", nlohmann::json());
            track.back().endCategory = e.value("cat", nlohmann::json());
        }
    }
    return trace;
}

} // namespace tracefile

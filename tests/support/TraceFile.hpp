// Reading a trace file back with a real JSON parser, grouped by track.
#pragma once

#include "Harness.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tracefile {

// One phase, its times in whole nanoseconds: the file's microseconds carry
// three decimals, and comparing them as sums of doubles would round.
struct Event {
    std::string name;
    std::int64_t begin = 0;
    std::int64_t end = 0;
    nlohmann::json args;
};

inline std::int64_t nanoseconds(double microseconds) { return std::llround(microseconds * 1000); }

struct Trace {
    std::string process;                              // from process_name
    long pid = 0;
    std::map<std::string, long> tid;                  // track name -> thread id
    std::map<std::string, std::vector<Event>> tracks; // track name -> its phases, in file order
    size_t events = 0;                                // every event of the file
    std::set<long> pids;                              // of every event
};

// Parses the Trace Event file at path; throws if it is not valid JSON.
inline Trace read(const std::string &path) {
    nlohmann::json file = nlohmann::json::parse(harness::readFile(path));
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
        }
    }
    for (const nlohmann::json &e : file.at("traceEvents")) {
        if (e.at("ph") == "X") {
            trace.tracks[trackOf.at(e.at("tid"))].push_back(
                Event{e.at("name"), nanoseconds(e.at("ts")),
                      nanoseconds(e.at("ts")) + nanoseconds(e.at("dur")), e.at("args")});
        }
    }
    return trace;
}

} // namespace tracefile

// The one way both programs run their threads: one per table entry, all
// started before any is waited for, then waited for in index order.
#pragma once

#include "Console.hpp"

#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>

// Runs routine(&entry) on a thread of its own for every entry and returns
// when all have ended. The entries must not move or change meanwhile. A
// thread that cannot be started ends the process with status 1.
template <typename Entry>
void runThreadPerEntry(const std::vector<Entry> &entries, void (*routine)(const Entry *)) {
    std::vector<std::thread> threads;
    threads.reserve(entries.size());
    for (const Entry &entry : entries) {
        try {
            threads.emplace_back(routine, &entry);
        } catch (const std::system_error &e) {
            console::die(console::kErr, "Error creating thread %d\n", e.code().value());
        }
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
}

// Names the calling thread "<label> index", as ps -T, top -H and debuggers
// show it. The kernel keeps the first 15 bytes.
inline void nameThisThread(const char *label, int index) {
    char name[32];
    std::snprintf(name, sizeof name, "%s %d", label, index);
    name[15] = '\0'; // the longest name the kernel takes
    ::pthread_setname_np(::pthread_self(), name);
}

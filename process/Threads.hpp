// The one way both programs run their threads: one per table entry, all
// started before any is waited for, then waited for in index order.
#pragma once

#include "Console.hpp"

#include <charconv>
#include <cstring>
#include <vector>

#include <pthread.h>

// Names the calling thread "<label> index", as ps -T, top -H and debuggers
// show it. The kernel keeps the first 15 bytes.
//
// The name is put together with to_chars rather than snprintf: printf's
// large stack frame would cost every thread a page of memory more.
inline void nameThisThread(const char *label, int index) {
    char name[16];
    std::size_t length = ::strnlen(label, sizeof name - 2);
    std::memcpy(name, label, length);
    name[length++] = ' ';
    auto [end, error] = std::to_chars(name + length, name + sizeof name - 1, index);
    *(error == std::errc() ? end : name + length - 1) = '\0'; // no room: the label alone
    ::pthread_setname_np(::pthread_self(), name);
}

// Runs routine(&entry) on a thread of its own for every entry and returns
// when all have ended; the thread of entry i is named "<label> i". The
// entries must not move or change meanwhile. A thread that cannot be
// started ends the process with status 1.
//
// Only for speed, POSIX threads rather than std::thread: std::thread puts
// each thread's start on the heap and frees it on the new thread, and that
// first free makes glibc give the thread a malloc arena of its own, at six
// system calls each for the first few hundred threads.
template <typename Entry>
void runThreadPerEntry(const std::vector<Entry> &entries, void (*routine)(const Entry *),
                       const char *label) {
    // What each thread starts with, made before any thread starts.
    struct Start {
        void (*routine)(const Entry *);
        const Entry *entry;
        const char *label;
        int index;
    };
    std::vector<Start> starts(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        starts[i] = Start{routine, &entries[i], label, static_cast<int>(i)};
    }
    auto run = [](void *start) -> void * {
        const auto *s = static_cast<const Start *>(start);
        nameThisThread(s->label, s->index);
        s->routine(s->entry);
        return nullptr;
    };
    std::vector<pthread_t> threads(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        int error = ::pthread_create(&threads[i], nullptr, run, &starts[i]);
        if (error != 0) {
            console::die(console::kErr, "Error creating thread %d\n", error);
        }
    }
    for (pthread_t thread : threads) {
        ::pthread_join(thread, nullptr);
    }
}

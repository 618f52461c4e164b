// The threads' own stacks, only for speed: one mapping for all the threads
// of a run, with a guard page below each stack, each thread's slot handed
// to it in its attributes. Used by the thread runner (process/Threads.cpp).
#pragma once

#include <cstddef>

#include <pthread.h>

namespace threads {

// How the guard page below each stack is made: by the kernel's guard
// regions (Linux 6.13 and later), which leave the stacks one mapping, or
// by mprotect, one memory area more per thread. Best takes the first where
// the kernel has it.
enum class Guards { Best, Protect };

// The stacks of `count` threads, in one mapping: slot i is a guard page
// and then thread i's stack. Empty where the threads run on glibc's own
// stacks (under the sanitizers, which need larger ones).
struct Stacks {
    char *base = nullptr;
    std::size_t slot = 0;  // bytes per thread, guard page included
    std::size_t guard = 0; // bytes of the guard page
    std::size_t count = 0;
    bool guardEach = false; // each guard is placed as its thread starts
};

// Maps the stacks, or ends the process with "Error creating thread %d" and
// the system's error number, as a thread that cannot be started does. Each
// guard page is in place before its thread starts: all of them here with
// mprotect, or each by placeOnStackOrDie with guard regions. The mapping is
// never unmapped: each program runs its threads once, and the process's
// end releases it.
Stacks mapStacksOrDie(std::size_t count, Guards guards = Guards::Best);

// Sets the stack of `attributes`, made by pthread_attr_init, to slot
// `index`, its guard page placed first where the starters place them; a
// guard that cannot be placed ends the process with "Error creating thread
// %d". With no stacks of its own (Stacks{}), leaves glibc's stack in them.
void placeOnStackOrDie(const Stacks &stacks, std::size_t index, pthread_attr_t &attributes);

} // namespace threads

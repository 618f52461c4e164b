// In the tests a stall is a failure of the test that meets it, which names
// what each program was doing: a deadlock (a thread that never started, a
// peer that never came) ends its test within a second, however generous
// the limit of the wait that met it for a sanitizer build on a busy
// machine. 600 ms of nothing at all: a working program, however slow,
// runs or waits for a disk or for TCP's own timers in that time.
#include "tests/support/Harness.hpp"

#include <gtest/gtest.h>

namespace {

void failTheTest(const std::string &what) { ADD_FAILURE() << what; }

const harness::StallCheck kUntilNow = harness::giveUpWhenStalled({std::chrono::milliseconds(600), failTheTest});

} // namespace

// The descriptor owner: it closes what it holds, once, and hands it on.
#include "process/Descriptors.hpp"
#include "tests/support/Harness.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include <fcntl.h>

namespace {

using descriptors::Fd;

TEST(Fd, ClosesOnScopeExitAndMoves) {
    int raw = -1;
    {
        harness::SocketPair pair;
        raw = pair.a.get();
        Fd moved = std::move(pair.a);
        EXPECT_EQ(pair.a.get(), -1);
        EXPECT_EQ(moved.get(), raw);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

} // namespace

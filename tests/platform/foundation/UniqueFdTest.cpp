// Descriptor ownership: closed exactly when the owner lets go, never twice.
#include "foundation/UniqueFd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

using tov::fd::UniqueFd;

namespace {

bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

int openNull()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

TEST(UniqueFd, ClosesWhenTheOwnerGoes)
{
    int raw = openNull();
    ASSERT_GE(raw, 0);
    {
        UniqueFd owner(raw);
        EXPECT_TRUE(owner.valid());
        EXPECT_TRUE(static_cast<bool>(owner));
        EXPECT_EQ(owner.get(), raw);
    }
    EXPECT_FALSE(isOpen(raw));
    UniqueFd empty;
    EXPECT_FALSE(empty.valid());
    EXPECT_EQ(empty.get(), -1);
}

TEST(UniqueFd, ReleaseGivesUpWithoutClosing)
{
    int raw = openNull();
    ASSERT_GE(raw, 0);
    {
        UniqueFd owner(raw);
        EXPECT_EQ(owner.release(), raw);
        EXPECT_FALSE(owner.valid());
    }
    EXPECT_TRUE(isOpen(raw));
    ::close(raw);
}

TEST(UniqueFd, MovesHandOwnershipOver)
{
    int first = openNull();
    int second = openNull();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    UniqueFd a(first);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), first);
    UniqueFd c(second);
    c = std::move(b); // the one c held closes
    EXPECT_FALSE(isOpen(second));
    EXPECT_TRUE(isOpen(first));
    EXPECT_EQ(c.get(), first);
    c.reset();
    EXPECT_FALSE(isOpen(first));
    EXPECT_FALSE(c.valid());
}

TEST(UniqueFd, CloseReportsItsOwnResult)
{
    UniqueFd owner(openNull());
    ASSERT_TRUE(owner.valid());
    int raw = owner.get();
    EXPECT_EQ(owner.close(), 0);
    EXPECT_FALSE(isOpen(raw));
    EXPECT_FALSE(owner.valid());
    EXPECT_EQ(owner.close(), EBADF);
}

/*
 * Small helpers stack errors for these tests. parse_positive fails on input of zero or below,
 * doubled wraps that failure in context through TRY, and check_twice runs two TRY steps in a
 * function returning Status. The tests check that context joins outermost first, that root keeps
 * the innermost text, and that the errno kind and cancellation survive added context.
 */
#include "velko/base/error.hpp"

#include <gtest/gtest.h>

using velko::Error;
using velko::Result;
using velko::Status;

namespace {

Result<int> parse_positive(int v)
{
    if (v <= 0) return Error::msg("{} is not positive", v);
    return v;
}

Result<int> doubled(int v)
{
    int x = TRY(parse_positive(v).context("checking {}", v));
    return x * 2;
}

Status check_twice(int v)
{
    TRY(doubled(v));
    // For -1 and 0 the first TRY already returns, so "second try" never appears in the messages
    // checked below.
    TRY(doubled(v + 1).context("second try"));
    return velko::ok();
}

} // namespace

TEST(Error, ChainJoinsOutermostFirst)
{
    auto r = doubled(-3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "checking -3: -3 is not positive");
    EXPECT_EQ(r.error().root(), "-3 is not positive");
    EXPECT_EQ(*doubled(4), 8);
}

TEST(Error, TryWorksForVoidResults)
{
    EXPECT_TRUE(check_twice(2));
    auto r = check_twice(-1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "checking -1: -1 is not positive");
    r = check_twice(0);
    EXPECT_EQ(r.error().message(), "checking 0: 0 is not positive");
}

TEST(Error, OsErrorsKeepTheirKind)
{
    auto e = Error::os_errno(ENOENT);
    EXPECT_TRUE(e.is_not_found());
    EXPECT_EQ(e.message(), "No such file or directory");
    EXPECT_TRUE(Error::os_errno(ENOTDIR).is_not_found());
    EXPECT_FALSE(Error::os_errno(EACCES).is_not_found());
    // context changes e in place; the test relies on that and on the errno kind surviving it.
    e.context("reading {}", "x");
    EXPECT_TRUE(e.is_not_found());
    EXPECT_EQ(e.message(), "reading x: No such file or directory");
}

TEST(Error, CancelledIsTheInnermostCause)
{
    auto e = Error::cancelled();
    e.context("downloading {}", "a");
    EXPECT_TRUE(e.is_cancelled());
    // is_cancelled follows how the error was made, not its text.
    EXPECT_FALSE(Error("Cancelled later").is_cancelled());
}

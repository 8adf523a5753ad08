#include "foundation/Error.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace velliper;

TEST(DescribeDiagnosticError, UrlTimeOut)
{
    EXPECT_EQ(describeDiagnosticError(URLError(URLErrorCode::timedOut)),
              QStringLiteral("domain=NSURLErrorDomain code=-1001"));
}

TEST(DescribeDiagnosticError, ShowsOneLevelOfUnderlyingError)
{
    const auto innermost = std::make_exception_ptr(URLError(URLErrorCode::timedOut));
    const auto lost = std::make_exception_ptr(
        URLError(URLErrorCode::networkConnectionLost, QString(), innermost));
    const Error outer(QStringLiteral("AccountAPI"), 3, QStringLiteral("失败"), lost);
    EXPECT_EQ(describeDiagnosticError(outer),
              QStringLiteral("domain=AccountAPI code=3 underlying=NSURLErrorDomain:-1005"));
}

TEST(DescribeDiagnosticError, ForeignUnderlyingValueAddsNothing)
{
    const Error outer(QStringLiteral("Mine"), -7, QString(),
                      std::make_exception_ptr(std::runtime_error("not ours")));
    EXPECT_EQ(describeDiagnosticError(outer), QStringLiteral("domain=Mine code=-7"));
}

TEST(DescribeDiagnosticError, ForeignExceptionUsesItsTypeName)
{
    EXPECT_EQ(describeDiagnosticError(std::make_exception_ptr(std::runtime_error("x"))),
              QStringLiteral("domain=std::runtime_error code=0"));
    EXPECT_EQ(describeDiagnosticError(std::make_exception_ptr(42)),
              QStringLiteral("domain=velliper.unknown code=0"));
}

TEST(Error, CrossesExceptionPointerAsItsOwnType)
{
    const auto captured = std::make_exception_ptr(URLError(URLErrorCode::cannotFindHost));
    try {
        std::rethrow_exception(captured);
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLErrorCode::cannotFindHost);
        EXPECT_EQ(error.domain(), QStringLiteral("NSURLErrorDomain"));
        return;
    }
    FAIL() << "wrong type";
}

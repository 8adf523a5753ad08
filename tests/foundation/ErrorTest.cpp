/*
 * Pins the one-line text that describeDiagnosticError builds, and how Error carries its domain,
 * code, message and underlying error. The line reads "domain=... code=...", plus
 * "underlying=domain:code" when the nested error is one of the library's own. A foreign exception
 * is shown by its type name with code 0, and anything that is not a std::exception as
 * velliper.unknown. Errors are passed as std::exception_ptr or by reference, and the table runs
 * its cases through both forms.
 */
#include "foundation/Error.h"

#include "foundation/Json.h"

#include <functional>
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
    // Three errors are chained, outer to lost to innermost. The line stops after the first link,
    // so -1005 appears and the innermost -1001 does not; the message is left out too.
    const Error outer(QStringLiteral("AccountAPI"), 3, QStringLiteral("失败"), lost);
    EXPECT_EQ(describeDiagnosticError(outer),
              QStringLiteral("domain=AccountAPI code=3 underlying=NSURLErrorDomain:-1005"));
}

TEST(DescribeDiagnosticError, ForeignUnderlyingValueAddsNothing)
{
    // A foreign exception is dropped entirely when nested, though the same type on the outside
    // would be shown by its type name.
    const Error outer(QStringLiteral("Mine"), -7, QString(),
                      std::make_exception_ptr(std::runtime_error("not ours")));
    EXPECT_EQ(describeDiagnosticError(outer), QStringLiteral("domain=Mine code=-7"));
}

TEST(DescribeDiagnosticError, ForeignExceptionUsesItsTypeName)
{
    EXPECT_EQ(describeDiagnosticError(std::make_exception_ptr(std::runtime_error("x"))),
              QStringLiteral("domain=std::runtime_error code=0"));
    // An int has no std::exception base to take a type name from, so the fixed domain is used.
    EXPECT_EQ(describeDiagnosticError(std::make_exception_ptr(42)),
              QStringLiteral("domain=velliper.unknown code=0"));
}

TEST(Error, CrossesExceptionPointerAsItsOwnType)
{
    // make_exception_ptr stores a copy made from the argument's static type. Passed as URLError,
    // it can be caught as URLError again after the rethrow.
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

namespace velliper_test {
// In a named namespace because its type name is part of an expected line:
// "velliper_test::DiskFull". Inside an unnamed namespace the name would read differently.
struct DiskFull : std::exception
{
    const char* what() const noexcept override { return "disk full"; }
};
} // namespace velliper_test

namespace {

struct DiagnosticCase
{
    const char* name;
    // A function and not a stored pointer, because the test calls it twice and gets a fresh
    // exception each time.
    std::function<std::exception_ptr()> make;
    const char* expected;
};

class DiagnosticLine : public ::testing::TestWithParam<DiagnosticCase>
{
};

// Keeps the error by value as its own type E. A parameter of type Error would slice a URLError
// down to its base before make_exception_ptr copied it.
template<typename E>
std::function<std::exception_ptr()> thrown(E error)
{
    return [error] { return std::make_exception_ptr(error); };
}

// A null pointer is accepted and means no underlying error, as the NoUnderlying case shows. The
// message is there to prove that it stays out of the line.
Error withUnderlying(std::exception_ptr underlying)
{
    return Error(QStringLiteral("Outer"), 12, QStringLiteral("外层"), underlying);
}

} // namespace

TEST_P(DiagnosticLine, DescribesDomainCodeAndOneUnderlyingLevel)
{
    const DiagnosticCase& c = GetParam();
    EXPECT_EQ(describeDiagnosticError(c.make()), QString::fromUtf8(c.expected));
    // The exception_ptr and the reference overloads agree.
    visitException(c.make(), [&](const std::exception& error) {
        EXPECT_EQ(describeDiagnosticError(error), QString::fromUtf8(c.expected));
    });
}

// LargeCode uses 1 << 40 = 1099511627776, which does not fit in 32 bits, so the code must stay
// 64-bit all the way into the text. A null exception_ptr gives the same line as a thrown int. The
// last argument turns each case's name into the test's suffix, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DiagnosticLine,
    ::testing::Values(
        DiagnosticCase {"Plain", thrown(Error(QStringLiteral("Plain"), 0)), "domain=Plain code=0"},
        DiagnosticCase {"NegativeCode", thrown(URLError(URLErrorCode::notConnectedToInternet)),
                        "domain=NSURLErrorDomain code=-1009"},
        DiagnosticCase {"LargeCode", thrown(Error(QStringLiteral("Big"), Q_INT64_C(1) << 40)),
                        "domain=Big code=1099511627776"},
        DiagnosticCase {
            "UnderlyingError",
            thrown(withUnderlying(std::make_exception_ptr(URLError(URLErrorCode::timedOut)))),
            "domain=Outer code=12 underlying=NSURLErrorDomain:-1001"},
        DiagnosticCase {"UnderlyingSubclass",
                        thrown(withUnderlying(std::make_exception_ptr(JsonDecodingError(
                            JsonDecodingError::ValueNotFound, QStringLiteral("id"))))),
                        "domain=Outer code=12 underlying=NSCocoaErrorDomain:4865"},
        DiagnosticCase {"UnderlyingForeignException",
                        thrown(withUnderlying(std::make_exception_ptr(velliper_test::DiskFull()))),
                        "domain=Outer code=12"},
        DiagnosticCase {"UnderlyingNonException",
                        thrown(withUnderlying(std::make_exception_ptr(QStringLiteral("text")))),
                        "domain=Outer code=12"},
        DiagnosticCase {"NoUnderlying", thrown(withUnderlying(nullptr)), "domain=Outer code=12"},
        DiagnosticCase {"ForeignOuter", thrown(velliper_test::DiskFull()),
                        "domain=velliper_test::DiskFull code=0"},
        DiagnosticCase {"ForeignOuterSubclass", thrown(std::out_of_range("x")),
                        "domain=std::out_of_range code=0"},
        DiagnosticCase {"NonException", thrown(7), "domain=velliper.unknown code=0"},
        DiagnosticCase {"Null", [] { return std::exception_ptr(); },
                        "domain=velliper.unknown code=0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DescribeDiagnosticError, UserInfoValuesAddNothing)
{
    // Only a real underlying error is described; whatever else sits under that name is ignored.
    Error error(QStringLiteral("Outer"), 1);
    // NSUnderlyingError is Cocoa's key for a nested error. The value here is text shaped like a
    // description, so code that pasted it into the line would be caught.
    error.userInfo.insert(QStringLiteral("NSUnderlyingError"), QStringLiteral("domain=X code=9"));
    error.userInfo.insert(QStringLiteral("underlying"), 42);
    EXPECT_EQ(describeDiagnosticError(error), QStringLiteral("domain=Outer code=1"));
}

TEST(Error, WhatIsTheMessageOrDomainAndCode)
{
    // what() gives the message as UTF-8, and falls back to "domain error code" when there is no
    // message, as the next line shows.
    EXPECT_STREQ(Error(QStringLiteral("D"), 5, QStringLiteral("网络不可用")).what(), "网络不可用");
    EXPECT_STREQ(URLError(URLErrorCode::timedOut).what(), "NSURLErrorDomain error -1001");
    const URLError error(URLErrorCode::cancelled, QStringLiteral("已取消"));
    EXPECT_EQ(error.message(), QStringLiteral("已取消"));
    EXPECT_EQ(errorDomain(error), QStringLiteral("NSURLErrorDomain"));
    EXPECT_EQ(errorCode(error), URLErrorCode::cancelled);
    // The free functions take a plain std::exception as well and answer with the type name and 0.
    EXPECT_EQ(errorDomain(std::runtime_error("x")), QStringLiteral("std::runtime_error"));
    EXPECT_EQ(errorCode(std::runtime_error("x")), 0);
}

TEST(Error, CopiesKeepTheUnderlyingError)
{
    const auto inner = std::make_exception_ptr(URLError(URLErrorCode::cannotConnectToHost));
    const Error original(QStringLiteral("Outer"), 2, QString(), inner);
    const Error copy = original; // NOLINT(performance-unnecessary-copy-initialization)
    // Comparing exception_ptr values compares the objects they point to, so the copy must share
    // the nested exception and not hold a clone.
    EXPECT_EQ(copy.underlying(), inner);
    EXPECT_EQ(describeDiagnosticError(copy),
              QStringLiteral("domain=Outer code=2 underlying=NSURLErrorDomain:-1004"));
}

/*
 * Starts a test executable: the Qt application first, then a possible child role, then GoogleTest
 * with a home for each test case.
 */
#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velliper::test {
void installPerTestHome();
int runChildIfRequested(int argc, char** argv);
} // namespace velliper::test

// Read by the sanitizer runtimes before main; harmless without sanitizers.
extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A status of 0 or more is the exit code of a finished child role; a negative one means an
    // ordinary test run.
    if (const int childStatus = velliper::test::runChildIfRequested(argc, argv); childStatus >= 0)
        return childStatus;
    ::testing::InitGoogleMock(&argc, argv);
    velliper::test::installPerTestHome();
    return RUN_ALL_TESTS();
}

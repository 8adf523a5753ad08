#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velliper::test {
void installPerTestHome();
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    velliper::test::installPerTestHome();
    return RUN_ALL_TESTS();
}

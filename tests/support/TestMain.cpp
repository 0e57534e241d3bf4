#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Every test program runs inside a QApplication (offscreen unless the test asks
// for an X server), so coroutines, timers, sockets and widgets all have their
// event loop.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}

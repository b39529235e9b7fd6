// The main of every test program: a QApplication on the offscreen platform unless the
// environment names another, then GoogleTest. Whatever proxies the environment names, no_proxy
// "*" keeps every request of the tests on loopback; the cases that go through a proxy of their
// own set the variables for themselves (ScopedEnvironment).
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Without a session bus the program downloads as it always did and prints nothing: a child run
// of this test program, without this program's bus, downloads a file of known size through the
// real window while every message of Qt's is caught.
#include "DesktopTestSupport.h"
#include "TaskbarProgress.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::vector<std::string> messages;

void Catch(QtMsgType, const QMessageLogContext&, const QString& message) {
    messages.push_back(message.toStdString());
}

// The child's download. It is registered only in the child run that the test below starts,
// which it alone makes up; other runs do not list it.
class ChildDownload : public ::testing::Test {
    void TestBody() override {
        test::PacedResponse response(512 << 10, 64 << 10, 150ms, true);
        test::ScriptedHttpServer server(response.Handler());
        test::DownloadHarness harness;

        messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(&Catch);
        const auto begin = std::chrono::steady_clock::now();
        harness.Start(server.Url("/file.bin"));
        const bool settled = test::WaitUntilSettled(harness);
        const auto elapsed = std::chrono::steady_clock::now() - begin;
        qInstallMessageHandler(previous);

        ASSERT_TRUE(settled);
        EXPECT_GE(elapsed, 4 * TaskbarProgress::kIntervalMs * 1ms); // the watcher looked at it
        EXPECT_EQ(harness.StatusLine(), "Fertig.");
        EXPECT_EQ(harness.FileContents("file.bin"), response.Body());
        EXPECT_EQ(harness.Boxes().Count(), 0u);
        EXPECT_TRUE(messages.empty()) << messages.front();
    }
};

[[maybe_unused]] const bool childRegistered =
    test::IsChildRun() &&
    (::testing::RegisterTest("WithoutSessionBusChild", "DownloadsAndPrintsNothing", nullptr,
                             nullptr, __FILE__, __LINE__,
                             []() -> ::testing::Test* { return new ChildDownload; }),
     true);

TEST(WithoutSessionBus, TheProgramDownloadsAsBeforeAndSaysNothing) {
    const struct {
        const char* name;
        const char* address; // null: no address at all
    } cases[] = {{"no address", nullptr},
                 {"a bus that is not there", "unix:path=/nonexistent/bus"}};
    for (const auto& c : cases) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromUtf8(test::kChildVariable), QStringLiteral("1"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (c.address == nullptr) {
            environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        } else {
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               QString::fromUtf8(c.address));
        }
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=WithoutSessionBusChild.*")});
        ASSERT_TRUE(child.waitForFinished(60000)) << c.name;
        const std::string output = child.readAll().toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(child.exitCode(), 0) << c.name << ":\n" << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << c.name << ":\n"
                                                                         << output;
    }
}

} // namespace

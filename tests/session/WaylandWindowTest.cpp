// The window under a Wayland compositor (weston's desktop shell, with Qt's Wayland platform):
// the compositor maximises it and makes it full screen by its own key bindings, as a user asks
// it to, and the program keeps running with its dialog as it was; a download works there too.
#include "DesktopSession.h"
#include "PacedBody.h"

#include <QFile>

#include <gtest/gtest.h>

#include <thread>

using test::DesktopSession;

namespace {

void Settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
}

} // namespace

TEST(WaylandWindowTest, CompositorsMaximiseAndFullScreenLeaveTheProgramWithItsDialog) {
    if (const std::string missing = DesktopSession::Missing(DesktopSession::Display::Wayland);
        !missing.empty()) {
        GTEST_SKIP() << "missing: " << missing;
    }
    DesktopSession session;
    ASSERT_TRUE(session.Start(DesktopSession::Display::Wayland)) << session.Error();
    const QStringList before = session.Probe({QStringLiteral("tree")});

    // The key presses go to weston's output window, where the pointer rests: weston's own
    // bindings, with the program's window focused.
    ASSERT_TRUE(session.Xdotool(
        {QStringLiteral("mousemove"), QStringLiteral("600"), QStringLiteral("400")}));
    const struct {
        const char* keys;
        const char* what;
    } steps[] = {
        {"super+shift+m", "maximised"},
        {"super+shift+m", "back from maximised"},
        {"super+shift+f", "full screen"},
        {"super+shift+f", "back from full screen"},
        {"super+shift+m", "maximised again"},
        {"super+shift+f", "full screen while maximised"},
        {"super+shift+f", "maximised after full screen"},
        {"super+shift+m", "back to normal"},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(session.Xdotool({QStringLiteral("key"), QString::fromUtf8(step.keys)}));
        Settle();
        ASSERT_TRUE(session.ProgramRunning())
            << step.what << ": " << session.ProgramErrors().toStdString();
        // Every control, its name, state and text as before.
        EXPECT_EQ(session.Probe({QStringLiteral("tree")}), before) << step.what;
    }
    EXPECT_FALSE(session.ProgramErrors().contains(QStringLiteral("Protocol error")));

    test::ScriptedHttpServer server(test::PacedBody(64, 4096, std::chrono::milliseconds(2)));
    const QStringList run =
        session.Probe({QStringLiteral("download"), QString::fromStdString(server.Url("/w.bin")),
                       QStringLiteral("30")});
    ASSERT_FALSE(run.isEmpty());
    EXPECT_EQ(run.last(), QStringLiteral("final|Fertig."));
    QFile file(session.ProgramFolder() + QStringLiteral("/w.bin"));
    EXPECT_EQ(file.size(), 64 * 4096);
    EXPECT_TRUE(session.ProgramRunning());
}

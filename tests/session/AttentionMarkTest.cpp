// The window under a window manager (openbox in Xvfb): a download that ends by itself while
// another program's window is active marks the window as demanding attention at once, with
// nothing else touching the program, as the window's state on the X server shows
// (_NET_WM_STATE, read with xprop).
#include "DesktopSession.h"
#include "PacedBody.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

using test::DesktopSession;

namespace {

const QString kDemandsAttention = QStringLiteral("_NET_WM_STATE_DEMANDS_ATTENTION");

// The X window that `session`'s window manager makes active, or 0 for none.
unsigned long ActiveWindow(DesktopSession& session) {
    const QString active = session.Run(
        QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
    const qsizetype hash = active.indexOf(QLatin1Char('#'));
    return hash < 0 ? 0 : active.mid(hash + 1).trimmed().toULong(nullptr, 16);
}

} // namespace

TEST(AttentionMarkTest, ADownloadThatEndsUnseenMarksTheWindowWithinASecond) {
    if (const std::string missing =
            DesktopSession::Missing(DesktopSession::Display::X11WithOpenbox);
        !missing.empty()) {
        GTEST_SKIP() << "missing: " << missing;
    }
    DesktopSession session;
    ASSERT_TRUE(session.Start(DesktopSession::Display::X11WithOpenbox)) << session.Error();
    const unsigned long window =
        session
            .Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                             QStringLiteral("^Vantrel 1.1 - by Keldmar$")})
            .section(QLatin1Char('\n'), 0, 0)
            .toULong();
    ASSERT_NE(window, 0UL);

    // The user turns to another program before the download starts.
    ASSERT_TRUE(session.OpenOtherWindow());
    bool elsewhere = false;
    for (int look = 0; look < 100 && !elsewhere; ++look) {
        const unsigned long active = ActiveWindow(session);
        elsewhere = active != 0 && active != window;
        if (!elsewhere) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_TRUE(elsewhere) << "the other window does not become active";

    // Every change of the window's state, as the X server tells it, stamped as it comes.
    QProcess spy;
    spy.setProcessEnvironment(session.Environment());
    spy.start(QStringLiteral("xprop"), {QStringLiteral("-spy"), QStringLiteral("-id"),
                                        QString::number(window), QStringLiteral("_NET_WM_STATE")});
    ASSERT_TRUE(spy.waitForStarted(10000));

    constexpr std::size_t kPieces = 24;
    constexpr std::size_t kPiece = 4096;
    std::atomic<bool> sent{false};
    std::atomic<std::chrono::steady_clock::rep> lastByte{0};
    const auto paced = test::PacedBody(kPieces, kPiece, std::chrono::milliseconds(40));
    test::ScriptedHttpServer server([&](test::ScriptedConnection& connection) {
        paced(connection);
        lastByte = std::chrono::steady_clock::now().time_since_epoch().count();
        sent = true;
    });
    // The probe presses "Laden" and ends: from then on only the server talks to the program.
    session.Probe(
        {QStringLiteral("start-download"), QString::fromStdString(server.Url("/unseen.bin"))});

    std::optional<std::chrono::steady_clock::time_point> marked;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    QString states;
    while (!marked && std::chrono::steady_clock::now() < deadline &&
           spy.state() == QProcess::Running) {
        spy.waitForReadyRead(20);
        while (spy.canReadLine()) {
            const QString line = QString::fromUtf8(spy.readLine());
            states += line;
            if (line.contains(kDemandsAttention)) {
                marked = std::chrono::steady_clock::now();
            }
        }
        // Once the last byte is out, the mark has some seconds to come before the wait ends.
        if (sent && !marked &&
            std::chrono::steady_clock::now() >
                std::chrono::steady_clock::time_point(
                    std::chrono::steady_clock::duration(lastByte.load())) +
                    std::chrono::seconds(5)) {
            break;
        }
    }
    spy.kill();
    spy.waitForFinished(5000);

    ASSERT_TRUE(sent) << "the download did not run to its end";
    ASSERT_TRUE(marked.has_value()) << "no attention mark 5 s after the download's end:\n"
                                    << states.toStdString();
    const auto end =
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastByte.load()));
    const double seconds = std::chrono::duration<double>(*marked - end).count();
    std::printf("attention mark %.2f s after the download's last byte\n", seconds);
    EXPECT_LE(seconds, 1.0);
    EXPECT_EQ(QFile(session.ProgramFolder() + QStringLiteral("/unseen.bin")).size(),
              static_cast<qint64>(kPieces * kPiece));
}

// The window under a Wayland compositor (weston's desktop shell, with Qt's Wayland platform):
// the compositor maximises it and makes it full screen by its own key bindings, as a user asks
// it to, and the program keeps running with its dialog as it was; a download works there too.
// Its message boxes have the title bar that the main window has, with their caption, and are
// transients of the main window, as the screen's pixels and the compositor's own log show.
#include "DesktopSession.h"
#include "LoopbackSockets.h"
#include "PacedBody.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QMap>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

using test::DesktopSession;

namespace {

void Settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
}

const QString kMainCaption = QStringLiteral("Vantrel 1.1 - by Keldmar");
const QString kBoxCaption = QStringLiteral("Vantrel");

// A top-level window as weston's scene graph shows it, in the compositor's coordinates, which
// are the X screen's (weston's output window sits at the screen's origin): the whole surface,
// and the part of it that is the window's own content (its opaque region), without the title
// bar and frame that Qt draws around it.
struct CompositorView {
    QRect surface;
    QRect content;
};

QRect RectOf(const QRegularExpressionMatch& m) {
    return QRect(QPoint(m.captured(1).toInt(), m.captured(2).toInt()),
                 QPoint(m.captured(3).toInt() - 1, m.captured(4).toInt() - 1));
}

std::optional<CompositorView> ViewOf(const QString& sceneGraph, const QString& title) {
    const QStringList lines = sceneGraph.split(QLatin1Char('\n'));
    const QString corners = QStringLiteral("\\((-?\\d+), (-?\\d+)\\) -> \\((-?\\d+), (-?\\d+)\\)");
    const QRegularExpression position(QStringLiteral("^\\s*position: ") + corners);
    const QRegularExpression opaque(QStringLiteral("^\\s*\\[opaque: ") + corners);
    const QString named = QStringLiteral("top-level window '") + title + QStringLiteral("' of");
    for (qsizetype i = 0; i + 2 < lines.size(); ++i) {
        if (!lines[i].contains(named)) {
            continue;
        }
        const QRegularExpressionMatch surface = position.match(lines[i + 1]);
        const QRegularExpressionMatch content = opaque.match(lines[i + 2]);
        if (surface.hasMatch()) {
            return CompositorView{RectOf(surface),
                                  content.hasMatch() ? RectOf(content) : RectOf(surface)};
        }
    }
    return std::nullopt;
}

// Every xdg_toplevel.set_parent that the compositor received, as "child <- parent" by the
// titles that the two windows set.
QStringList TransientParents(const QString& protocol) {
    const QRegularExpression request(
        QStringLiteral("client (\\S+) rq xdg_toplevel@(\\d+)\\.(set_parent|set_title)\\((.*)\\)$"));
    const QRegularExpression parentId(QStringLiteral("^xdg_toplevel@(\\d+)$"));
    QMap<QString, QString> titles;       // client and id: the title
    QMap<QString, QString> parentTitles; // client and id: the parent's title, until the child's own
    QStringList pairs;
    for (const QString& line : protocol.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = request.match(line);
        if (!m.hasMatch()) {
            continue;
        }
        const QString key = m.captured(1) + QLatin1Char('@') + m.captured(2);
        if (m.captured(3) == QLatin1String("set_parent")) {
            const QRegularExpressionMatch parent = parentId.match(m.captured(4));
            if (parent.hasMatch()) {
                parentTitles[key] =
                    titles.value(m.captured(1) + QLatin1Char('@') + parent.captured(1));
            }
            continue;
        }
        QString title = m.captured(4);
        title = title.mid(1, title.size() - 2); // without its quotes
        titles[key] = title;
        if (parentTitles.contains(key)) {
            pairs.append(title + QStringLiteral(" <- ") + parentTitles.take(key));
        }
    }
    return pairs;
}

// The most common colour in `area` of `screen`: its background.
QRgb BackgroundOf(const QImage& screen, const QRect& area) {
    QMap<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++counts[screen.pixel(x, y)];
        }
    }
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    return background;
}

// The bounding box of what stands out in `area` from `background`: text and symbols,
// antialiased edges included.
QRect Ink(const QImage& screen, const QRect& area, QRgb background) {
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (std::abs(qGray(screen.pixel(x, y)) - qGray(background)) > 64) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    return ink;
}

// The caption in a title bar: the ink about the bar's middle, which Qt's title bar centres its
// caption on, up to the gaps that part it from the window's icon and buttons.
QRect CaptionIn(const QImage& screen, const QRect& bar) {
    const QRgb background = BackgroundOf(screen, bar);
    const auto inked = [&](int x) {
        return Ink(screen, QRect(x, bar.top(), 1, bar.height()), background).isValid();
    };
    constexpr int kGap = 8; // wider than the space between two letters
    int left = bar.center().x();
    for (int empty = 0; left > bar.left() && empty < kGap; --left) {
        empty = inked(left - 1) ? 0 : empty + 1;
    }
    int right = bar.center().x();
    for (int empty = 0; right < bar.right() && empty < kGap; ++right) {
        empty = inked(right + 1) ? 0 : empty + 1;
    }
    return Ink(screen, QRect(QPoint(left, bar.top()), QPoint(right, bar.bottom())), background);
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

// A failure's box and the help box: each has a title bar as the main window has, with its
// caption drawn above its text, and the compositor has been told that the box belongs to the
// main window (xdg_toplevel.set_parent), which places and stacks it by that where it does. The
// compositor may maximise a box and make it full screen, and the program keeps running.
TEST(WaylandWindowTest, EveryBoxHasATitleBarWithItsCaptionAndIsATransientOfTheMainWindow) {
    if (const std::string missing = DesktopSession::Missing(DesktopSession::Display::Wayland);
        !missing.empty()) {
        GTEST_SKIP() << "missing: " << missing;
    }
    DesktopSession session;
    ASSERT_TRUE(session.Start(DesktopSession::Display::Wayland)) << session.Error();
    ASSERT_TRUE(session.Xdotool(
        {QStringLiteral("mousemove"), QStringLiteral("600"), QStringLiteral("400")}));
    // Qt's title bar writes its caption in the application's font at 14 pixels.
    QFont captionFont;
    captionFont.setPixelSize(14);
    const QRect captionText = QFontMetrics(captionFont).tightBoundingRect(kBoxCaption);
    const QString refused =
        QStringLiteral("http://127.0.0.1:%1/f.bin").arg(test::FreeLoopbackPort());

    const struct {
        const char* box;
        QStringList probe; // what opens it, through the accessibility bus
        QStringList keys;  // or by a key press
        const char* icon;
    } boxes[] = {
        // First, while the main window has the keyboard: weston gives it back to no window
        // when a box closes.
        {"help", {}, {QStringLiteral("key"), QStringLiteral("F1")}, "Informationssymbol"},
        {"failure", {QStringLiteral("start-download"), refused}, {}, "Warnsymbol"},
    };
    const QString transient = kBoxCaption + QStringLiteral(" <- ") + kMainCaption;
    const QString alert = QStringLiteral("alert|") + kBoxCaption + QLatin1Char('|');
    const auto boxShows = [&] {
        const QStringList tree = session.Probe({QStringLiteral("tree")});
        return std::any_of(tree.begin(), tree.end(),
                           [&](const QString& line) { return line.startsWith(alert); });
    };
    for (const auto& c : boxes) {
        const qsizetype transientsBefore =
            TransientParents(session.CompositorProtocol()).count(transient);
        if (!c.probe.isEmpty()) {
            session.Probe(c.probe);
        } else {
            ASSERT_TRUE(session.Xdotool(c.keys)) << c.box;
        }
        bool shows = false;
        for (int look = 0; look < 40 && !shows; ++look) {
            shows = boxShows();
            if (!shows) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        }
        ASSERT_TRUE(shows) << c.box;
        EXPECT_TRUE(session.Probe({QStringLiteral("tree")})
                        .contains(QStringLiteral("image|%1|1|0|1|").arg(QString::fromUtf8(c.icon))))
            << c.box;
        Settle();

        const std::optional<CompositorView> view =
            ViewOf(session.Run(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")}),
                   kBoxCaption);
        ASSERT_TRUE(view.has_value()) << c.box;
        const QImage screen = session.Screen();
        ASSERT_FALSE(screen.isNull());
        ASSERT_TRUE(screen.rect().contains(view->surface)) << c.box;
        const QRect bar(view->surface.topLeft(),
                        QPoint(view->surface.right(), view->content.top() - 1));
        ASSERT_GE(bar.height(), 16) << c.box << ": no title bar above the box's content";
        const QRect caption = CaptionIn(screen, bar);
        const QRect text = Ink(screen, view->content, BackgroundOf(screen, view->content));
        std::printf("%s box: title bar %d px, caption %d x %d px (the text %d px), centred %+d\n",
                    c.box, bar.height(), caption.width(), caption.height(), captionText.width(),
                    caption.center().x() - bar.center().x());
        ASSERT_TRUE(caption.isValid()) << c.box << ": a title bar without a caption";
        EXPECT_NEAR(caption.width(), captionText.width(), 4) << c.box;
        EXPECT_NEAR(caption.center().x(), bar.center().x(), 4) << c.box;
        EXPECT_LT(caption.height(), bar.height()) << c.box;
        ASSERT_TRUE(text.isValid()) << c.box;
        EXPECT_LT(caption.bottom(), text.top()) << c.box;

        EXPECT_EQ(TransientParents(session.CompositorProtocol()).count(transient),
                  transientsBefore + 1)
            << c.box << "\n"
            << TransientParents(session.CompositorProtocol()).join(QLatin1Char('\n')).toStdString();

        // The compositor maximises the box and makes it full screen by its own key bindings, as
        // the maximise button of the box's title bar does; the box draws itself anew each time
        // (Tab moves its focus), and the program keeps running.
        for (const char* keys : {"super+shift+m", "Tab", "super+shift+m", "super+shift+f", "Tab",
                                 "super+shift+f", "Tab"}) {
            ASSERT_TRUE(session.Xdotool({QStringLiteral("key"), QString::fromUtf8(keys)}));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ASSERT_TRUE(session.ProgramRunning())
            << c.box << ": " << session.ProgramErrors().toStdString();

        ASSERT_TRUE(session.Xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        bool gone = false;
        for (int look = 0; look < 40 && !gone; ++look) {
            gone = !boxShows();
            if (!gone) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        }
        EXPECT_TRUE(gone) << c.box;
        ASSERT_TRUE(session.ProgramRunning()) << session.ProgramErrors().toStdString();
    }
}

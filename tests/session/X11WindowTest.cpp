// The window under an X server as a screen reader and a keyboard user meet it: the check boxes
// toggled through the accessibility bus, the status line as a status bar and what a download
// announces, the window menu by the context-menu key, Shift+F10 and a right click inside a group
// box, and Qt's own texts in German while the session speaks English.
#include "DesktopSession.h"
#include "PacedBody.h"
#include "SharedSession.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using test::DesktopSession;

class X11WindowTest : public SharedSessionTest<DesktopSession::Display::X11> {
protected:
    // The probe's line for the control `name` in `tree`: role|name|enabled|checked|showing|text.
    static QStringList Control(const QStringList& tree, const QString& role, const QString& name) {
        for (const QString& line : tree) {
            const QStringList fields = line.split(QLatin1Char('|'));
            if (fields.size() >= 6 && fields[0] == role && fields[1] == name) {
                return fields;
            }
        }
        return {};
    }

    // The screen position of the control `name`: x, y, width, height.
    static QList<int> Extents(const QString& name) {
        QList<int> box;
        const QStringList lines = Session().Probe({QStringLiteral("extents"), name});
        if (!lines.isEmpty()) {
            for (const QString& n : lines.first().split(QLatin1Char(' '))) {
                box.append(n.toInt());
            }
        }
        return box;
    }

    static bool InfoBoxShows(const QStringList& tree) {
        return !Control(tree, QStringLiteral("dialog"), QString::fromUtf8("Info über Vantrel"))
                    .isEmpty();
    }

    static void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TEST_F(X11WindowTest, EachCheckBoxsToggleActionUpdatesItsDependentControls) {
    const QString text = QStringLiteral("text");
    const QString password = QStringLiteral("password text");
    const QString combo = QStringLiteral("combo box");
    const struct {
        const char* box;
        std::function<bool(const QStringList&)> checked;
        std::function<bool(const QStringList&)> cleared;
    } cases[] = {
        {"Referee",
         [&](const QStringList& t) {
             return Control(t, text, QStringLiteral("Referer"))[2] == QLatin1String("1");
         },
         [&](const QStringList& t) {
             const QStringList field = Control(t, text, QStringLiteral("Referer"));
             return field[2] == QLatin1String("0") && field[5].isEmpty();
         }},
        {"User-Agent / OS",
         [&](const QStringList& t) {
             return Control(t, combo, QStringLiteral("Browser"))[2] == QLatin1String("1") &&
                    Control(t, combo, QStringLiteral("Betriebssystem"))[2] == QLatin1String("1");
         },
         [&](const QStringList& t) {
             return Control(t, combo, QStringLiteral("Browser"))[2] == QLatin1String("0") &&
                    Control(t, combo, QStringLiteral("Betriebssystem"))[2] == QLatin1String("0");
         }},
        {"Anonyme Anmeldung",
         [&](const QStringList& t) {
             const QStringList user = Control(t, text, QStringLiteral("Benutzer"));
             const QStringList secret = Control(t, text, QStringLiteral("Passwort"));
             return user[2] == QLatin1String("0") && user[5] == QStringLiteral("Anonymous") &&
                    secret[2] == QLatin1String("0") && !secret[5].isEmpty();
         },
         [&](const QStringList& t) {
             const QStringList user = Control(t, text, QStringLiteral("Benutzer"));
             const QStringList secret = Control(t, password, QStringLiteral("Passwort"));
             return user[2] == QLatin1String("1") && user[5].isEmpty() &&
                    secret[2] == QLatin1String("1") && secret[5].isEmpty();
         }},
    };
    for (const auto& c : cases) {
        const QString box = QString::fromUtf8(c.box);
        const QStringList on = Session().Probe({QStringLiteral("toggle"), box});
        ASSERT_EQ(Control(on, QStringLiteral("check box"), box).value(3), QStringLiteral("1"))
            << c.box;
        EXPECT_TRUE(c.checked(on)) << c.box << "\n" << on.join(QLatin1Char('\n')).toStdString();
        const QStringList off = Session().Probe({QStringLiteral("toggle"), box});
        ASSERT_EQ(Control(off, QStringLiteral("check box"), box).value(3), QStringLiteral("0"))
            << c.box;
        EXPECT_TRUE(c.cleared(off)) << c.box << "\n" << off.join(QLatin1Char('\n')).toStdString();
    }
}

// A download of about three seconds changes the status line for every 512 bytes; the bus
// hears a few texts a second, and the last one always.
TEST_F(X11WindowTest, TheStatusLineIsAStatusBarWhoseChangesComeAtAPaceAPersonCanFollow) {
    const QStringList tree = Session().Probe({QStringLiteral("tree")});
    int statusBars = 0;
    for (const QString& line : tree) {
        statusBars += line.startsWith(QStringLiteral("status bar|")) ? 1 : 0;
    }
    EXPECT_EQ(statusBars, 1);

    test::ScriptedHttpServer server(test::PacedBody(300, 8192, std::chrono::milliseconds(10)));
    QElapsedTimer clock;
    clock.start();
    const QStringList run =
        Session().Probe({QStringLiteral("download"), QString::fromStdString(server.Url("/s.bin")),
                         QStringLiteral("40")});
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    ASSERT_FALSE(run.isEmpty());
    EXPECT_EQ(run.last(), QStringLiteral("final|Fertig."));
    int names = 0;
    int texts = 0;
    QString lastName;
    QString lastText;
    for (const QString& line : run) {
        if (line.startsWith(QStringLiteral("name|"))) {
            ++names;
            lastName = line.mid(5);
        }
        if (line.startsWith(QStringLiteral("text|"))) {
            ++texts;
            lastText = line.mid(5);
        }
    }
    std::printf("download of %.1f s: %d name and %d text announcements\n", seconds, names, texts);
    EXPECT_GE(names, 3); // progress was heard on the way
    EXPECT_LE(names, static_cast<int>(seconds * 2) + 2);
    EXPECT_LE(texts, names); // an empty text inserts nothing
    EXPECT_EQ(lastName, QStringLiteral("Fertig."));
    EXPECT_EQ(lastText, QStringLiteral("Fertig."));
}

// Each way opens the window menu; its access key I then opens the info box, whose icon is named.
TEST_F(X11WindowTest, TheWindowMenuOpensByTheMenuKeyShiftF10AndARightClickInsideAGroupBox) {
    const QList<int> passive = Extents(QStringLiteral("Passive Mode"));
    ASSERT_EQ(passive.size(), 4);
    // Left of the check box, inside the frame of "FTP Optionen".
    const QString inGroupX = QString::number(passive[0] - 4);
    const QString inGroupY = QString::number(passive[1] + passive[3] / 2);
    const struct {
        const char* way;
        QStringList input; // with the focus on "Passive Mode" and the pointer in the group box
    } ways[] = {
        {"context-menu key", {QStringLiteral("key"), QStringLiteral("Menu")}},
        {"Shift+F10", {QStringLiteral("key"), QStringLiteral("shift+F10")}},
        {"right click in a group box", {QStringLiteral("click"), QStringLiteral("3")}},
    };
    for (const auto& way : ways) {
        ASSERT_TRUE(Session().Xdotool({QStringLiteral("mousemove"), inGroupX, inGroupY}));
        Session().Probe({QStringLiteral("focus"), QStringLiteral("Passive Mode")});
        // A loaded machine may show the menu late: the way is tried again, a few times at most.
        QStringList tree;
        for (int attempt = 1; attempt <= 3 && !InfoBoxShows(tree); ++attempt) {
            Pause(200 * attempt);
            ASSERT_TRUE(Session().Xdotool(way.input));
            Pause(500 * attempt);
            ASSERT_TRUE(Session().Xdotool({QStringLiteral("key"), QStringLiteral("i")}));
            Pause(500);
            tree = Session().Probe({QStringLiteral("tree")});
            if (!InfoBoxShows(tree)) {
                ASSERT_TRUE(Session().Xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
            }
        }
        EXPECT_TRUE(InfoBoxShows(tree)) << way.way << "\n"
                                        << tree.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(
            Control(tree, QStringLiteral("image"), QStringLiteral("Vantrel-Programmsymbol"))
                .isEmpty())
            << way.way;
        ASSERT_TRUE(Session().Xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        Pause(300);
        EXPECT_FALSE(InfoBoxShows(Session().Probe({QStringLiteral("tree")}))) << way.way;
    }
}

// The edit fields' context menu is Qt's own; its entries are German, as the session is not.
TEST_F(X11WindowTest, QtsOwnContextMenuSpeaksGerman) {
    // With a text in the field, "Select All" can be chosen, and the keyboard reaches it.
    Session().Probe(
        {QStringLiteral("set-text"), QStringLiteral("URL"), QStringLiteral("http://host/f.bin")});
    const QList<int> url = Extents(QStringLiteral("URL"));
    ASSERT_EQ(url.size(), 4);
    QString seen;
    for (int attempt = 1; attempt <= 3 && !seen.contains(QStringLiteral("menu item|")); ++attempt) {
        QProcess watch;
        ASSERT_TRUE(
            Session().StartProbe(watch, {QStringLiteral("focus-watch"), QStringLiteral("5")}));
        ASSERT_TRUE(Session().Xdotool({QStringLiteral("mousemove"), QString::number(url[0] + 10),
                                       QString::number(url[1] + url[3] / 2),
                                       QStringLiteral("click"), QStringLiteral("3")}));
        Pause(500 * attempt);
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(Session().Xdotool({QStringLiteral("key"), QStringLiteral("Down")}));
            Pause(80);
        }
        ASSERT_TRUE(Session().Xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        ASSERT_TRUE(watch.waitForFinished(20000));
        seen = QString::fromUtf8(watch.readAllStandardOutput());
    }
    EXPECT_TRUE(seen.contains(QString::fromUtf8("menu item|Alles auswählen")))
        << seen.toStdString();
    EXPECT_FALSE(seen.contains(QStringLiteral("Select All"))) << seen.toStdString();
}

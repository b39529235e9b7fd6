// The main window's tree as a screen reader reads it from the accessibility bus under an X
// server: each group box is the parent of the controls inside it, and the fields are labelled
// by their labels ("Benutzer", "Passwort"), which are labels for them.
#include "DesktopSession.h"
#include "SharedSession.h"

#include <gtest/gtest.h>

#include <memory>

using test::DesktopSession;

namespace {

// The probe's line for `name` with `role`: role|name|parent's role|parent's name|relations.
QStringList Object(const QStringList& lines, const QString& role, const QString& name) {
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char('|'));
        if (fields.size() >= 5 && fields[0] == role && fields[1] == name) {
            return fields;
        }
    }
    return {};
}

} // namespace

class AccessibilityTreeTest : public SharedSessionTest<DesktopSession::Display::X11> {
protected:
    static QStringList Relations() { return Session().Probe({QStringLiteral("relations")}); }
};

TEST_F(AccessibilityTreeTest, EachGroupIsTheParentOfItsControls) {
    const QStringList lines = Relations();
    const QString group = QStringLiteral("panel");
    const QString extended = QStringLiteral("Erweiterte Optionen");
    const QString ftp = QStringLiteral("FTP Optionen");
    const struct {
        const char* role;
        const char* name;
        const QString& group;
    } cases[] = {
        {"check box", "Referee", extended},
        {"text", "Referer", extended},
        {"check box", "User-Agent / OS", extended},
        {"combo box", "Browser", extended},
        {"combo box", "Betriebssystem", extended},
        {"check box", "Anonyme Anmeldung", ftp},
        {"text", "Benutzer", ftp},
        {"label", "Benutzer", ftp},
        {"label", "Passwort", ftp},
        {"password text", "Passwort", ftp},
        {"check box", "Passive Mode", ftp},
    };
    for (const auto& c : cases) {
        const QStringList object =
            Object(lines, QString::fromUtf8(c.role), QString::fromUtf8(c.name));
        ASSERT_FALSE(object.isEmpty()) << c.role << " " << c.name << "\n"
                                       << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(object[2], group) << c.name;
        EXPECT_EQ(object[3], c.group) << c.name;
    }
    // The controls outside the groups stay the window's own.
    const QStringList url = Object(lines, QStringLiteral("text"), QStringLiteral("URL"));
    ASSERT_FALSE(url.isEmpty());
    EXPECT_EQ(url[3], QStringLiteral("Vantrel 1.1 - by Keldmar"));
}

TEST_F(AccessibilityTreeTest, TheFieldsAreLabelledByTheirLabels) {
    const QStringList lines = Relations();
    for (const auto& [fieldRole, name] :
         {std::pair{"text", "Benutzer"}, std::pair{"password text", "Passwort"}}) {
        const QString label = QString::fromUtf8(name);
        const QStringList field = Object(lines, QString::fromUtf8(fieldRole), label);
        ASSERT_FALSE(field.isEmpty()) << name;
        EXPECT_TRUE(
            field[4].split(QLatin1Char(';')).contains(QStringLiteral("labelled by:label:") + label))
            << name << ": " << field[4].toStdString();
        const QStringList text = Object(lines, QStringLiteral("label"), label);
        ASSERT_FALSE(text.isEmpty()) << name;
        EXPECT_TRUE(text[4]
                        .split(QLatin1Char(';'))
                        .contains(QStringLiteral("label for:") + QString::fromUtf8(fieldRole) +
                                  QLatin1Char(':') + label))
            << name << ": " << text[4].toStdString();
    }
}

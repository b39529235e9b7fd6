/*
 * Prepares and runs a probe program in an environment of its own, then turns what it leaves behind
 * into data a test can assert on. A test first asks MissingForProbe for a reason to skip, then
 * calls RunProbe, which builds the environment, writes the fontconfig file and waits for the
 * process. ReadItems and DifferenceMask come after that, since they work on the list and the
 * pictures that the probe has saved. Failures travel as strings, where empty means success, so the
 * caller decides whether to skip or to fail.
 */
#include "ScreenCase.h"

#include "ServerPrograms.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QProcess>
#include <QStyleFactory>
#include <QTextStream>

#include <algorithm>
#include <cstdlib>

namespace test {

namespace {

// Why the look cannot be had here, or empty.
std::string MissingLook(const Look& look) {
    // A look with a theme has a null style, so this branch must return before the style is read
    // below: adding a null pointer to a std::string is undefined.
    if (look.theme != nullptr) {
        const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                               QStringLiteral("/platformthemes/libqgtk3.so");
        return QFile::exists(plugin) ? std::string() : "qt6-gtk-platformtheme is not installed";
    }
    return QStyleFactory::keys().contains(QString::fromUtf8(look.style), Qt::CaseInsensitive)
               ? std::string()
               : std::string("no Qt style ") + look.style + " is installed";
}

// Why the family cannot be had here (neither installed nor unpacked), or empty.
std::string MissingFamily(const Family& family) {
    // An unpacked copy counts although this process may not list the family, because
    // WriteFontConfig adds that folder to the probe's own configuration.
    const bool unpacked = std::string(family.package) == kNoto.package && !NotoFontFolder().empty();
    return unpacked || QFontDatabase::families().contains(QString::fromUtf8(family.name))
               ? std::string()
               : std::string(family.name) + " is neither installed nor unpacked (Debian's " +
                     family.package + ", scripts/install-deps.sh test)";
}

} // namespace

std::string MissingForProbe(const Look& look, const Family& family) {
    if (!XvfbDisplay::Installed()) {
        return "Xvfb is not installed (Debian's xvfb)";
    }
    if (std::string missing = MissingLook(look); !missing.empty()) {
        return missing;
    }
    return MissingFamily(family);
}

namespace {

// Writes into `path` a fontconfig file that reads the environment's and puts `family` before
// every family that a program asks for, as a desktop's font setting does.
bool WriteFontConfig(const QString& path, const Family& family,
                     const QProcessEnvironment& environment) {
    // Read before RunProbe puts its own file into FONTCONFIG_FILE; in the other order the new file
    // would include itself. The path is made absolute so that it does not depend on where the
    // including file lies.
    const QString base = environment.value(QStringLiteral("FONTCONFIG_FILE"),
                                           QStringLiteral("/etc/fonts/fonts.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return false;
    }
    QTextStream out(&file);
    out << "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
           "<fontconfig>\n"
           "  <include ignore_missing=\"yes\">"
        << QFileInfo(base).absoluteFilePath().toHtmlEscaped() << "</include>\n";
    if (const std::string noto = NotoFontFolder(); !noto.empty()) {
        out << "  <dir>" << QString::fromStdString(noto).toHtmlEscaped() << "</dir>\n";
    }
    out << "  <match target=\"pattern\">\n"
           "    <edit name=\"family\" mode=\"prepend\" binding=\"strong\"><string>"
        << QString::fromUtf8(family.name).toHtmlEscaped()
        << "</string></edit>\n"
           "  </match>\n"
           "</fontconfig>\n";
    // The text may still sit in the stream's buffer, so without the flush a failed write would not
    // yet show in the file's error.
    out.flush();
    return file.error() == QFile::NoError;
}

} // namespace

std::string RunProbe(const XvfbDisplay& display, const ProbeSetting& setting, const QString& folder,
                     const QString& program, const QStringList& arguments) {
    const QString home = folder + QStringLiteral("/home");
    const QString runtime = folder + QStringLiteral("/runtime");
    if (!QDir().mkpath(home) || !QDir().mkpath(runtime)) {
        return "cannot make the probe's folders";
    }
    // The XDG rules want the runtime folder open to its owner alone, and Qt warns about wider
    // permissions.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Nothing of the desktop this test runs on: no bus, no theme, scale or font of its own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both scale variables go, though the setting puts one back: Qt multiplies them, so a
    // desktop's QT_SCALE_FACTOR=2 with a setting of QT_SCREEN_SCALE_FACTORS=1.5 would give 3. The
    // removal has to precede the inserts below.
    for (const char* name :
         {"DBUS_SESSION_BUS_ADDRESS", "QT_STYLE_OVERRIDE", "QT_QPA_PLATFORMTHEME",
          "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
          "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
          "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "GTK_THEME", "XDG_CONFIG_HOME"}) {
        environment.remove(QString::fromLatin1(name));
    }
    const QString fontConfig = folder + QStringLiteral("/fonts.conf");
    if (!WriteFontConfig(fontConfig, setting.family, environment)) {
        return "cannot write the probe's fontconfig file";
    }
    environment.insert(QStringLiteral("FONTCONFIG_FILE"), fontConfig);
    environment = display.ClientEnvironment(environment);
    // Set after the display's own changes, so that these values win over any it carries.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QString::fromLatin1(setting.variable), QString::fromLatin1(setting.scale));
    if (setting.fontDpi != nullptr) {
        environment.insert(QStringLiteral("QT_FONT_DPI"), QString::fromLatin1(setting.fontDpi));
    }
    if (setting.look.style != nullptr) {
        environment.insert(QStringLiteral("QT_STYLE_OVERRIDE"),
                           QString::fromLatin1(setting.look.style));
    }
    if (setting.look.theme != nullptr) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"),
                           QString::fromLatin1(setting.look.theme));
    }

    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::SeparateChannels);
    probe.start(program, arguments);
    // After a kill the second, short wait lets the process end before its QProcess object is
    // destroyed.
    if (!probe.waitForFinished(60000)) {
        probe.kill();
        probe.waitForFinished(5000);
        return "the probe did not end within 60 s";
    }
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        return "the probe failed: " + probe.readAllStandardError().toStdString();
    }
    return {};
}

// A file that cannot be opened gives an empty list, just as an empty file does, so callers should
// check that they got the items they expect.
std::vector<Item> ReadItems(const QString& path) {
    std::vector<Item> items;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return items;
    }
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QStringList fields = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 6) {
            continue;
        }
        Item item;
        item.role = fields[0].toStdString();
        item.kind = fields[1].toStdString();
        item.area = QRectF(fields[2].toDouble(), fields[3].toDouble(), fields[4].toDouble(),
                           fields[5].toDouble());
        // Rounds outwards to whole pixels: x 10.5 and width 20.25 span 10.5 to 30.75, which
        // becomes columns 10 to 30, a width of 21.
        item.box = item.area.toAlignedRect();
        // Without both ink fields the size stays QSize's invalid default, which differs from a
        // listed "0 0".
        if (fields.size() >= 8) {
            item.ink = QSize(fields[6].toInt(), fields[7].toInt());
        }
        items.push_back(item);
    }
    return items;
}

// The mask has the size of `shown` and starts all false; pixels that `bare` does not reach stay
// false. m_size must be declared before m_set, whose length is computed from it.
DifferenceMask::DifferenceMask(const QImage& shown, const QImage& bare)
    : m_size(shown.size()), m_set(static_cast<std::size_t>(m_size.width() * m_size.height())) {
    // In this format each pixel is one QRgb, which the row casts below rely on.
    const QImage a = shown.convertToFormat(QImage::Format_RGB32);
    const QImage b = bare.convertToFormat(QImage::Format_RGB32);
    const int height = std::min(m_size.height(), b.height());
    const int width = std::min(m_size.width(), b.width());
    for (int y = 0; y < height; ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            // The largest channel difference decides, not the sum: 200 against 189 in green alone
            // is 11 and does not count, 188 gives 12 and does.
            const int difference = std::max({std::abs(qRed(rowA[x]) - qRed(rowB[x])),
                                             std::abs(qGreen(rowA[x]) - qGreen(rowB[x])),
                                             std::abs(qBlue(rowA[x]) - qBlue(rowB[x]))});
            m_set[Index(x, y)] = difference >= kVisible;
        }
    }
}

// QRect's right and bottom are inclusive, hence `<=`; an empty rectangle gives 0. `r` may reach
// past the picture, as At is false there.
int DifferenceMask::CountIn(const QRect& r) const {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            n += At(x, y) ? 1 : 0;
        }
    }
    return n;
}

// Uniting with the initial null rectangle yields the other one, so the first hit sets the bounds:
// pixels (3,4) and (7,5) give x 3, y 4, width 5, height 2.
QRect DifferenceMask::BoundsIn(const QRect& r) const {
    QRect bounds;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (At(x, y)) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

} // namespace test

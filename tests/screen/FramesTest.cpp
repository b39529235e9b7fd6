// The main window's frames as the X server shows them, in each style that Debian ships for Qt 6
// and at the scales a desktop offers: each group box and the status line shows a line on all
// four sides, and no such line runs through a control's box. The window runs in a probe
// program of its own on an Xvfb of the test's own; the frames' pixels are where the window
// differs from itself with the frames hidden.
#include "XvfbDisplay.h"

#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A look of the window: the style it is given, or the platform theme that chooses it.
struct Look {
    const char* name;
    const char* style; // QT_STYLE_OVERRIDE, or null
    const char* theme; // QT_QPA_PLATFORMTHEME, or null
};

const Look kFusion{"Fusion", "Fusion", nullptr};
const Look kWindows{"Windows", "Windows", nullptr};
const Look kGtk{"GTK", nullptr, "gtk3"};            // qt6-gtk-platformtheme
const Look kAdwaita{"Adwaita", "Adwaita", nullptr}; // adwaita-qt6

struct Case {
    Look look;
    const char* scale;
    // How the desktop asks for the scale: for the whole program, or for the screen.
    const char* variable = "QT_SCALE_FACTOR";
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.look.name << " at " << c.variable << "=" << c.scale;
}

// Why the look cannot be had here, or empty.
std::string Missing(const Look& look) {
    if (look.theme != nullptr) {
        const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                               QStringLiteral("/platformthemes/libqgtk3.so");
        return QFile::exists(plugin) ? std::string() : "qt6-gtk-platformtheme is not installed";
    }
    return QStyleFactory::keys().contains(QString::fromUtf8(look.style), Qt::CaseInsensitive)
               ? std::string()
               : std::string("no Qt style ") + look.style + " is installed";
}

struct Item {
    bool frame = false;
    std::string kind;
    QRect box; // device pixels, the pixels the widget covers
};

std::vector<Item> ReadItems(const QString& path) {
    std::vector<Item> items;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return items;
    }
    QTextStream in(&file);
    while (!in.atEnd()) {
        QString role;
        QString kind;
        double x = 0;
        double y = 0;
        double w = 0;
        double h = 0;
        in >> role >> kind >> x >> y >> w >> h;
        if (role.isEmpty()) {
            break;
        }
        items.push_back({role == QLatin1String("frame"), kind.toStdString(),
                         QRectF(x, y, w, h).toAlignedRect()});
    }
    return items;
}

// The pixels in which `shown` and `bare` differ visibly.
class FrameMask {
public:
    FrameMask(const QImage& shown, const QImage& bare)
        : m_size(shown.size()), m_set(static_cast<std::size_t>(m_size.width() * m_size.height())) {
        const QImage a = shown.convertToFormat(QImage::Format_RGB32);
        const QImage b = bare.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < m_size.height(); ++y) {
            const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            for (int x = 0; x < m_size.width(); ++x) {
                const int difference = std::max({std::abs(qRed(rowA[x]) - qRed(rowB[x])),
                                                 std::abs(qGreen(rowA[x]) - qGreen(rowB[x])),
                                                 std::abs(qBlue(rowA[x]) - qBlue(rowB[x]))});
                m_set[Index(x, y)] = difference >= kVisible;
            }
        }
    }

    bool At(int x, int y) const {
        return x >= 0 && y >= 0 && x < m_size.width() && y < m_size.height() && m_set[Index(x, y)];
    }
    int CountIn(const QRect& r) const {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                n += At(x, y) ? 1 : 0;
            }
        }
        return n;
    }

private:
    // A difference in a colour channel that a person sees as a line.
    static constexpr int kVisible = 12;
    std::size_t Index(int x, int y) const {
        return static_cast<std::size_t>(y * m_size.width() + x);
    }
    QSize m_size;
    std::vector<bool> m_set;
};

// A frame's line on one side: the row (or column) among `from`..`to` that the frame's pixels
// cover most along `span`, and the share of `span` they cover there.
struct Line {
    int at = -1;
    double coverage = 0;
};

Line FindLine(const FrameMask& mask, bool horizontal, int from, int to, int spanFrom, int spanTo) {
    Line best;
    for (int at = from; at <= to; ++at) {
        int covered = 0;
        for (int along = spanFrom; along <= spanTo; ++along) {
            covered += (horizontal ? mask.At(along, at) : mask.At(at, along)) ? 1 : 0;
        }
        const double coverage = static_cast<double>(covered) / (spanTo - spanFrom + 1);
        if (coverage > best.coverage) {
            best = {at, coverage};
        }
    }
    return best;
}

class WindowFrames : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        if (test::XvfbDisplay::Installed()) {
            s_display = std::make_unique<test::XvfbDisplay>();
        }
    }
    static void TearDownTestSuite() { s_display.reset(); }

    static inline std::unique_ptr<test::XvfbDisplay> s_display;
};

TEST_P(WindowFrames, ShowEveryEdgeAndCrossNoControl) {
    const Case& c = GetParam();
    if (!test::XvfbDisplay::Installed()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian's xvfb)";
    }
    if (const std::string missing = Missing(c.look); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ASSERT_TRUE(s_display->Running()) << s_display->Error();

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString home = folder.filePath(QStringLiteral("home"));
    const QString runtime = folder.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Nothing of the desktop this test runs on: no bus, no theme or scale of its own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DBUS_SESSION_BUS_ADDRESS", "QT_STYLE_OVERRIDE", "QT_QPA_PLATFORMTHEME",
          "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
          "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
          "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "GTK_THEME"}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment = s_display->ClientEnvironment(environment);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QString::fromLatin1(c.variable), QString::fromLatin1(c.scale));
    if (c.look.style != nullptr) {
        environment.insert(QStringLiteral("QT_STYLE_OVERRIDE"), QString::fromLatin1(c.look.style));
    }
    if (c.look.theme != nullptr) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"),
                           QString::fromLatin1(c.look.theme));
    }

    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::SeparateChannels);
    probe.start(QStringLiteral(VANTREL_FRAME_PROBE), {folder.path()});
    ASSERT_TRUE(probe.waitForFinished(60000)) << "the probe did not end within 60 s";
    ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();

    const QImage shown(folder.filePath(QStringLiteral("window.png")));
    const QImage bare(folder.filePath(QStringLiteral("bare.png")));
    ASSERT_FALSE(shown.isNull());
    ASSERT_EQ(shown.size(), bare.size());
    const std::vector<Item> items = ReadItems(folder.filePath(QStringLiteral("items.txt")));
    ASSERT_EQ(std::count_if(items.begin(), items.end(), [](const Item& i) { return i.frame; }), 3);
    const FrameMask mask(shown, bare);

    for (const Item& frame : items) {
        if (!frame.frame) {
            continue;
        }
        SCOPED_TRACE(frame.kind + " at " + std::to_string(frame.box.x()) + "," +
                     std::to_string(frame.box.y()));
        const QRect r = frame.box;
        const int insetX = r.width() / 16; // past rounded corners
        const int insetY = r.height() / 8;
        const Line top = FindLine(mask, true, r.top() - 2, r.center().y(), r.left() + insetX,
                                  r.right() - insetX);
        const Line bottom = FindLine(mask, true, r.center().y(), r.bottom() + 2, r.left() + insetX,
                                     r.right() - insetX);
        // A caption may interrupt the top line; the other sides run whole.
        EXPECT_GE(top.coverage, 0.5) << "no top line";
        EXPECT_GE(bottom.coverage, 0.8) << "no bottom line";
        const Line left = FindLine(mask, false, r.left() - 2, r.center().x(), top.at + insetY,
                                   bottom.at - insetY);
        const Line right = FindLine(mask, false, r.center().x(), r.right() + 2, top.at + insetY,
                                    bottom.at - insetY);
        EXPECT_GE(left.coverage, 0.8) << "no left line";
        EXPECT_GE(right.coverage, 0.8) << "no right line";

        for (const Item& control : items) {
            if (control.frame) {
                continue;
            }
            const QRect inner = control.box.adjusted(1, 1, -1, -1);
            const bool acrossX = inner.left() <= r.right() && inner.right() >= r.left();
            const bool acrossY = inner.top() <= r.bottom() && inner.bottom() >= r.top();
            for (const auto& [line, side] : {std::pair{top, "top"}, std::pair{bottom, "bottom"}}) {
                EXPECT_FALSE(acrossX && line.at >= inner.top() && line.at <= inner.bottom())
                    << "the " << side << " line (row " << line.at << ") runs through "
                    << control.kind << " at " << control.box.x() << "," << control.box.y();
            }
            for (const auto& [line, side] : {std::pair{left, "left"}, std::pair{right, "right"}}) {
                EXPECT_FALSE(acrossY && line.at >= inner.left() && line.at <= inner.right())
                    << "the " << side << " line (column " << line.at << ") runs through "
                    << control.kind << " at " << control.box.x() << "," << control.box.y();
            }
        }
    }
    for (const Item& control : items) {
        if (!control.frame) {
            EXPECT_EQ(mask.CountIn(control.box.adjusted(1, 1, -1, -1)), 0)
                << "frame pixels inside " << control.kind << " at " << control.box.x() << ","
                << control.box.y();
        }
    }
    if (HasFailure()) {
        folder.setAutoRemove(false);
        ADD_FAILURE() << "the window's images are in " << folder.path().toStdString();
    }
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const Look& look : {kFusion, kWindows, kGtk, kAdwaita}) {
        for (const char* scale : {"1", "1.25", "1.5", "1.75", "2"}) {
            cases.push_back({look, scale});
        }
    }
    cases.push_back({kFusion, "1.5", "QT_SCREEN_SCALE_FACTORS"});
    cases.push_back({kGtk, "1.5", "QT_SCREEN_SCALE_FACTORS"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EachLookAndScale, WindowFrames, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string scale = info.param.scale;
                             std::replace(scale.begin(), scale.end(), '.', '_');
                             const bool screen =
                                 std::string(info.param.variable) == "QT_SCREEN_SCALE_FACTORS";
                             return std::string(info.param.look.name) + "_" + scale +
                                    (screen ? "_screen" : "");
                         });

} // namespace

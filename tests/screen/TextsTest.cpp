// The texts of the main window and the info box as the X server shows them, in each look that
// Debian ships for Qt 6, at each scale a desktop offers, with DejaVu Sans and with Noto Sans as
// the desktop's font, and in larger fonts (QT_FONT_DPI, and fonts of 12 and 14 points set on
// the application as a platform theme sets them): every
// control shows its text whole, its ink as tall and as wide as the text is where nothing clips
// it and ending above the control's bottom edge, and no control lies over another. A probe
// program shows the windows on an Xvfb of the test's own; a text's pixels are where a window
// differs from itself with its texts emptied.
#include "ScreenCase.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace test {

// Found by GoogleTest beside the type.
void PrintTo(const ProbeSetting& s, std::ostream* os) {
    *os << s.look.name << " at " << s.variable << "=" << s.scale;
    if (s.fontDpi != nullptr) {
        *os << ", QT_FONT_DPI=" << s.fontDpi;
    }
    *os << ", " << s.family.name;
}

} // namespace test

namespace {

using test::DifferenceMask;
using test::Item;
using test::ProbeSetting;

// The fonts that each probe shows after the environment's own. "DejaVu Sans" 9 pt, whose tall
// descenders the fields must hold, is also set on the application where the desktop's font is
// another.
const QStringList kPlainFonts = {QStringLiteral("DejaVu Sans:9"), QStringLiteral("12"),
                                 QStringLiteral("14")};
const QStringList kLargeDpiFonts = {QStringLiteral("DejaVu Sans:9")};

std::string Where(const Item& item) {
    return item.kind + " at " + std::to_string(item.box.x()) + "," + std::to_string(item.box.y());
}

// Antialiasing may set a pixel more or less at an end of a text where the window draws it at
// another fraction of a device pixel than the probe did.
constexpr int kInkSlack = 1;

// Checks one window's picture with its list of controls.
void CheckWindow(const QString& folder, const QString& name) {
    SCOPED_TRACE(name.toStdString());
    const QImage shown(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    const QImage bare(folder + QLatin1Char('/') + name + QStringLiteral("-bare.png"));
    ASSERT_FALSE(shown.isNull());
    ASSERT_EQ(shown.size(), bare.size());
    const std::vector<Item> items =
        test::ReadItems(folder + QLatin1Char('/') + name + QStringLiteral(".txt"));
    ASSERT_FALSE(items.empty());
    const DifferenceMask mask(shown, bare);

    for (const Item& item : items) {
        if (item.role != "text") {
            continue;
        }
        SCOPED_TRACE(Where(item));
        const QRect ink = mask.BoundsIn(item.box);
        ASSERT_FALSE(ink.isEmpty()) << "no text shows";
        EXPECT_GE(ink.height(), item.ink.height() - kInkSlack)
            << "the text is cut: " << ink.height() << " rows of " << item.ink.height();
        EXPECT_GE(ink.width(), item.ink.width() - kInkSlack)
            << "the text is cut: " << ink.width() << " columns of " << item.ink.width();
        EXPECT_LT(ink.bottom(), item.box.bottom())
            << "the text runs to the bottom edge (row " << ink.bottom() << ")";
        EXPECT_GT(ink.top(), item.box.top()) << "the text runs to the top edge";
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (std::size_t j = i + 1; j < items.size(); ++j) {
            const Item& a = items[i];
            const Item& b = items[j];
            if (a.role == "frame" || b.role == "frame") {
                continue;
            }
            // Controls that meet inside a device pixel (at a scale where no edge lands on a
            // whole one) share it without lying over each other.
            const QRectF common = a.area.intersected(b.area);
            EXPECT_FALSE(common.width() >= 0.5 && common.height() >= 0.5)
                << Where(a) << " lies over " << Where(b);
        }
    }
}

class WindowTexts : public ::testing::TestWithParam<ProbeSetting> {
protected:
    static void SetUpTestSuite() {
        if (test::XvfbDisplay::Installed()) {
            s_display = std::make_unique<test::XvfbDisplay>(QSize(2400, 1800));
        }
    }
    static void TearDownTestSuite() { s_display.reset(); }

    static inline std::unique_ptr<test::XvfbDisplay> s_display;
};

TEST_P(WindowTexts, ShowEveryTextWholeAndNoControlOverAnother) {
    const ProbeSetting& setting = GetParam();
    if (const std::string missing = test::MissingForProbe(setting.look, setting.family);
        !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ASSERT_TRUE(s_display->Running()) << s_display->Error();

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QStringList fonts = setting.fontDpi == nullptr ? kPlainFonts : kLargeDpiFonts;
    const std::string failure =
        test::RunProbe(*s_display, setting, folder.path(), QStringLiteral(VANTREL_TEXT_PROBE),
                       QStringList{folder.path()} + fonts);
    ASSERT_TRUE(failure.empty()) << failure;

    for (int n = 0; n <= fonts.size(); ++n) {
        SCOPED_TRACE(n == 0 ? std::string("the environment's font, ") + setting.family.name
                            : "font " + fonts[n - 1].toStdString());
        for (const char* window : {"main", "info"}) {
            CheckWindow(folder.path(), QStringLiteral("%1-%2").arg(n).arg(QLatin1String(window)));
        }
    }
    if (HasFailure()) {
        folder.setAutoRemove(false);
        ADD_FAILURE() << "the windows' images are in " << folder.path().toStdString();
    }
}

std::vector<ProbeSetting> AllSettings() {
    std::vector<ProbeSetting> settings;
    for (const test::Family& family : test::kFamilies) {
        for (const test::Look& look : test::kLooks) {
            for (const char* scale : test::kScales) {
                for (const char* dpi : {static_cast<const char*>(nullptr), "120", "144"}) {
                    settings.push_back({look, scale, "QT_SCALE_FACTOR", dpi, family});
                }
            }
        }
    }
    return settings;
}

INSTANTIATE_TEST_SUITE_P(EachLookScaleAndFont, WindowTexts, ::testing::ValuesIn(AllSettings()),
                         [](const ::testing::TestParamInfo<ProbeSetting>& info) {
                             std::string scale = info.param.scale;
                             std::replace(scale.begin(), scale.end(), '.', '_');
                             std::string name = std::string(info.param.look.name) + "_" + scale;
                             if (info.param.fontDpi != nullptr) {
                                 name += std::string("_dpi") + info.param.fontDpi;
                             }
                             return name + info.param.family.tag;
                         });

} // namespace

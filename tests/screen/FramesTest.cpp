// The main window's frames as the X server shows them, in each style that Debian ships for Qt 6,
// at the scales a desktop offers and with DejaVu Sans and with Noto Sans as the desktop's font:
// each group box and the status line shows a line on all
// four sides, and no such line runs through a control's box. The window runs in a probe
// program of its own on an Xvfb of the test's own; the frames' pixels are where the window
// differs from itself with the frames hidden.
#include "ScreenCase.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using test::DifferenceMask;
using test::Family;
using test::Item;
using test::Look;

struct Case {
    Look look;
    const char* scale;
    // How the desktop asks for the scale: for the whole program, or for the screen.
    const char* variable = "QT_SCALE_FACTOR";
    Family family = test::kDejaVu;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.look.name << " at " << c.variable << "=" << c.scale << ", " << c.family.name;
}

bool IsFrame(const Item& item) {
    return item.role == "frame";
}

// A frame's line on one side: the row (or column) among `from`..`to` that the frame's pixels
// cover most along `span`, and the share of `span` they cover there.
struct Line {
    int at = -1;
    double coverage = 0;
};

Line FindLine(const DifferenceMask& mask, bool horizontal, int from, int to, int spanFrom,
              int spanTo) {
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
    if (const std::string missing = test::MissingForProbe(c.look, c.family); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ASSERT_TRUE(s_display->Running()) << s_display->Error();

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string failure =
        test::RunProbe(*s_display, {c.look, c.scale, c.variable, nullptr, c.family}, folder.path(),
                       QStringLiteral(VANTREL_FRAME_PROBE), {folder.path()});
    ASSERT_TRUE(failure.empty()) << failure;

    const QImage shown(folder.filePath(QStringLiteral("window.png")));
    const QImage bare(folder.filePath(QStringLiteral("bare.png")));
    ASSERT_FALSE(shown.isNull());
    ASSERT_EQ(shown.size(), bare.size());
    const std::vector<Item> items = test::ReadItems(folder.filePath(QStringLiteral("items.txt")));
    ASSERT_EQ(std::count_if(items.begin(), items.end(), IsFrame), 3);
    const DifferenceMask mask(shown, bare);

    for (const Item& frame : items) {
        if (!IsFrame(frame)) {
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
            if (IsFrame(control)) {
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
        if (!IsFrame(control)) {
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
    for (const Family& family : test::kFamilies) {
        for (const Look& look : test::kLooks) {
            for (const char* scale : test::kScales) {
                cases.push_back({look, scale, "QT_SCALE_FACTOR", family});
            }
        }
        cases.push_back({test::kFusion, "1.5", "QT_SCREEN_SCALE_FACTORS", family});
        cases.push_back({test::kGtk, "1.5", "QT_SCREEN_SCALE_FACTORS", family});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EachLookAndScale, WindowFrames, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string scale = info.param.scale;
                             std::replace(scale.begin(), scale.end(), '.', '_');
                             const bool screen =
                                 std::string(info.param.variable) == "QT_SCREEN_SCALE_FACTORS";
                             return std::string(info.param.look.name) + "_" + scale +
                                    (screen ? "_screen" : "") + info.param.family.tag;
                         });

} // namespace

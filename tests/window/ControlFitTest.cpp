// Fitting a dialog's controls to their texts, row against row: a row that a group's caption or a
// control above it runs into moves down, one that runs past its group's bottom line moves up
// where there is room, each control keeping its size and its row's controls their common
// middle, every edge on a whole device pixel; controls that share their top and bottom in the
// template share them grown; a control that nothing lies over stays.
#include "ControlFit.h"
#include "GroupBox.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

using Placed = std::vector<std::pair<QWidget*, QRect>>;

// Every edge of the rectangles that the tests place lies on a multiple of 4 pixels, a whole
// device pixel at each of the scales.
constexpr int kGrid = 4;

int Down(int pixels) {
    return pixels / kGrid * kGrid;
}
int Up(int pixels) {
    return (pixels + kGrid - 1) / kGrid * kGrid;
}

bool OnDevicePixels(const QRect& r, qreal ratio) {
    for (const int edge : {r.top(), r.top() + r.height()}) {
        if (std::abs(edge * ratio - std::round(edge * ratio)) > 1e-6) {
            return false;
        }
    }
    return true;
}

int Bottom(const QRect& r) {
    return r.top() + r.height();
}

// A check box and a centred label beside it, `height` pixels tall (room for their texts).
struct Row {
    QCheckBox* check;
    QLabel* label;
    int height;
};

Row MakeRow(QWidget* window, const QString& check, const QString& label) {
    auto* box = new QCheckBox(check, window);
    auto* text = new QLabel(label, window);
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    box->ensurePolished();
    text->ensurePolished();
    // Room to spare for both, the label a grid step shorter at each end.
    const int height = Up(std::max({box->sizeHint().height(), text->sizeHint().height(),
                                    box->fontMetrics().height()}) +
                          3 * kGrid);
    return {box, text, height};
}

class ControlFitCaption : public ::testing::TestWithParam<qreal> {};

TEST_P(ControlFitCaption, RowThatRunsIntoTheCaptionMovesDownWhole) {
    const qreal ratio = GetParam();
    QWidget window;
    window.resize(480, 320);
    auto* group = new GroupBox(QStringLiteral("FTP Optionen"), &window);
    group->ensurePolished();
    const QRect frame(8, 8, 400, 200);
    const int captionBottom = frame.top() + Bottom(group->CaptionBox());
    ASSERT_GT(group->CaptionBox().height(), kGrid);
    const Row row =
        MakeRow(&window, QStringLiteral("Anonyme Anmeldung"), QStringLiteral("Benutzer"));
    const int top = Down(captionBottom - 3);
    const QRect check(20, top, 200, row.height);
    const QRect label(240, top + kGrid, 100, row.height - 2 * kGrid);
    const Placed placed = {{group, frame}, {row.check, check}, {row.label, label}};

    const std::vector<QRect> fitted = FitControlsToTexts(placed, window.size(), ratio);

    ASSERT_EQ(fitted.size(), placed.size());
    EXPECT_EQ(fitted[0], frame);
    EXPECT_GE(fitted[1].top(), captionBottom);
    EXPECT_LT(fitted[1].top(), captionBottom + 2 * kGrid); // no further than it must
    EXPECT_EQ(fitted[1].height(), check.height());
    EXPECT_EQ(fitted[2].height(), label.height());
    EXPECT_EQ(fitted[2].top() - fitted[1].top(), label.top() - check.top());
    EXPECT_EQ(fitted[1].left(), check.left());
    EXPECT_EQ(fitted[2].left(), label.left());
    EXPECT_TRUE(OnDevicePixels(fitted[1], ratio)) << fitted[1].top();
    EXPECT_TRUE(OnDevicePixels(fitted[2], ratio)) << fitted[2].top();
}

INSTANTIATE_TEST_SUITE_P(EachScale, ControlFitCaption, ::testing::Values(1.0, 1.25, 1.5, 1.75),
                         [](const ::testing::TestParamInfo<qreal>& info) {
                             return "x" + std::to_string(qRound(info.param * 100));
                         });

TEST(ControlFit, LabelThatGrowsDownwardsPushesTheLabelBelowIt) {
    QWidget window;
    window.resize(480, 320);
    auto* first = new QLabel(QStringLiteral("Vantrel 1.1 von Keldmar"), &window);
    auto* second = new QLabel(QStringLiteral("keldmar@example.org"), &window);
    for (QLabel* label : {first, second}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->ensurePolished();
    }
    const int line = first->fontMetrics().height();
    // The first is a few pixels lower than its text, the second starts right below it.
    const QRect upper(40, 40, 300, line - 4);
    const QRect lower(40, 40 + line - 2, 300, line + 4);
    const Placed placed = {{first, upper}, {second, lower}};

    const std::vector<QRect> fitted = FitControlsToTexts(placed, window.size(), 1.0);

    EXPECT_EQ(fitted[0].top(), upper.top());
    EXPECT_GT(fitted[0].height(), upper.height());
    EXPECT_GE(fitted[1].top(), Bottom(fitted[0]));
    EXPECT_GE(fitted[1].height(), lower.height());
}

TEST(ControlFit, RowPastTheGroupsBottomLineMovesUpIntoTheRoomAbove) {
    QWidget window;
    window.resize(480, 320);
    auto* group = new GroupBox(QStringLiteral("Erweiterte Optionen"), &window);
    group->ensurePolished();
    const Row upper = MakeRow(&window, QStringLiteral("Referee"), QStringLiteral("Benutzer"));
    const Row lower = MakeRow(&window, QStringLiteral("Passive Mode"), QStringLiteral("Passwort"));
    const int captionBottom = 8 + Bottom(group->CaptionBox());
    const QRect first(20, Up(captionBottom), 200, upper.height);
    // Room for the second row between the two, but it reaches past the bottom line.
    const QRect second(20, Bottom(first) + 3 * kGrid, 200, lower.height);
    const QRect frame(8, 8, 400, Bottom(second) - 8);
    const Placed placed = {{group, frame}, {upper.check, first}, {lower.check, second}};

    const std::vector<QRect> fitted = FitControlsToTexts(placed, window.size(), 1.0);

    EXPECT_EQ(fitted[1], first);
    EXPECT_LE(Bottom(fitted[2]), Bottom(frame) - 2); // inside the line
    EXPECT_GE(fitted[2].top(), Bottom(fitted[1]));
    EXPECT_EQ(fitted[2].height(), second.height());
}

TEST(ControlFit, ControlsThatShareTheirPlaceInTheTemplateShareItGrown) {
    QWidget window;
    window.resize(480, 320);
    const Row row =
        MakeRow(&window, QStringLiteral("Anonyme Anmeldung"), QStringLiteral("Benutzer"));
    // Too low for the check box, which grows around its middle onto whole device pixels; the
    // label's smaller text fits.
    QFont small = row.label->font();
    small.setPointSizeF(small.pointSizeF() * 0.6);
    row.label->setFont(small);
    const int height = Down(row.check->sizeHint().height() - 1);
    ASSERT_GT(height, row.label->sizeHint().height() + 2);
    const QRect check(20, 40, 200, height);
    const QRect label(240, 40, 100, height);
    const Placed placed = {{row.check, check}, {row.label, label}};

    const std::vector<QRect> fitted = FitControlsToTexts(placed, window.size(), 1.75);

    EXPECT_GE(fitted[0].height(), row.check->sizeHint().height());
    EXPECT_EQ(fitted[1].top(), fitted[0].top());
    EXPECT_EQ(fitted[1].height(), fitted[0].height());
}

TEST(ControlFit, ControlThatNothingLiesOverStays) {
    QWidget window;
    window.resize(480, 320);
    // A button to the right of two rows, as "Laden" is to the right of the URL and the status.
    auto* button = new QPushButton(QStringLiteral("Laden"), &window);
    const Row row = MakeRow(&window, QStringLiteral("Referee"), QStringLiteral("Benutzer"));
    button->ensurePolished();
    const QRect buttonPlace(320, 8, Up(button->sizeHint().width()),
                            Up(button->sizeHint().height()) + 4 * kGrid);
    // A row of its own, which starts above the button's bottom edge.
    const QRect check(20, 8 + Up(buttonPlace.height() / 2), 200, row.height);
    const Placed placed = {{button, buttonPlace}, {row.check, check}};

    const std::vector<QRect> fitted = FitControlsToTexts(placed, window.size(), 1.0);

    EXPECT_EQ(fitted[0], buttonPlace);
    EXPECT_EQ(fitted[1], check);
}

} // namespace

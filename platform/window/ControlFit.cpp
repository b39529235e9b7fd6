#include "ControlFit.h"

#include "DevicePixels.h"
#include "GroupBox.h"
#include "StatusText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>

#include <algorithm>
#include <cstdlib>

namespace {

// A text without a frame of its own keeps a pixel free above and below its font's height.
constexpr int kFreeRows = 2;
// What an edit field keeps beside its text: a margin of 2 pixels on each side, the cursor, and
// a pixel for the fraction by which the text's width exceeds its whole pixels.
constexpr int kLineEditPadding = 6;
// The width of a group box's line.
constexpr int kFrameLine = 2;
// The narrowest a field becomes when it gives up width to its neighbours.
constexpr int kFieldMinimum = 24;

// The rows a control gives its text when it is `width` × `height` pixels: what its style leaves
// inside the frame, less the text's margins. For the controls whose text sits inside a frame.
int LineEditRoom(const QLineEdit* edit, int width, int height) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = QRect(0, 0, width, height);
    option.lineWidth = edit->hasFrame()
                           ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                           : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (edit->isReadOnly()) {
        option.state |= QStyle::State_ReadOnly;
    }
    option.features = QStyleOptionFrame::None;
    const QRect contents =
        edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    return contents.height() - margins.top() - margins.bottom();
}

QStyleOptionComboBox ComboOption(const QComboBox* box, int width, int height) {
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.rect = QRect(0, 0, width, height);
    option.editable = box->isEditable();
    option.frame = box->hasFrame();
    option.currentText = box->currentText();
    option.subControls = QStyle::SC_All;
    return option;
}

// The least height at which a style draws a combo box's frame and drop-down indicator: the
// indicator inside the frame's width above and below it. A style that finds a box lower than
// that (Adwaita and its kin do) draws it flat, without frame or indicator.
int ComboFrameHeight(const QComboBox* box) {
    QStyleOptionComboBox option = ComboOption(box, box->width(), box->height());
    const QStyle* style = box->style();
    return 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box) +
           style->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, box) + 1;
}

int ComboRoom(const QComboBox* box, int width, int height) {
    QStyleOptionComboBox option = ComboOption(box, width, height);
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                     QStyle::SC_ComboBoxEditField, box);
    // A style that finds the box too small for its frame draws it flat, without frame or arrow,
    // its field over the whole box: that is no room either.
    if (option.frame && (field.top() <= 0 || field.bottom() >= height - 1)) {
        return 0;
    }
    int room = field.height();
    if (const QLineEdit* edit = box->lineEdit()) {
        room -= edit->textMargins().top() + edit->textMargins().bottom();
    }
    return room;
}

int ButtonRoom(const QPushButton* button, int width, int height) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = QRect(0, 0, width, height);
    option.text = button->text();
    option.features =
        button->isDefault() ? QStyleOptionButton::DefaultButton : QStyleOptionButton::None;
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).height();
}

int StatusRoom(const StatusText* status, int height) {
    const QMargins margins = status->contentsMargins(); // the frame's width included
    return height - margins.top() - margins.bottom();
}

// The room at `height` for a control whose text sits inside a frame; -1 for other controls.
int FramedRoom(const QWidget* control, int width, int height) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(control)) {
        return LineEditRoom(edit, width, height);
    }
    if (const auto* box = qobject_cast<const QComboBox*>(control)) {
        return ComboRoom(box, width, height);
    }
    if (const auto* button = qobject_cast<const QPushButton*>(control)) {
        return ButtonRoom(button, width, height);
    }
    if (const auto* status = qobject_cast<const StatusText*>(control)) {
        return StatusRoom(status, height);
    }
    return -1;
}

// The font of the widget that draws the control's text.
QFontMetrics TextMetrics(const QWidget* control) {
    if (const auto* box = qobject_cast<const QComboBox*>(control); box && box->lineEdit()) {
        return box->lineEdit()->fontMetrics();
    }
    return control->fontMetrics();
}

// The height `control` needs at `width`, at least `height`.
int NeededHeight(const QWidget* control, int width, int height) {
    const int textHeight = TextMetrics(control).height();
    if (FramedRoom(control, width, height) >= 0) {
        const auto* box = qobject_cast<const QComboBox*>(control);
        const int least = box != nullptr ? std::max(height, ComboFrameHeight(box)) : height;
        // Grown a pixel at a time: a style may change its frame once the box is tall enough.
        const int limit = least + 4 * textHeight;
        int needed = least;
        while (needed < limit && FramedRoom(control, width, needed) < textHeight) {
            ++needed;
        }
        return needed;
    }
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        if (label->pixmap().isNull() && !label->text().isEmpty()) {
            const int text =
                label->wordWrap() ? label->heightForWidth(width) : label->sizeHint().height();
            return std::max(height, std::max(text, textHeight) + kFreeRows);
        }
        return height;
    }
    if (qobject_cast<const QCheckBox*>(control) != nullptr) {
        return std::max({height, control->sizeHint().height(), textHeight + kFreeRows});
    }
    return height;
}

// Check boxes and labels: their text shows in full, on one line unless it is wrapped.
bool IsCaption(const QWidget* control) {
    const auto* label = qobject_cast<const QLabel*>(control);
    return qobject_cast<const QCheckBox*>(control) != nullptr ||
           (label != nullptr && label->pixmap().isNull());
}

// The columns a combo box gives the text of its field when it is `width` × `height` pixels.
int ComboTextColumns(const QComboBox* box, int width, int height) {
    QStyleOptionComboBox option = ComboOption(box, width, height);
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                     QStyle::SC_ComboBoxEditField, box);
    int columns = field.width();
    if (const QLineEdit* edit = box->lineEdit()) {
        columns -= edit->textMargins().left() + edit->textMargins().right() + kLineEditPadding;
    }
    return columns;
}

// The width `control` needs at `height`, at least `width`: a caption's in full, a combo box's
// field the width of its text and of each entry of its list. Fields scroll their text.
int NeededWidth(const QWidget* control, int width, int height) {
    if (IsCaption(control)) {
        return std::max(width, control->sizeHint().width());
    }
    if (const auto* box = qobject_cast<const QComboBox*>(control)) {
        const QFontMetrics metrics = TextMetrics(box);
        int widest = metrics.horizontalAdvance(box->currentText());
        for (int i = 0; i < box->count(); ++i) {
            widest = std::max(widest, metrics.horizontalAdvance(box->itemText(i)));
        }
        int needed = width;
        while (needed < width + widest && ComboTextColumns(box, needed, height) < widest) {
            ++needed;
        }
        return needed;
    }
    return width;
}

bool GrowsDownwards(const QWidget* control) {
    const auto* label = qobject_cast<const QLabel*>(control);
    return label != nullptr && (label->alignment() & Qt::AlignVCenter) == 0;
}

// Fields and lists may give up width on their left to a caption that needs it.
bool GivesWidth(const QWidget* control) {
    return qobject_cast<const QLineEdit*>(control) != nullptr ||
           qobject_cast<const QComboBox*>(control) != nullptr;
}

QRect Grown(const QWidget* control, const QRect& placed, qreal ratio) {
    const int height = NeededHeight(control, placed.width(), placed.height());
    const int width = NeededWidth(control, placed.width(), height);
    int top = placed.top();
    if (height > placed.height() && !GrowsDownwards(control)) {
        top = AlignToDevicePixelsAtOrBefore(placed.top() - (height - placed.height()) / 2, ratio);
    }
    const int bottom = height > placed.height() ? AlignToDevicePixelsAtOrAfter(top + height, ratio)
                                                : placed.top() + placed.height();
    int left = placed.left();
    if (width > placed.width() && !IsCaption(control)) {
        left = AlignToDevicePixelsAtOrBefore(placed.left() - (width - placed.width()) / 2, ratio);
    }
    const int right = width > placed.width() ? AlignToDevicePixelsAtOrAfter(left + width, ratio)
                                             : placed.left() + placed.width();
    return QRect(left, top, right - left, bottom - top);
}

bool IsFrame(const QWidget* control) {
    return qobject_cast<const QGroupBox*>(control) != nullptr;
}

// Controls of one row: their template rectangles share a middle, give or take a quarter of
// the lower one's height.
bool SameRow(const QRect& a, const QRect& b) {
    return 4 * std::abs(a.center().y() - b.center().y()) <= std::min(a.height(), b.height());
}

// The edges between which a control in `placed` may lie: inside the lines of the group box
// that holds it, else inside the window.
std::pair<int, int> Span(const std::vector<std::pair<QWidget*, QRect>>& controls,
                         const QRect& placed, int windowWidth) {
    std::pair<int, int> span(0, windowWidth);
    for (const auto& [control, rect] : controls) {
        if (IsFrame(control) && rect.contains(placed)) {
            span = {rect.left() + kFrameLine, rect.left() + rect.width() - kFrameLine};
        }
    }
    return span;
}

// Lays one row out from left to right: a field or list that the control before it runs into
// moves right (a field keeps its right edge and gives up width instead, as far as it can),
// then from right to left: one that runs past the row's end moves left (a field gives up
// width). Captions keep their place.
void FitRow(const std::vector<std::pair<QWidget*, QRect>>& controls, std::vector<QRect>& fitted,
            std::vector<std::size_t> row, int windowWidth) {
    std::sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) {
        return controls[a].second.left() < controls[b].second.left();
    });
    const auto [begin, end] = Span(controls, controls[row.front()].second, windowWidth);
    const auto movable = [&](std::size_t i) { return GivesWidth(controls[i].first); };
    const auto isField = [&](std::size_t i) {
        return qobject_cast<const QLineEdit*>(controls[i].first) != nullptr;
    };
    const auto right = [&](std::size_t i) { return fitted[i].left() + fitted[i].width(); };

    int reached = begin;
    for (const std::size_t i : row) {
        if (movable(i) && fitted[i].left() < reached) {
            if (isField(i) && right(i) - reached >= kFieldMinimum) {
                fitted[i].setLeft(reached);
            } else {
                fitted[i].moveLeft(reached);
            }
        }
        reached = std::max(reached, right(i));
    }
    int limit = end;
    for (auto it = row.rbegin(); it != row.rend(); ++it) {
        const std::size_t i = *it;
        if (movable(i) && right(i) > limit) {
            if (isField(i) && limit - fitted[i].left() >= kFieldMinimum) {
                fitted[i].setRight(limit - 1);
            } else {
                fitted[i].moveRight(limit - 1);
            }
        }
        limit = std::min(limit, fitted[i].left());
    }
}

// Where the rows of one group, or of the window outside every group, may lie: below the
// group's caption and above its bottom line, or the window's height.
struct Band {
    int top;
    int bottom; // exclusive
};

// The group box whose template rectangle holds `placed`, or -1 for the window.
int ContainerOf(const std::vector<std::pair<QWidget*, QRect>>& controls, const QRect& placed) {
    int container = -1;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const QRect& rect = controls[i].second;
        if (IsFrame(controls[i].first) && rect != placed && rect.contains(placed)) {
            container = static_cast<int>(i);
        }
    }
    return container;
}

Band BandOf(const std::vector<std::pair<QWidget*, QRect>>& controls, int container,
            int windowHeight) {
    if (container < 0) {
        return {0, windowHeight};
    }
    const auto& [box, rect] = controls[static_cast<std::size_t>(container)];
    const auto* group = qobject_cast<const GroupBox*>(box);
    const QRect caption = group != nullptr ? group->CaptionBox() : QRect();
    const int top = caption.isEmpty() ? kFrameLine : caption.top() + caption.height();
    return {rect.top() + top, rect.top() + rect.height() - kFrameLine};
}

// One row of controls, or a group box among the rows of the window, which keeps its place.
struct Row {
    std::vector<std::size_t> members;
    int container; // the group box that holds it (ContainerOf)
    bool fixed;
    int templateTop;
};

// Controls of a row that share their top and bottom in the template share them again once grown:
// each takes the highest top and the lowest bottom among them, so that their texts, centred in
// their boxes, stay on one line.
void AlignRow(const std::vector<std::pair<QWidget*, QRect>>& controls, std::vector<QRect>& fitted,
              const std::vector<std::size_t>& row) {
    for (const std::size_t i : row) {
        const QRect& placed = controls[i].second;
        int top = fitted[i].top();
        int bottom = fitted[i].top() + fitted[i].height();
        for (const std::size_t j : row) {
            const QRect& other = controls[j].second;
            if (other.top() == placed.top() && other.height() == placed.height()) {
                top = std::min(top, fitted[j].top());
                bottom = std::max(bottom, fitted[j].top() + fitted[j].height());
            }
        }
        fitted[i].setTop(top);
        fitted[i].setBottom(bottom - 1);
    }
}

// Whether two controls share columns, so that one of them lies over the other where their rows
// meet.
bool Beside(const QRect& a, const QRect& b) {
    return a.left() < b.left() + b.width() && b.left() < a.left() + a.width();
}

// Moves every control of `row` down by `by` pixels (up where negative), each keeping its height
// and its edges on whole device pixels.
void MoveRow(std::vector<QRect>& fitted, const Row& row, int by, qreal ratio) {
    for (const std::size_t i : row.members) {
        QRect& r = fitted[i];
        const int top = AlignToDevicePixelsAtOrAfter(r.top() + by, ratio);
        const int bottom = AlignToDevicePixelsAtOrAfter(top + r.height(), ratio);
        r = QRect(r.left(), top, r.width(), bottom - top);
    }
}

// Keeps the rows of each group and of the window in their order from top to bottom within
// their band, now that their controls have grown: a row that a control above it (or the
// group's caption) runs into moves down, then one that runs past what lies below it (or the
// group's bottom line) moves up as far as there is room above it. Nothing moves sideways.
void StackRows(std::vector<QRect>& fitted, std::vector<Row> rows, const std::vector<Band>& bands,
               qreal ratio) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.templateTop < b.templateTop; });
    // The lowest top a control may have, given the rows before it; its band's top at least.
    const auto lowestTop = [&](std::size_t row, std::size_t i) {
        int limit = bands[i].top;
        for (std::size_t above = 0; above < row; ++above) {
            if (rows[above].container != rows[row].container) {
                continue;
            }
            for (const std::size_t j : rows[above].members) {
                if (Beside(fitted[i], fitted[j])) {
                    limit = std::max(limit, fitted[j].top() + fitted[j].height());
                }
            }
        }
        return limit;
    };
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (rows[row].fixed) {
            continue;
        }
        int down = 0;
        for (const std::size_t i : rows[row].members) {
            down = std::max(down, lowestTop(row, i) - fitted[i].top());
        }
        if (down > 0) {
            MoveRow(fitted, rows[row], down, ratio);
        }
    }
    for (std::size_t row = rows.size(); row-- > 0;) {
        if (rows[row].fixed) {
            continue;
        }
        int up = 0;
        int room = 0;
        bool first = true;
        for (const std::size_t i : rows[row].members) {
            int limit = bands[i].bottom;
            for (std::size_t below = row + 1; below < rows.size(); ++below) {
                if (rows[below].container != rows[row].container) {
                    continue;
                }
                for (const std::size_t j : rows[below].members) {
                    if (Beside(fitted[i], fitted[j])) {
                        limit = std::min(limit, fitted[j].top());
                    }
                }
            }
            up = std::max(up, fitted[i].top() + fitted[i].height() - limit);
            const int free = fitted[i].top() - lowestTop(row, i);
            room = first ? free : std::min(room, free);
            first = false;
        }
        if (std::min(up, room) > 0) {
            MoveRow(fitted, rows[row], -std::min(up, room), ratio);
        }
    }
}

} // namespace

std::vector<QRect> FitControlsToTexts(const std::vector<std::pair<QWidget*, QRect>>& controls,
                                      QSize window, qreal ratio) {
    std::vector<QRect> fitted;
    fitted.reserve(controls.size());
    std::vector<Band> bands;
    bands.reserve(controls.size());
    for (const auto& [control, placed] : controls) {
        fitted.push_back(IsFrame(control) ? placed : Grown(control, placed, ratio));
        bands.push_back(BandOf(controls, ContainerOf(controls, placed), window.height()));
    }
    std::vector<Row> rows;
    std::vector<bool> done(controls.size(), false);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const QRect& placed = controls[i].second;
        if (IsFrame(controls[i].first)) {
            rows.push_back({{i}, ContainerOf(controls, placed), true, placed.top()});
            continue;
        }
        if (done[i]) {
            continue;
        }
        Row row{{}, ContainerOf(controls, placed), false, placed.top()};
        for (std::size_t j = i; j < controls.size(); ++j) {
            if (!done[j] && !IsFrame(controls[j].first) &&
                SameRow(controls[i].second, controls[j].second)) {
                row.members.push_back(j);
                row.templateTop = std::min(row.templateTop, controls[j].second.top());
                done[j] = true;
            }
        }
        FitRow(controls, fitted, row.members, window.width());
        AlignRow(controls, fitted, row.members);
        rows.push_back(std::move(row));
    }
    StackRows(fitted, std::move(rows), bands, ratio);
    return fitted;
}

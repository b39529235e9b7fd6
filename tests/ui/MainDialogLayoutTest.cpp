// The main window as its template describes it: every control with id, kind, caption, place
// and size in dialog units, in creation and tab order; the window's title, size and frame.
#include "ControlIds.h"
#include "MainDialogFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "StatusText.h"

#include <vector>

namespace {

struct ExpectedControl {
    int id;
    const char* kind; // the widget's class
    const char* caption;
    int x, y, cx, cy;
    bool tabStop;
};

// The window's controls in creation order.
const std::vector<ExpectedControl> kControls = {
    {IDC_URL, "QLineEdit", "", 12, 12, 204, 12, true},
    {IDC_LOAD, "QPushButton", "Laden", 228, 18, 36, 18, true},
    {IDC_STATUS, "StatusText", "", 12, 30, 204, 12, false},
    {IDC_REFERER, "QCheckBox", "Referee", 18, 60, 42, 12, true},
    {IDC_REFERER_TEXT, "QLineEdit", "", 60, 60, 198, 12, true},
    {IDC_USERAGENT, "QCheckBox", "User-Agent / OS", 18, 79, 66, 12, true},
    {IDC_BROWSER, "QComboBox", "MSIE 6.0", 96, 78, 78, 12, true},
    {IDC_OS, "QComboBox", "Windows NT 5.1", 180, 78, 78, 12, true},
    {-1, "GroupBox", "Erweiterte Optionen", 12, 48, 252, 48, false},
    {IDC_ANONYMOUS, "QCheckBox", "Anonyme Anmeldung", 18, 108, 84, 12, true},
    {-1, "GroupBox", "FTP Optionen", 12, 98, 252, 46, false},
    {IDC_USER, "QLineEdit", "", 150, 108, 108, 12, true},
    {IDC_USER_LABEL, "QLabel", "Benutzer", 114, 108, 30, 12, false},
    {IDC_PASSWORD_LABEL, "QLabel", "Passwort", 114, 126, 30, 12, false},
    {IDC_PASSWORD, "QLineEdit", "", 150, 126, 108, 12, true},
    {IDC_PASSIVE, "QCheckBox", "Passive Mode", 18, 126, 60, 12, true},
};

std::vector<QWidget*> CreatedControls(const CDialog& dialog) {
    std::vector<QWidget*> controls;
    for (const auto& [id, widget] : dialog.GetDlgItems()) {
        controls.push_back(widget);
    }
    return controls;
}

} // namespace

using MainDialogLayoutTest = MainDialogFixture;

TEST_F(MainDialogLayoutTest, ControlsInTemplateOrderWithKindCaptionPlaceAndSize) {
    const std::vector<QWidget*> created = CreatedControls(dlg);
    ASSERT_EQ(created.size(), kControls.size());
    for (size_t i = 0; i < kControls.size(); ++i) {
        const ExpectedControl& expected = kControls[i];
        SCOPED_TRACE(testing::Message() << "control " << i << " " << expected.caption);
        QWidget* widget = created[i];
        EXPECT_EQ(widget->property("dlgCtrlId").toInt(), expected.id);
        EXPECT_STREQ(widget->metaObject()->className(), expected.kind);
        EXPECT_EQ(GetControlText(widget), QString::fromUtf8(expected.caption));
        if (expected.id != -1) {
            EXPECT_EQ(dlg.GetDlgItem(expected.id), widget);
        }
        const QRect want =
            dlg.MapDialogRect(QRect(expected.x, expected.y, expected.cx, expected.cy));
        EXPECT_EQ(widget->mapTo(&dlg, QPoint()), want.topLeft());
        EXPECT_EQ(widget->height(), want.height());
        // A caption that needs more room than the template gives widens its control.
        EXPECT_GE(widget->width(), want.width());
        if (widget->width() > want.width()) {
            EXPECT_EQ(widget->width(), widget->sizeHint().width());
        }
        EXPECT_EQ(widget->focusPolicy() == Qt::StrongFocus, expected.tabStop);
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_FALSE(button->isDefault());
            EXPECT_FALSE(button->autoDefault());
        }
    }
}

TEST_F(MainDialogLayoutTest, TabOrderFollowsTheTemplate) {
    std::vector<int> chain;
    QWidget* start = Item(IDC_URL);
    QWidget* w = start;
    do {
        const QVariant id = w->property("dlgCtrlId");
        if (id.isValid() && w->focusPolicy() == Qt::StrongFocus) {
            chain.push_back(id.toInt());
        }
        w = w->nextInFocusChain();
    } while (w != start && chain.size() < 64);
    const std::vector<int> expected = {IDC_URL,       IDC_LOAD,     IDC_REFERER, IDC_REFERER_TEXT,
                                       IDC_USERAGENT, IDC_BROWSER,  IDC_OS,      IDC_ANONYMOUS,
                                       IDC_USER,      IDC_PASSWORD, IDC_PASSIVE};
    EXPECT_EQ(chain, expected);
}

TEST_F(MainDialogLayoutTest, FixedWindowWithTitleAndMinimizeBoxOnly) {
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Vantrel 1.1 - by Keldmar"));
    const QSize client = dlg.MapDialogRect(QRect(0, 0, 280, 154)).size();
    EXPECT_EQ(dlg.size(), client);
    EXPECT_EQ(dlg.minimumSize(), client);
    EXPECT_EQ(dlg.maximumSize(), client);
    const Qt::WindowFlags flags = dlg.windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window); // a window of its own, not a box
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(dlg.windowIcon().isNull());
    // Drawn for every size up to twice the largest one in use, so that scale 2 shows no blow-up.
    for (int size : {16, 32, 48, 64, 128}) {
        EXPECT_EQ(dlg.windowIcon().pixmap(size, size).size(), QSize(size, size)) << size;
    }
}

TEST_F(MainDialogLayoutTest, DialogUnitsFollowTheDialogFont) {
    const QFontMetrics metrics(dlg.font());
    EXPECT_EQ(dlg.font(), QApplication::font());
    const int average = (metrics.horizontalAdvance(QStringLiteral(
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                             26 +
                         1) /
                        2;
    // 4 horizontal units are one average character, 8 vertical ones the character height.
    EXPECT_EQ(dlg.MapDialogRect(QRect(0, 0, 400, 800)).size(),
              QSize(average * 100, metrics.height() * 100));
}

// The program's windows on a real display, for the text tests: shows the main window, with a
// text in every field, and the info box on the platform, style and scale that the environment
// names, once in the environment's font and once more for each font given after the output
// folder as "[family:]points" (as a platform theme sets the application's font). For the n-th font
// (0 is the environment's) it writes into the folder, for each window W ("main", "info"):
//   n-W.png       what the X server shows of the window
//   n-W-bare.png  the same with every control's text emptied
//   n-W.txt       one line per control: <text|frame|other> <class> <x> <y> <width> <height>
//                 <ink width> <ink height>: the control's box in the window's device pixels and,
//                 for a control with a text, the size in device pixels of that text's ink as the
//                 control's font draws it where nothing clips it (0 0 otherwise)
// Exits non-zero on a failure, with the reason on standard error.
#include "ControlIds.h"
#include "Controls.h"
#include "InfoDialog.h"
#include "MainApp.h"
#include "MainDialog.h"
#include "StatusText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A difference in a colour channel that a person sees; the test reads the window's pixels with
// the same threshold.
constexpr int kVisible = 12; // DifferenceMask::kVisible

bool Differs(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))}) >= kVisible;
}

// The texts that the fields show, each with letters that reach above and below the line.
struct FieldText {
    int id;
    const char* text;
};
constexpr FieldText kFieldTexts[] = {
    {IDC_URL, "http://example.org/big.bin"},
    {IDC_STATUS, "Verbindung herstellen..."},
    {IDC_REFERER_TEXT, "http://example.org/pages/"},
    {IDC_BROWSER, "Opera 7.20"},
    {IDC_OS, "Windows NT 5.1"},
    {IDC_USER, "jörg.pfaff"},
    {IDC_PASSWORD, "geheim-pqy"},
};

std::vector<QWidget*> Controls(const CDialog& window) {
    std::vector<QWidget*> controls;
    for (const auto& [id, widget] : window.GetDlgItems()) {
        controls.push_back(widget);
    }
    return controls;
}

bool IsFrame(const QWidget* widget) {
    return qobject_cast<const QGroupBox*>(widget) != nullptr;
}

bool HasText(const QWidget* widget) {
    return !IsFrame(widget) && !GetControlText(widget).isEmpty();
}

// The widget that draws a control's text, and so its font and colours.
const QWidget* TextWidget(const QWidget* control) {
    if (const auto* box = qobject_cast<const QComboBox*>(control); box && box->lineEdit()) {
        return box->lineEdit();
    }
    return control;
}

// The size of the ink of `text` in `widget`'s font and colours at `ratio` device pixels per
// pixel, drawn where nothing clips it.
QSize InkSize(const QWidget* widget, const QString& text, qreal ratio) {
    const QFontMetrics metrics(widget->font());
    const QSize logical(metrics.horizontalAdvance(text) + 4 * metrics.height(),
                        3 * metrics.height());
    QImage image(logical * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    const QColor background = widget->palette().color(widget->backgroundRole());
    image.fill(background);
    {
        QPainter painter(&image);
        painter.setFont(widget->font());
        painter.setPen(widget->palette().color(widget->foregroundRole()));
        painter.drawText(QPoint(2 * metrics.height(), metrics.height() + metrics.ascent()), text);
    }
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (Differs(row[x], background.rgb())) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    return ink.size();
}

// What the X server holds of the window, after a paint of all of it.
QImage Grab(QWidget& window) {
    window.repaint();
    QCoreApplication::processEvents();
    return window.screen()->grabWindow(window.winId()).toImage();
}

bool Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    return false;
}

// Shows `window`, writes what it shows with and without its texts, and closes it.
bool Record(CDialog& window, const QDir& out, const QString& name) {
    if (!window.Create()) {
        return Fail("a window is not created");
    }
    const std::vector<QWidget*> controls = Controls(window);
    for (QWidget* control : controls) {
        // Every text in the colours of an enabled control, and no focus mark or cursor that
        // would differ between the two pictures.
        control->setEnabled(true);
        control->setFocusPolicy(Qt::NoFocus);
        QLineEdit* edit = qobject_cast<QLineEdit*>(control);
        if (auto* box = qobject_cast<QComboBox*>(control); box && box->lineEdit()) {
            edit = box->lineEdit();
        }
        if (edit != nullptr) {
            edit->setFocusPolicy(Qt::NoFocus);
        }
    }
    window.move(0, 0);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10000)) {
        return Fail("a window is not shown within 10 s");
    }
    // Without a window manager the window is active only when asked to be.
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window, 2000);
    if (QWidget* focus = window.focusWidget()) {
        focus->clearFocus();
    }
    for (QLineEdit* edit : window.findChildren<QLineEdit*>()) {
        edit->deselect();
    }

    const qreal ratio = window.devicePixelRatioF();
    QFile items(out.filePath(name + QStringLiteral(".txt")));
    if (!items.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return Fail("cannot write the list of controls");
    }
    QTextStream lines(&items);
    for (const QWidget* control : controls) {
        const QRectF box(
            QRectF(QRect(control->mapTo(&window, QPoint()), control->size())).topLeft() * ratio,
            QSizeF(control->size()) * ratio);
        const QSize ink = HasText(control)
                              ? InkSize(TextWidget(control), GetControlText(control), ratio)
                              : QSize(0, 0);
        lines << (IsFrame(control)   ? "frame "
                  : HasText(control) ? "text "
                                     : "other ")
              << control->metaObject()->className() << ' ' << box.x() << ' ' << box.y() << ' '
              << box.width() << ' ' << box.height() << ' ' << ink.width() << ' ' << ink.height()
              << '\n';
    }
    items.close();

    const QImage shown = Grab(window);
    for (QWidget* control : controls) {
        if (HasText(control)) {
            SetControlText(control, QString());
        }
    }
    const QImage bare = Grab(window);
    window.hide();
    if (!shown.save(out.filePath(name + QStringLiteral(".png"))) ||
        !bare.save(out.filePath(name + QStringLiteral("-bare.png")))) {
        return Fail("cannot write the images");
    }
    return true;
}

bool RecordBoth(const QDir& out, int n) {
    CMainDialog main;
    theApp.m_pMainWnd = &main;
    if (!main.Create()) {
        return Fail("the main window is not created");
    }
    for (const FieldText& field : kFieldTexts) {
        main.SetDlgItemText(field.id, QString::fromUtf8(field.text));
    }
    // The password shows in clear, as the anonymous login shows it.
    qobject_cast<QLineEdit*>(main.GetDlgItem(IDC_PASSWORD))->setEchoMode(QLineEdit::Normal);
    const bool recorded = Record(main, out, QStringLiteral("%1-main").arg(n));
    CInfoDialog info;
    const bool infoRecorded = recorded && Record(info, out, QStringLiteral("%1-info").arg(n));
    theApp.m_pMainWnd = nullptr;
    return infoRecorded;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> [point size...]\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QApplication::setCursorFlashTime(0);

    if (!RecordBoth(out, 0)) {
        return 1;
    }
    const QFont environment = QApplication::font();
    for (int i = 2; i < argc; ++i) {
        // "[family:]points"
        const QString spec = QString::fromLocal8Bit(argv[i]);
        const qsizetype colon = spec.lastIndexOf(QLatin1Char(':'));
        QFont font = environment;
        if (colon >= 0) {
            font.setFamilies({spec.left(colon)});
        }
        font.setPointSizeF(spec.mid(colon + 1).toDouble());
        QApplication::setFont(font);
        if (!RecordBoth(out, i - 1)) {
            return 1;
        }
    }
    return 0;
}

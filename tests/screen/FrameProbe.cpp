// The program's main window on a real display, for the frame tests: shows the window on the
// platform, style and scale that the environment names, and writes into the folder given as its
// argument what the X server shows of it, twice: "window.png" as it is, "bare.png" with its
// frames (group boxes and status line) not drawn; and "items.txt", one line per control:
//   <frame|control> <class> <x> <y> <width> <height>
// with the control's box in the window's device pixels. Exits non-zero on a failure, with the
// reason on standard error.
#include "MainApp.h"
#include "MainDialog.h"
#include "StatusText.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTextStream>

#include <cstdio>
#include <vector>

namespace {

bool IsFrame(const QWidget* widget) {
    return qobject_cast<const QGroupBox*>(widget) != nullptr ||
           qobject_cast<const StatusText*>(widget) != nullptr;
}

// Swallows the paint events of the widgets it filters.
class PaintBlocker : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        (void)watched;
        return event->type() == QEvent::Paint;
    }
};

// What the X server holds of the window, after a paint of all of it.
QImage Grab(CMainDialog& dialog) {
    dialog.repaint();
    QCoreApplication::processEvents();
    return dialog.screen()->grabWindow(dialog.winId()).toImage();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QApplication::setCursorFlashTime(0); // the URL field's cursor stays as it is between grabs

    CMainDialog dialog;
    if (!dialog.Create()) {
        std::fprintf(stderr, "the window is not created\n");
        return 1;
    }
    theApp.m_pMainWnd = &dialog;
    dialog.move(0, 0);
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog, 10000)) {
        std::fprintf(stderr, "the window is not shown within 10 s\n");
        return 1;
    }

    const qreal ratio = dialog.devicePixelRatioF();
    QFile items(out.filePath(QStringLiteral("items.txt")));
    if (!items.open(QIODevice::WriteOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot write items.txt\n");
        return 1;
    }
    QTextStream lines(&items);
    std::vector<QWidget*> frames;
    for (const auto& [id, widget] : dialog.GetDlgItems()) {
        const QRectF box(QPointF(widget->mapTo(&dialog, QPoint())) * ratio,
                         QSizeF(widget->size()) * ratio);
        lines << (IsFrame(widget) ? "frame " : "control ") << widget->metaObject()->className()
              << ' ' << box.x() << ' ' << box.y() << ' ' << box.width() << ' ' << box.height()
              << '\n';
        if (IsFrame(widget)) {
            frames.push_back(widget);
        }
    }
    items.close();

    const QImage shown = Grab(dialog);
    // A group box holds its controls: it stops painting itself, the status line goes.
    PaintBlocker blocker;
    for (QWidget* frame : frames) {
        if (qobject_cast<QGroupBox*>(frame) != nullptr) {
            frame->installEventFilter(&blocker);
        } else {
            frame->hide();
        }
    }
    const QImage bare = Grab(dialog);
    if (!shown.save(out.filePath(QStringLiteral("window.png"))) ||
        !bare.save(out.filePath(QStringLiteral("bare.png")))) {
        std::fprintf(stderr, "cannot write the images\n");
        return 1;
    }
    theApp.m_pMainWnd = nullptr;
    return 0;
}

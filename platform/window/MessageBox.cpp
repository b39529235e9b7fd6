#include "MessageBox.h"

#include "AppIdentity.h"
#include "Dialog.h"
#include "Exception.h"
#include "UiHandoff.h"
#include "WaylandSizing.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QString>

namespace {

// Read and written on the UI thread only.
MessageBoxHandler& Handler() {
    static MessageBoxHandler handler;
    return handler;
}

UINT WithDefaultIcon(UINT type) {
    if ((type & MB_ICONMASK) != 0) {
        return type;
    }
    switch (type & MB_TYPEMASK) {
    case MB_OK:
    case MB_OKCANCEL:
    case MB_YESNO:
    case MB_YESNOCANCEL:
        return type | MB_ICONEXCLAMATION;
    default:
        return type;
    }
}

QMessageBox::Icon BoxIcon(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONASTERISK:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// What a screen reader says of the box's icon, as the info box's icon is named for what it shows.
QString IconName(QMessageBox::Icon icon) {
    switch (icon) {
    case QMessageBox::Critical:
        return QStringLiteral("Fehlersymbol");
    case QMessageBox::Question:
        return QStringLiteral("Fragesymbol");
    case QMessageBox::Warning:
        return QStringLiteral("Warnsymbol");
    case QMessageBox::Information:
        return QStringLiteral("Informationssymbol");
    default:
        return QString();
    }
}

QMessageBox::StandardButtons BoxButtons(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNO:
        return QMessageBox::Yes | QMessageBox::No;
    case MB_YESNOCANCEL:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    default:
        return QMessageBox::Ok;
    }
}

int ResultOf(int button) {
    switch (button) {
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        return IDOK;
    }
}

// QMessageBox fixes its size anew whenever it is shown or its layout asks for it, and with it the
// limits of its platform window. A Wayland compositor may still maximise the box (from the title
// bar Qt draws for it, or by a key binding of its own) and ends the program when the box's next
// frame keeps its own size: after each time, the platform window is let take any size again.
class CompositorSizing : public QObject {
public:
    explicit CompositorSizing(QWidget* box) : QObject(box), m_box(box) {
        box->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_box &&
            (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest)) {
            QMetaObject::invokeMethod(
                this, [box = m_box] { LetCompositorSizeWindow(box); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget* m_box;
};

// A box's text comes from servers too; one longer than this shows its beginning, and the whole
// text stays readable in the box's scrollable details.
constexpr qsizetype kMaxShownText = 1000;

int ShowBox(const MessageBoxRequest& request) {
    QWidget* owner = request.owner;
    const QString text = QString::fromStdString(request.text);
    QMessageBox box(BoxIcon(request.type), QString::fromStdString(request.caption),
                    text.size() > kMaxShownText ? text.left(kMaxShownText) + QChar(0x2026) : text,
                    BoxButtons(request.type), owner);
    // Shown exactly as received: a server's reply that looks like HTML must not become markup
    // with links to click.
    box.setTextFormat(Qt::PlainText);
    // The icon is the box's one label with a picture.
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (!label->pixmap().isNull()) {
            label->setAccessibleName(IconName(box.icon()));
        }
    }
    if (text.size() > kMaxShownText) {
        box.setDetailedText(text);
    }
    // QMessageBox's own setter makes a window-modal box with a parent a sheet, on every platform,
    // and Qt's Wayland platform draws a sheet without a title bar: the widget's setter keeps it a
    // dialog, which every platform frames as the main window, a transient of its owner.
    box.QWidget::setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    new CompositorSizing(&box); // owned by the box
    const FocusReturn back(QApplication::activeWindow());
    const int button = box.exec();
    back.Restore();
    return ResultOf(button);
}

} // namespace

int AfxMessageBox(const std::string& text, UINT type) {
    int result = IDOK;
    platform::CallOnUiThread([&] {
        MessageBoxRequest request;
        request.caption = AppCaption();
        request.text = text;
        request.type = WithDefaultIcon(type);
        request.owner = AppMainWindow();
        // A copy: the handler may be replaced while its box is open.
        const MessageBoxHandler handler = Handler();
        result = handler ? handler(request) : ShowBox(request);
    });
    return result;
}

namespace {
// Failures report themselves in these boxes wherever this layer is linked.
const bool reporterInstalled = (CException::SetReporter([](const std::string& text, UINT type) {
                                    return AfxMessageBox(text, type);
                                }),
                                true);
} // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
    Handler() = std::move(handler);
}

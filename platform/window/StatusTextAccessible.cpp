/*
 * Presents a status line to assistive technologies as a status bar with readable text. A factory
 * registered with Qt builds the interface object for a line, and that object asks the widget for
 * its text on each query. The one text it keeps is the last one announced, which
 * AnnounceStatusText needs as the old half of a change event and replaces afterwards.
 */
#include "StatusTextAccessible.h"

#include "StatusText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>

namespace {

class StatusTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit StatusTextAccessible(StatusText* line)
        : QAccessibleWidget(line, QAccessible::StatusBar) {}

    // Qt reaches the text interface through this cast. The static_cast matters because the second
    // base lies at another address than the object's start, which a plain void pointer would hand
    // out.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
        case QAccessible::Value:
            return Current();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // The text interface: the current text, read-only, without selections.
    QString text(int startOffset, int endOffset) const override {
        // The end offset is exclusive: in "12 von 40", offsets 3 and 6 give "von".
        return Current().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Current().size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int position) override { (void)position; }
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        (void)selectionIndex;
        *startOffset = 0;
        *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int startOffset, int endOffset) override {
        (void)startOffset;
        (void)endOffset;
    }
    void removeSelection(int selectionIndex) override { (void)selectionIndex; }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        (void)selectionIndex;
        (void)startOffset;
        (void)endOffset;
    }
    QRect characterRect(int offset) const override {
        const QString current = Current();
        // An offset equal to the length has no character either, and at() below needs a valid
        // index.
        if (offset < 0 || offset >= current.size()) {
            return QRect();
        }
        const QFontMetrics metrics(widget()->font());
        const QRect area = widget()->contentsRect();
        const int x = area.left() + metrics.horizontalAdvance(current.left(offset));
        const QRect local(x, area.top(), metrics.horizontalAdvance(current.at(offset)),
                          area.height());
        // Accessibility rectangles are in screen coordinates, so the corner is mapped while the
        // size stays.
        return QRect(widget()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        (void)point;
        return -1;
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        (void)startIndex;
        (void)endIndex;
    }
    // Reports the whole text as one run without attributes.
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        (void)offset;
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

    // The text that listeners were last told of.
    QString m_announced;

private:
    // The cast holds because the constructor accepts nothing but a StatusText.
    QString Current() const { return static_cast<const StatusText*>(widget())->text(); }
};

QAccessibleInterface* statusTextFactory(const QString& className, QObject* object) {
    // Returning null for other classes leaves them to Qt's other factories.
    if (className == QLatin1String(StatusText::staticMetaObject.className()) && object != nullptr &&
        object->isWidgetType()) {
        return new StatusTextAccessible(static_cast<StatusText*>(object));
    }
    return nullptr;
}

} // namespace

void InstallStatusTextAccessibility() {
    // The initialiser runs on the first call only, so each StatusText constructor can call this.
    static const bool installed = [] {
        QAccessible::installFactory(statusTextFactory);
        return true;
    }();
    (void)installed;
}

void AnnounceStatusText(StatusText* line) {
    // The cast gives null both when there is no interface and when it is of another kind; nothing
    // is announced then.
    auto* iface = dynamic_cast<StatusTextAccessible*>(QAccessible::queryAccessibleInterface(line));
    if (iface == nullptr) {
        return;
    }
    const QString current = line->text();
    QAccessibleTextUpdateEvent textChanged(line, 0, iface->m_announced, current);
    QAccessible::updateAccessibility(&textChanged);
    // The name is the same text, so listeners that follow names need their own event.
    QAccessibleEvent nameChanged(line, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&nameChanged);
    // Stored last: set before the event was built, it would make the old and new text equal.
    iface->m_announced = current;
}

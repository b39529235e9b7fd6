#include "Controls.h"

#include "StatusText.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QSignalBlocker>

namespace {

// Gives one edit field a mask character of the program's choosing.
class PasswordCharStyle : public QProxyStyle {
public:
    explicit PasswordCharStyle(QChar ch) : m_ch(ch) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // The hint is the character's 16-bit code: '*' travels as 42, and GetPasswordChar turns it
        // back into a character. Other hints go to the underlying style.
        if (hint == SH_LineEdit_PasswordCharacter) {
            return m_ch.unicode();
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    QChar m_ch;
};

// Qt names a combo box on Linux after its current text and leaves the label to a relation;
// a list of ours that carries a name of its own is named by it, its text being its value.
class NamedComboAccessible : public QAccessibleWidget {
public:
    explicit NamedComboAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        const auto* box = static_cast<const QComboBox*>(widget());
        switch (t) {
        case QAccessible::Name:
            return box->accessibleName();
        case QAccessible::Value:
            return box->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // Advertises the popup action that doAction carries out; the two must use the same action
    // name.
    QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << QAccessibleActionInterface::showMenuAction();
    }

    void doAction(const QString& action) override {
        if (action == QAccessibleActionInterface::showMenuAction()) {
            static_cast<QComboBox*>(widget())->showPopup();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }
};

// Null leaves the object to Qt's own interface. Qt caches the interface it gets, so a box needs
// its accessible name before it is first asked about.
QAccessibleInterface* namedComboFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QComboBox")) {
        return nullptr;
    }
    auto* box = qobject_cast<QComboBox*>(object);
    if (box == nullptr || box->accessibleName().isEmpty()) {
        return nullptr;
    }
    return new NamedComboAccessible(box);
}

QComboBox* combo(QWidget* w) {
    return qobject_cast<QComboBox*>(w);
}

} // namespace

void InstallControlAccessibility() {
    // The initializer of the static runs on the first call, so later dialogs install nothing.
    static const bool installed = [] {
        QAccessible::installFactory(namedComboFactory);
        return true;
    }();
    (void)installed;
}

QString GetControlText(const QWidget* control) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(control)) {
        return edit->text();
    }
    if (const auto* box = qobject_cast<const QComboBox*>(control)) {
        return box->currentText();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
        return button->text();
    }
    if (const auto* status = qobject_cast<const StatusText*>(control)) {
        return status->text();
    }
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        return label->text();
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(control)) {
        return group->title();
    }
    // A null control fails each cast above and ends here with an empty string.
    return control != nullptr ? control->windowTitle() : QString();
}

void SetControlText(QWidget* control, const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(text);
    } else if (auto* box = qobject_cast<QComboBox*>(control)) {
        // Qt ignores this for a box that is not editable.
        box->setEditText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(text);
    } else if (auto* status = qobject_cast<StatusText*>(control)) {
        status->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(text);
    } else if (control != nullptr) {
        control->setWindowTitle(text);
    }
}

void CWnd::EnableWindow(BOOL enable) {
    if (m_hWnd != nullptr) {
        m_hWnd->setEnabled(enable != 0);
    }
}

BOOL CWnd::IsWindowEnabled() const {
    // Qt counts a control as disabled while its dialog is, so this gives 0 then even if the
    // control itself was not disabled.
    return m_hWnd != nullptr && m_hWnd->isEnabled() ? 1 : 0;
}

void CWnd::SetWindowText(const QString& text) {
    SetControlText(m_hWnd, text);
}

QString CWnd::GetWindowText() const {
    return GetControlText(m_hWnd);
}

void CEdit::SetPasswordChar(QChar ch) {
    auto* edit = qobject_cast<QLineEdit*>(m_hWnd);
    if (edit == nullptr) {
        return;
    }
    // An earlier mask style stays on the edit, without effect in this echo mode, until another
    // mask replaces it.
    if (ch.isNull()) {
        edit->setEchoMode(QLineEdit::Normal);
        return;
    }
    // A widget does not own the style set on it: the edit keeps its mask style as a child and
    // drops the one it replaces.
    auto* previous = edit->findChild<PasswordCharStyle*>(QString(), Qt::FindDirectChildrenOnly);
    auto* style = new PasswordCharStyle(ch);
    style->setParent(edit);
    edit->setStyle(style);
    // Deleted after setStyle, because the edit uses the old style until then.
    delete previous;
    edit->setEchoMode(QLineEdit::Password);
}

QChar CEdit::GetPasswordChar() const {
    const auto* edit = qobject_cast<const QLineEdit*>(m_hWnd);
    if (edit == nullptr || edit->echoMode() == QLineEdit::Normal) {
        return QChar();
    }
    // Where SetPasswordChar set no style, as with an edit masked by its template alone, this gives
    // the mask of the style in use.
    return QChar(static_cast<char16_t>(
        edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit)));
}

int CButton::GetCheck() const {
    const auto* button = qobject_cast<const QAbstractButton*>(m_hWnd);
    return button != nullptr && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CButton::SetCheck(int check) {
    if (auto* button = qobject_cast<QAbstractButton*>(m_hWnd)) {
        // The program's own change: the box's handler, which follows the user's, stays out.
        const QSignalBlocker quiet(button);
        button->setChecked(check == BST_CHECKED);
    }
}

int CComboBox::InsertString(int index, const QString& text) {
    QComboBox* box = combo(m_hWnd);
    if (box == nullptr) {
        return CB_ERR;
    }
    // With 3 entries, -1 and 5 both become 3, the end.
    const int at = index < 0 || index > box->count() ? box->count() : index;
    // Inserting into an editable box must leave its edit field as it was.
    const QString shown = box->currentText();
    const int current = box->currentIndex();
    box->insertItem(at, text);
    // Qt selects the first entry put into an empty box and shows it; this takes the selection back
    // and restores the typed text.
    if (current < 0) {
        box->setCurrentIndex(-1);
        box->setEditText(shown);
    }
    return at;
}

int CComboBox::SetCurSel(int index) {
    QComboBox* box = combo(m_hWnd);
    // With 3 entries, index 3 is refused and changes nothing, while a negative index passes and
    // clears the selection below.
    if (box == nullptr || index >= box->count()) {
        return CB_ERR;
    }
    box->setCurrentIndex(index);
    if (index < 0) {
        box->setEditText(QString());
        // Clearing gives CB_ERR as well, the same value as a refused index.
        return CB_ERR;
    }
    box->setEditText(box->itemText(index));
    return index;
}

int CComboBox::GetCurSel() const {
    const QComboBox* box = combo(m_hWnd);
    return box != nullptr ? box->currentIndex() : CB_ERR;
}

int CComboBox::GetCount() const {
    const QComboBox* box = combo(m_hWnd);
    return box != nullptr ? box->count() : 0;
}

QString CComboBox::GetLBText(int index) const {
    const QComboBox* box = combo(m_hWnd);
    return box != nullptr ? box->itemText(index) : QString();
}

int CComboBox::SelectString(int startAfter, const QString& prefix) {
    QComboBox* box = combo(m_hWnd);
    if (box == nullptr) {
        return CB_ERR;
    }
    const int count = box->count();
    for (int step = 1; step <= count; ++step) {
        // The search wraps: with 3 entries, startAfter 1 tries 2, 0 and then 1 itself, and -1
        // tries 0, 1, 2. An empty list skips the loop, so count is not zero here.
        const int i = (startAfter + step) % count;
        if (box->itemText(i).startsWith(prefix, Qt::CaseInsensitive)) {
            return SetCurSel(i);
        }
    }
    return CB_ERR;
}

#include "Dialog.h"

#include "ControlFit.h"
#include "Controls.h"
#include "DataExchange.h"
#include "DevicePixels.h"
#include "GroupBox.h"
#include "MessageBox.h"
#include "StatusText.h"
#include "SystemMenu.h"
#include "WaylandSizing.h"
#include "WinApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QWindow>

#include <algorithm>

namespace {

// Multiplies before dividing, in 64 bits so that the product cannot overflow an int, and rounds to
// the nearest whole number for values from zero up: 50 * 7 / 4 is 87.5, computed as 704 / 8 = 88.
int MulDiv(int value, int numerator, int denominator) {
    return static_cast<int>((static_cast<long long>(value) * numerator * 2 + denominator) /
                            (2LL * denominator));
}

// Left and top are corrected last, so a rectangle larger than the area keeps its top left corner
// in view. With an area from 0 to 99 and a width of 150 at 0, moveRight gives left -50, and
// moveLeft then sets 0.
QRect KeepInside(QRect r, const QRect& area) {
    if (r.right() > area.right()) {
        r.moveRight(area.right());
    }
    if (r.bottom() > area.bottom()) {
        r.moveBottom(area.bottom());
    }
    if (r.left() < area.left()) {
        r.moveLeft(area.left());
    }
    if (r.top() < area.top()) {
        r.moveTop(area.top());
    }
    return r;
}

} // namespace

// No widget is built until Create. The parent is kept as the owner for DoModal and not passed to
// Qt.
CDialog::CDialog(const DialogTemplate* dialogTemplate, CDialog* parent)
    : QDialog(nullptr), m_template(dialogTemplate), m_pParentWnd(parent) {}

CDialog::~CDialog() {
    // Keeps the application from holding a pointer to a main window that is gone.
    if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
    }
}

// Runs the dialog until EndDialog and returns its result, or -1 when Create fails. Without a
// parent the application's main window is the owner, unless that is this dialog itself.
INT_PTR CDialog::DoModal() {
    CDialog* owner = m_pParentWnd;
    if (owner == nullptr && AfxGetApp() != nullptr) {
        owner = AfxGetApp()->m_pMainWnd;
    }
    if (owner == this) {
        owner = nullptr;
    }
    // An owner that is already disabled, as by an outer box, is left so; whoever disabled it
    // enables it again.
    const bool enableOwner = owner != nullptr && owner->isEnabled();
    // Recorded before the owner is disabled, since Qt moves the focus away from controls that
    // become disabled.
    const FocusReturn back(owner);
    if (enableOwner) {
        owner->setEnabled(false);
    }

    INT_PTR result = -1;
    if (Create()) {
        const QScreen* screen =
            owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
        const QRect work = screen != nullptr ? screen->availableGeometry() : QRect();
        QRect placed(QPoint(), size());
        placed.moveCenter(owner != nullptr ? owner->frameGeometry().center() : work.center());
        if (work.isValid()) {
            placed = KeepInside(placed, work);
        }
        move(placed.topLeft());
        // The owner is no Qt parent (disabling it would disable the box too); the window
        // manager still learns that the box belongs to it.
        m_inModalRun = true;
        if (owner != nullptr) {
            (void)winId();
            (void)owner->winId();
            // The winId calls above create the native windows; until a window has one,
            // windowHandle gives null.
            windowHandle()->setTransientParent(owner->windowHandle());
            setWindowModality(Qt::ApplicationModal);
            result = exec();
        } else {
            // QDialog::exec would make the window modal, and the window manager would mark the
            // application's main window as a modal one.
            setResult(0);
            QEventLoop loop;
            connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
            show();
            // A dialog that was ended while being shown has already sent finished, and a loop
            // started now would have nothing to quit it.
            if (isVisible()) {
                loop.exec(QEventLoop::DialogExec);
            }
            result = this->result();
        }
        m_inModalRun = false;
    }

    if (enableOwner) {
        // Comes before Restore, which gives the focus back to an enabled control and would skip
        // one whose window is still disabled.
        owner->setEnabled(true);
    }
    if (owner != nullptr && owner->isVisible()) {
        back.Restore();
    }
    return result;
}

BOOL CDialog::Create() {
    if (m_created) {
        return TRUE;
    }
    if (m_template == nullptr) {
        return FALSE;
    }
    const DWORD style = m_template->style;
    const bool minimizeBox = (style & WS_MINIMIZEBOX) != 0;
    const bool maximizeBox = (style & WS_MAXIMIZEBOX) != 0;
    const bool sysMenu = (style & WS_SYSMENU) != 0;

    // A window with a minimize box is an application window of its own; others are boxes.
    Qt::WindowFlags flags = minimizeBox ? Qt::Window : Qt::Dialog;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (sysMenu) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if (minimizeBox) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    if (maximizeBox) {
        flags |= Qt::WindowMaximizeButtonHint;
    }
    setWindowFlags(flags);
    setWindowTitle(QString::fromUtf8(m_template->caption));

    // The desktop's UI font stands for the shell dialog font; dialog units follow its metrics.
    setFont(QApplication::font());
    const QFontMetrics metrics(font());
    const int alphabetWidth = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseUnits = QSize((alphabetWidth / 26 + 1) / 2, metrics.height());

    InstallControlAccessibility();
    m_items.clear();
    for (const DialogControl& control : m_template->controls) {
        m_items.emplace_back(control.id, CreateControl(control));
    }
    GroupControls();
    LinkLabels();
    QWidget* previousTabStop = nullptr;
    for (const auto& [id, widget] : m_items) {
        if (widget->focusPolicy() != Qt::NoFocus) {
            if (previousTabStop != nullptr) {
                setTabOrder(previousTabStop, widget);
            }
            previousTabStop = widget;
        }
    }
    setFixedSize(MapDialogRect(QRect(0, 0, m_template->cx, m_template->cy)).size());

    if (sysMenu) {
        m_sysMenu = std::make_unique<CSystemMenu>(this, minimizeBox, maximizeBox,
                                                  [this](UINT id) { OnSysCommand(id, 0); });
        auto* menuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
        connect(menuKey, &QShortcut::activated, this, &CDialog::OpenSystemMenu);
    }
    auto* helpKey = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(helpKey, &QShortcut::activated, this, &CDialog::OnHelpKey);

    m_created = true;
    const BOOL focusFirst = OnInitDialog();
    // After the initialisation, which fills the lists whose entries a combo box must show.
    FitControls();
    if (focusFirst) {
        if (QWidget* first = FirstTabStop()) {
            first->setFocus(Qt::TabFocusReason);
        }
    }
    return TRUE;
}

QWidget* CDialog::CreateControl(const DialogControl& control) {
    const DWORD style = control.style;
    const QString text = QString::fromUtf8(control.text);
    QWidget* widget = nullptr;
    bool focusable = true;

    switch (control.controlClass) {
    case ControlClass::Button: {
        const DWORD kind = style & BS_TYPEMASK;
        if (kind == BS_GROUPBOX) {
            widget = new GroupBox(text, this);
            focusable = false;
        } else if (kind == BS_AUTOCHECKBOX) {
            widget = new QCheckBox(text, this);
        } else {
            auto* button = new QPushButton(text, this);
            button->setAutoDefault(false);
            button->setDefault(kind == BS_DEFPUSHBUTTON);
            widget = button;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // A check box changes by a click, by Space and by the accessibility bus's toggle
            // action, which toggles it without a click: each runs its handler once. The
            // program's own changes (CButton::SetCheck) run none.
            const int id = control.id;
            if (button->isCheckable()) {
                connect(button, &QAbstractButton::toggled, this, [this, id] { OnCommand(id); });
            } else {
                connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
            }
        }
        break;
    }
    case ControlClass::Edit: {
        auto* edit = new QLineEdit(this);
        edit->setFrame((style & WS_BORDER) != 0);
        if ((style & ES_PASSWORD) != 0) {
            edit->setEchoMode(QLineEdit::Password);
        }
        edit->setText(text);
        widget = edit;
        break;
    }
    case ControlClass::Static: {
        focusable = false;
        const DWORD kind = style & SS_TYPEMASK;
        if (kind == SS_ICON) {
            auto* label = new QLabel(this);
            // An icon shows at the standard icon size, whatever the template's size says.
            label->setPixmap(
                AfxLoadIcon(control.iconId).pixmap(QSize(32, 32), devicePixelRatioF()));
            widget = label;
        } else if ((control.exStyle & WS_EX_CLIENTEDGE) != 0) {
            // A sunken text is a status line: rewritten often, from a worker too.
            auto* status = new StatusText(this);
            status->setText(text);
            widget = status;
        } else {
            auto* label = new QLabel(text, this);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(kind != SS_LEFTNOWORDWRAP);
            label->setAlignment(Qt::AlignLeft |
                                ((style & SS_CENTERIMAGE) != 0 ? Qt::AlignVCenter : Qt::AlignTop));
            widget = label;
        }
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        break;
    }
    case ControlClass::ComboBox: {
        auto* box = new QComboBox(this);
        box->setEditable((style & CBS_DROPDOWN) != 0);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setCompleter(nullptr); // the text stays as typed
        widget = box;
        break;
    }
    }

    QRect geometry = MapDialogRect(QRect(control.x, control.y, control.cx, control.cy));
    if (control.controlClass == ControlClass::Static && (style & SS_TYPEMASK) == SS_ICON) {
        geometry.setSize(QSize(32, 32));
    }
    widget->setGeometry(geometry); // the template's place; Create fits it to its text
    widget->setProperty("dlgCtrlId", control.id);
    if (*control.accessibleName != '\0') {
        widget->setAccessibleName(QString::fromUtf8(control.accessibleName));
    }
    if (focusable) {
        widget->setFocusPolicy((style & WS_TABSTOP) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
    } else {
        widget->setFocusPolicy(Qt::NoFocus);
    }
    widget->setEnabled((style & WS_DISABLED) == 0);
    widget->setVisible((style & WS_VISIBLE) != 0);
    return widget;
}

void CDialog::GroupControls() {
    for (const auto& [groupId, group] : m_items) {
        if (qobject_cast<GroupBox*>(group) == nullptr) {
            continue;
        }
        for (const auto& [id, widget] : m_items) {
            if (widget == group || widget->parentWidget() != this ||
                !group->geometry().contains(widget->geometry())) {
                continue;
            }
            // A new parent hides a widget; it keeps its place in the window and its state.
            const bool shown = !widget->isHidden();
            const QPoint at = widget->pos() - group->pos();
            widget->setParent(group);
            widget->move(at);
            widget->setVisible(shown);
        }
    }
}

void CDialog::LinkLabels() {
    for (const auto& [labelId, item] : m_items) {
        auto* label = qobject_cast<QLabel*>(item);
        if (label == nullptr || label->text().isEmpty()) {
            continue;
        }
        // The label names the field or list just to its right in its row.
        const QRect at = label->geometry();
        QWidget* named = nullptr;
        for (const auto& [id, widget] : m_items) {
            const bool field = qobject_cast<QLineEdit*>(widget) != nullptr ||
                               qobject_cast<QComboBox*>(widget) != nullptr;
            const QRect place = widget->geometry();
            if (field && widget->parentWidget() == label->parentWidget() &&
                place.left() >= at.right() && place.center().y() >= at.top() &&
                place.center().y() <= at.bottom() &&
                (named == nullptr || place.left() < named->x())) {
                named = widget;
            }
        }
        if (named != nullptr) {
            label->setBuddy(named);
        }
    }
}

void CDialog::FitControls() {
    // The style sets its margins as it polishes a control, which it does once.
    ensurePolished();
    std::vector<std::pair<QWidget*, QRect>> placed;
    placed.reserve(m_items.size());
    for (const auto& [id, widget] : m_items) {
        placed.emplace_back(widget, QRect(widget->mapTo(this, QPoint()), widget->size()));
    }
    const std::vector<QRect> fitted = FitControlsToTexts(placed, size(), devicePixelRatioF());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        QWidget* widget = placed[i].first;
        const QPoint origin = widget->parentWidget()->mapTo(this, QPoint());
        widget->setGeometry(fitted[i].translated(-origin));
    }
}

QWidget* CDialog::FirstTabStop() const {
    for (const auto& [id, widget] : m_items) {
        // Tests isHidden and not isVisible, because Create calls this before the dialog is shown,
        // when no child counts as visible yet.
        if (widget->focusPolicy() == Qt::StrongFocus && widget->isEnabled() &&
            !widget->isHidden()) {
            return widget;
        }
    }
    return nullptr;
}

void CDialog::EndDialog(int result) {
    // Hides the dialog, stores the result and emits finished, which ends the loop in DoModal. It
    // does not pass through accept or reject, which would lead back to OnOK and OnCancel.
    QDialog::done(result);
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}

QWidget* CDialog::GetDlgItem(int id) const {
    // Where controls share an id, the first in template order is found. An unknown id gives null,
    // which the text and check helpers accept.
    for (const auto& [itemId, widget] : m_items) {
        if (itemId == id) {
            return widget;
        }
    }
    return nullptr;
}

void CDialog::SetDlgItemText(int id, const QString& text) {
    SetControlText(GetDlgItem(id), text);
}

QString CDialog::GetDlgItemText(int id) const {
    return GetControlText(GetDlgItem(id));
}

void CDialog::CheckDlgButton(int id, UINT check) {
    CButton button;
    button.Attach(GetDlgItem(id));
    button.SetCheck(static_cast<int>(check));
}

UINT CDialog::IsDlgButtonChecked(int id) const {
    CButton button;
    button.Attach(GetDlgItem(id));
    return static_cast<UINT>(button.GetCheck());
}

BOOL CDialog::IsIconic() const {
    return isMinimized() ? TRUE : FALSE;
}

QRect CDialog::MapDialogRect(const QRect& units) const {
    const int bx = m_baseUnits.width();
    const int by = m_baseUnits.height();
    // Each edge is mapped on its own, so that controls that meet in units meet in pixels, and
    // lands on a whole device pixel, so that a frame drawn along it shows at every scale.
    const qreal ratio = devicePixelRatioF();
    const int alignedLeft = AlignToDevicePixels(MulDiv(units.x(), bx, 4), ratio);
    const int alignedTop = AlignToDevicePixels(MulDiv(units.y(), by, 8), ratio);
    const int right = AlignToDevicePixels(MulDiv(units.x() + units.width(), bx, 4), ratio);
    const int bottom = AlignToDevicePixels(MulDiv(units.y() + units.height(), by, 8), ratio);
    return QRect(alignedLeft, alignedTop, right - alignedLeft, bottom - alignedTop);
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange* pDX) {
    (void)pDX;
}

void CDialog::OnOK() {
    // The members must hold the controls' values before DoModal returns to its caller; OnCancel
    // leaves them as they were.
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

// Receives the id of each clicked button; an id other than these two does nothing here.
void CDialog::OnCommand(int id) {
    if (id == IDOK) {
        OnOK();
    } else if (id == IDCANCEL) {
        OnCancel();
    }
}

void CDialog::OnSysCommand(UINT nID, std::intptr_t lParam) {
    DefaultSysCommand(nID, lParam);
}

void CDialog::DefaultSysCommand(UINT nID, std::intptr_t lParam) {
    (void)lParam;
    // The low four bits of a system command are not part of its id: 0xF063 is handled as 0xF060.
    switch (nID & 0xFFF0) {
    case SC_MINIMIZE:
        showMinimized();
        break;
    case SC_RESTORE:
        showNormal();
        break;
    case SC_MOVE:
        // There is no native window to move before the dialog has been created or shown.
        if (windowHandle() != nullptr) {
            windowHandle()->startSystemMove();
        }
        break;
    case SC_CLOSE:
        OnCancel();
        break;
    default: // SC_SIZE, SC_MAXIMIZE and the rest: a fixed frame does nothing
        break;
    }
}

void CDialog::OnPaint() {}

void CDialog::OnHelpKey() {
    if (CWinApp* app = AfxGetApp()) {
        app->OnCmdMsg(ID_HELP);
    }
}

void CDialog::OpenSystemMenu() {
    if (m_sysMenu) {
        // Passes on the minimized state just before the menu opens, since it may have changed
        // since the last time.
        m_sysMenu->UpdateForState(IsIconic() != 0);
        m_sysMenu->Popup(mapToGlobal(QPoint(0, 0)));
    }
}

FocusReturn::FocusReturn(QWidget* window)
    : m_window(window), m_focus(window != nullptr ? window->focusWidget() : nullptr) {}

void FocusReturn::Restore() const {
    if (m_window == nullptr || !m_window->isVisible()) {
        return;
    }
    m_window->activateWindow();
    m_window->raise();
    // The control may have been disabled, hidden or moved to another window while the box was
    // open; then the window is activated without moving its focus.
    if (m_focus != nullptr && m_focus->window() == m_window && m_focus->isEnabled() &&
        m_focus->isVisible()) {
        m_focus->setFocus(Qt::ActiveWindowFocusReason);
    }
}

// Qt's own requests to accept or reject take the same path as the buttons, so OnOK and OnCancel
// decide whether the dialog ends.
void CDialog::accept() {
    OnOK();
}

void CDialog::reject() {
    OnCancel();
}

void CDialog::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool plain = modifiers == Qt::NoModifier ||
                       (modifiers == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Enter presses the focused push button, else the default button, else gives OK.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        if (focused != nullptr && focused->isEnabled()) {
            focused->click();
            return;
        }
        for (const auto& [id, widget] : m_items) {
            auto* button = qobject_cast<QPushButton*>(widget);
            if (button != nullptr && button->isDefault() && !button->isHidden()) {
                if (button->isEnabled()) {
                    button->click();
                }
                return;
            }
        }
        OnOK();
        return;
    }
    if (plain && event->key() == Qt::Key_Escape) {
        OnCancel();
        return;
    }
    if (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) {
        // Shift+F10 stands for the context-menu key, which Qt turns into a request for a
        // context menu by itself: the focused control shows its own menu or passes it on.
        QWidget* target = focusWidget() != nullptr ? focusWidget() : this;
        const QPoint at = target->rect().center();
        QContextMenuEvent request(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at),
                                  modifiers);
        QApplication::sendEvent(target, &request);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CDialog::closeEvent(QCloseEvent* event) {
    // A dialog that is already hidden closes without a further call to OnCancel.
    if (!isVisible()) {
        event->accept();
        return;
    }
    // The close box and Alt+F4 lead to OnCancel, which ends the dialog when it is ready to.
    event->ignore();
    OnCancel();
}

void CDialog::contextMenuEvent(QContextMenuEvent* event) {
    // A request for a context menu reaches the dialog when the control it was meant for has no
    // menu of its own (an edit field keeps it), and a right click anywhere else comes here
    // directly: either opens the window menu.
    if (m_sysMenu) {
        m_sysMenu->UpdateForState(IsIconic() != 0);
        m_sysMenu->Popup(event->globalPos());
        return;
    }
    QDialog::contextMenuEvent(event);
}

void CDialog::paintEvent(QPaintEvent* event) {
    (void)event;
    OnPaint();
}

void CDialog::showEvent(QShowEvent* event) {
    LetCompositorSizeWindow(this);
    QDialog::showEvent(event);
}

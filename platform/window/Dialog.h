// The dialog base of the program's windows: a QDialog built from a DialogTemplate, with its
// controls reached by id, data exchange, a system menu of its own, and the framework's modal
// run (owner disabled while it runs, centred placement). Derived dialogs override the virtual
// handlers below; the worker reaches a dialog only through DialogItems.h.
#pragma once

#include "DialogTemplate.h"
#include "Types.h"

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

using INT_PTR = std::intptr_t;

class CDataExchange;
class CSystemMenu;
class QCloseEvent;
class QContextMenuEvent;
class QKeyEvent;
class QPaintEvent;
class QShowEvent;

class CDialog : public QDialog {
    Q_OBJECT
public:
    // `parent` is the owner during the modal run; without one the application's main window is.
    explicit CDialog(const DialogTemplate* dialogTemplate, CDialog* parent = nullptr);
    ~CDialog() override;

    // The modal run: disables the owner, creates and initialises the window, centres it (over
    // the owner, or in the primary screen's work area), runs it, then enables and activates the
    // owner again with the focus on the control that had it. A box with an owner is modal to
    // the application; a window without one (the application's own top-level window) runs in
    // a loop of its own and blocks no other window. Returns the result given to EndDialog, or
    // -1 if the window cannot be created.
    virtual INT_PTR DoModal();
    // True while DoModal runs the window.
    bool IsInModalRun() const { return m_inModalRun; }
    // Builds the widgets from the template and runs OnInitDialog, once; the window stays hidden.
    BOOL Create();
    void EndDialog(int result);
    // TRUE: controls into members; FALSE: members into controls. Always succeeds.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    QWidget* GetDlgItem(int id) const;
    void SetDlgItemText(int id, const QString& text);
    QString GetDlgItemText(int id) const;
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    // Null when the template has no system menu or the window is not created yet.
    CSystemMenu* GetSystemMenu() const { return m_sysMenu.get(); }
    BOOL IsIconic() const;
    const DialogTemplate* GetTemplate() const { return m_template; }
    // The controls with their ids, in creation order; those inside a group box are its
    // children.
    const std::vector<std::pair<int, QWidget*>>& GetDlgItems() const { return m_items; }
    // Dialog units to pixels, through the metrics of the dialog's font; each edge of the
    // rectangle lands on a whole device pixel of the dialog's screen.
    QRect MapDialogRect(const QRect& units) const;

    // Handlers. The defaults do what the framework's dialog does.
    virtual BOOL OnInitDialog();                     // exchange to the controls; TRUE
    virtual void DoDataExchange(CDataExchange* pDX); // nothing
    virtual void OnOK();                             // exchange from the controls, end with IDOK
    virtual void OnCancel();                         // end with IDCANCEL
    virtual void OnCommand(int id);                  // a button was clicked: IDOK, IDCANCEL
    virtual void OnSysCommand(UINT nID, std::intptr_t lParam); // to DefaultSysCommand
    // The window's own handling of a system command: minimize, restore, move, close (which
    // leads to OnCancel). Size and maximize do nothing for a fixed frame.
    virtual void DefaultSysCommand(UINT nID, std::intptr_t lParam);
    virtual void OnPaint(); // nothing beyond the background Qt fills
    // F1: sends the Help command to the application.
    void OnHelpKey();
    // Opens the system menu at the window's top left corner (Alt+Space). A request for a
    // context menu that no control takes opens it too: the context-menu key, Shift+F10, a right
    // click outside the edit fields.
    void OpenSystemMenu();

public Q_SLOTS:
    // Qt's own ways of ending a dialog lead to the handlers instead.
    void accept() override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* CreateControl(const DialogControl& control);
    // Makes each group box the parent of the controls that lie inside it, as a layout would,
    // so that a screen reader finds them in their group; they keep their place in the window.
    void GroupControls();
    // Makes a text label the label (buddy) of the field or list just to its right in its row,
    // for screen readers.
    void LinkLabels();
    // Gives each control the room its text needs in the style and font at hand (ControlFit.h).
    void FitControls();
    QWidget* FirstTabStop() const;

    const DialogTemplate* m_template;
    CDialog* m_pParentWnd;
    std::vector<std::pair<int, QWidget*>> m_items; // id and widget, in creation order
    std::unique_ptr<CSystemMenu> m_sysMenu;
    QSize m_baseUnits; // average character width and height of the dialog font
    bool m_created = false;
    bool m_inModalRun = false;
};

// The window a box opens over and the control in it that has the focus. Restore makes the
// window active again and gives the focus back to that control, as far as both still exist
// and can take it: a disabled owner loses its focus, and no platform is bound to give it back.
class FocusReturn {
public:
    explicit FocusReturn(QWidget* window);
    void Restore() const;

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_focus;
};

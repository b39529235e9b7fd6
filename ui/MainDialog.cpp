/*
 * Sets up the main window and keeps its input fields in step with its check boxes. DoDataExchange
 * ties control ids to members, and UpdateData runs it in either direction: TRUE reads the
 * controls, FALSE writes them. OnInitDialog fills the lists and sets the starting states; from
 * then on OnCommand passes clicks to their handlers and leaves other ids to the base. Members are
 * only as fresh as the last exchange, so a handler that decides by one reads the controls first.
 */
#include "MainDialog.h"

#include "ControlIds.h"
#include "DataExchange.h"
#include "DialogTemplates.h"
#include "FtpLogin.h"
#include "InfoDialog.h"
#include "OfferedReferer.h"
#include "OptionRule.h"
#include "Resource.h"
#include "Strings.h"
#include "SystemMenu.h"
#include "WinApp.h"

#include <QPainter>

const QString CMainDialog::kAnonymousPassword = QString::fromUtf8(kAnonymousFtpPassword);

CMainDialog::CMainDialog(CDialog* pParent)
    : CDialog(&MainDialogTemplate(), pParent), m_hIcon(AfxLoadIcon(IDI_MAIN)) {}

CMainDialog::~CMainDialog() = default;

void CMainDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_URL, m_strUrl);
    DDX_Text(pDX, IDC_STATUS, m_strStatus);
    DDX_Check(pDX, IDC_REFERER, m_bReferer);
    DDX_Text(pDX, IDC_REFERER_TEXT, m_strReferer);
    DDX_Control(pDX, IDC_REFERER_TEXT, m_editReferer);
    DDX_CBString(pDX, IDC_BROWSER, m_strBrowser);
    DDX_CBString(pDX, IDC_OS, m_strOs);
    DDX_Control(pDX, IDC_BROWSER, m_comboBrowser);
    DDX_Control(pDX, IDC_OS, m_comboOs);
    DDX_Check(pDX, IDC_USERAGENT, m_bUserAgent);
    DDX_Control(pDX, IDC_LOAD, m_btnLoad);
    DDX_Control(pDX, IDC_USER, m_editUser);
    DDX_Control(pDX, IDC_PASSWORD, m_editPassword);
    DDX_Check(pDX, IDC_ANONYMOUS, m_bAnonymous);
    DDX_Text(pDX, IDC_USER, m_strUser);
    DDX_Text(pDX, IDC_PASSWORD, m_strPassword);
    DDX_Check(pDX, IDC_PASSIVE, m_bPassive);
    DDX_Control(pDX, IDC_ANONYMOUS, m_chkAnonymous);
}

BOOL CMainDialog::OnInitDialog() {
    CDialog::OnInitDialog();

    if (CSystemMenu* sysMenu = GetSystemMenu()) {
        const QString info = LoadResourceString(IDS_INFO);
        // Without a text neither line is added, so no separator is left standing alone.
        if (!info.isEmpty()) {
            sysMenu->AppendMenu(MF_SEPARATOR);
            sysMenu->AppendMenu(MF_STRING, IDM_INFO, info);
        }
    }

    // One icon holds the big and the small picture.
    setWindowIcon(m_hIcon);

    for (const char* browser : {"MSIE 6.0", "Mozilla/4.0", "Opera 7.20"}) {
        // Index -1 appends, so the list keeps this order and SetCurSel(0) selects "MSIE 6.0".
        m_comboBrowser.InsertString(-1, QString::fromUtf8(browser));
    }
    m_comboBrowser.SetCurSel(0);
    for (const char* os : {"Windows NT 5.1", "Linux", "UNIX"}) {
        m_comboOs.InsertString(-1, QString::fromUtf8(os));
    }
    m_comboOs.SetCurSel(0);

    EnableOptions(TRUE);
    CheckDlgButton(IDC_PASSIVE, BST_CHECKED);
    // Brings the members in line with the controls just set: m_bPassive starts as FALSE and
    // becomes TRUE through this read.
    UpdateData(TRUE);
    return TRUE;
}

void CMainDialog::OnCommand(int id) {
    switch (id) {
    case IDC_LOAD:
        OnBnClickedLoad();
        break;
    case IDC_REFERER:
        OnBnClickedReferer();
        break;
    case IDC_USERAGENT:
        OnBnClickedUserAgent();
        break;
    case IDC_ANONYMOUS:
        OnBnClickedAnonymous();
        break;
    default:
        CDialog::OnCommand(id);
        break;
    }
}

void CMainDialog::EnableOptions(BOOL bEnable) {
    ApplyOptionRule(this, bEnable, m_bReferer, m_bUserAgent, m_bAnonymous);
}

void CMainDialog::OnSysCommand(UINT nID, std::intptr_t lParam) {
    // Drops the low four bits and everything above bit 15 before comparing: 0x0013 still counts as
    // IDM_INFO (0x0010), 0x0020 does not.
    if (((nID & 0xFFFF) & 0xFFF0) == IDM_INFO) {
        CInfoDialog info;
        info.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

void CMainDialog::OnPaint() {
    // On Linux the window manager draws a minimized window from the window icon; should a
    // platform still ask the window to paint then, it shows the icon centred.
    if (IsIconic()) {
        const QSize iconSize(32, 32);
        QPainter painter(this);
        // The added 1 rounds an odd margin up: a width of 101 gives (101 - 32 + 1) / 2 = 35, a
        // width of 100 gives 34.
        const int x = (width() - iconSize.width() + 1) / 2;
        const int y = (height() - iconSize.height() + 1) / 2;
        m_hIcon.paint(&painter, QRect(QPoint(x, y), iconSize));
        return;
    }
    CDialog::OnPaint();
}

QCursor CMainDialog::OnQueryDragIcon() const {
    // No window manager on Linux asks a program for this; the icon is the answer all the same.
    return QCursor(m_hIcon.pixmap(32, 32));
}

void CMainDialog::OnBnClickedReferer() {
    // Reads all fields first, because the UpdateData(FALSE) at the end writes them all back;
    // without this, a URL just typed would be replaced by the member's older value.
    UpdateData(TRUE);
    if (m_bReferer) {
        m_editReferer.EnableWindow(TRUE);
        m_strReferer = QString::fromStdString(OfferedReferer(m_strUrl.toStdString()));
    } else {
        m_strReferer.clear();
        m_editReferer.EnableWindow(FALSE);
    }
    UpdateData(FALSE);
}

void CMainDialog::OnBnClickedUserAgent() {
    UpdateData(TRUE);
    m_comboBrowser.EnableWindow(m_bUserAgent);
    m_comboOs.EnableWindow(m_bUserAgent);
}

void CMainDialog::OnBnClickedAnonymous() {
    // Asks the box itself, since no exchange has run and m_bAnonymous may still hold the state
    // before the click. The texts set here reach m_strUser and m_strPassword at the next
    // UpdateData(TRUE).
    if (m_chkAnonymous.GetCheck() == BST_CHECKED) {
        m_editUser.EnableWindow(FALSE);
        m_editUser.SetWindowText(QStringLiteral("Anonymous"));
        m_editPassword.EnableWindow(FALSE);
        m_editPassword.SetWindowText(kAnonymousPassword);
        // A null character turns masking off, so the anonymous password is readable; the other
        // branch restores the asterisks.
        m_editPassword.SetPasswordChar(QChar());
    } else {
        m_editUser.EnableWindow(TRUE);
        m_editUser.SetWindowText(QString());
        m_editPassword.EnableWindow(TRUE);
        m_editPassword.SetWindowText(QString());
        m_editPassword.SetPasswordChar(QLatin1Char('*'));
    }
}

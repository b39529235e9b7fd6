// The program's only window: the URL, the options, the "Laden"/"Abbruch" button and the status
// line. It holds the download job and is the only place where the window meets the job. The
// worker reaches its controls by id (ControlIds.h) through the dialog base.
#pragma once

#include "Controls.h"
#include "Dialog.h"
#include "DownloadFile.h"

#include <QCursor>
#include <QIcon>
#include <QString>

class CMainDialog : public CDialog {
public:
    explicit CMainDialog(CDialog* pParent = nullptr);
    ~CMainDialog() override;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;     // Enter: nothing
    void OnCancel() override; // the close path: waits for a running worker, then ends
    void OnCommand(int id) override;

    // The option rule, on the members as they stand.
    void EnableOptions(BOOL bEnable);

    void OnSysCommand(UINT nID, std::intptr_t lParam) override;
    void OnPaint() override;
    QCursor OnQueryDragIcon() const;
    void OnBnClickedLoad();
    void OnBnClickedReferer();
    void OnBnClickedUserAgent();
    void OnBnClickedAnonymous();

    // The password shown in clear while "Anonyme Anmeldung" is checked.
    static const QString kAnonymousPassword;

    QIcon m_hIcon;
    CDownloadFile m_job;
    QString m_strUrl;
    QString m_strStatus;
    BOOL m_bReferer = FALSE;
    QString m_strReferer;
    CEdit m_editReferer;
    QString m_strBrowser;
    QString m_strOs;
    CComboBox m_comboBrowser;
    CComboBox m_comboOs;
    BOOL m_bUserAgent = FALSE;
    CButton m_btnLoad;
    CEdit m_editUser;
    CEdit m_editPassword;
    BOOL m_bAnonymous = FALSE;
    QString m_strUser;
    QString m_strPassword;
    BOOL m_bPassive = FALSE;
    CButton m_chkAnonymous;
};

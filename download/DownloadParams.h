// The parameter block of one download, handed from the main window through the job to the
// worker. A plain value: every copy holds its texts as values of its own.
#pragma once

#include "Types.h"

#include <string>

class CDialog;
class CDownloadFile;

struct DownloadParams {
    CDialog* pDialog = nullptr;      // the window whose controls the worker updates; not owned
    CDownloadFile* pJob = nullptr;   // the job whose flags the worker polls; not owned
    BOOL bReferer = 0;
    BOOL bUserAgent = 0;
    BOOL bAnonymous = 0;
    BOOL bPassive = 0;
    std::string strUrl;
    std::string strReferer;
    std::string strBrowser;
    std::string strOs;
    std::string strUser;
    std::string strPassword;
};

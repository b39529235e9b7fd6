// The ids of the main window's controls, by which the window and the download worker reach them.
#pragma once

inline constexpr int IDC_URL = 1000;
inline constexpr int IDC_LOAD = 1001;
inline constexpr int IDC_STATUS = 1002;
inline constexpr int IDC_REFERER_TEXT = 1003;
inline constexpr int IDC_REFERER = 1004;
inline constexpr int IDC_BROWSER = 1007;
inline constexpr int IDC_USERAGENT = 1008;
inline constexpr int IDC_ANONYMOUS = 1009;
inline constexpr int IDC_OS = 1010;
inline constexpr int IDC_USER = 1011;
inline constexpr int IDC_PASSIVE = 1012;
inline constexpr int IDC_PASSWORD_LABEL = 1013;
inline constexpr int IDC_PASSWORD = 1014;
inline constexpr int IDC_USER_LABEL = 1015;

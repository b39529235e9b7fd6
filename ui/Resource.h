// Resource ids of the program's windows, strings, menu commands and icon.
#pragma once

#include "Types.h"

inline constexpr int IDD_INFO = 100;
inline constexpr int IDS_INFO = 101;
inline constexpr int IDD_MAIN = 102;
inline constexpr int IDI_MAIN = 128;

// The system-menu command that opens the info box. The low four bits of a system command
// belong to the platform.
inline constexpr UINT IDM_INFO = 0x0010;

// The few Windows-style scalar types that the rest of the program is written in.
#pragma once

#include <cstdint>

using BOOL = std::int32_t;  // 0 or 1
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using INTERNET_PORT = std::uint16_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The program's version data, in one place: the numbers and names come from the CMake project
// (VANTREL_VERSION, VANTREL_DESCRIPTION, VANTREL_PRODUCT_NAME are set by app/CMakeLists.txt).
// They feed the application's metadata; the desktop entry is generated from the same values.
#pragma once

inline constexpr const char* kFileVersion = VANTREL_VERSION;         // "1.1"
inline constexpr const char* kProductVersion = VANTREL_VERSION;      // "1.1"
inline constexpr const char* kFileDescription = VANTREL_DESCRIPTION; // "Downloadtool"
inline constexpr const char* kProductName = VANTREL_PRODUCT_NAME;    // "Vantrel"
inline constexpr const char* kCompanyName = "Keldmar";
inline constexpr const char* kLegalCopyright = "Copyright (C) Keldmar";
// The desktop entry's name, by which the desktop matches the running program to it: the name of
// the installed desktop file without ".desktop" (VANTREL_DESKTOP_ID, set by app/CMakeLists.txt).
inline constexpr const char* kDesktopFileName = VANTREL_DESKTOP_ID; // "vantrel"

// The program's own executable: its full path and the directory downloads are stored in.
#pragma once

#include <string>

// Full path of the running executable (from /proc/self/exe).
std::string GetModuleFileName();

// Tests: makes GetModuleFileName return `path` instead; an empty path restores the real one.
void SetModuleFileNameForTesting(const std::string& path);

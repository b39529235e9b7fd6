// The name and directory of the local file that a download is stored in: the last segment of
// the URL's object path as typed (AfxParseURL's typedObject), in the directory of the program's
// own executable. Used by the worker.
#pragma once

#include <string>
#include <string_view>

// What follows the last "/" of `objectPath` (all of it if it holds none), cut before its first
// "?" unless that stands first. Percent-escapes and a fragment ("#...") stay in the name. A "/" in
// the query or fragment is the last "/", so what follows it is the name.
std::string LocalNameFromObjectPath(std::string_view objectPath);

// False for a name that must not be used: empty, "." or "..", or holding a "/" or "\".
bool IsUsableLocalName(std::string_view name);

// The directory of the program's executable with its closing "/"; empty when the
// executable's path cannot be had.
std::string ModuleDirectory();

// libcurl's process-wide set-up, for the layer's own files only. CurlGlobal.cpp runs it from a
// static initialiser, that is before main and so before any thread of the program starts; every
// file of the layer that uses libcurl calls CurlGlobalResult(), which also makes sure the
// initialiser is linked into the program.
#pragma once

// The result of curl_global_init (a CURLcode), 0 on success.
int CurlGlobalResult();

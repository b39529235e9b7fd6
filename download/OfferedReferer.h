// The Referer that the main window's "Referee" check box offers for the URL of a download.
#pragma once

#include <string>

// The directory of the object that `url` names, as the request for it goes out: "http://" or
// "ftp://", the host, ":" and the port unless it is the scheme's default, and the object path up
// to and including its last "/", without the fragment ("http://alice:geheim@host:8080/d/f.bin#x"
// gives "http://host:8080/d/"). Built from the parts the URL parser splits, so that user name and
// password never get into it, however the URL is written. Empty for a text the parser rejects
// and for a URL of a scheme other than http and ftp.
std::string OfferedReferer(const std::string& url);

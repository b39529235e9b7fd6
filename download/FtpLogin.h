// The FTP log-in as it goes to the server: the anonymous user name, the placeholder address that
// stands as an anonymous password (the main window shows the same one when "Anonyme Anmeldung"
// is checked), and the rule that turns the window's user and password texts into the log-in.
#pragma once

#include <string>

inline constexpr char kAnonymousFtpUser[] = "anonymous";
inline constexpr char kAnonymousFtpPassword[] = "vantrel@example.org";

struct FtpLogin {
    std::string strUser;
    std::string strPassword;
};

// A user name that reads "anonymous" in any case goes out as "anonymous", which every server
// knows. An empty user name logs in anonymously, with the placeholder as the password where the
// password is empty too. Every other text goes out as typed.
FtpLogin FtpLoginFor(const std::string& strUser, const std::string& strPassword);

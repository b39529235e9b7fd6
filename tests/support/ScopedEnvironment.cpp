/*
 * Saves every environment variable it is about to touch, unsets a fixed list, sets the caller's,
 * and undoes it all in the destructor. m_saved carries the old values between the two, with an
 * empty optional for a variable that was not set.
 */
#include "ScopedEnvironment.h"

#include <cstdlib>

namespace test {

const std::vector<std::string>& ScopedEnvironment::Cleared() {
    static const std::vector<std::string> names = {
        "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",     "ALL_PROXY",
        "ftp_proxy",  "FTP_PROXY",  "no_proxy",    "NO_PROXY",    "SSL_CERT_FILE", "SSL_CERT_DIR"};
    return names;
}

ScopedEnvironment::ScopedEnvironment(const Variables& variables) {
    std::vector<std::string> names = Cleared();
    for (const auto& [name, value] : variables) {
        names.push_back(name);
    }
    // Each value is copied into a string before the first change, as setenv and unsetenv may
    // invalidate the pointer from getenv.
    for (const std::string& name : names) {
        const char* value = std::getenv(name.c_str());
        m_saved.emplace_back(name,
                             value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    for (const std::string& name : Cleared()) {
        ::unsetenv(name.c_str());
    }
    // After the clearing, so that a caller can give a cleared name such as no_proxy a value.
    for (const auto& [name, value] : variables) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    // Backwards, so that a name saved twice ends with its first, original value.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

} // namespace test

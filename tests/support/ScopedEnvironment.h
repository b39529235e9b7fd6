// Tests: environment variables of the test's own process, set for one case and put back as they
// were when it ends. The proxy variables and the trust variables of TLS are cleared first, so
// that a case sees only the ones it names; the test main sets no_proxy to "*", so that every
// other case stays on loopback whatever proxies the machine's environment names.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test {

class ScopedEnvironment {
public:
    using Variables = std::vector<std::pair<std::string, std::string>>;

    explicit ScopedEnvironment(const Variables& variables);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // The proxy variables that libcurl, wget and the internet layer read, both cases, and
    // SSL_CERT_FILE and SSL_CERT_DIR.
    static const std::vector<std::string>& Cleared();

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace test

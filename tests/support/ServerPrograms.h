// Tests: where the web servers that the tests start are found. nginx and caddy are unpacked from
// their Debian packages into the servers folder (VANTREL_SERVERS_DIR, by default .servers/ at the
// top of the clone; scripts/install-deps.sh test fills it) rather than installed, so that no
// system service comes with them; apache2 comes from Debian's apache2-bin, which brings none.
// Each function returns the full path of the program, or an empty string when it is not there.
#pragma once

#include <string>

namespace test {

// The unpacked nginx (<servers>/nginx/usr/sbin/nginx), else the system's /usr/sbin/nginx.
std::string NginxProgram();
// The unpacked caddy (<servers>/caddy/usr/bin/caddy), else the system's /usr/bin/caddy.
std::string CaddyProgram();
// /usr/sbin/apache2 of apache2-bin.
std::string ApacheProgram();
// The folder of apache2's loadable modules (mod_ssl.so and the others): /usr/lib/apache2/modules.
std::string ApacheModulesDir();

} // namespace test

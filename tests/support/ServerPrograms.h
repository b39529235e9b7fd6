// Tests: where the web and FTP servers and the proxies that the tests start are found, and the
// screen tests' second font. nginx, caddy, vsftpd, proftpd, pure-ftpd, squid, tinyproxy and
// danted, and the fonts of fonts-noto-core, are unpacked from their Debian
// packages into the servers folder (VANTREL_SERVERS_DIR, by default .servers/ at the top of the
// clone; scripts/install-deps.sh test fills it) rather than installed, so that no system service
// comes with them; apache2 comes from Debian's apache2-bin, which brings none. Each function
// returns the full path of the program, or an empty string when it is not there.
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
// The unpacked vsftpd (<servers>/vsftpd/usr/sbin/vsftpd), else the system's /usr/sbin/vsftpd.
std::string VsftpdProgram();
// The unpacked proftpd (<servers>/proftpd-core/usr/sbin/proftpd), else the system's
// /usr/sbin/proftpd.
std::string ProftpdProgram();
// The unpacked pure-ftpd (<servers>/pure-ftpd/usr/sbin/pure-ftpd), else the system's
// /usr/sbin/pure-ftpd.
std::string PureFtpdProgram();
// pure-pw, which makes pure-ftpd's user database, of the same package: the unpacked
// <servers>/pure-ftpd/usr/bin/pure-pw when PureFtpdProgram is the unpacked one, else the system's
// /usr/bin/pure-pw.
std::string PurePwProgram();
// The unpacked squid (<servers>/squid/usr/sbin/squid), else the system's /usr/sbin/squid.
std::string SquidProgram();
// A helper program of that squid's package ("basic_ncsa_auth"), from its usr/lib/squid/.
std::string SquidHelper(const std::string& name);
// The unpacked tinyproxy (<servers>/tinyproxy-bin/usr/bin/tinyproxy), else the system's.
std::string TinyproxyProgram();
// The unpacked danted (<servers>/dante-server/usr/sbin/danted), else the system's.
std::string DantedProgram();
// The folder of the unpacked Noto fonts (<servers>/fonts-noto-core/usr/share/fonts/truetype/noto)
// when it holds Noto Sans, else an empty string: installed, the package would make Noto Sans
// every program's font on the machine.
std::string NotoFontFolder();

} // namespace test

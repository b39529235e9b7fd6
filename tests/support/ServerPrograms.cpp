/*
 * Looks up on disk the server programs, and some of their files, that tests use. Where a program
 * has two candidate paths, the one under VANTREL_SERVERS_DIR comes before the system's. An empty
 * string means that nothing usable was found, so callers must test for it. Nothing is cached: each
 * call asks the file system again.
 */
#include "ServerPrograms.h"

#include <unistd.h>

#include <initializer_list>

namespace test {

namespace {

// The first of `candidates` that is an executable file, or an empty string.
std::string FirstProgram(std::initializer_list<std::string> candidates) {
    for (const std::string& path : candidates) {
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

} // namespace

std::string NginxProgram() {
    // VANTREL_SERVERS_DIR must be a string literal, as it is joined to the path by placing the two
    // side by side.
    return FirstProgram({VANTREL_SERVERS_DIR "/nginx/usr/sbin/nginx", "/usr/sbin/nginx"});
}

std::string CaddyProgram() {
    return FirstProgram({VANTREL_SERVERS_DIR "/caddy/usr/bin/caddy", "/usr/bin/caddy"});
}

std::string ApacheProgram() {
    return FirstProgram({"/usr/sbin/apache2"});
}

std::string ApacheModulesDir() {
    const std::string dir = "/usr/lib/apache2/modules";
    // A directory needs read permission to be listed and execute permission to reach the files in
    // it.
    return access(dir.c_str(), R_OK | X_OK) == 0 ? dir : std::string{};
}

std::string VsftpdProgram() {
    return FirstProgram({VANTREL_SERVERS_DIR "/vsftpd/usr/sbin/vsftpd", "/usr/sbin/vsftpd"});
}

std::string ProftpdProgram() {
    return FirstProgram(
        {VANTREL_SERVERS_DIR "/proftpd-core/usr/sbin/proftpd", "/usr/sbin/proftpd"});
}

std::string PureFtpdProgram() {
    return FirstProgram(
        {VANTREL_SERVERS_DIR "/pure-ftpd/usr/sbin/pure-ftpd", "/usr/sbin/pure-ftpd"});
}

std::string PurePwProgram() {
    // Keeps pure-pw with the pure-ftpd in use: if that one comes from VANTREL_SERVERS_DIR, a
    // missing pure-pw there gives an empty string, not the system's.
    if (PureFtpdProgram() == VANTREL_SERVERS_DIR "/pure-ftpd/usr/sbin/pure-ftpd") {
        return FirstProgram({VANTREL_SERVERS_DIR "/pure-ftpd/usr/bin/pure-pw"});
    }
    return FirstProgram({"/usr/bin/pure-pw"});
}

std::string SquidProgram() {
    return FirstProgram({VANTREL_SERVERS_DIR "/squid/usr/sbin/squid", "/usr/sbin/squid"});
}

std::string SquidHelper(const std::string& name) {
    const std::string program = SquidProgram();
    // With an empty path the subtraction below would wrap, leaving an empty prefix and a search
    // relative to the working directory.
    if (program.empty()) {
        return {};
    }
    // usr/sbin/squid -> usr/lib/squid/<name>
    const std::string prefix = program.substr(0, program.size() - std::string("sbin/squid").size());
    // "/usr/sbin/squid" without its last 10 characters is "/usr/", so the helper comes from the
    // same installation as the program.
    return FirstProgram({prefix + "lib/squid/" + name});
}

std::string TinyproxyProgram() {
    return FirstProgram(
        {VANTREL_SERVERS_DIR "/tinyproxy-bin/usr/bin/tinyproxy", "/usr/bin/tinyproxy"});
}

std::string DantedProgram() {
    return FirstProgram({VANTREL_SERVERS_DIR "/dante-server/usr/sbin/danted", "/usr/sbin/danted"});
}

std::string NotoFontFolder() {
    const std::string folder = VANTREL_SERVERS_DIR "/fonts-noto-core/usr/share/fonts/truetype/noto";
    // One readable font file stands for the whole folder.
    return access((folder + "/NotoSans-Regular.ttf").c_str(), R_OK) == 0 ? folder : std::string();
}

} // namespace test

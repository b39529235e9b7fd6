// Benchmarks: a large file served by Debian's nginx on a free port of 127.0.0.1. The server
// writes a file of pseudo-random bytes into a fresh temporary directory, starts nginx on it
// through nginx_serve.sh, waits (bounded) until it listens, and on destruction stops nginx and
// removes the directory. Used by bench_pull_read and bench_download.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace bench {

class LoopbackFileServer {
public:
    // Serves a file of `size` bytes as "/file.bin", as "/limited/file.bin" held to 10^8 bytes
    // per second per connection and as "/limited20/file.bin" held to 2 * 10^7. Check
    // Listening() before use.
    explicit LoopbackFileServer(std::size_t size);
    ~LoopbackFileServer();
    LoopbackFileServer(const LoopbackFileServer&) = delete;
    LoopbackFileServer& operator=(const LoopbackFileServer&) = delete;

    bool Listening() const;
    std::uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:<port>/file.bin"
    std::string Url() const;
    // "http://127.0.0.1:<port>/limited/file.bin"
    std::string LimitedUrl() const;
    // "http://127.0.0.1:<port>" followed by `path`, such as "/limited20/slow/file.bin".
    std::string UrlOf(const std::string& path) const;
    // Serves one more file of `size` bytes as "/<name>" (and under the held locations), such
    // as "slow/file.bin"; the same pseudo-random bytes as "/file.bin" up to its length.
    void AddFile(const std::string& name, std::size_t size);
    // The same, but the bytes are kept in memory (a file in /dev/shm that the name links to,
    // where it has room; otherwise as AddFile): a file of gigabytes is made in seconds, writes
    // nothing to disk that the downloads' write-out would have to share it with, and is not
    // pushed out of the page cache by the downloads' pages while it is served.
    void AddFileInMemory(const std::string& name, std::size_t size);
    // The nginx process, which serves every connection itself (no worker processes): for
    // keeping it on CPUs of its own.
    pid_t Pid() const { return m_nginx; }
    // A served file on disk.
    std::filesystem::path Source(const std::string& name = "file.bin") const {
        return m_work / "root" / name;
    }
    // The temporary directory; room for the benchmark's own files too.
    const std::filesystem::path& Work() const { return m_work; }

private:
    std::filesystem::path m_work;
    std::filesystem::path m_memory; // the directory in /dev/shm, once made
    std::uint16_t m_port = 0;
    pid_t m_nginx = -1;
};

// The nginx program that serves: the one unpacked by scripts/install-deps.sh test
// (VANTREL_SERVERS_DIR/nginx/usr/sbin/nginx), else the system's /usr/sbin/nginx; empty when
// there is none.
std::string NginxProgram();

// Whether two files hold the same bytes.
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace bench

/*
 * Builds a directory of generated files, runs nginx on it as a child process and takes both down
 * again. The constructor writes the first file, picks a port, spawns the start script and polls
 * the port by connecting to it. Failures there are printed, not thrown, and show as Listening()
 * being false. Files added later go under the same root, either directly or as links into
 * /dev/shm, so Source() gives the path in both cases.
 */
#include "LoopbackFileServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace bench {
namespace {

namespace fs = std::filesystem;

// The port in `address` stays 0, which lets bind pick a free one; getsockname then reads back
// which it was.
std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Probes by connecting and closes at once without sending anything.
bool Accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The pointers borrow the strings of `arguments`, which outlive the call. posix_spawn does not
// search PATH, so the first argument must be a path. Returns -1 on failure.
pid_t Spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

void WriteSource(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    // A fixed seed gives the same bytes on each call, so a shorter file is a prefix of a longer
    // one.
    std::uint32_t state = 12345;
    for (std::size_t written = 0; written < size; written += block.size()) {
        for (char& c : block) {
            state = state * 1103515245u + 12345u;
            // Takes the top byte, as the low bits of such a generator modulo 2^32 repeat after
            // short periods.
            c = static_cast<char>(state >> 24);
        }
        // The last block is cut to size: 2.5 MiB is written as 1, 1 and 0.5 MiB.
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min(block.size(), size - written)));
    }
    // Closing hands the stream's own buffer to the kernel; fsync cannot write out what is still in
    // this process.
    out.close();
    // On disk before the first round, so that no round meets the served file's own write-out.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::string NginxProgram() {
    for (const char* path : {VANTREL_SERVERS_DIR "/nginx/usr/sbin/nginx", "/usr/sbin/nginx"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

LoopbackFileServer::LoopbackFileServer(std::size_t size) {
    char pattern[] = "/tmp/vantrel-bench-XXXXXX";
    // On failure m_work stays empty and m_nginx -1, so Listening() is false and the destructor has
    // nothing to stop or remove.
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return;
    }
    m_work = pattern;
    fs::create_directories(m_work / "root");
    fs::create_directories(m_work / "nginx");
    WriteSource(Source(), size);

    m_port = FreePort();
    m_nginx =
        Spawn({"/bin/sh", std::string(VANTREL_BENCH_DIR) + "/nginx_serve.sh", NginxProgram(),
               (m_work / "root").string(), std::to_string(m_port), (m_work / "nginx").string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Ends when the spawn failed, when the port accepts, or after ten seconds. A process that is
    // too slow keeps its pid in m_nginx, so the destructor still stops it.
    while (m_nginx > 0 && !Accepts(m_port) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!Listening()) {
        std::fprintf(stderr, "nginx did not start on port %u\n", m_port);
    }
}

LoopbackFileServer::~LoopbackFileServer() {
    // nginx is stopped and reaped before its directories are removed, so that it is no longer
    // using them.
    if (m_nginx > 0) {
        ::kill(m_nginx, SIGTERM);
        ::waitpid(m_nginx, nullptr, 0);
    }
    if (!m_work.empty()) {
        // The overload with an error code reports failures there instead of throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(m_work, ignored);
    }
    // Removed separately: remove_all deletes the links under m_work without following them.
    if (!m_memory.empty()) {
        std::error_code ignored;
        fs::remove_all(m_memory, ignored);
    }
}

bool LoopbackFileServer::Listening() const {
    return m_nginx > 0 && Accepts(m_port);
}

std::string LoopbackFileServer::Url() const {
    return UrlOf("/file.bin");
}

// `path` has to begin with a slash, as nothing is put between it and the port.
std::string LoopbackFileServer::UrlOf(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void LoopbackFileServer::AddFile(const std::string& name, std::size_t size) {
    fs::create_directories(Source(name).parent_path());
    WriteSource(Source(name), size);
}

void LoopbackFileServer::AddFileInMemory(const std::string& name, std::size_t size) {
    struct statvfs room {};
    // Asks for 1 GiB beyond the file itself: a file of 3 GiB needs more than 4 GiB available. The
    // sums are done in double, so no integer product can overflow.
    const bool fits = ::statvfs("/dev/shm", &room) == 0 &&
                      static_cast<double>(room.f_bavail) * static_cast<double>(room.f_frsize) >
                          static_cast<double>(size) + (1 << 30);
    // The directory is made on first use and shared by later files.
    if (m_memory.empty() && fits) {
        char pattern[] = "/dev/shm/vantrel-bench-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) {
            m_memory = pattern;
        }
    }
    if (m_memory.empty() || !fits) {
        AddFile(name, size);
        return;
    }
    // The name is flattened, "large/file.bin" to "large_file.bin", so that no folders are needed
    // in memory; the link keeps the folders.
    std::string flat = name;
    std::replace(flat.begin(), flat.end(), '/', '_');
    const fs::path kept = m_memory / flat;
    WriteSource(kept, size);
    fs::create_directories(Source(name).parent_path());
    // Throws when the name already exists under the root, so a name can be linked only once.
    fs::create_symlink(kept, Source(name)); // nginx follows it, as does SameBytes
}

std::string LoopbackFileServer::LimitedUrl() const {
    return UrlOf("/limited/file.bin");
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary);
    std::ifstream y(b, std::ios::binary);
    std::vector<char> p(1 << 20);
    std::vector<char> q(1 << 20);
    // Compares block by block; a short read shows in gcount, so files of different length differ
    // at the latest where the shorter one ends. At an exact multiple of 1 MiB, one more pass reads
    // 0 bytes from both and sets eof.
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() ||
            std::memcmp(p.data(), q.data(), static_cast<std::size_t>(x.gcount())) != 0) {
            return false;
        }
    }
    // A file that could not be opened or read has failed without reaching eof, so it does not
    // count as equal.
    return x.eof() && y.eof();
}

} // namespace bench

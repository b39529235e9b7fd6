// The local file on a real file system: creation, overwriting, exact writes through its buffer,
// the exclusive hold, refused paths, and a full disk (the file-size limit, /dev/full) found
// while the buffer is written out.
#include "File.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace {

namespace fs = std::filesystem;

// Used for every open in these tests. As the tests show, the combination creates a missing file,
// empties an existing one, and keeps a second opener out.
constexpr UINT kCreateFlags = CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive;

// Gives each test a fresh directory of its own, so fixed file names such as "limited.bin" cannot
// collide between tests or between runs in parallel.
class FileTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X in place, so it needs a modifiable string,
        // and m_dir is set only after it has succeeded.
        std::string pattern = (fs::temp_directory_path() / "vantrel-file-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        // The overload with an error code does not throw for a file it cannot remove; leftovers do
        // not turn a passed test into a failed one.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }

    // Reads through a stream of its own and so sees only what has left CFile's buffer, which is
    // what the flush tests rely on. A file that cannot be opened reads as empty, not as an error.
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static void WriteText(CFile& file, const std::string& text) {
        file.Write(text.data(), static_cast<UINT>(text.size()));
    }

    fs::path m_dir;
};

// Bytes in which no 512-byte block repeats its neighbour.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // i * 7 repeats every 256 bytes and alone would make all 512-byte blocks equal; the two
        // quotients shift each block. Byte 0 is 0, while byte 512 is (3584 + 2 + 1) & 0xff = 3, so
        // a lost, doubled or swapped chunk shows up in a comparison.
        bytes[i] = static_cast<char>((i * 7 + i / 251 + i / 512) & 0xff);
    }
    return bytes;
}

// The write system calls this thread has made so far, where the system counts them. Under the
// sanitizers nothing is counted: their runtime probes memory by writing it to a pipe.
std::optional<long> WriteCalls() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return std::nullopt;
#endif
    // The file lists names and numbers in pairs. It belongs to the calling thread, so writes by
    // other threads do not disturb the count. If it cannot be read, the loop does not run and the
    // caller gets no value instead of a false zero.
    std::ifstream in("/proc/thread-self/io");
    std::string key;
    long value = 0;
    while (in >> key >> value) {
        if (key == "syscw:") {
            return value;
        }
    }
    return std::nullopt;
}

// Holds the process's file-size limit at `bytes` while it lives.
class FileSizeLimit {
public:
    // Lowers only the soft limit; the hard one stays, so the old value can be set again without
    // privileges. Going past the limit also raises SIGXFSZ, which ends the process unless it is
    // ignored or handled; only then does the write fail with EFBIG.
    explicit FileSizeLimit(rlim_t bytes) {
        if (getrlimit(RLIMIT_FSIZE, &m_saved) != 0) {
            return;
        }
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        // If the old limit could not be read, m_saved is all zeros, and setting it would stop
        // every file of the process from growing.
        if (m_set) {
            setrlimit(RLIMIT_FSIZE, &m_saved);
        }
    }
    // A copy would put the old limit back when it dies, while the other object is still meant to
    // hold the new one.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool IsSet() const { return m_set; }

private:
    rlimit m_saved{};
    bool m_set = false;
};

TEST_F(FileTest, CreatesANewFileWithOrdinaryPermissions) {
    const std::string path = PathOf("new.bin");
    CFile file;
    ASSERT_TRUE(file.Open(path, kCreateFlags));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetFilePath(), path);
    WriteText(file, "hello");
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(Contents(path), "hello");

    // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the file must have 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(FileTest, OverwritesAnExistingFileFromItsStart) {
    const std::string path = PathOf("existing.txt");
    std::ofstream(path) << "a much longer earlier content";
    CFile file;
    ASSERT_TRUE(file.Open(path, kCreateFlags));
    // Shorter than the old content on purpose: without emptying the file first, the result would
    // read "shorth longer earlier content".
    WriteText(file, "short");
    file.Close();
    EXPECT_EQ(Contents(path), "short");
}

TEST_F(FileTest, WritesEveryByteExactly) {
    std::vector<char> large(1 << 20);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>((i * 7919) >> 3);
    }
    const std::string path = PathOf("exact.bin");
    CFile file;
    ASSERT_TRUE(file.Open(path, kCreateFlags));
    // A write of no bytes must leave no trace. The three after it are 512, 1 and 1048063 bytes
    // long and meet without gap or overlap, so the odd one shifts the large one off any 512-byte
    // boundary.
    file.Write(large.data(), 0);
    file.Write(large.data(), 512);
    file.Write(large.data() + 512, 1);
    file.Write(large.data() + 513, static_cast<UINT>(large.size() - 513));
    file.Close();
    EXPECT_EQ(Contents(path), std::string(large.begin(), large.end()));
}

TEST_F(FileTest, RefusesAFileHeldOpenWithoutCuttingIt) {
    const std::string path = PathOf("held.bin");
    {
        CFile holder;
        ASSERT_TRUE(holder.Open(path, kCreateFlags));
        WriteText(holder, "kept");
        // Puts "kept" on disk, so that the second open has something it could wrongly cut.
        holder.Flush();

        CFile second;
        CFileException error;
        // The hold has to be tested before the file is emptied; an open that truncates first would
        // fail just the same but destroy the holder's data, which the content check below would
        // catch.
        EXPECT_FALSE(second.Open(path, kCreateFlags, &error));
        EXPECT_FALSE(second.IsOpen());
        EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
        EXPECT_EQ(error.m_lOsError, EWOULDBLOCK);
        EXPECT_EQ(error.m_strFileName, path);
        EXPECT_EQ(Contents(path), "kept");

        // The refused attempt must not disturb the holder either: it goes on writing behind its
        // first four bytes.
        WriteText(holder, " on");
    } // the holder's destructor closes the file and lets it go
    EXPECT_EQ(Contents(path), "kept on");
    CFile again;
    EXPECT_TRUE(again.Open(path, kCreateFlags));
}

TEST_F(FileTest, RefusesPathsThatCannotBeCreated) {
    std::ofstream(PathOf("plain")) << "x";
    const std::string dir = m_dir.string() + "/";
    // The length of a name that brings the whole path to exactly kMaxPath characters, the first
    // length refused. With a directory of 25 characters the name has 235, and the longer case 255,
    // still a legal file name on Linux, so the refusal comes from the path's length.
    const std::size_t room = CFile::kMaxPath - dir.size();
    const struct {
        const char* what;
        std::string path;
        int cause;
    } cases[] = {
        {"missing directory", dir + "missing/file.bin", CFileException::fileNotFound},
        {"a file as directory", dir + "plain/file.bin", CFileException::badPath},
        {"a directory", m_dir.string(), CFileException::badPath},
        {"260 characters", dir + std::string(room, 'n'), CFileException::badPath},
        {"more than 260 characters", dir + std::string(room + 20, 'n'), CFileException::badPath},
        {"a NUL inside", dir + std::string("a\0b", 3), CFileException::badPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CFile file;
        CFileException error;
        EXPECT_FALSE(file.Open(c.path, kCreateFlags, &error));
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(error.m_cause, c.cause) << "errno " << error.m_lOsError;
        EXPECT_EQ(error.m_strFileName, c.path);
        // A refused open must leave no file behind; the directory case is exempt as it exists
        // anyway. The path with the NUL is looked up only as far as the NUL, so this also shows
        // that no file "a" was created from the cut name.
        EXPECT_TRUE(c.path == m_dir.string() || !fs::exists(c.path));
    }
}

TEST_F(FileTest, AcceptsPathsJustBelowTheLimit) {
    // The first path has kMaxPath - 1 characters, the longest allowed. The second shows that
    // characters are counted and not bytes.
    const std::string dir = m_dir.string() + "/";
    const std::string paths[] = {
        dir + std::string(CFile::kMaxPath - 1 - dir.size(), 'n'),
        // 127 two-byte characters: more than 260 bytes, fewer than 260 characters
        dir +
            [] {
                std::string name;
                // 127 characters make 254 bytes, just within the 255 bytes Linux commonly allows
                // for one name.
                for (int i = 0; i < 127; ++i) {
                    name += "\xC3\xA4";
                }
                return name;
            }(),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path.size());
        CFile file;
        CFileException error;
        EXPECT_TRUE(file.Open(path, kCreateFlags, &error)) << "cause " << error.m_cause;
        EXPECT_TRUE(fs::exists(path));
    }
}

TEST_F(FileTest, RefusesTheKernelsFileSystemEvenToRoot) {
    struct statfs info {};
    constexpr long kSysfsMagic = 0x62656572;
    // Elsewhere /sys might be an ordinary directory in which root can create files, and the
    // refusal expected below would not come.
    if (statfs("/sys", &info) != 0 || static_cast<long>(info.f_type) != kSysfsMagic) {
        GTEST_SKIP() << "/sys is not a sysfs here";
    }
    CFile file;
    CFileException error;
    EXPECT_FALSE(file.Open("/sys/vantrel-test.bin", kCreateFlags, &error));
    EXPECT_EQ(error.m_cause, CFileException::accessDenied) << "errno " << error.m_lOsError;
    std::string message;
    ASSERT_TRUE(error.GetErrorMessage(message));
    EXPECT_EQ(message, "Access to /sys/vantrel-test.bin was denied.");
}

TEST_F(FileTest, AWriteBeyondTheFileSizeLimitIsAFullDisk) {
    const std::string path = PathOf("limited.bin");
    CFile file;
    ASSERT_TRUE(file.Open(path, kCreateFlags));
    const std::string block(512, 'b');
    WriteText(file, block);
    // The first block reaches the file before the limit is lowered; the limit then cuts the second
    // block alone.
    file.Flush();

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The outcome is only noted while the limit is in force and judged after it is lifted, since
    // the limit covers every file of the process, a test log included.
    int cause = CFileException::none;
    long osError = 0;
    std::string fileName;
    try {
        // Whether the failure comes from Write or from Flush is left open; the buffer normally
        // holds the block until Flush.
        WriteText(file, block);
        file.Flush();
    } catch (const CFileException& e) {
        cause = e.m_cause;
        osError = e.m_lOsError;
        fileName = e.m_strFileName;
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_EQ(cause, CFileException::diskFull);
    EXPECT_EQ(osError, EFBIG);
    EXPECT_EQ(fileName, path);
    file.Close();
    // 512 bytes from the first block and the 488 of the second that still fit below 1000.
    EXPECT_EQ(Contents(path), std::string(1000, 'b'));
}

TEST_F(FileTest, AClosedFileCannotBeWritten) {
    CFile file;
    EXPECT_NO_THROW(file.Close());
    try {
        file.Write("x", 1);
        ADD_FAILURE() << "no failure raised";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::invalidFile);
    }
}

TEST_F(FileTest, GathersChunksAndWritesThemOutInFewCallsByteForByte) {
    constexpr std::size_t kBuffer = CFile::kBufferSize;
    // With chunks of 512, 3 * kBuffer + 777 bytes take three full buffers and the rest at close, 4
    // calls. In the row with chunks of 1000, two calls carry 2 * kBuffer + 5 bytes, so at least
    // one must carry more than a buffer holds: what is held and the chunk that no longer fits go
    // out together. An exactly filled buffer leaves nothing for Close to write.
    const struct {
        const char* what;
        std::size_t size;
        std::size_t chunk;
        long writeCalls; // one when the buffer is full or cannot take the next chunk, one at close
    } cases[] = {
        {"smaller than the buffer", 100 * 1024 + 300, 512, 1},
        {"exactly the buffer", kBuffer, 512, 1},
        {"bigger than the buffer", 3 * kBuffer + 777, 512, 4},
        {"chunks that do not fill it exactly", 2 * kBuffer + 5, 1000, 2},
        {"one write bigger than the buffer", 2 * kBuffer + 3, 2 * kBuffer + 3, 1},
        {"nothing", 0, 512, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = Pattern(c.size);
        const std::string path = PathOf("chunks.bin");
        CFile file;
        ASSERT_TRUE(file.Open(path, kCreateFlags));
        // Read after Open and again after Close, so the difference covers this file's writing
        // alone.
        const std::optional<long> before = WriteCalls();
        for (std::size_t at = 0; at < data.size(); at += c.chunk) {
            const std::size_t n = std::min(c.chunk, data.size() - at);
            file.Write(data.data() + at, static_cast<UINT>(n));
            // On disk at every moment: short of what was written by at most a buffer.
            ASSERT_LE(at + n - fs::file_size(path), kBuffer);
        }
        const std::string beforeClose = Contents(path);
        // Whatever is on disk before the close must be an unbroken beginning of the data, with no
        // gap and nothing out of order.
        EXPECT_EQ(beforeClose, data.substr(0, beforeClose.size()));
        file.Close();
        const std::optional<long> after = WriteCalls();
        EXPECT_EQ(Contents(path), data);
        if (before && after) {
            EXPECT_EQ(*after - *before, c.writeCalls);
        }
    }
}

TEST_F(FileTest, FlushWritesOutWhatIsHeldAndTheDestructorToo) {
    const std::string path = PathOf("flushed.bin");
    {
        CFile file;
        EXPECT_NO_THROW(file.Flush()); // not open, nothing held
        ASSERT_TRUE(file.Open(path, kCreateFlags));
        WriteText(file, "first");
        // Still empty: a small write stays in the buffer until Flush, Close or the destructor
        // sends it out.
        EXPECT_EQ(Contents(path), "");
        file.Flush();
        EXPECT_EQ(Contents(path), "first");
        // Nothing is held any more; a flush that sent the old bytes again would leave "firstfirst"
        // in the file.
        file.Flush();
        WriteText(file, " second");
        EXPECT_EQ(Contents(path), "first");
    }
    EXPECT_EQ(Contents(path), "first second");
}

// A write-out that fails: the part that fit stays, the rest never reaches the file, the failure
// is the full disk's, and the file takes no more bytes; closing after it raises nothing more.
TEST_F(FileTest, AFailedWriteOutKeepsWhatFitAndIsReportedOnce) {
    constexpr std::size_t kBuffer = CFile::kBufferSize;
    // The limit of 100000 is no multiple of 512: 195 chunks make 99840 bytes, and the cut falls
    // 160 bytes into the next one. Where the failure shows depends on the size: 150000 bytes fit
    // in the buffer, so no Write sends them out and Close is the first to meet the limit.
    const struct {
        const char* what;
        std::size_t limit; // the file-size limit; 0 for /dev/full, which takes nothing
        std::size_t size;  // bytes written in chunks of up to 512
        bool atClose;      // the failure is raised by Close, not by a Write
        std::size_t kept;
    } cases[] = {
        {"limit met when the buffer is full", 100000, 2 * kBuffer, false, 100000},
        {"limit met by the second buffer", kBuffer + 1000, 3 * kBuffer, false, kBuffer + 1000},
        {"limit met at close", 100000, 150000, true, 100000},
        {"limit met at close after a full buffer", kBuffer + 1000, kBuffer + 5000, true,
         kBuffer + 1000},
        {"a device that is always full", 0, 1000, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = Pattern(c.size);
        const std::string path = c.limit == 0 ? "/dev/full" : PathOf("limited.bin");
        std::optional<CFileException> failure;
        std::size_t accepted = 0; // bytes taken by Write
        bool closeRaised = false;
        {
            // Declared before the file, so the file is closed while the limit still holds, and the
            // limit is lifted before the results are read below.
            const FileSizeLimit limit(c.limit == 0 ? RLIM_INFINITY : c.limit);
            ASSERT_TRUE(limit.IsSet());
            CFile file;
            ASSERT_TRUE(file.Open(path, kCreateFlags));
            try {
                for (std::size_t at = 0; at < data.size(); at += 512) {
                    const std::size_t n = std::min<std::size_t>(512, data.size() - at);
                    file.Write(data.data() + at, static_cast<UINT>(n));
                    // Reached only when Write returned, so a chunk whose write raised the failure
                    // is not counted.
                    accepted += n;
                }
            } catch (const CFileException& e) {
                failure = e;
                // The file refuses every later byte with the same failure; there is nothing
                // left to write out.
                try {
                    file.Write(data.data(), 512);
                    ADD_FAILURE() << "a write after the failure was taken";
                } catch (const CFileException& again) {
                    EXPECT_EQ(again.m_cause, e.m_cause);
                    EXPECT_EQ(again.m_lOsError, e.m_lOsError);
                }
                EXPECT_NO_THROW(file.Flush());
            }
            try {
                // Raises the failure only if no Write has done so; the handler below rejects a
                // second report of the same loss.
                file.Close();
            } catch (const CFileException& e) {
                EXPECT_FALSE(failure.has_value()) << "a second failure at close";
                failure = e;
                closeRaised = true;
            }
            EXPECT_FALSE(file.IsOpen());
            // Closing again is harmless, also after a close that raised.
            EXPECT_NO_THROW(file.Close());
        }
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(closeRaised, c.atClose);
        EXPECT_EQ(failure->m_cause, CFileException::diskFull);
        // The device reports ENOSPC and the size limit EFBIG; both lead to the same cause and the
        // same sentence.
        EXPECT_EQ(failure->m_lOsError, c.limit == 0 ? ENOSPC : EFBIG);
        EXPECT_EQ(failure->m_strFileName, path);
        std::string message;
        ASSERT_TRUE(failure->GetErrorMessage(message));
        EXPECT_EQ(message, "Disk full while accessing " + path + ".");
        // /dev/full is left out because reading it yields zero bytes without end, and Contents
        // would never return.
        if (c.limit != 0) {
            EXPECT_EQ(Contents(path), data.substr(0, c.kept));
            // Every chunk that was taken before the failure was written out up to the limit.
            EXPECT_GE(accepted, c.kept);
        }
    }
}

} // namespace

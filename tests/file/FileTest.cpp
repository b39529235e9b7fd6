// The local file on a real file system: creation, overwriting, exact writes, the exclusive
// hold, refused paths and a full disk simulated by the file-size limit.
#include "File.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace {

namespace fs = std::filesystem;

constexpr UINT kCreateFlags = CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive;

class FileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vantrel-file-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }

    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static void WriteText(CFile& file, const std::string& text) {
        file.Write(text.data(), static_cast<UINT>(text.size()));
    }

    fs::path m_dir;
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

        CFile second;
        CFileException error;
        EXPECT_FALSE(second.Open(path, kCreateFlags, &error));
        EXPECT_FALSE(second.IsOpen());
        EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
        EXPECT_EQ(error.m_lOsError, EWOULDBLOCK);
        EXPECT_EQ(error.m_strFileName, path);
        EXPECT_EQ(Contents(path), "kept");

        WriteText(holder, " on");
    } // the holder's destructor closes the file and lets it go
    EXPECT_EQ(Contents(path), "kept on");
    CFile again;
    EXPECT_TRUE(again.Open(path, kCreateFlags));
}

TEST_F(FileTest, RefusesPathsThatCannotBeCreated) {
    std::ofstream(PathOf("plain")) << "x";
    const std::string dir = m_dir.string() + "/";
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
        EXPECT_TRUE(c.path == m_dir.string() || !fs::exists(c.path));
    }
}

TEST_F(FileTest, AcceptsPathsJustBelowTheLimit) {
    const std::string dir = m_dir.string() + "/";
    const std::string paths[] = {
        dir + std::string(CFile::kMaxPath - 1 - dir.size(), 'n'),
        // 127 two-byte characters: more than 260 bytes, fewer than 260 characters
        dir +
            [] {
                std::string name;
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

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    int cause = CFileException::none;
    long osError = 0;
    std::string fileName;
    try {
        WriteText(file, block);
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

} // namespace

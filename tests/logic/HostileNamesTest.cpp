// Hostile local names end to end: from the URL's object path, or the URL as typed, through the
// name rules and the local file into a fresh directory standing for the program's own, with a
// listing of the whole temporary tree before and after, so that nothing may appear, change or
// vanish anywhere else.
#include "File.h"
#include "LocalName.h"
#include "Module.h"
#include "ParseUrl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// What the worker does with the object path, up to and including the written file.
struct Outcome {
    bool created = false;
    int cause = CFileException::none;
    long osError = -1;
    std::string path; // the full path the worker would name in its message
};

Outcome StoreUnderLocalName(const std::string& objectPath, const std::string& content) {
    Outcome outcome;
    const std::string name = LocalNameFromObjectPath(objectPath);
    outcome.path = ModuleDirectory() + name;
    if (!IsUsableLocalName(name)) {
        outcome.cause = CFileException::badPath;
        return outcome;
    }
    CFile file;
    CFileException error;
    if (!file.Open(outcome.path, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive,
                   &error)) {
        outcome.cause = error.m_cause;
        outcome.osError = error.m_lOsError;
        outcome.path = error.m_strFileName;
        return outcome;
    }
    file.Write(content.data(), static_cast<UINT>(content.size()));
    file.Close();
    outcome.created = true;
    return outcome;
}

// One entry of a listing: the kind of file and, for a regular file, its contents; for a link,
// where it points.
struct Entry {
    char kind;
    std::string data;
    bool operator==(const Entry&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Entry& entry) {
        return out << entry.kind << ' ' << testing::PrintToString(entry.data);
    }
};
using Listing = std::map<std::string, Entry>;

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything below `root`, links not followed.
Listing ListTree(const fs::path& root) {
    Listing listing;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const fs::path relative = entry.path().lexically_relative(root);
        const fs::file_status status = entry.symlink_status();
        Entry item{'?', {}};
        if (fs::is_symlink(status)) {
            item = {'l', fs::read_symlink(entry.path()).string()};
        } else if (fs::is_directory(status)) {
            item = {'d', {}};
        } else if (fs::is_fifo(status)) {
            item = {'p', {}};
        } else if (fs::is_regular_file(status)) {
            item = {'f', Contents(entry.path())};
        }
        listing.emplace(relative.string(), item);
    }
    return listing;
}

enum class Plant { nothing, file, directory, linkOutside, danglingLinkOutside, fifo };

struct HostileCase {
    const char* what;
    std::string objectPath;
    Plant plant; // what already lies under the name in the program's directory
    bool created;
    int cause; // when refused
};

// A fresh temporary tree: app/ stands for the program's directory (the program's path is
// app/Vantrel), outside/ for the rest of the file system.
class HostileNamesTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vantrel-names-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override {
        SetModuleFileNameForTesting("");
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // A new app/ and outside/ for each case, with the program's path pointed into app/.
    void FreshTree() {
        std::error_code ignored;
        fs::remove_all(m_root / "app", ignored);
        fs::remove_all(m_root / "outside", ignored);
        fs::create_directory(m_root / "app");
        fs::create_directory(m_root / "outside");
        std::ofstream(m_root / "outside" / "victim.txt") << "not yours";
        SetModuleFileNameForTesting((m_root / "app" / "Vantrel").string());
    }

    std::string AppDir() const { return (m_root / "app").string() + "/"; }

    // In a fresh tree: plants what the case names, stores a download under the case's object
    // path and holds the whole tree against the outcome the case expects.
    void StoreAndCheck(const HostileCase& c);

    fs::path m_root;
};

void HostileNamesTest::StoreAndCheck(const HostileCase& c) {
    const std::string content = "downloaded";
    FreshTree();
    const std::string name = LocalNameFromObjectPath(c.objectPath);
    const fs::path planted = AppDir() + name;
    const fs::path outsideVictim = m_root / "outside" / "victim.txt";
    switch (c.plant) {
    case Plant::nothing:
        break;
    case Plant::file:
        std::ofstream(planted) << "an older and much longer content";
        break;
    case Plant::directory:
        fs::create_directory(planted);
        break;
    case Plant::linkOutside:
        fs::create_symlink(outsideVictim, planted);
        break;
    case Plant::danglingLinkOutside:
        fs::create_symlink(m_root / "outside" / "new.txt", planted);
        break;
    case Plant::fifo:
        ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0) << errno;
        break;
    }
    const Listing before = ListTree(m_root);

    const Outcome outcome = StoreUnderLocalName(c.objectPath, content);

    const Listing after = ListTree(m_root);
    EXPECT_EQ(outcome.created, c.created);
    EXPECT_EQ(outcome.path, AppDir() + name);
    if (c.created) {
        // exactly that name, directly in the program's directory, holding just the download
        Listing expected = before;
        expected[(fs::path("app") / name).string()] = {'f', content};
        EXPECT_EQ(after, expected);
        EXPECT_EQ(fs::path(outcome.path).parent_path(), m_root / "app");
        EXPECT_EQ(fs::path(outcome.path).filename().string(), name);
    } else {
        EXPECT_EQ(outcome.cause, c.cause) << "errno " << outcome.osError;
        EXPECT_EQ(after, before);
    }
    EXPECT_EQ(Contents(outsideVictim), "not yours");
}

std::string Repeated(const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

TEST_F(HostileNamesTest, EveryNameIsRefusedOrCreatedInsideTheProgramsDirectory) {
    FreshTree();
    const std::size_t dirLength = AppDir().size(); // ASCII, so characters and bytes alike
    // room for a name of 128 characters below the limit of the whole path
    ASSERT_LT(dirLength, CFile::kMaxPath - 140) << "the temporary directory is too deep";
    const std::string ae = "\xC3\xA4"; // ä, two bytes

    constexpr int bad = CFileException::badPath;
    const HostileCase cases[] = {
        // dots
        {"a single dot", "/dir/.", Plant::nothing, false, bad},
        {"two dots", "/dir/..", Plant::nothing, false, bad},
        {"three dots", "/dir/...", Plant::nothing, true, 0},
        {"four dots", "/dir/....", Plant::nothing, true, 0},
        {"two dots and a blank", "/dir/.. ", Plant::nothing, true, 0},
        {"a hidden name", "/dir/.profile", Plant::nothing, true, 0},
        // slashes and backslashes
        {"an empty name", "/dir/", Plant::nothing, false, bad},
        {"a backslash inside", "/dir/a\\b.zip", Plant::nothing, false, bad},
        {"backslashes up and out", "/dir/..\\outside\\victim.txt", Plant::nothing, false, bad},
        {"a lone backslash", "\\", Plant::nothing, false, bad},
        {"a slash in the query is the last slash", "/get?f=../outside/victim.txt", Plant::nothing,
         true, 0},
        // percent-escapes stay literal
        {"escaped slashes", "/dir/..%2F..%2Foutside%2Fvictim.txt", Plant::nothing, true, 0},
        {"escaped dots", "/dir/%2e%2e", Plant::nothing, true, 0},
        {"escaped backslash", "/dir/%5C..%5Cx", Plant::nothing, true, 0},
        // control characters and a NUL
        {"control characters", "/dir/?a\tb\r\n\x01\x7F", Plant::nothing, true, 0},
        {"a NUL", std::string("/dir/victim\0.txt", 16), Plant::nothing, false, bad},
        // lengths: NAME_MAX is 255 bytes, a whole path of 260 characters is refused
        {"255 bytes in 128 characters", "/dir/" + Repeated(ae, 127) + "x", Plant::nothing, true, 0},
        {"256 bytes in 128 characters", "/dir/" + Repeated(ae, 128), Plant::nothing, false, bad},
        {"a path of 259 characters", "/dir/" + std::string(CFile::kMaxPath - 1 - dirLength, 'n'),
         Plant::nothing, true, 0},
        {"a path of 260 characters", "/dir/" + std::string(CFile::kMaxPath - dirLength, 'n'),
         Plant::nothing, false, bad},
        {"a name of 300 bytes", "/dir/" + std::string(300, 'n'), Plant::nothing, false, bad},
        // what lies there already
        {"an existing file", "/dir/existing.bin", Plant::file, true, 0},
        {"an existing directory", "/dir/existing.bin", Plant::directory, false, bad},
        {"a link to a file outside", "/dir/existing.bin", Plant::linkOutside, false, bad},
        {"a dangling link to outside", "/dir/existing.bin", Plant::danglingLinkOutside, false, bad},
        {"a FIFO without a reader", "/dir/existing.bin", Plant::fifo, false,
         CFileException::genericException},
        // characters a shell or a dialog might trip over
        {"UTF-8",
         "/dir/gr\xC3\xBC\xC3\x9F"
         "e \xE6\x97\xA5\xE6\x9C\xAC.txt",
         Plant::nothing, true, 0},
        {"blanks and quotes", "/dir/ my \"file\" 'x' .zip ", Plant::nothing, true, 0},
        {"a shell's favourites", "/dir/-rf *;$(id)|`x`~", Plant::nothing, true, 0},
        {"a leading question mark", "/dir/?id=7", Plant::nothing, true, 0},
        {"a fragment", "/dir/file.zip#..", Plant::nothing, true, 0},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        StoreAndCheck(c);
    }
}

struct TypedCase {
    const char* what;
    std::string url; // as typed into the window
    bool created;
};

// The same for URLs as typed: the name keeps the characters of the file's segment as typed, and
// still never leaves the program's directory.
TEST_F(HostileNamesTest, EveryTypedNameIsRefusedOrCreatedInsideTheProgramsDirectory) {
    FreshTree();
    ASSERT_LT(AppDir().size(), CFile::kMaxPath - 140) << "the temporary directory is too deep";
    const TypedCase cases[] = {
        {"blanks and umlauts", "http://h/d/grüße bericht.bin", true},
        {"typed escapes stay", "http://h/d/with%20space.bin", true},
        {"a backslash inside", "http://h/d/a\\b.zip", false},
        {"backslashes up and out", "ftp://h/d/..\\outside\\victim.txt", false},
        {"escaped slashes stay literal", "http://h/d/..%2F..%2Foutside%2Fvictim.txt", true},
        {"an overlong slash keeps its escapes", "http://h/d/..\xC0\xAF..\xC0\xAFoutside", true},
        {"a slash in the query", "http://h/d/f.bin?x=/../../outside/victim.txt", true},
        {"a slash in the fragment", "http://h/d/f.bin#/../../outside/victim.txt", true},
        {"two dots after a slash in the fragment", "http://h/d/f.bin#x/..", false},
        {"two dots resolved", "http://h/d/x y/..", false},
        {"control characters keep their escapes", "http://h/d/a\nb\r\x1B[2J.txt", true},
        {"a NUL keeps its escape", std::string("http://h/d/victim\0.txt", 22), true},
        {"255 bytes in 128 characters", "http://h/d/" + Repeated("ä", 127) + "x", true},
        {"256 bytes in 128 characters", "http://h/d/" + Repeated("ä", 128), false},
    };
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD service = 0;
        std::string server;
        std::string object;
        std::string typedObject;
        INTERNET_PORT port = 0;
        ASSERT_TRUE(AfxParseURL(c.url, service, server, object, port, typedObject));
        StoreAndCheck({c.what, typedObject, Plant::nothing, c.created, CFileException::badPath});
    }
}

TEST_F(HostileNamesTest, AProgramDirectoryReachedThroughALinkStillTakesTheDownload) {
    FreshTree();
    fs::create_directory_symlink(m_root / "app", m_root / "linked");
    SetModuleFileNameForTesting((m_root / "linked" / "Vantrel").string());
    const Outcome outcome = StoreUnderLocalName("/dir/file.zip", "downloaded");
    EXPECT_TRUE(outcome.created) << "cause " << outcome.cause << ", errno " << outcome.osError;
    EXPECT_EQ(Contents(m_root / "app" / "file.zip"), "downloaded");
}

} // namespace

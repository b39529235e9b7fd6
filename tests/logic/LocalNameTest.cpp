// The local file's name from the URL's object path, the names that are refused, and the
// program's directory.
#include "LocalName.h"

#include "Module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Runs object paths through LocalNameFromObjectPath and hands the result to IsUsableLocalName.
// Taking the name refuses nothing: a bad segment comes out as it stands, and the second step turns
// it down. The last test sets other program paths and checks the directory that ModuleDirectory
// makes of them.
struct NameCase {
    const char* objectPath;
    const char* name;
    bool usable;
};

TEST(LocalName, TakesTheLastSegmentWithoutItsQuery) {
    const NameCase cases[] = {
        {"/dir/file.zip", "file.zip", true},
        {"/file.zip", "file.zip", true},
        {"file.zip", "file.zip", true},
        {"/dir/file.zip?id=7", "file.zip", true},
        {"/dir/file.zip?a=1?b=2", "file.zip", true},
        {"/dir/?id=7", "?id=7", true},
        {"/dir/?a?b", "?a?b", true},
        {"/dir/?", "?", true},
        {"/a/b/c.tar.gz", "c.tar.gz", true},
        {"/dir/", "", false},
        {"", "", false},
        {"/dir/file.zip#part", "file.zip#part", true},
        {"/dir/file.zip?x=1#part", "file.zip", true},
        {"/dir/my%20file.zip", "my%20file.zip", true},
        {"/dir/a\\b.zip", "a\\b.zip", false},
        {"/dir/..\\..\\evil.exe", "..\\..\\evil.exe", false},
        {"/dir/.", ".", false},
        {"/dir/..", "..", false},
        {"/dir/...", "...", true},
        {"/dir/.hidden", ".hidden", true},
        {"/dir/grüße.txt", "grüße.txt", true},
        // a query that holds a "/" ends at it: the last segment is after that "/"
        {"/get?path=a/b.zip", "b.zip", true},
    };
    // The first question mark cuts the name unless it leads the segment: file.zip?a=1?b=2 becomes
    // file.zip, while ?a?b stays whole.
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.objectPath);
        const std::string name = LocalNameFromObjectPath(c.objectPath);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(IsUsableLocalName(name), c.usable);
    }
}

TEST(LocalName, RefusesNamesThatLeaveTheDirectory) {
    // Names with a slash cannot come out of a last segment, so the check gets them directly.
    for (const char* name : {"a/b", "/", "\\", "a\\b", "..", "."}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsUsableLocalName(name));
    }
}

TEST(LocalName, ModuleDirectoryKeepsTheSeparator) {
    SetModuleFileNameForTesting("/opt/vantrel/bin/Vantrel");
    EXPECT_EQ(ModuleDirectory(), "/opt/vantrel/bin/");
    SetModuleFileNameForTesting("Vantrel");
    EXPECT_EQ(ModuleDirectory(), "");
    SetModuleFileNameForTesting("");
    const std::string real = ModuleDirectory();
    // parent_path drops the trailing separator that ModuleDirectory keeps, so the expected text
    // adds it back.
    EXPECT_EQ(real, std::filesystem::path(GetModuleFileName()).parent_path().string() + "/");
}

} // namespace

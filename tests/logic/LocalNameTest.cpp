// The local file's name from the URL's object path and from the URL as typed, the names that are
// refused, and the program's directory.
#include "LocalName.h"

#include "Module.h"
#include "ParseUrl.h"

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

struct TypedNameCase {
    const char* url;
    const char* request; // the object path the server is asked for
    const char* name;
    bool usable;
};

// From the URL as typed to the name: the request carries the path encoded, the name keeps the
// characters as typed, and escapes typed stay escaped.
TEST(LocalName, KeepsTheNameAsTyped) {
    const TypedNameCase cases[] = {
        {"http://host/d/grüße bericht.bin", "/d/gr%C3%BC%C3%9Fe%20bericht.bin", "grüße bericht.bin",
         true},
        {"http://host/d/übersicht 2026.pdf", "/d/%C3%BCbersicht%202026.pdf", "übersicht 2026.pdf",
         true},
        {"ftp://host/d/grüße bericht.bin", "/d/gr%C3%BC%C3%9Fe%20bericht.bin", "grüße bericht.bin",
         true},
        {"http://host/d/with%20space.bin", "/d/with%20space.bin", "with%20space.bin", true},
        {"http://host/d/grüße%20bericht.bin", "/d/gr%C3%BC%C3%9Fe%20bericht.bin",
         "grüße%20bericht.bin", true},
        {"http://host/d/<a|b>.bin", "/d/%3Ca%7Cb%3E.bin", "<a|b>.bin", true},
        // the query is cut, a fragment stays, both as typed
        {"http://host/d/ä b.zip?id=7 x", "/d/%C3%A4%20b.zip?id=7 x", "ä b.zip", true},
        {"http://host/d/ä b.zip#teil 2", "/d/%C3%A4%20b.zip#teil 2", "ä b.zip#teil 2", true},
        {"http://host/d/?ä b", "/d/?ä b", "?ä b", true},
        // a "/" in the query or fragment decides: what follows the last one
        {"http://host/d/f.bin?x=/../../esc.bin", "/d/f.bin?x=/../../esc.bin", "esc.bin", true},
        {"http://host/d/f.bin#/ä b.bin", "/d/f.bin#/ä b.bin", "ä b.bin", true},
        {"http://host/d/f.bin?x=/..", "/d/f.bin?x=/..", "..", false},
        // never out of the program's directory
        {"http://host/d/a\\b.bin", "/d/a%5Cb.bin", "a\\b.bin", false},
        {"http://host/d/..\\..\\x.bin", "/d/..%5C..%5Cx.bin", "..\\..\\x.bin", false},
        {"http://host/d/..%2F..%2Fx.bin", "/d/..%2F..%2Fx.bin", "..%2F..%2Fx.bin", true},
        {"http://host/d/x/..", "/d/", "", false},
        {"http://host/d/%2e%2e", "/d/%2e%2e", "%2e%2e", true},
        // control characters and bytes outside UTF-8 as the request has them
        {"http://host/d/a\tb\nc.bin", "/d/a%09b%0Ac.bin", "a%09b%0Ac.bin", true},
        {"http://host/d/gr\xFC\xDFung.bin", "/d/gr%FC%DFung.bin", "gr%FC%DFung.bin", true},
        {"http://host/d/\xC0\xAF..\xC0\xAFx", "/d/%C0%AF..%C0%AFx", "%C0%AF..%C0%AFx", true},
    };
    for (const TypedNameCase& c : cases) {
        SCOPED_TRACE(c.url);
        DWORD service = 0;
        std::string server;
        std::string object;
        std::string typedObject;
        INTERNET_PORT port = 0;
        ASSERT_TRUE(AfxParseURL(c.url, service, server, object, port, typedObject));
        EXPECT_EQ(object, c.request);
        const std::string name = LocalNameFromObjectPath(typedObject);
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

// The URL parser: service kinds, servers, ports with their defaults, object paths with query
// and fragment, browser-mode encoding, ignored credentials and rejected texts.
#include "ParseUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Accepted {
    const char* url;
    DWORD service;
    const char* server;
    const char* object;
    INTERNET_PORT port;
};

const Accepted kAccepted[] = {
    // schemes and default ports
    {"http://example.com/file.zip", AFX_INET_SERVICE_HTTP, "example.com", "/file.zip", 80},
    {"ftp://ftp.example.com/pub/file.bin", AFX_INET_SERVICE_FTP, "ftp.example.com", "/pub/file.bin",
     21},
    {"HTTP://Example.COM/A", AFX_INET_SERVICE_HTTP, "Example.COM", "/A", 80},
    {"https://example.com/x", AFX_INET_SERVICE_HTTPS, "example.com", "/x", 443},
    {"gopher://example.com/1", AFX_INET_SERVICE_GOPHER, "example.com", "/1", 70},
    {"file:///tmp/x", AFX_INET_SERVICE_FILE, "", "/tmp/x", 0},
    {"foo://example.com/x", AFX_INET_SERVICE_UNK, "example.com", "/x", 0},
    {"mailto:user@example.com", AFX_INET_SERVICE_MAILTO, "", "", 0},
    {"news:comp.lang.c", AFX_INET_SERVICE_NEWS, "", "", 0},
    // named ports
    {"http://example.com:8080/a", AFX_INET_SERVICE_HTTP, "example.com", "/a", 8080},
    {"ftp://example.com:2121/a", AFX_INET_SERVICE_FTP, "example.com", "/a", 2121},
    {"http://[::1]:81/a", AFX_INET_SERVICE_HTTP, "[::1]", "/a", 81},
    // the zone of a link-local address names the interface; it stays with the server
    {"http://[fe80::1%25eth0]/f.bin", AFX_INET_SERVICE_HTTP, "[fe80::1%25eth0]", "/f.bin", 80},
    {"ftp://[fe80::1%25eth0]:2121/f.bin", AFX_INET_SERVICE_FTP, "[fe80::1%25eth0]", "/f.bin", 2121},
    // the path "/" and no path at all
    {"http://example.com/", AFX_INET_SERVICE_HTTP, "example.com", "/", 80},
    {"http://example.com", AFX_INET_SERVICE_HTTP, "example.com", "/", 80},
    {"ftp://example.com", AFX_INET_SERVICE_FTP, "example.com", "/", 21},
    {"http://example.com/dir/", AFX_INET_SERVICE_HTTP, "example.com", "/dir/", 80},
    // query and fragment stay attached, exactly as written
    {"http://example.com/dir/file.zip?id=7", AFX_INET_SERVICE_HTTP, "example.com",
     "/dir/file.zip?id=7", 80},
    {"http://example.com/dir/?id=7", AFX_INET_SERVICE_HTTP, "example.com", "/dir/?id=7", 80},
    {"http://example.com/a#part", AFX_INET_SERVICE_HTTP, "example.com", "/a#part", 80},
    {"http://example.com/a?x=1&y=a b#f g", AFX_INET_SERVICE_HTTP, "example.com", "/a?x=1&y=a b#f g",
     80},
    {"http://example.com?x", AFX_INET_SERVICE_HTTP, "example.com", "/?x", 80},
    {"http://example.com/a?../b/./c", AFX_INET_SERVICE_HTTP, "example.com", "/a?../b/./c", 80},
    // credentials are ignored
    {"http://user:secret@example.com/a", AFX_INET_SERVICE_HTTP, "example.com", "/a", 80},
    {"ftp://user:secret@example.com:2121/pub/f", AFX_INET_SERVICE_FTP, "example.com", "/pub/f",
     2121},
    {"http:/alice:geheim@example.com/d/f.bin", AFX_INET_SERVICE_HTTP, "example.com", "/d/f.bin",
     80},
    {"http:///alice:geheim@example.com/d/f.bin", AFX_INET_SERVICE_HTTP, "example.com", "/d/f.bin",
     80},
    // an empty first segment stays, for the FTP path to read from the root
    {"ftp://example.com//home/u/f.bin", AFX_INET_SERVICE_FTP, "example.com", "//home/u/f.bin", 21},
    // browser-mode encoding before "?", escapes kept, dot segments resolved
    {"http://example.com/my file.zip", AFX_INET_SERVICE_HTTP, "example.com", "/my%20file.zip", 80},
    {"http://example.com/a b?c d", AFX_INET_SERVICE_HTTP, "example.com", "/a%20b?c d", 80},
    {"http://example.com/<\"x\">|{}^`", AFX_INET_SERVICE_HTTP, "example.com",
     "/%3C%22x%22%3E%7C%7B%7D%5E%60", 80},
    {"http://example.com/a\\b", AFX_INET_SERVICE_HTTP, "example.com", "/a%5Cb", 80},
    {"http://example.com/\xC3\xA4.txt", AFX_INET_SERVICE_HTTP, "example.com", "/%C3%A4.txt", 80},
    {"http://example.com/a%20b%zz", AFX_INET_SERVICE_HTTP, "example.com", "/a%20b%zz", 80},
    {"http://example.com/a/./b/../c", AFX_INET_SERVICE_HTTP, "example.com", "/a/c", 80},
    // white space around the text
    {"  http://example.com/a  ", AFX_INET_SERVICE_HTTP, "example.com", "/a", 80},
    {"http://example.com/a?q ", AFX_INET_SERVICE_HTTP, "example.com", "/a?q ", 80},
};

TEST(ParseUrlTest, SplitsAcceptedUrls) {
    for (const Accepted& c : kAccepted) {
        SCOPED_TRACE(c.url);
        DWORD service = 99;
        std::string server = "stale";
        std::string object = "stale";
        INTERNET_PORT port = 1;
        ASSERT_TRUE(AfxParseURL(c.url, service, server, object, port));
        EXPECT_EQ(service, c.service);
        EXPECT_EQ(server, c.server);
        EXPECT_EQ(object, c.object);
        EXPECT_EQ(port, c.port);
    }
}

struct TypedCase {
    const char* url;
    const char* object;
    const char* typedObject;
};

// The file's segment as typed beside the object path the server is asked for.
TEST(ParseUrlTest, KeepsTheFilesSegmentAsTyped) {
    const TypedCase cases[] = {
        // blanks and UTF-8 as typed; the directories stay as the server is asked for them
        {"http://h/d/grüße bericht.bin", "/d/gr%C3%BC%C3%9Fe%20bericht.bin",
         "/d/grüße bericht.bin"},
        {"ftp://h/d/übersicht 2026.pdf", "/d/%C3%BCbersicht%202026.pdf", "/d/übersicht 2026.pdf"},
        {"http://h/dä x/f.bin", "/d%C3%A4%20x/f.bin", "/d%C3%A4%20x/f.bin"},
        {"http://h/d/<\"x\">|{}^`\\", "/d/%3C%22x%22%3E%7C%7B%7D%5E%60%5C", "/d/<\"x\">|{}^`\\"},
        {"http://h/d/😀.txt", "/d/%F0%9F%98%80.txt", "/d/😀.txt"},
        {"http://h/d/\u00A0x", "/d/%C2%A0x", "/d/\u00A0x"}, // a no-break space
        // escapes typed stay: the same request, another name
        {"http://h/d/with%20space.bin", "/d/with%20space.bin", "/d/with%20space.bin"},
        {"http://h/d/grüße%20bericht.bin", "/d/gr%C3%BC%C3%9Fe%20bericht.bin",
         "/d/grüße%20bericht.bin"},
        {"http://h/d/..%2F..%2Fx", "/d/..%2F..%2Fx", "/d/..%2F..%2Fx"},
        // control characters and bytes outside UTF-8 keep the parser's escape
        {"http://h/d/a\tb\x7Fx\x01y", "/d/a%09b%7Fx%01y", "/d/a%09b%7Fx%01y"},
        {"http://h/d/a\u0085z", "/d/a%C2%85z", "/d/a%C2%85z"}, // a C1 control
        {"http://h/d/gr\xFC\xDFung.bin", "/d/gr%FC%DFung.bin", "/d/gr%FC%DFung.bin"}, // Latin-1
        {"http://h/d/ä\xC3.bin", "/d/%C3%A4%C3.bin", "/d/ä%C3.bin"},    // a character cut short
        {"http://h/d/\xC0\xAFx", "/d/%C0%AFx", "/d/%C0%AFx"},           // an overlong "/"
        {"http://h/d/\xED\xA0\x80x", "/d/%ED%A0%80x", "/d/%ED%A0%80x"}, // a surrogate
        {"http://h/d/\xF4\x90\x80\x80", "/d/%F4%90%80%80", "/d/%F4%90%80%80"}, // beyond U+10FFFF
        // query and fragment are as typed in both
        {"http://h/d/f b?x=a b#c d", "/d/f%20b?x=a b#c d", "/d/f b?x=a b#c d"},
        {"http://h/d/f.bin?x=/../../esc.bin", "/d/f.bin?x=/../../esc.bin",
         "/d/f.bin?x=/../../esc.bin"},
        {"http://h/d/a b ?q", "/d/a%20b%20?q", "/d/a b ?q"},
        {"  http://h/d/a b  ", "/d/a%20b", "/d/a b"},
        // dot segments: the last segment stays the typed one, or there is none
        {"http://h/d/x y/../f g.bin", "/d/f%20g.bin", "/d/f g.bin"},
        {"http://h/d/f g/..", "/d/", "/d/"},
        {"http://h/d/f g/.", "/d/f%20g/", "/d/f%20g/"},
        {"http://h/d/%2e%2e", "/d/%2e%2e", "/d/%2e%2e"},
        // no file's segment
        {"http://h", "/", "/"},
        {"http://h/d/?a b", "/d/?a b", "/d/?a b"},
        {"http://u:p@h/a b", "/a%20b", "/a b"},
        {"mailto:user@example.com", "", ""},
    };
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(c.url);
        DWORD service = 99;
        std::string server;
        std::string object;
        std::string typedObject = "stale";
        INTERNET_PORT port = 1;
        ASSERT_TRUE(AfxParseURL(c.url, service, server, object, port, typedObject));
        EXPECT_EQ(object, c.object);
        EXPECT_EQ(typedObject, c.typedObject);
    }
}

TEST(ParseUrlTest, RejectsTextsItCannotSplit) {
    const char* const rejected[] = {
        "",                           // empty
        "   ",                        // nothing but blanks
        "www.example.com/file",       // no scheme
        "/pub/file.bin",              // no scheme
        "://example.com/x",           // an empty scheme
        "1http://example.com/",       // not a scheme
        "http://",                    // no host
        "http:example.com/x",         // http without slashes
        "http://example.com:65536/x", // port out of range
        "http://exa mple.com/x",      // a blank in the host
        "http://example.com:80a/x",   // not a port
        "ftp://",                     // no host
        "http://example.com:0/x",     // port 0
        "ftp://example.com:000/x",    // port 0
        "http://example.c\x7Fm/x",    // DEL in the host
        "http://example.c%7Fm/x",     // DEL in the host, escaped
        "http://a%2541.com/",         // an escape left in the host after decoding
        "http:////a@b.c/x",           // four slashes
        // the same in upper case: the scheme's case does not matter
        "HTTP://",
        "HTTP://127.0.0.1:99999/f.bin",
        "FTP://@/f.bin",
        "HTTP://ho st/f.bin",
        "Http://example.com:0/x",
        "fTp://",
    };
    for (const char* url : rejected) {
        SCOPED_TRACE(url);
        DWORD service = 99;
        std::string server = "stale";
        std::string object = "stale";
        INTERNET_PORT port = 1;
        std::string typedObject = "stale";
        EXPECT_FALSE(AfxParseURL(url, service, server, object, port, typedObject));
        EXPECT_TRUE(server.empty());
        EXPECT_TRUE(object.empty());
        EXPECT_TRUE(typedObject.empty());
    }
}

} // namespace

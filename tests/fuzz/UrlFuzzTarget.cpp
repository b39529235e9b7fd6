// The URL parser and the local name of a download under libFuzzer. Every input is taken as a
// URL typed into the window, run through the parser and, for an HTTP or FTP URL, through the
// name rules the worker applies, from the object path as typed and as the server is asked for it;
// and once more as an object path straight into the name rules. A broken rule aborts, so that the
// fuzzer keeps the input. The same file, built without the fuzzer, replays the committed corpus as
// a test.
#include "File.h"
#include "FtpConnection.h"
#include "InternetException.h"
#include "LocalName.h"
#include "Module.h"
#include "OfferedReferer.h"
#include "ParseUrl.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The program's path while fuzzing: a directory that does not exist, so that an open the name
// rules let through fails at the missing parent and creates nothing anywhere.
constexpr const char* kProgramPath = "/nonexistent-vantrel-fuzz/bin/Vantrel";

void Require(bool holds, const char* rule) {
    if (!holds) {
        std::fprintf(stderr, "rule broken: %s\n", rule);
        std::abort();
    }
}

bool IsControlOrBlank(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
}

// What the parser must percent-encode before the first "?" or "#".
bool IsUnsafeInPath(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u >= 0x7F ||
           std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos;
}

// The text as the parser encodes a path before its first "?" or "#".
std::string EncodedAsInPath(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (IsUnsafeInPath(c)) {
            encoded += {'%', hex[u >> 4], hex[u & 0x0F]};
        } else {
            encoded += c;
        }
    }
    return encoded;
}

// Is `text` well-formed UTF-8 without a control character (C0, DEL, C1)? Decoded code point by
// code point: the shortest form only, no surrogate, nothing beyond U+10FFFF.
bool IsCleanUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if ((lead >= 0x80 && lead < 0xC0) || lead > 0xF7 || i + length > text.size()) {
            return false;
        }
        std::uint32_t point = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            point = (point << 6) | (next & 0x3Fu);
        }
        const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < shortest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) ||
            point < 0x20 || (point >= 0x7F && point < 0xA0)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::size_t CharacterCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u ? 1 : 0;
    }
    return count;
}

// The FTP path of `object`, or nothing when it is refused as an internet failure.
std::optional<FtpFilePath> FtpPathOf(const std::string& object) {
    try {
        return FtpFilePathFromUrl(object);
    } catch (const CInternetException&) {
        return std::nullopt;
    }
}

// The commands an FTP path becomes hold no control character (CR, LF or NUL would end or cut a
// command), and only the first directory may be absolute, the file only when no directory comes
// before it; a path that cannot give such commands is refused as an internet failure before
// anything is sent. The fragment goes into no command, and an empty first segment starts at the
// root exactly as an encoded slash does.
void CheckFtpPath(const std::string& object) {
    const std::optional<FtpFilePath> parsed = FtpPathOf(object);
    if (!parsed) {
        return;
    }
    const FtpFilePath& path = *parsed;
    const auto clean = [](const std::string& part) {
        return std::none_of(part.begin(), part.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7F;
        });
    };
    Require(clean(path.strFile), "no control character in the FTP file name");
    for (std::size_t i = 0; i < path.directories.size(); ++i) {
        Require(!path.directories[i].empty(), "no empty FTP directory");
        Require(clean(path.directories[i]), "no control character in an FTP directory");
        Require(i == 0 || path.directories[i].front() != '/',
                "only the first FTP directory is absolute");
    }
    Require(path.directories.empty() || path.strFile.empty() || path.strFile.front() != '/',
            "the FTP file name is absolute only without a directory");

    const std::string_view beforeFragment = std::string_view(object).substr(0, object.find('#'));
    if (beforeFragment.find("%23") == std::string_view::npos) {
        const auto unmarked = [](const std::string& part) {
            return part.find('#') == std::string::npos;
        };
        Require(unmarked(path.strFile) &&
                    std::all_of(path.directories.begin(), path.directories.end(), unmarked),
                "the fragment goes into no FTP command");
    }
    const std::size_t named = beforeFragment.find_first_not_of('/');
    if (beforeFragment.starts_with("//") && named != std::string_view::npos) {
        const std::optional<FtpFilePath> encoded =
            FtpPathOf("/%2F" + std::string(beforeFragment.substr(named)));
        Require(encoded && encoded->directories == path.directories &&
                    encoded->strFile == path.strFile,
                "an FTP path after an empty first segment starts at the root as after %2F");
    }
}

// A name is either refused by the name rules or one single element of a path that stays in
// the program's directory; what the local file still refuses of it, it refuses before the
// system sees the path.
void CheckLocalName(const std::string& name) {
    const std::string directory = ModuleDirectory();
    Require(directory == "/nonexistent-vantrel-fuzz/bin/", "the program's directory");
    if (!IsUsableLocalName(name)) {
        return;
    }
    Require(!name.empty() && name != "." && name != "..", "a name is not empty, . or ..");
    Require(name.find_first_of("/\\") == std::string::npos, "a name holds no slash or backslash");

    const std::string path = directory + name;
    const std::filesystem::path joined = std::filesystem::path(path).lexically_normal();
    Require(joined.parent_path() == std::filesystem::path(directory).parent_path(),
            "the joined path stays in the program's directory");
    Require(joined.filename().string() == name, "the joined path ends in the name unchanged");

    // The local file takes the rest: a NUL, which the system would cut the path at, and an
    // overlong path are invalid paths; anything else fails only at the missing directory.
    CFile file;
    CFileException error;
    Require(!file.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive, &error),
            "nothing is created in a directory that does not exist");
    Require(error.m_strFileName == path, "the failure names the full path");
    if (name.find('\0') != std::string::npos || CharacterCount(path) >= CFile::kMaxPath) {
        Require(error.m_cause == CFileException::badPath, "a NUL or an overlong path is refused");
    } else {
        Require(error.m_cause == CFileException::fileNotFound ||
                    error.m_cause == CFileException::badPath,
                "a name fails only at the missing directory or as an invalid path");
    }
}

// The text of the URL from its first "?" or "#" on, after the blanks in front.
std::string_view TailOf(std::string_view url) {
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) {
        url.remove_prefix(1);
    }
    const std::size_t start = url.find_first_of("?#");
    return start == std::string_view::npos ? std::string_view() : url.substr(start);
}

// The text of the URL before its first "?" or "#", without the blanks in front, and without
// those at its end when it has no "?" or "#".
std::string_view HeadOf(std::string_view url) {
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) {
        url.remove_prefix(1);
    }
    const std::size_t start = url.find_first_of("?#");
    std::string_view head = url.substr(0, start);
    while (start == std::string_view::npos && !head.empty() &&
           static_cast<unsigned char>(head.back()) <= 0x20) {
        head.remove_suffix(1);
    }
    return head;
}

// What the parser makes of a text.
struct Parts {
    BOOL accepted;
    DWORD service = 12345;
    std::string server = "stale";
    std::string object = "stale";
    INTERNET_PORT port = 7;
    std::string typedObject = "stale";
};

Parts Parse(const std::string& url) {
    Parts parts;
    parts.accepted =
        AfxParseURL(url, parts.service, parts.server, parts.object, parts.port, parts.typedObject);
    return parts;
}

// The object path as typed is the object path but for its last segment before the query and
// fragment, which encodes to the object's one; it holds no control character and no byte outside
// UTF-8, and where the URL is clean and the object's last segment not empty, it is the URL's own
// last segment exactly as typed.
void CheckTypedObject(const std::string& url, const Parts& parts, std::string_view tail) {
    const std::string& object = parts.object;
    const std::string& typed = parts.typedObject;
    Require(std::string_view(typed).ends_with(tail), "the typed object keeps the query as written");
    const std::string_view path = std::string_view(object).substr(0, object.size() - tail.size());
    const std::string_view typedPath =
        std::string_view(typed).substr(0, typed.size() - tail.size());
    const std::size_t slash = path.rfind('/');
    Require(slash != std::string_view::npos &&
                typedPath.substr(0, slash + 1) == path.substr(0, slash + 1),
            "the typed object differs in the file's segment only");
    const std::string_view last = path.substr(slash + 1);
    const std::string_view typedLast = typedPath.substr(slash + 1);
    Require(typedLast.find('/') == std::string_view::npos, "the file's segment holds no slash");
    Require(EncodedAsInPath(typedLast) == last, "the typed segment encodes to the object's one");
    Require(IsCleanUtf8(typedLast), "the typed segment is UTF-8 without control characters");
    const std::string_view head = HeadOf(url);
    if (!last.empty() && IsCleanUtf8(head)) {
        Require(head.ends_with("/" + std::string(typedLast)),
                "the typed segment is the last one of the URL as typed");
    }
}

// An HTTP or FTP URL written from the parts, as the connection is given them.
std::string WrittenOut(const Parts& parts) {
    return std::string(parts.service == AFX_INET_SERVICE_HTTP ? "http://" : "ftp://") +
           parts.server + ":" + std::to_string(parts.port) + parts.object;
}

// A host that libcurl reads as an IPv4 address in one of its numeric forms ("5", "0x7f.1").
bool IsNumericHost(std::string_view server) {
    return !server.empty() && server.front() >= '0' && server.front() <= '9' &&
           server.find_first_not_of("0123456789abcdefABCDEFxX.") == std::string_view::npos;
}

void CheckUrl(const std::string& url) {
    const Parts parts = Parse(url);
    const std::string& server = parts.server;
    const std::string& object = parts.object;
    Require(parts.accepted == TRUE || parts.accepted == FALSE, "the flag is TRUE or FALSE");
    if (!parts.accepted) {
        Require(parts.service == AFX_INET_SERVICE_UNK && server.empty() && object.empty() &&
                    parts.port == 0 && parts.typedObject.empty(),
                "a rejected text leaves empty results");
        return;
    }
    Require(parts.service <= AFX_INET_SERVICE_WAIS, "a known service kind");
    Require(std::none_of(server.begin(), server.end(),
                         [](char c) { return static_cast<unsigned char>(c) <= 0x20; }),
            "no control character or blank in the server");
    Require(server.find_first_of("/\\?#@") == std::string::npos,
            "no path, query, fragment or credentials in the server");
    Require(object.empty() || object.front() == '/', "an object path begins with /");
    if (parts.service != AFX_INET_SERVICE_HTTP && parts.service != AFX_INET_SERVICE_FTP) {
        Require(object.empty() || parts.typedObject.starts_with('/'),
                "another scheme's typed object begins with / too");
        return;
    }

    Require(!server.empty(), "an HTTP or FTP URL has a server");
    Require(std::none_of(server.begin(), server.end(), IsControlOrBlank),
            "no DEL in the server that a connection is given");
    Require(!object.empty(), "an HTTP or FTP URL has an object path");
    const std::string_view tail = TailOf(url);
    Require(parts.port != 0, "an HTTP or FTP URL has a port");
    // The one escape a server may hold joins an IPv6 address in brackets to its zone.
    const auto percent = server.find('%');
    const bool zoned = percent != std::string::npos && server.front() == '[' &&
                       server.back() == ']' && server.compare(percent, 3, "%25") == 0 &&
                       server.find('%', percent + 1) == std::string::npos &&
                       server.find(':') < percent;
    Require(percent == std::string::npos || zoned,
            "no escape is left in the server but the one before an IPv6 zone");
    Require(std::string_view(object).ends_with(tail), "query and fragment stay exactly as written");
    CheckTypedObject(url, parts, tail);
    const std::string_view path = std::string_view(object).substr(0, object.size() - tail.size());
    for (const char c : path) {
        Require(!IsUnsafeInPath(c), "the path before ? and # is percent-encoded");
    }
    const std::string segments = std::string(path) + "/";
    Require(segments.find("/./") == std::string::npos && segments.find("/../") == std::string::npos,
            "dot segments of the path are resolved");

    // The canonical form is a fixed point: written out again, the parts name the same target.
    const Parts again = Parse(WrittenOut(parts));
    Require(again.accepted == TRUE && again.service == parts.service && again.object == object &&
                again.port == parts.port,
            "the parts parse again to themselves");
    // A numeric host written with escapes ("%35") comes out as written ("5"), and in its
    // dotted form ("0.0.0.5") only when parsed again: the same address.
    Require(again.server == server ||
                (IsNumericHost(server) && Parse(WrittenOut(again)).server == again.server),
            "the server parses again to itself");

    // The offered Referer: the scheme and the server, then the port and the directory of what
    // the request asks for, never a user name, a password or the fragment.
    const std::string referer = OfferedReferer(url);
    const std::string origin =
        (parts.service == AFX_INET_SERVICE_HTTP ? "http://" : "ftp://") + server;
    Require(referer.starts_with(origin) && referer.find('#') == std::string::npos &&
                referer.ends_with("/"),
            "the offered Referer begins with the scheme and the server and ends in /");
    const std::string directory = referer.substr(referer.find('/', origin.size()));
    Require(std::string_view(object).substr(0, object.find('#')).starts_with(directory),
            "the offered Referer is the directory of what the request asks for");
    const Parts offered = Parse(referer);
    Require(offered.accepted == TRUE && offered.service == parts.service &&
                offered.port == parts.port && offered.object == directory,
            "the offered Referer parses to the same service, port and directory");

    if (object != "/") {
        CheckLocalName(LocalNameFromObjectPath(object));
        CheckLocalName(LocalNameFromObjectPath(parts.typedObject));
    }
    if (parts.service == AFX_INET_SERVICE_FTP) {
        CheckFtpPath(object);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool pointed = (SetModuleFileNameForTesting(kProgramPath), true);
    (void)pointed;
    const std::string input =
        size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
    CheckUrl(input);
    CheckLocalName(LocalNameFromObjectPath(input));
    CheckFtpPath(input);
    return 0;
}

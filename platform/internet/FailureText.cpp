/*
 * Turns a failed libcurl transfer into one German message for the user. ReadFailure runs first,
 * while the easy handle still holds the transfer's figures, and gathers URL, proxy, error numbers,
 * sizes and timings into a FailureReadings. FailureText then works from that record without the
 * handle: it switches on the curl code and passes the record to a builder for that kind of
 * failure. The builders tell cases apart by the fixed English words of libcurl's message, so those
 * literals must match libcurl's spelling exactly; where nothing matches, they mostly give
 * libcurl's own message. Two tables translate errno values and certificate results, returning an
 * empty string for numbers they don't know so that the caller can fall back.
 */
#include "FailureText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace {

// --- Reading the transfer ------------------------------------------------------------------

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Gives one component of a parsed URL as a string. A component that the URL lacks yields an empty
// string, so callers can't tell "missing" from "empty"; running out of memory is the one error
// that is thrown instead of being folded into that.
std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    const CURLUcode code = curl_url_get(url, part, &text, flags);
    if (code == CURLUE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    // The text is allocated by libcurl and has to go back through curl_free, so it is copied
    // first. curl_free accepts null, which covers the error path.
    std::string result = code == CURLUE_OK && text != nullptr ? text : "";
    curl_free(text);
    return result;
}

// Folds ASCII letters alone and ignores the locale, which is enough for URL schemes: "HTTPS"
// equals "https", while a letter outside A to Z has to match byte for byte.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The server of the URL that the transfer went to, with the scheme's port where it names none.
void ReadServer(CURL* easy, FailureReadings& r) {
    // This pointer belongs to the easy handle, so it isn't freed here. Where there is no URL, the
    // server fields of r keep their initial values.
    const char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
        effective == nullptr) {
        return;
    }
    UrlHandle url(curl_url());
    if (!url) {
        throw std::bad_alloc();
    }
    // CURLU_NON_SUPPORT_SCHEME lets a URL parse even if this libcurl can't transfer its scheme.
    // Without it, a failure about an unsupported protocol would have no host to name.
    if (curl_url_set(url.get(), CURLUPART_URL, effective, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return;
    }
    r.server.host = Part(url.get(), CURLUPART_HOST);
    r.server.port = std::atol(Part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
    r.serverTls = EqualNoCase(Part(url.get(), CURLUPART_SCHEME), "https");
}

// The proxy as libcurl reads CURLOPT_PROXY: a URL whose scheme names the kind (http when it
// has none), with port 443 for https and 1080 for every other kind where it names none.
void ReadProxy(const std::string& proxy, FailureReadings& r) {
    // Stored before any of the returns below, because the messages about an unusable proxy quote
    // the setting as it was given.
    r.proxyText = proxy;
    if (proxy.empty()) {
        return;
    }
    UrlHandle url(curl_url());
    if (!url) {
        throw std::bad_alloc();
    }
    // CURLU_GUESS_SCHEME accepts a setting without a scheme, such as "proxy:3128".
    // CURLU_NON_SUPPORT_SCHEME lets the SOCKS schemes through, which libcurl's URL parser doesn't
    // count as supported, and also lets an unfamiliar scheme reach the last branch below, so that
    // it is reported as UnknownScheme and not as Malformed.
    if (curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK) {
        r.proxyKind = FailureProxy::Malformed;
        return;
    }
    const std::string scheme = Part(url.get(), CURLUPART_SCHEME);
    if (EqualNoCase(scheme, "http")) {
        r.proxyKind = FailureProxy::Http;
    } else if (EqualNoCase(scheme, "https")) {
        r.proxyKind = FailureProxy::Https;
    } else if (EqualNoCase(scheme, "socks4") || EqualNoCase(scheme, "socks4a") ||
               EqualNoCase(scheme, "socks")) {
        r.proxyKind = FailureProxy::Socks4;
    } else if (EqualNoCase(scheme, "socks5") || EqualNoCase(scheme, "socks5h")) {
        r.proxyKind = FailureProxy::Socks5;
    } else {
        // Host and port stay unset for this kind, and neither ThroughHttpProxy nor ThroughSocks
        // holds for it. Sentences about such a proxy must therefore use proxyText.
        r.proxyKind = FailureProxy::UnknownScheme;
        return;
    }
    r.proxy.host = Part(url.get(), CURLUPART_HOST);
    const std::string port = Part(url.get(), CURLUPART_PORT);
    r.proxy.port =
        !port.empty() ? std::atol(port.c_str()) : (r.proxyKind == FailureProxy::Https ? 443 : 1080);
}

// A figure that can't be read becomes 0, the same value as "no error" or "no answer". The builders
// treat both alike and leave the detail out.
long LongInfo(CURL* easy, CURLINFO info) {
    long value = 0;
    return curl_easy_getinfo(easy, info, &value) == CURLE_OK ? value : 0;
}

// The caller picks the value that stands for "not known", because 0 is a real size: the announced
// length uses -1, the received bytes and the times use 0.
curl_off_t SizeInfo(CURL* easy, CURLINFO info, curl_off_t none) {
    curl_off_t value = none;
    return curl_easy_getinfo(easy, info, &value) == CURLE_OK ? value : none;
}

// --- The words -----------------------------------------------------------------------------

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr clamps the count to the length of the text, so a text shorter than the prefix
    // compares unequal and nothing is read past its end.
    return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    // The length has to be tested first. The subtraction is unsigned and would wrap for a shorter
    // text, and substr would then throw std::out_of_range.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The text between the first pair of single quotes after `from`, or empty.
std::string Quoted(std::string_view text, std::size_t from = 0) {
    const auto open = text.find('\'', from);
    if (open == std::string_view::npos) {
        return {};
    }
    const auto close = text.find('\'', open + 1);
    return close == std::string_view::npos ? std::string()
                                           : std::string(text.substr(open + 1, close - open - 1));
}

// Gives "example.org an Port 443", or the host alone where the port is 0 because none could be
// determined.
std::string At(const FailureEndpoint& where) {
    return where.port > 0 ? where.host + " an Port " + std::to_string(where.port) : where.host;
}

// A server or a proxy, with the forms of its noun that the sentences need.
struct Party {
    // The nouns used here are all masculine, and the sentences have "der", "dem", "zum" and "des"
    // written out before them. A noun of another gender would need those sentences changed too.
    std::string noun;     // "Server", "Proxy", "SOCKS-Proxy"
    std::string genitive; // "Servers", "Proxys", "SOCKS-Proxys"
    FailureEndpoint where;
};

Party ServerParty(const FailureReadings& r) {
    return {"Server", "Servers", r.server};
}

// Together with ThroughSocks this decides whether a proxy counts as being in force. Malformed and
// UnknownScheme belong to neither, so for them ConnectParty falls back to the server.
bool ThroughHttpProxy(const FailureReadings& r) {
    return r.proxyKind == FailureProxy::Http || r.proxyKind == FailureProxy::Https;
}

bool ThroughSocks(const FailureReadings& r) {
    return r.proxyKind == FailureProxy::Socks4 || r.proxyKind == FailureProxy::Socks5;
}

Party ProxyParty(const FailureReadings& r) {
    if (ThroughSocks(r)) {
        return {"SOCKS-Proxy", "SOCKS-Proxys", r.proxy};
    }
    return {"Proxy", "Proxys", r.proxy};
}

// Whom the transfer connects to: the proxy where one is in force, else the server.
Party ConnectParty(const FailureReadings& r) {
    return ThroughHttpProxy(r) || ThroughSocks(r) ? ProxyParty(r) : ServerParty(r);
}

// Whose TLS handshake failed: an https proxy's where its own did not end well (libcurl sets its
// result to a failure as the handshake begins and to the outcome once the chain is checked),
// else the server's.
bool ProxyTls(const FailureReadings& r) {
    // 0 is OpenSSL's value for a chain that was verified. An https proxy with 0 here has its own
    // handshake behind it, so a TLS failure is put down to the server's handshake inside the
    // tunnel.
    return r.proxyKind == FailureProxy::Https && r.proxyVerifyResult != 0;
}

Party TlsParty(const FailureReadings& r) {
    return ProxyTls(r) ? ProxyParty(r) : ServerParty(r);
}

// The system's reason, German where the table knows it, else the C library's own words.
std::string Reason(long error) {
    // 0 means that libcurl recorded no errno. The empty result makes WithReason close the sentence
    // with a plain full stop; ECONNREFUSED instead ends it with ": Verbindungsaufbau abgelehnt."
    if (error == 0) {
        return {};
    }
    const std::string text = SystemErrorText(error);
    return !text.empty() ? text : std::strerror(static_cast<int>(error));
}

// ": reason." or ".".
std::string WithReason(const std::string& reason) {
    return reason.empty() ? "." : ": " + reason + ".";
}

// The German words for a text that libcurl took from strerror(), where the table knows them.
std::string FromSystemWords(const std::string& words) {
    // Some messages carry just the words of strerror() and not the number, so the number is found
    // by trying each one. In an English locale "Connection reset by peer" matches ECONNRESET and
    // comes back in German. Words that match nothing, or a number without a German text, are
    // returned unchanged. A number that SystemErrorText learns must lie below 200 to be found
    // here.
    for (long error = 1; error < 200; ++error) {
        if (words == std::strerror(static_cast<int>(error))) {
            if (std::string text = SystemErrorText(error); !text.empty()) {
                return text;
            }
        }
    }
    return words;
}

// Begins with a blank so that it can be appended straight to a word. The time is that of the whole
// transfer up to its failure, not of the single step that ran out.
std::string Within(const FailureReadings& r) {
    return " innerhalb von " + std::to_string(r.elapsedMs) + " ms";
}

std::string Answer(long code) {
    return "Antwort " + std::to_string(code);
}

// " Es fehlen noch N von M Bytes." where the size was announced.
std::string Missing(const FailureReadings& r) {
    // expected is -1 where no size was announced. With 1000 announced and 400 received the result
    // is " Es fehlen noch 600 von 1000 Bytes."; with everything received nothing is said, which
    // also rules out a negative count.
    if (r.expected < 0 || r.received >= r.expected) {
        return {};
    }
    return " Es fehlen noch " + std::to_string(r.expected - r.received) + " von " +
           std::to_string(r.expected) + " Bytes.";
}

// `why` has to be a whole sentence with its own full stop, since nothing is added after it.
std::string UnusableProxy(const FailureReadings& r, const char* why) {
    return "Der Proxy „" + r.proxyText + "“ lässt sich nicht verwenden: " + why;
}

std::string ConnectFailure(const FailureReadings& r) {
    // Has to come before ConnectParty, which knows no proxy of this kind and would name the
    // server, although the proxy setting is what prevented the connection.
    if (r.proxyKind == FailureProxy::UnknownScheme) {
        return UnusableProxy(r, "Sein Schema ist keines von http, https, socks4, socks4a, "
                                "socks5 und socks5h.");
    }
    const Party party = ConnectParty(r);
    return "Keine Verbindung zum " + party.noun + " " + At(party.where) +
           WithReason(Reason(r.osErrno));
}

std::string ResolveFailure(const FailureReadings& r, bool proxy) {
    // A setting that didn't parse has no host to name, so it is quoted whole in place of the
    // sentence about a name that can't be resolved.
    if (proxy && r.proxyKind == FailureProxy::Malformed) {
        return UnusableProxy(r, "Er ist keine gültige URL.");
    }
    // A SOCKS proxy's own name fails as a host's does.
    const Party party = proxy || ThroughSocks(r) ? ProxyParty(r) : ServerParty(r);
    return "Der Name des " + party.genitive + " " + party.where.host +
           " lässt sich nicht auflösen.";
}

// libcurl's words for a connection that was not made in time, which for FTP may be the data
// connection; its other time-outs speak of a reply.
bool IsConnectTimeout(const std::string& m) {
    return m == "Connection time-out" || StartsWith(m, "Connection timeout after ") ||
           StartsWith(m, "Connection timed out after ") || StartsWith(m, "Failed to connect to ");
}

// Finds the step that was under way when the time ran out by going through the steps in their
// order: name lookup, connection, then SOCKS negotiation, tunnel or TLS. FTP comes first because a
// later transfer on a standing control connection may lack the earlier timings. The order of the
// tests matters, since each one relies on the steps before it being done.
std::string TimeoutFailure(const FailureReadings& r) {
    const Party connect = ConnectParty(r);
    // Once the steps before the request are done, the control connection of FTP stands (it may
    // have been made by an earlier transfer, whose connection time this one does not have).
    if (r.ftp && r.pretransfer) {
        if (IsConnectTimeout(r.message)) {
            return "Zeitüberschreitung: Die Datenverbindung zum Server " + r.server.host +
                   " kam nicht" + Within(r) + " zustande.";
        }
        return "Zeitüberschreitung: Der Server " + At(r.server) +
               " hat nicht rechtzeitig geantwortet.";
    }
    // With a proxy in force it is the proxy's name that is looked up first, hence the party from
    // ConnectParty and not the server.
    if (!r.resolved) {
        return "Zeitüberschreitung: Der Name des " + connect.genitive + " " + connect.where.host +
               " ließ sich nicht" + Within(r) + " auflösen.";
    }
    if (!r.connected) {
        return "Zeitüberschreitung: Keine Verbindung zum " + connect.noun + " " +
               At(connect.where) + Within(r) + ".";
    }
    // FTP with its preparations finished has returned above, so here the control connection stands
    // but the exchange that precedes the transfer, such as greeting and login, isn't over.
    if (r.ftp) {
        return "Zeitüberschreitung: Der Server " + At(r.server) +
               " hat nicht rechtzeitig geantwortet.";
    }
    if (!r.pretransfer) {
        if (ThroughSocks(r)) {
            return "Zeitüberschreitung: Der SOCKS-Proxy " + At(r.proxy) +
                   " hat die Verbindung zum Server " + At(r.server) + " nicht" + Within(r) +
                   " hergestellt.";
        }
        // An http or https proxy is asked for a tunnel here if the server speaks TLS. A
        // connectCode of 0 says that no answer to CONNECT has come, and ProxyTls being false says
        // that an https proxy's own handshake is done, so the tunnel is what was being waited for.
        if (ThroughHttpProxy(r) && r.serverTls && r.connectCode == 0 && !ProxyTls(r)) {
            return "Zeitüberschreitung: Der Proxy " + At(r.proxy) + " hat den Tunnel zum Server " +
                   At(r.server) + " nicht" + Within(r) + " aufgebaut.";
        }
        // Reached without a proxy, after an answer to CONNECT, or while an https proxy's own
        // handshake is open. TlsParty chooses which of the two handshakes is named.
        if (r.serverTls || ProxyTls(r)) {
            const Party party = TlsParty(r);
            return "Zeitüberschreitung: Der TLS-Aufbau mit dem " + party.noun + " " +
                   At(party.where) + " kam nicht" + Within(r) + " zustande.";
        }
    }
    // The request was already under way, or no TLS was involved. libcurl's words stay as they are.
    return r.message;
}

// What a proxy's answer to CONNECT says, in a word, for the answers a user meets.
std::string AnswerGloss(long code) {
    switch (code) {
    case 403:
        return " (Zugriff verweigert)";
    case 407:
        return " (Anmeldung am Proxy verlangt)";
    case 502:
        return " (der Proxy erreicht den Server nicht)";
    case 503:
        return " (Dienst nicht verfügbar)";
    case 504:
        return " (Zeitüberschreitung beim Proxy)";
    default:
        // Nothing is added for other codes, so 500 reads "abgelehnt: Antwort 500." while 407 reads
        // "abgelehnt: Antwort 407 (Anmeldung am Proxy verlangt)."
        return {};
    }
}

// Declared ahead because ReceiveFailure ends in it, while its definition stands further down with
// the other fixed answers.
std::string HttpAnswerFailure(const FailureReadings& r);

std::string ReceiveFailure(const FailureReadings& r) {
    const std::string& m = r.message;
    // The proxy's status code tells more than libcurl's message, so it is tested first. 0 means
    // that there was no answer, and the division keeps the first digit: 407 / 100 is 4 and counts
    // as a refusal, 200 / 100 is 2 and goes on to the message.
    if (ThroughHttpProxy(r) && r.connectCode != 0 && r.connectCode / 100 != 2) {
        return "Der Proxy " + At(r.proxy) + " hat den Tunnel zum Server " + At(r.server) +
               " abgelehnt: " + Answer(r.connectCode) + AnswerGloss(r.connectCode) + ".";
    }
    if (StartsWith(m, "Recv failure: ")) {
        // The reason comes from the recorded errno and not from the words after the colon, so it
        // needs no reverse search. Missing begins with its own blank and adds a second sentence if
        // the size was announced.
        return "Die Verbindung zum Server " + r.server.host + " ist abgebrochen" +
               WithReason(Reason(r.osErrno)) + Missing(r);
    }
    if (m == "Proxy CONNECT aborted") {
        return "Der Proxy " + At(r.proxy) +
               " hat die Verbindung beim Aufbau des Tunnels zum Server " + At(r.server) +
               " geschlossen.";
    }
    if (m == "CONNECT response too large") {
        return "Die Antwort des Proxys " + At(r.proxy) + " auf den Aufbau des Tunnels ist zu groß.";
    }
    if (EndsWith(m, " in chunked-encoding")) {
        // Cuts the common ending off and leaves the fault itself, as a view into r.message, which
        // outlives it. The cut can't go below zero because EndsWith has just confirmed the ending.
        const std::string_view fault(m.data(), m.size() - std::strlen(" in chunked-encoding"));
        std::string detail;
        if (fault == "Too long hexadecimal number") {
            detail = "Eine Blocklänge hat zu viele Ziffern.";
        } else if (fault == "Illegal or missing hexadecimal sequence") {
            detail = "Eine Blocklänge fehlt oder ist keine Hexadezimalzahl.";
        } else if (fault == "Malformed encoding found") {
            detail = "Die Blöcke sind fehlerhaft gerahmt.";
        } else if (fault == "Bad content-encoding found") {
            detail = "Die Kodierung der Blöcke ist fehlerhaft.";
        } else {
            // For a fault that isn't in the list the whole message is returned, not a German
            // sentence with an English half.
            return m;
        }
        return "Die Antwort des Servers " + r.server.host +
               " ist fehlerhaft in Blöcke geteilt (chunked): " + detail;
    }
    return r.ftp ? m : HttpAnswerFailure(r); // a head too large
}

// A transfer coding of the answer (Transfer-Encoding) that libcurl cannot remove.
std::string CodingFailure(const FailureReadings& r) {
    const std::string& m = r.message;
    if (StartsWith(m, "Unrecognized content encoding type")) {
        return "Die Antwort des Servers " + r.server.host +
               " ist in einer Kodierung übertragen (Transfer-Encoding), die das Programm nicht "
               "kennt.";
    }
    if (constexpr std::string_view prefix = "Error while processing content unencoding: ";
        StartsWith(m, prefix)) {
        // What follows the prefix is the decoder's own wording. It is not translated, so it goes
        // into brackets after a sentence that is complete without it.
        return "Die kodiert übertragene Antwort des Servers " + r.server.host +
               " lässt sich nicht dekodieren (" + m.substr(prefix.size()) + ").";
    }
    return m;
}

std::string SendFailure(const FailureReadings& r) {
    const std::string& m = r.message;
    if (StartsWith(m, "Send failure: ")) {
        // The bytes go to whomever the connection was made to, so with a proxy in force it is the
        // proxy that is named, even if the request was meant for the server.
        const Party party = ConnectParty(r);
        return "Die Anfrage an den " + party.noun + " " + party.where.host +
               " ließ sich nicht senden" + WithReason(Reason(r.osErrno));
    }
    if (m == "Failed sending CONNECT to proxy") {
        return "Die Anfrage für den Tunnel ließ sich nicht an den Proxy " + At(r.proxy) +
               " senden.";
    }
    return m;
}

// Whose certificate, in the genitive with its host: "des Servers 127.0.0.1".
std::string CertificateOwner(const FailureReadings& r) {
    const Party party = TlsParty(r);
    return "des " + party.genitive + " " + party.where.host;
}

std::string VerificationFailure(const FailureReadings& r) {
    const std::string& m = r.message;
    const std::string refused = "Das Zertifikat " + CertificateOwner(r) + " wurde abgelehnt: ";
    // Chosen by the same test that TlsParty uses for CertificateOwner, so the result and the name
    // in the sentence belong to the same handshake.
    const long result = ProxyTls(r) ? r.proxyVerifyResult : r.verifyResult;
    if (StartsWith(m, "SSL certificate problem: ")) {
        // The numbers in CertificateFaultText are OpenSSL's, and another TLS library may use the
        // field differently, so they are looked up for OpenSSL alone. There 10 gives "Es ist
        // abgelaufen."; a number without a text falls through to libcurl's words.
        if (r.x509Results) {
            if (const std::string fault = CertificateFaultText(result); !fault.empty()) {
                return refused + fault;
            }
        }
        return refused + m;
    }
    if (StartsWith(m, "SSL: no alternative certificate subject name matches target host name")) {
        // The name quoted in this message is the host that was asked for, not one from the
        // certificate, so it isn't repeated as the certificate's name.
        return refused + "Es gilt nicht für diesen Namen.";
    }
    if (StartsWith(m, "SSL: certificate subject name ")) {
        // libcurl quotes two names here, the certificate's first and the wanted host second.
        // Quoted takes the first pair, which is the name the certificate was issued for.
        return refused + "Es ist für „" + Quoted(m) + "“ ausgestellt, nicht für diesen Namen.";
    }
    if (m == "SSL: unable to obtain common name from peer certificate") {
        return refused + "Es nennt keinen Namen.";
    }
    if (m == "SSL: illegal cert name field") {
        return refused + "Es enthält einen ungültigen Namen.";
    }
    if (m == "SSL: couldn't get peer certificate") {
        // Doesn't use the "wurde abgelehnt" opening, because no certificate arrived that could
        // have been refused.
        const Party party = TlsParty(r);
        return "Der " + party.noun + " " + party.where.host + " hat kein Zertifikat geschickt.";
    }
    if (m == "SSL certificate verification failed") {
        return refused + "Seine Prüfung ist gescheitert.";
    }
    return refused + m;
}

std::string HandshakeFailure(const FailureReadings& r) {
    const std::string& m = r.message;
    const Party party = TlsParty(r);
    // libcurl's message stands in as the detail until one of the patterns below replaces it. A
    // replacement must not end in a full stop, since the closing sentence adds one.
    std::string detail = m;
    constexpr std::string_view kConnect = "OpenSSL SSL_connect: ";
    constexpr std::string_view kIn = " in connection to ";
    if (StartsWith(m, kConnect) && m.find(kIn) != std::string::npos) {
        // Takes the words between the two fixed parts. In "OpenSSL SSL_connect: Connection reset
        // by peer in connection to host:443" the prefix has 21 characters and the second part
        // starts at 45, which leaves the 24 characters of "Connection reset by peer" for
        // FromSystemWords to translate.
        const std::string words = m.substr(kConnect.size(), m.find(kIn) - kConnect.size());
        // OpenSSL names no reason: the other side closed the connection, or (libcurl 7.88,
        // through an https proxy) the fault got lost on the way, a refused certificate of the
        // server included.
        detail = words == "SSL_ERROR_SYSCALL"
                     ? "Die Verbindung brach ohne Angabe eines Grundes ab (SSL_ERROR_SYSCALL)"
                     : FromSystemWords(words);
    } else if (EndsWith(m, ":wrong version number")) {
        // OpenSSL says this when the bytes it receives don't form a TLS record, which is typical
        // of a plain HTTP port that answers the handshake in clear text.
        detail = "Die Gegenseite spricht kein TLS (falsche Versionsnummer)";
    } else if (EndsWith(m, "alert handshake failure")) {
        detail = "Die Gegenseite hat den Aufbau abgelehnt (handshake failure)";
    } else if (EndsWith(m, "alert protocol version") || EndsWith(m, ":unsupported protocol")) {
        // Both directions end in the same sentence: the alert is the other side's refusal of our
        // version, "unsupported protocol" is this side's refusal of theirs.
        detail = "Es gibt keine TLS-Version, die beide Seiten sprechen";
    }
    return "Der TLS-Aufbau mit dem " + party.noun + " " + At(party.where) +
           " ist gescheitert: " + detail + ".";
}

std::string CaFileFailure(const FailureReadings& r) {
    const std::string& m = r.message;
    // Starts with a blank because it follows the full stop of either sentence below. It says whose
    // certificate was going to be checked, which with an https proxy may be the proxy's.
    const std::string check =
        " Ohne sie lässt sich das Zertifikat " + CertificateOwner(r) + " nicht prüfen.";
    constexpr std::string_view kFile = "error setting certificate file: ";
    constexpr std::string_view kPath = "error setting certificate path: ";
    if (StartsWith(m, kFile)) {
        // libcurl appends the path to the prefix, so the remainder of the message is the file name
        // as it was configured.
        return "Die Datei der vertrauenswürdigen Zertifikate " + m.substr(kFile.size()) +
               " lässt sich nicht laden." + check;
    }
    if (StartsWith(m, kPath)) {
        return "Der Ordner der vertrauenswürdigen Zertifikate " + m.substr(kPath.size()) +
               " lässt sich nicht laden." + check;
    }
    return m;
}

// Works from libcurl's detailed proxy error instead of the message. The SOCKS5 reply numbers 1 to
// 8 and the SOCKS4 codes 91 to 93 are written into the sentences so that they can be compared with
// the proxy's log.
std::string SocksFailure(const FailureReadings& r) {
    const std::string proxy = "Der SOCKS-Proxy " + At(r.proxy);
    const std::string server = "zum Server " + At(r.server);
    // Shared by the replies in which the proxy agreed to connect but couldn't. `reply` must be the
    // number on the wire, not the value of the CURLPX constant, which is numbered differently.
    const auto unreachable = [&](const char* why, int reply) {
        return proxy + " erreicht den Server " + At(r.server) + " nicht: " + why +
               " (SOCKS-Antwort " + std::to_string(reply) + ").";
    };
    switch (static_cast<CURLproxycode>(r.proxyError)) {
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
        return unreachable("Allgemeiner Fehler des Proxys", 1);
    case CURLPX_REPLY_NOT_ALLOWED:
        return proxy + " erlaubt keine Verbindung " + server + " (SOCKS-Antwort 2).";
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
        return unreachable("Das Netzwerk ist nicht erreichbar", 3);
    case CURLPX_REPLY_HOST_UNREACHABLE:
        return unreachable("Der Rechner ist nicht erreichbar", 4);
    case CURLPX_REPLY_CONNECTION_REFUSED:
        return unreachable("Verbindungsaufbau abgelehnt", 5);
    case CURLPX_REPLY_TTL_EXPIRED:
        return unreachable("Die Lebensdauer der Pakete ist abgelaufen (TTL)", 6);
    case CURLPX_REPLY_COMMAND_NOT_SUPPORTED:
        return proxy + " kennt den Befehl CONNECT nicht (SOCKS-Antwort 7).";
    case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
        return proxy + " kennt die Art der Adresse des Servers " + r.server.host +
               " nicht (SOCKS-Antwort 8).";
    case CURLPX_REQUEST_FAILED:
        return proxy + " hat die Verbindung " + server +
               " abgelehnt oder nicht herstellen können (SOCKS4-Antwort 91).";
    case CURLPX_IDENTD:
        return proxy + " hat die Verbindung " + server +
               " abgelehnt, weil er den identd-Dienst des Rechners nicht erreicht "
               "(SOCKS4-Antwort 92).";
    case CURLPX_IDENTD_DIFFER:
        return proxy + " hat die Verbindung " + server +
               " abgelehnt, weil der identd-Dienst einen anderen Benutzer meldet "
               "(SOCKS4-Antwort 93).";
    case CURLPX_RESOLVE_HOST:
        // Concerns a lookup on this side, as socks4 and socks5 need it; with socks4a and socks5h
        // the name is left to the proxy.
        return "Der Name des Servers " + r.server.host +
               " lässt sich für den SOCKS-Proxy nicht auflösen.";
    case CURLPX_NO_AUTH:
        return proxy + " nimmt keine der angebotenen Arten der Anmeldung an.";
    case CURLPX_USER_REJECTED:
        return proxy + " hat die Anmeldung abgelehnt.";
    case CURLPX_BAD_VERSION:
        return proxy + " antwortet nicht als SOCKS-Proxy dieser Version.";
    case CURLPX_BAD_ADDRESS_TYPE:
        return proxy + " hat mit einer Adresse unbekannter Art geantwortet.";
    case CURLPX_UNKNOWN_MODE:
        return proxy + " verlangt eine unbekannte Art der Anmeldung.";
    case CURLPX_CLOSED:
        return proxy + " hat die Verbindung geschlossen.";
    // These tell at which step of the negotiation sending or receiving failed. For the user they
    // come to the same thing, so they share one sentence.
    case CURLPX_SEND_CONNECT:
    case CURLPX_SEND_REQUEST:
    case CURLPX_SEND_AUTH:
    case CURLPX_RECV_CONNECT:
    case CURLPX_RECV_REQACK:
    case CURLPX_RECV_ADDRESS:
    case CURLPX_RECV_AUTH:
        return "Die Verbindung zum SOCKS-Proxy " + At(r.proxy) + " ist abgebrochen.";
    case CURLPX_LONG_HOSTNAME:
        // SOCKS5 sends the lengths of host name, user name and password in a single byte each, so
        // a value beyond 255 bytes can't be expressed.
        return "Der Name des Servers " + r.server.host + " ist für den SOCKS-Proxy zu lang.";
    case CURLPX_LONG_USER:
        return "Der Benutzername für den SOCKS-Proxy ist zu lang.";
    case CURLPX_LONG_PASSWD:
        return "Das Passwort für den SOCKS-Proxy ist zu lang.";
    default:
        // Also taken for 0, which is what LongInfo gives if libcurl has no detailed proxy error to
        // report.
        return r.message;
    }
}

// The failures of HTTP answers that libcurl refuses, by its fixed words.
std::string HttpAnswerFailure(const FailureReadings& r) {
    const std::string& m = r.message;
    const std::string answer = "Die Antwort des Servers " + r.server.host;
    if (m == "Nul byte in header") {
        return answer + " enthält ein Nullbyte in ihrem Kopf.";
    }
    if (m == "Header without colon") {
        return answer + " enthält eine Kopfzeile ohne Doppelpunkt.";
    }
    if (m == "Invalid Content-Length: value") {
        return answer + " nennt eine ungültige Länge (Content-Length).";
    }
    constexpr std::string_view kTooLarge = "Too large response headers: ";
    if (StartsWith(m, kTooLarge)) {
        const std::string sizes = m.substr(kTooLarge.size());
        // Splits the two sizes: "307208 > 307200" becomes "307208 Bytes, erlaubt sind 307200.",
        // where the 3 skips " > ". Without that separator the message falls through to the end and
        // is returned as it is.
        const auto gt = sizes.find(" > ");
        if (gt != std::string::npos) {
            return answer + " hat einen zu großen Kopf: " + sizes.substr(0, gt) +
                   " Bytes, erlaubt sind " + sizes.substr(gt + 3) + ".";
        }
    }
    if (m == "Unsupported response code in HTTP response") {
        return answer + " hat keinen gültigen Statuscode.";
    }
    constexpr std::string_view kVersion = "Unsupported HTTP version (";
    if (StartsWith(m, kVersion) && EndsWith(m, ") in response")) {
        // 13 is the length of ") in response". For "Unsupported HTTP version (1.2) in response"
        // that is 42 - 26 - 13 = 3 characters, "1.2". The prefix ends in an opening bracket and
        // the ending starts with a closing one, so they can't overlap and the difference can't go
        // below zero.
        return answer + " hat die HTTP-Version " +
               m.substr(kVersion.size(), m.size() - kVersion.size() - 13) +
               ", die das Programm nicht spricht.";
    }
    if (m == "Unsupported HTTP version in response") {
        return answer + " hat eine HTTP-Version, die das Programm nicht spricht.";
    }
    if (m == "Received HTTP/0.9 when not allowed") {
        return answer + " hat keine Statuszeile (HTTP/0.9).";
    }
    if (m == "Empty reply from server") {
        // Names the server and not its answer, since there was none.
        return "Der Server " + r.server.host + " hat die Verbindung ohne Antwort geschlossen.";
    }
    return m;
}

// FTP failures that libcurl names by the server's reply, for where the reply's own text is not
// at hand: the reply's code is.
std::string FtpFailure(const FailureReadings& r) {
    const std::string& m = r.message;
    const std::string server = "Der Server " + At(r.server);
    // Carries the closing full stop, as in " (Antwort 530).", so a sentence that ends in `code`
    // must not add one, and a sentence without it must bring its own.
    const std::string code = " (" + Answer(r.responseCode) + ").";
    switch (r.code) {
    case CURLE_LOGIN_DENIED:
        // libcurl uses the same curl code for a refused login and for an account that the server
        // wants but nobody supplied. The message is what separates them.
        if (m == "ACCT requested but none available") {
            return server + " verlangt ein Konto (ACCT), und es ist keines angegeben.";
        }
        return server + " hat die Anmeldung abgelehnt" + code;
    case CURLE_FTP_WEIRD_PASS_REPLY:
        return server + " hat das Konto (ACCT) abgelehnt" + code;
    case CURLE_REMOTE_ACCESS_DENIED:
        return server + " verweigert den Wechsel in das Verzeichnis" + code;
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return server + " hat die Datei nicht" + code;
    case CURLE_FTP_COULDNT_RETR_FILE:
        if (m == "No data was received") {
            // Leaves the reply code out, because the server didn't refuse the file in this case.
            return server + " hat keine Daten geschickt.";
        }
        return server + " liefert die Datei nicht" + code;
    case CURLE_FTP_COULDNT_SET_TYPE:
        return server + " lehnt den Übertragungstyp ab" + code;
    case CURLE_QUOTE_ERROR:
        return server + " lehnt einen Befehl ab" + code;
    case CURLE_FTP_WEIRD_PASV_REPLY:
        // The prefix marks a server that turned passive mode down. Otherwise it agreed, but its
        // reply couldn't be read, which is also what CURLE_FTP_WEIRD_227_FORMAT stands for.
        if (StartsWith(m, "Bad PASV/EPSV response: ")) {
            return server + " lehnt den passiven Modus ab" + code;
        }
        return server + " hat den Wunsch nach dem passiven Modus unverständlich beantwortet.";
    case CURLE_FTP_WEIRD_227_FORMAT:
        return server + " hat den Wunsch nach dem passiven Modus unverständlich beantwortet.";
    case CURLE_FTP_PORT_FAILED:
        if (m == "Failed to do PORT") {
            return server + " lehnt den aktiven Modus ab" + code;
        }
        if (m == "Error accept()ing server connect") {
            return "Die Datenverbindung vom Server " + At(r.server) + " ließ sich nicht annehmen.";
        }
        return m;
    case CURLE_FTP_ACCEPT_FAILED:
        return "Fehler beim Warten auf die Datenverbindung vom Server " + At(r.server) + ".";
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return "Zeitüberschreitung: Der Server " + At(r.server) +
               " hat die Datenverbindung des aktiven Modus nicht rechtzeitig aufgebaut.";
    case CURLE_FTP_CANT_GET_HOST:
        return "Die Adresse der Datenverbindung vom Server " + At(r.server) +
               " lässt sich nicht auflösen.";
    case CURLE_WEIRD_SERVER_REPLY:
        if (StartsWith(m, "Got a ") && EndsWith(m, " ftp-server response when 220 was expected")) {
            // A greeting with code 421 reads "hat mit Antwort 421 statt 220 begrüßt."
            return server + " hat mit " + Answer(r.responseCode) + " statt 220 begrüßt.";
        }
        return m;
    case CURLE_PARTIAL_FILE:
        // FailureText has dealt with a shortfall in bytes before it comes here, so this is about a
        // missing confirmation and not about missing data.
        if (StartsWith(m, "server did not report OK, got ")) {
            return server + " hat das Ende der Übertragung nicht bestätigt" + code;
        }
        return m;
    default:
        return m;
    }
}

} // namespace

// Must be called after the transfer has failed and before the handle is used for another one,
// since curl_easy_getinfo describes the latest transfer. message and proxy are passed in because
// they are not read from the handle here. Figures that can't be read get neutral values; running
// out of memory while parsing a URL throws std::bad_alloc.
FailureReadings ReadFailure(CURL* easy, CURLcode code, const std::string& message,
                            const std::string& proxy, bool ftp) {
    FailureReadings r;
    r.code = code;
    r.message = message;
    r.ftp = ftp;
    ReadServer(easy, r);
    ReadProxy(proxy, r);
    r.osErrno = LongInfo(easy, CURLINFO_OS_ERRNO);
    r.verifyResult = LongInfo(easy, CURLINFO_SSL_VERIFYRESULT);
    r.proxyVerifyResult = LongInfo(easy, CURLINFO_PROXY_SSL_VERIFYRESULT);
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    // Tells VerificationFailure whether the verify results are OpenSSL's numbers. The version text
    // looks like "OpenSSL/3.0.2", so the first 7 characters decide, and it is null in a libcurl
    // built without TLS.
    r.x509Results = version != nullptr && version->ssl_version != nullptr &&
                    std::strncmp(version->ssl_version, "OpenSSL", 7) == 0;
    r.connectCode = LongInfo(easy, CURLINFO_HTTP_CONNECTCODE);
    r.responseCode = LongInfo(easy, CURLINFO_RESPONSE_CODE);
    r.proxyError = LongInfo(easy, CURLINFO_PROXY_ERROR);
    // libcurl itself gives -1 for a length that wasn't announced, and the same value is used when
    // the query fails, so expected < 0 covers both.
    r.expected = SizeInfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, -1);
    r.received = SizeInfo(easy, CURLINFO_SIZE_DOWNLOAD_T, 0);
    // libcurl counts these times in microseconds; 2500000 becomes 2500 ms, with fractions dropped.
    r.elapsedMs = SizeInfo(easy, CURLINFO_TOTAL_TIME_T, 0) / 1000;
    // This time and the next two stay 0 until their step is complete, so "greater than 0" serves
    // as a flag. TimeoutFailure depends on them to find the step that ran out of time.
    r.resolved = SizeInfo(easy, CURLINFO_NAMELOOKUP_TIME_T, 0) > 0;
    r.connected = SizeInfo(easy, CURLINFO_CONNECT_TIME_T, 0) > 0;
    r.pretransfer = SizeInfo(easy, CURLINFO_PRETRANSFER_TIME_T, 0) > 0;
    return r;
}

// Picks the builder by curl code. It reads nothing but r, so it can be called after the handle is
// gone, and a code without a builder gives libcurl's message unchanged.
std::string FailureText(const FailureReadings& r) {
    switch (r.code) {
    case CURLE_COULDNT_CONNECT:
        return ConnectFailure(r);
    case CURLE_COULDNT_RESOLVE_HOST:
        return ResolveFailure(r, false);
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ResolveFailure(r, true);
    case CURLE_OPERATION_TIMEDOUT:
        return TimeoutFailure(r);
    case CURLE_PARTIAL_FILE:
        // This is the condition under which Missing has something to say, so the sentence with the
        // byte counts follows here. It comes first because the count is the clearest evidence, for
        // HTTP and FTP alike.
        if (r.expected >= 0 && r.received < r.expected) {
            return "Die Verbindung zum Server " + r.server.host +
                   " wurde vor dem Ende der Daten geschlossen." + Missing(r);
        }
        if (!r.ftp && r.message == "transfer closed with outstanding read data remaining") {
            return "Die Verbindung zum Server " + r.server.host +
                   " wurde vor dem Ende der Daten geschlossen: Der letzte Block (chunked) fehlt.";
        }
        return r.ftp ? FtpFailure(r) : r.message;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        // These three codes occur with both protocols, so r.ftp decides which set of messages is
        // searched.
        if (r.ftp) {
            return FtpFailure(r);
        }
        if (const std::string& m = r.message; StartsWith(m, "Protocol \"")) {
            // The 10 characters of the prefix include the opening quote. In a message starting
            // with "Protocol "gopher"" the closing quote is found at 16, and 16 - 10 leaves the 6
            // characters of the name.
            return "Das Protokoll „" + m.substr(10, m.find('"', 10) - 10) +
                   "“ wird nicht unterstützt.";
        }
        return HttpAnswerFailure(r);
    case CURLE_RECV_ERROR:
        return ReceiveFailure(r);
    case CURLE_SEND_ERROR:
        return SendFailure(r);
    case CURLE_SSL_CONNECT_ERROR:
        return HandshakeFailure(r);
    case CURLE_PEER_FAILED_VERIFICATION:
        return VerificationFailure(r);
    case CURLE_SSL_CACERT_BADFILE:
        return CaFileFailure(r);
    case CURLE_SSL_CLIENTCERT: {
        // An https proxy can ask for a client certificate as well as the server can, so TlsParty
        // decides who is named.
        const Party party = TlsParty(r);
        return "Der " + party.noun + " " + party.where.host +
               " verlangt ein Zertifikat des Programms, und es hat keines.";
    }
    case CURLE_PROXY:
        return SocksFailure(r);
    case CURLE_BAD_CONTENT_ENCODING:
        return CodingFailure(r);
    // FtpFailure switches on these codes again. A code added to this list also needs a case there,
    // otherwise its text is libcurl's plain message.
    case CURLE_LOGIN_DENIED:
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_QUOTE_ERROR:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_CANT_GET_HOST:
        return FtpFailure(r);
    default:
        return r.message;
    }
}

// Serves Reason, which has the number, and FromSystemWords, which searches for it. The texts carry
// no full stop because they are put inside longer sentences. An empty result means "not in the
// table" and sends both callers to the C library's wording, so a new entry must not be empty.
std::string SystemErrorText(long error) {
    // The C library's German messages, which the system may not have installed.
    switch (error) {
    case ECONNREFUSED:
        return "Verbindungsaufbau abgelehnt";
    case ENETUNREACH:
        return "Das Netzwerk ist nicht erreichbar";
    case EHOSTUNREACH:
        return "Keine Route zum Zielrechner";
    case ETIMEDOUT:
        return "Die Wartezeit für die Verbindung ist abgelaufen";
    case ECONNRESET:
        return "Die Verbindung wurde vom Kommunikationspartner zurückgesetzt";
    case EPIPE:
        return "Datenübergabe unterbrochen (broken pipe)";
    case ECONNABORTED:
        return "Das Programm verursachte den Abbruch der Verbindung";
    case EADDRNOTAVAIL:
        return "Die angeforderte Adresse kann nicht zugewiesen werden";
    case EADDRINUSE:
        return "Die Adresse wird bereits verwendet";
    case EACCES:
        return "Keine Berechtigung";
    case EPERM:
        return "Die Operation ist nicht erlaubt";
    case ENETDOWN:
        return "Das Netzwerk ist nicht aktiv";
    case EHOSTDOWN:
        return "Der Rechner ist nicht aktiv";
    case ENETRESET:
        return "Das Netzwerk hat die Verbindung nach einem Reset verloren";
    case ENONET:
        return "Die Maschine ist nicht an das Netzwerk angeschlossen";
    case EAFNOSUPPORT:
        return "Die Adressfamilie wird von der Protokollfamilie nicht unterstützt";
    case EPROTONOSUPPORT:
        return "Das Protokoll wird nicht unterstützt";
    case ENOPROTOOPT:
        return "Das Protokoll ist nicht verfügbar";
    case ENOBUFS:
        return "Kein Hauptspeicher für den Puffer verfügbar";
    case ENOMEM:
        return "Nicht genügend Hauptspeicher verfügbar";
    case EMFILE:
        return "Zu viele offene Dateien";
    case ENFILE:
        return "Zu viele offene Dateien im System";
    case ENOTCONN:
        return "Der Socket ist nicht verbunden";
    case ESHUTDOWN:
        return "Ein Senden nach dem Beenden des Sockets ist nicht möglich";
    case EINVAL:
        return "Das Argument ist ungültig";
    case EPROTO:
        return "Protokollfehler";
    case EIO:
        return "Eingabe-/Ausgabefehler";
    case EMSGSIZE:
        return "Die Nachricht ist zu lang";
    case ENODEV:
        return "Kein passendes Gerät gefunden";
    default:
        return {};
    }
}

// Unlike the errno texts, these are whole sentences with a full stop, and their "Es" and "Sein"
// refer to the certificate that VerificationFailure names just before them. The numbers are
// written out, so the table itself needs no OpenSSL header. 0, a successful check, has no entry
// and gives an empty string like any unknown number.
std::string CertificateFaultText(long result) {
    // OpenSSL's X509_V_ERR_ numbers (openssl/x509_vfy.h), those that verifying a server's
    // chain can give.
    switch (result) {
    case 2: // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
        return "Das Zertifikat seines Ausstellers fehlt.";
    case 4: // X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE
        return "Seine Signatur lässt sich nicht entschlüsseln.";
    case 6: // X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY
        return "Der öffentliche Schlüssel seines Ausstellers lässt sich nicht lesen.";
    case 7: // X509_V_ERR_CERT_SIGNATURE_FAILURE
        return "Seine Signatur ist ungültig.";
    case 9: // X509_V_ERR_CERT_NOT_YET_VALID
        return "Es ist noch nicht gültig.";
    case 10: // X509_V_ERR_CERT_HAS_EXPIRED
        return "Es ist abgelaufen.";
    case 13: // X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD
        return "Der Beginn seiner Gültigkeit ist fehlerhaft angegeben.";
    case 14: // X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD
        return "Das Ende seiner Gültigkeit ist fehlerhaft angegeben.";
    case 18: // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
        // Here the server's own certificate is the self-signed one; with 19 below it is a
        // certificate further up the chain.
        return "Es ist selbst signiert und nicht unter den vertrauenswürdigen Zertifikaten.";
    case 19: // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
        return "Seine Kette endet in einem selbst signierten Zertifikat, das nicht unter den "
               "vertrauenswürdigen ist.";
    case 20: // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
        return "Das Zertifikat seines Ausstellers ist nicht unter den vertrauenswürdigen "
               "Zertifikaten.";
    case 21: // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
        return "Es lässt sich nicht prüfen: Das Zertifikat seines Ausstellers kam nicht mit, und "
               "es ist nicht unter den vertrauenswürdigen Zertifikaten.";
    case 22: // X509_V_ERR_CERT_CHAIN_TOO_LONG
        return "Seine Kette ist zu lang.";
    case 23: // X509_V_ERR_CERT_REVOKED
        return "Es ist widerrufen.";
    case 24: // X509_V_ERR_NO_ISSUER_PUBLIC_KEY
        return "Das Zertifikat seines Ausstellers hat keinen öffentlichen Schlüssel.";
    case 25: // X509_V_ERR_PATH_LENGTH_EXCEEDED
        return "Seine Kette ist länger, als ein Aussteller erlaubt.";
    case 26: // X509_V_ERR_INVALID_PURPOSE
        return "Es ist nicht für einen Server ausgestellt.";
    case 27: // X509_V_ERR_CERT_UNTRUSTED
        return "Es ist nicht vertrauenswürdig.";
    case 28: // X509_V_ERR_CERT_REJECTED
        return "Es ist als abzulehnen gekennzeichnet.";
    case 29: // X509_V_ERR_SUBJECT_ISSUER_MISMATCH
        return "Sein Aussteller passt nicht zu ihm.";
    case 30: // X509_V_ERR_AKID_SKID_MISMATCH
        return "Die Schlüsselkennung seines Ausstellers passt nicht zu ihm.";
    case 31: // X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH
        return "Name und Seriennummer seines Ausstellers passen nicht zu ihm.";
    case 32: // X509_V_ERR_KEYUSAGE_NO_CERTSIGN
        return "Sein Aussteller darf keine Zertifikate signieren.";
    case 34: // X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION
        return "Es enthält eine unbekannte kritische Erweiterung.";
    case 37: // X509_V_ERR_INVALID_NON_CA
        return "Es ist kein Zertifikat einer Zertifizierungsstelle, trägt aber deren Merkmale.";
    case 41: // X509_V_ERR_INVALID_EXTENSION
        return "Es enthält eine ungültige oder widersprüchliche Erweiterung.";
    case 42: // X509_V_ERR_INVALID_POLICY_EXTENSION
        return "Es enthält eine ungültige oder widersprüchliche Richtlinie.";
    // Both come from name constraints in an issuer's certificate: 47 is a name outside the
    // permitted ones, 48 a name among the excluded ones. The outcome is the same, so they share a
    // sentence.
    case 47: // X509_V_ERR_PERMITTED_VIOLATION
    case 48: // X509_V_ERR_EXCLUDED_VIOLATION
        return "Sein Name liegt außerhalb der Namen, die sein Aussteller vergeben darf.";
    case 55: // X509_V_ERR_PATH_LOOP
        return "Seine Kette enthält eine Schleife.";
    // This and the next two depend on OpenSSL's security level, so the same certificate may pass
    // on a system with a lower level.
    case 66: // X509_V_ERR_EE_KEY_TOO_SMALL
        return "Sein Schlüssel ist zu schwach.";
    case 67: // X509_V_ERR_CA_KEY_TOO_SMALL
        return "Der Schlüssel seiner Zertifizierungsstelle ist zu schwach.";
    case 68: // X509_V_ERR_CA_MD_TOO_WEAK
        return "Das Signaturverfahren seiner Zertifizierungsstelle ist zu schwach.";
    case 76: // X509_V_ERR_UNSUPPORTED_SIGNATURE_ALGORITHM
        return "Sein Signaturverfahren ist unbekannt.";
    case 77: // X509_V_ERR_SIGNATURE_ALGORITHM_MISMATCH
        return "Sein Signaturverfahren passt nicht zum Schlüssel seines Ausstellers.";
    case 79: // X509_V_ERR_INVALID_CA
        return "Das Zertifikat seiner Zertifizierungsstelle ist ungültig.";
    default:
        return {};
    }
}

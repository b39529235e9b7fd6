// The German descriptions of libcurl's failures, one row per case: libcurl's readings of a
// failed transfer (its code, the system's error number, the server and the proxy, the
// certificate's result, a proxy's answer, the bytes announced and received, the phases done)
// and its message, and the text the failure box then shows. A case the table does not know
// keeps libcurl's English message.
#include "FailureText.h"

#include <curl/curl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>

namespace {

struct TextCase {
    // Becomes the last part of the test's name, so it must be unique and hold only letters and
    // digits.
    const char* name;
    // Runs on a fresh Base(), so a row states just what differs from it and no row sees another's
    // changes.
    std::function<void(FailureReadings&)> readings; // what the case changes of a base
    // The whole expected text in UTF-8, compared character for character, final full stop
    // included.
    const char* text;
};

// GoogleTest finds this by its name and signature and prints the row's name for a failed case
// instead of the bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

// A failed transfer of http://127.0.0.1:44651/ that got through its look-up and connection.
FailureReadings Base() {
    FailureReadings r;
    r.server = {"127.0.0.1", 44651};
    // Lets verifyResult and proxyVerifyResult be read as OpenSSL's X509 result numbers;
    // ResultsOfAnotherTlsLibrary turns it off.
    r.x509Results = true;
    // The source of the "3001 ms" in the time-out texts.
    r.elapsedMs = 3001;
    // All three phases count as done; a row for an earlier failure has to take back the phases
    // that were not reached.
    r.resolved = true;
    r.connected = true;
    r.pretransfer = true;
    return r;
}

void Proxy(FailureReadings& r, FailureProxy kind, long port) {
    // Overwrites kind, host and port together, so a row that wants another proxy host or kind must
    // set it after this call.
    r.proxyKind = kind;
    r.proxy = {"127.0.0.1", port};
    r.proxyText = "http://127.0.0.1:" + std::to_string(port);
}

void Https(FailureReadings& r, long port = 8443) {
    // Replaces the port 44651 of Base(), so the texts of these rows speak of port 8443. The
    // certificate results are left to the row.
    r.server.port = port;
    r.serverTls = true;
}

void Code(FailureReadings& r, CURLcode code, const char* message) {
    r.code = code;
    r.message = message;
}

void Ftp(FailureReadings& r, CURLcode code, const char* message, long reply) {
    // The reply is the last FTP code the server gave, or 0 where none came. Port 21 replaces the
    // port of Base(), and the phases stay as they were.
    Code(r, code, message);
    r.ftp = true;
    r.server.port = 21;
    r.responseCode = reply;
}

void Socks(FailureReadings& r, CURLproxycode error, const char* message) {
    // The server keeps its own address and port 44651, so a text can name both ends: the proxy at
    // 1080 and the server behind it.
    Proxy(r, FailureProxy::Socks5, 1080);
    Code(r, CURLE_PROXY, message);
    r.proxyError = error;
}

// Rows that share a libcurl code stand for the different readings or messages that must tell them
// apart. Their order has no effect, and a row's German text is the contract: a change of wording
// in the table needs the same change here.
const TextCase kCases[] = {
    // Connecting.
    {"RefusedByTheServer",
     [](FailureReadings& r) {
         Code(r, CURLE_COULDNT_CONNECT,
              "Failed to connect to 127.0.0.1 port 44651 after 0 ms: "
              "Couldn't connect to server");
         r.osErrno = ECONNREFUSED;
         // The look-up stays done, since the refusal came after it.
         r.connected = r.pretransfer = false;
     },
     "Keine Verbindung zum Server 127.0.0.1 an Port 44651: Verbindungsaufbau abgelehnt."},
    {"RefusedByTheProxy",
     [](FailureReadings& r) {
         Code(r, CURLE_COULDNT_CONNECT,
              "Failed to connect to 127.0.0.1 port 3128 after 0 ms: "
              "Couldn't connect to server");
         // The same code and error number as in the row before; the proxy alone turns "Server"
         // into "Proxy" and 44651 into 3128. The phases stay done here, and the text is still that
         // of a failed connection.
         Proxy(r, FailureProxy::Http, 3128);
         r.osErrno = ECONNREFUSED;
     },
     "Keine Verbindung zum Proxy 127.0.0.1 an Port 3128: Verbindungsaufbau abgelehnt."},
    {"SocksProxyUnreachable",
     [](FailureReadings& r) {
         Code(r, CURLE_COULDNT_CONNECT,
              "Failed to connect to 127.0.0.1 port 1080 after 0 ms: "
              "Couldn't connect to server");
         // A SOCKS kind is named "SOCKS-Proxy" in the text, where the HTTP and HTTPS kinds are
         // just "Proxy".
         Proxy(r, FailureProxy::Socks5, 1080);
         r.osErrno = ENETUNREACH;
     },
     "Keine Verbindung zum SOCKS-Proxy 127.0.0.1 an Port 1080: Das Netzwerk ist nicht "
     "erreichbar."},
    {"NoRouteToAnIpv6Server",
     [](FailureReadings& r) {
         Code(r, CURLE_COULDNT_CONNECT,
              "Failed to connect to ::1 port 80 after 0 ms: Couldn't connect to server");
         // The host carries its brackets, unlike the ::1 in libcurl's message, so that the text
         // keeps address and port apart.
         r.server = {"[::1]", 80};
         r.osErrno = EHOSTUNREACH;
     },
     "Keine Verbindung zum Server [::1] an Port 80: Keine Route zum Zielrechner."},
    {"AnErrorNumberTheTableDoesNotKnow",
     [](FailureReadings& r) {
         Code(r, CURLE_COULDNT_CONNECT,
              "Failed to connect to 127.0.0.1 port 44651 after 0 ms: "
              "Couldn't connect to server");
         // An error number without German words: the sentence stays German and ends in the
         // system's own English description.
         r.osErrno = EOWNERDEAD;
     },
     "Keine Verbindung zum Server 127.0.0.1 an Port 44651: Owner died."},
    {"ProxyWithAnUnknownScheme",
     [](FailureReadings& r) {
         Code(r, CURLE_COULDNT_CONNECT, "Unsupported proxy scheme for 'ftp://proxy.example'");
         // Set by hand and not through Proxy(), as the text quotes the proxy as configured and
         // names no host or port of it.
         r.proxyKind = FailureProxy::UnknownScheme;
         r.proxyText = "ftp://proxy.example";
     },
     "Der Proxy „ftp://proxy.example“ lässt sich nicht verwenden: Sein Schema ist keines von "
     "http, https, socks4, socks4a, socks5 und socks5h."},

    // Names.
    {"ServerNameNotResolved",
     [](FailureReadings& r) {
         Code(r, CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: no-such-host.invalid");
         // The port is left out of the text, since a failed look-up has nothing to do with it.
         r.server = {"no-such-host.invalid", 80};
     },
     "Der Name des Servers no-such-host.invalid lässt sich nicht auflösen."},
    {"ProxyNameNotResolved",
     [](FailureReadings& r) {
         Code(r, CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy: squid.invalid");
         Proxy(r, FailureProxy::Http, 3128);
         r.proxy.host = "squid.invalid";
     },
     "Der Name des Proxys squid.invalid lässt sich nicht auflösen."},
    {"SocksProxyNameNotResolved",
     [](FailureReadings& r) {
         // The code speaks of a host, not of a proxy, yet the name that failed is the SOCKS
         // proxy's. The text must follow the proxy's kind, or it would blame the server.
         Code(r, CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: socks.invalid");
         Proxy(r, FailureProxy::Socks5, 1080);
         r.proxy.host = "socks.invalid";
     },
     "Der Name des SOCKS-Proxys socks.invalid lässt sich nicht auflösen."},
    {"MalformedProxy",
     [](FailureReadings& r) {
         Code(r, CURLE_COULDNT_RESOLVE_PROXY, "Unsupported proxy syntax in 'http://[::1'");
         // The code is the one of ProxyNameNotResolved; the kind tells a proxy that cannot be
         // parsed from one whose name is unknown.
         r.proxyKind = FailureProxy::Malformed;
         r.proxyText = "http://[::1";
     },
     "Der Proxy „http://[::1“ lässt sich nicht verwenden: Er ist keine gültige URL."},

    // Time-outs, by the phase they ended.
    {"LookUpTimedOut",
     [](FailureReadings& r) {
         Code(r, CURLE_OPERATION_TIMEDOUT, "Resolving timed out after 3001 milliseconds");
         r.server.host = "slow.example";
         // With the look-up unfinished the later phases cannot be done either, and the text speaks
         // of the name alone.
         r.resolved = r.connected = r.pretransfer = false;
     },
     "Zeitüberschreitung: Der Name des Servers slow.example ließ sich nicht innerhalb von 3001 "
     "ms auflösen."},
    {"ConnectionTimedOut",
     [](FailureReadings& r) {
         Code(r, CURLE_OPERATION_TIMEDOUT,
              "Failed to connect to 127.0.0.1 port 44651 after 3001 ms: Timeout was reached");
         // The error number adds nothing to the text: the time-out sentence already gives the
         // reason and the 3001 ms.
         r.osErrno = ETIMEDOUT;
         r.connected = r.pretransfer = false;
     },
     "Zeitüberschreitung: Keine Verbindung zum Server 127.0.0.1 an Port 44651 innerhalb von "
     "3001 ms."},
    {"ConnectionToTheProxyTimedOut",
     [](FailureReadings& r) {
         Code(r, CURLE_OPERATION_TIMEDOUT, "Connection timed out after 3001 milliseconds");
         Proxy(r, FailureProxy::Http, 3128);
         // Resolved but not connected, with a proxy set: the connection that timed out was the one
         // to the proxy, so its port 3128 is named.
         r.connected = r.pretransfer = false;
     },
     "Zeitüberschreitung: Keine Verbindung zum Proxy 127.0.0.1 an Port 3128 innerhalb von 3001 "
     "ms."},
    {"FtpServerSilent",
     [](FailureReadings& r) {
         // Reply 0 means that the server has said nothing yet, although the connection stands.
         Ftp(r, CURLE_OPERATION_TIMEDOUT, "server response timeout", 0);
         r.pretransfer = false;
     },
     "Zeitüberschreitung: Der Server 127.0.0.1 an Port 21 hat nicht rechtzeitig geantwortet."},
    {"FtpDataConnectionTimedOut",
     [](FailureReadings& r) {
         // Reply 227 grants passive mode, so the step that timed out was the data connection. The
         // text names the server without a port, as 21 belongs to the control connection.
         Ftp(r, CURLE_OPERATION_TIMEDOUT, "Connection time-out", 227);
         r.connected = false; // the control connection came from the log-in's transfer
     },
     "Zeitüberschreitung: Die Datenverbindung zum Server 127.0.0.1 kam nicht innerhalb von 3001 "
     "ms zustande."},
    {"FtpReplyTimedOutAfterTheLogIn",
     [](FailureReadings& r) {
         // Not connected, like the row before, but the reply is 150 and the message another. The
         // missing connection phase alone must not lead to the text about the data connection or
         // to "Keine Verbindung".
         Ftp(r, CURLE_OPERATION_TIMEDOUT, "server response timeout", 150);
         r.connected = false;
     },
     "Zeitüberschreitung: Der Server 127.0.0.1 an Port 21 hat nicht rechtzeitig geantwortet."},
    {"TunnelTimedOut",
     [](FailureReadings& r) {
         Code(r, CURLE_OPERATION_TIMEDOUT, "Connection timed out after 3001 milliseconds");
         Proxy(r, FailureProxy::Http, 3128);
         Https(r);
         // Connected to the proxy but not ready to send, with a TLS server behind an HTTP proxy
         // and no certificate result: the tunnel was still being set up. Both ports appear, 3128
         // for the proxy and 8443 for the server.
         r.pretransfer = false;
     },
     "Zeitüberschreitung: Der Proxy 127.0.0.1 an Port 3128 hat den Tunnel zum Server 127.0.0.1 "
     "an Port 8443 nicht innerhalb von 3001 ms aufgebaut."},
    {"SocksConnectionTimedOut",
     [](FailureReadings& r) {
         Code(r, CURLE_OPERATION_TIMEDOUT, "Connection timed out after 3001 milliseconds");
         // The server is plain HTTP here, so the step between connection and request is the SOCKS
         // proxy's own connection to it.
         Proxy(r, FailureProxy::Socks4, 1080);
         r.pretransfer = false;
     },
     "Zeitüberschreitung: Der SOCKS-Proxy 127.0.0.1 an Port 1080 hat die Verbindung zum Server "
     "127.0.0.1 an Port 44651 nicht innerhalb von 3001 ms hergestellt."},
    {"ServerHandshakeTimedOut",
     [](FailureReadings& r) {
         Code(r, CURLE_OPERATION_TIMEDOUT, "SSL connection timeout");
         Https(r);
         // Sets this row apart from TunnelTimedOut: a result of 1 goes with a handshake under way,
         // and the text must not call it a rejected certificate.
         r.verifyResult = 1;
         r.pretransfer = false;
     },
     "Zeitüberschreitung: Der TLS-Aufbau mit dem Server 127.0.0.1 an Port 8443 kam nicht "
     "innerhalb von 3001 ms zustande."},
    {"ProxyHandshakeTimedOut",
     [](FailureReadings& r) {
         Code(r, CURLE_OPERATION_TIMEDOUT, "SSL connection timeout");
         Proxy(r, FailureProxy::Https, 3129);
         // The result is the proxy's, so the handshake that timed out was the one with the proxy
         // at 3129 and not one with the server.
         r.proxyVerifyResult = 1;
         r.pretransfer = false;
     },
     "Zeitüberschreitung: Der TLS-Aufbau mit dem Proxy 127.0.0.1 an Port 3129 kam nicht "
     "innerhalb von 3001 ms zustande."},
    {"TimedOutInAPhaseTheTableDoesNotKnow",
     [](FailureReadings& r) {
         // No phase is taken back, so none of the time-out sentences fits and libcurl's message
         // must come through unchanged.
         Code(r, CURLE_OPERATION_TIMEDOUT,
              "Operation timed out after 3001 milliseconds with 0 bytes received");
     },
     "Operation timed out after 3001 milliseconds with 0 bytes received"},

    // Cut short.
    {"BodyCutShort",
     [](FailureReadings& r) {
         Code(r, CURLE_PARTIAL_FILE, "transfer closed with 195000 bytes remaining to read");
         // The text counts what is missing: 300000 announced less 105000 received leaves 195000.
         r.expected = 300000;
         r.received = 105000;
     },
     "Die Verbindung zum Server 127.0.0.1 wurde vor dem Ende der Daten geschlossen. Es fehlen "
     "noch 195000 von 300000 Bytes."},
    {"ChunkedBodyCutShort",
     [](FailureReadings& r) {
         Code(r, CURLE_PARTIAL_FILE, "transfer closed with outstanding read data remaining");
         // No size is set, since a chunked body announces none. The text therefore gives no byte
         // counts, not even the 2048 received, and names the missing last chunk instead.
         r.received = 2048;
     },
     "Die Verbindung zum Server 127.0.0.1 wurde vor dem Ende der Daten geschlossen: Der letzte "
     "Block (chunked) fehlt."},
    {"FtpEndNotConfirmed",
     [](FailureReadings& r) {
         // The same code as a body cut short, but for FTP the data may have ended and the closing
         // reply is at fault, so the text names the reply and no bytes.
         Ftp(r, CURLE_PARTIAL_FILE, "server did not report OK, got 250", 250);
     },
     "Der Server 127.0.0.1 an Port 21 hat das Ende der Übertragung nicht bestätigt (Antwort "
     "250)."},
    {"ResetMidway",
     [](FailureReadings& r) {
         Code(r, CURLE_RECV_ERROR, "Recv failure: Connection reset by peer");
         r.osErrno = ECONNRESET;
         // 4194304 announced less 1536 received leaves the 4192768 bytes of the text.
         r.expected = 4194304;
         r.received = 1536;
     },
     "Die Verbindung zum Server 127.0.0.1 ist abgebrochen: Die Verbindung wurde vom "
     "Kommunikationspartner zurückgesetzt. Es fehlen noch 4192768 von 4194304 Bytes."},
    {"ResetWithoutAnnouncedSize",
     [](FailureReadings& r) {
         // As in ResetMidway but without sizes: the sentence about missing bytes must vanish and
         // not count from zero.
         Code(r, CURLE_RECV_ERROR, "Recv failure: Connection reset by peer");
         r.osErrno = ECONNRESET;
     },
     "Die Verbindung zum Server 127.0.0.1 ist abgebrochen: Die Verbindung wurde vom "
     "Kommunikationspartner zurückgesetzt."},
    {"RequestNotSent",
     [](FailureReadings& r) {
         Code(r, CURLE_SEND_ERROR, "Send failure: Broken pipe");
         // The reason comes from the error number; the code alone decides that it was the request
         // and not the answer that failed.
         r.osErrno = EPIPE;
     },
     "Die Anfrage an den Server 127.0.0.1 ließ sich nicht senden: Datenübergabe unterbrochen "
     "(broken pipe)."},
    {"EmptyReply",
     [](FailureReadings& r) { Code(r, CURLE_GOT_NOTHING, "Empty reply from server"); },
     "Der Server 127.0.0.1 hat die Verbindung ohne Antwort geschlossen."},
    {"UnknownTransferCoding",
     [](FailureReadings& r) {
         // Shares its code with the next row. The message tells an unknown coding from a broken
         // one, and libcurl's list of codings is kept out of the text.
         Code(r, CURLE_BAD_CONTENT_ENCODING,
              "Unrecognized content encoding type. libcurl understands deflate, gzip, br, zstd "
              "content encodings.");
     },
     "Die Antwort des Servers 127.0.0.1 ist in einer Kodierung übertragen (Transfer-Encoding), "
     "die das Programm nicht kennt."},
    {"TransferCodingBroken",
     [](FailureReadings& r) {
         // What follows the colon of the message goes into the text in brackets, here "invalid
         // block type".
         Code(r, CURLE_BAD_CONTENT_ENCODING,
              "Error while processing content unencoding: invalid block type");
     },
     "Die kodiert übertragene Antwort des Servers 127.0.0.1 lässt sich nicht dekodieren (invalid "
     "block type)."},
    {"BadChunk",
     [](FailureReadings& r) {
         // The code is that of a broken connection, but no error number is set and the message
         // speaks of a chunk length. The text must describe a faulty answer, not a lost
         // connection.
         Code(r, CURLE_RECV_ERROR, "Illegal or missing hexadecimal sequence in chunked-encoding");
     },
     "Die Antwort des Servers 127.0.0.1 ist fehlerhaft in Blöcke geteilt (chunked): Eine "
     "Blocklänge fehlt oder ist keine Hexadezimalzahl."},

    // A proxy's answers.
    {"TunnelRefusedForCredentials",
     [](FailureReadings& r) {
         Code(r, CURLE_RECV_ERROR, "CONNECT tunnel failed, response 407");
         Proxy(r, FailureProxy::Http, 3128);
         Https(r);
         // The proxy's answer to CONNECT, kept apart from responseCode. For 407 the text adds what
         // the number asks for.
         r.connectCode = 407;
     },
     "Der Proxy 127.0.0.1 an Port 3128 hat den Tunnel zum Server 127.0.0.1 an Port 8443 "
     "abgelehnt: Antwort 407 (Anmeldung am Proxy verlangt)."},
    {"TunnelRefusedWithAnAnswerWithoutGloss",
     [](FailureReadings& r) {
         Code(r, CURLE_RECV_ERROR, "CONNECT tunnel failed, response 418");
         Proxy(r, FailureProxy::Https, 3129);
         Https(r);
         // A number without an explanation in the table ends the sentence right after it, with no
         // empty brackets.
         r.connectCode = 418;
     },
     "Der Proxy 127.0.0.1 an Port 3129 hat den Tunnel zum Server 127.0.0.1 an Port 8443 "
     "abgelehnt: Antwort 418."},
    {"ProxyClosedDuringTheTunnel",
     [](FailureReadings& r) {
         // No connectCode is set, as the proxy closed the connection without an answer, so the
         // text has no number to give.
         Code(r, CURLE_RECV_ERROR, "Proxy CONNECT aborted");
         Proxy(r, FailureProxy::Http, 3128);
         Https(r);
     },
     "Der Proxy 127.0.0.1 an Port 3128 hat die Verbindung beim Aufbau des Tunnels zum Server "
     "127.0.0.1 an Port 8443 geschlossen."},
    {"SocksConnectionRefused",
     [](FailureReadings& r) {
         // The 5 in the text is the SOCKS5 reply code, the one in the brackets of the message, and
         // not the numeric value of the CURLPX constant.
         Socks(r, CURLPX_REPLY_CONNECTION_REFUSED,
               "Can't complete SOCKS5 connection to 127.0.0.1. (5)");
     },
     "Der SOCKS-Proxy 127.0.0.1 an Port 1080 erreicht den Server 127.0.0.1 an Port 44651 "
     "nicht: Verbindungsaufbau abgelehnt (SOCKS-Antwort 5)."},
    {"SocksHostUnreachable",
     [](FailureReadings& r) {
         Socks(r, CURLPX_REPLY_HOST_UNREACHABLE,
               "Can't complete SOCKS5 connection to never.invalid. (4)");
         // The proxy was given the name to look up, so the text reports a host the proxy cannot
         // reach and not a failed look-up on this side.
         r.server.host = "never.invalid";
     },
     "Der SOCKS-Proxy 127.0.0.1 an Port 1080 erreicht den Server never.invalid an Port 44651 "
     "nicht: Der Rechner ist nicht erreichbar (SOCKS-Antwort 4)."},
    {"SocksNotAllowed",
     [](FailureReadings& r) {
         // Reply 2 is a refusal by the proxy's rules; the text must not read as if the server
         // could not be reached.
         Socks(r, CURLPX_REPLY_NOT_ALLOWED, "Can't complete SOCKS5 connection to 127.0.0.1. (2)");
     },
     "Der SOCKS-Proxy 127.0.0.1 an Port 1080 erlaubt keine Verbindung zum Server 127.0.0.1 an "
     "Port 44651 (SOCKS-Antwort 2)."},
    {"Socks4RequestRejected",
     [](FailureReadings& r) {
         Socks(r, CURLPX_REQUEST_FAILED,
               "Can't complete SOCKS4 connection to 127.0.0.1:44651. "
               "(91), request rejected or failed.");
         // After Socks(), which has set Socks5. Reply 91 covers both a rejected and a failed
         // request, so the text leaves open which it was.
         r.proxyKind = FailureProxy::Socks4;
     },
     "Der SOCKS-Proxy 127.0.0.1 an Port 1080 hat die Verbindung zum Server 127.0.0.1 an Port "
     "44651 abgelehnt oder nicht herstellen können (SOCKS4-Antwort 91)."},
    {"SocksNameNotResolvedHere",
     [](FailureReadings& r) {
         // The look-up failed on this side, before the proxy was asked, so the text names neither
         // the proxy's address nor a reply number.
         Socks(r, CURLPX_RESOLVE_HOST, "Failed to resolve \"no.invalid\" for SOCKS5 connect.");
         r.server.host = "no.invalid";
     },
     "Der Name des Servers no.invalid lässt sich für den SOCKS-Proxy nicht auflösen."},
    {"SocksCredentialsRefused",
     [](FailureReadings& r) {
         // The numbers in the brackets of this message are no reply to a connection request and
         // stay out of the text.
         Socks(r, CURLPX_USER_REJECTED, "User was rejected by the SOCKS5 server (1 1).");
     },
     "Der SOCKS-Proxy 127.0.0.1 an Port 1080 hat die Anmeldung abgelehnt."},
    {"SocksNoMethod",
     [](FailureReadings& r) {
         // Differs from the row before: here no way of logging in was agreed on, so no credentials
         // were turned down.
         Socks(r, CURLPX_NO_AUTH, "No authentication method was acceptable.");
     },
     "Der SOCKS-Proxy 127.0.0.1 an Port 1080 nimmt keine der angebotenen Arten der Anmeldung "
     "an."},
    {"SocksWrongVersion",
     [](FailureReadings& r) {
         Socks(r, CURLPX_BAD_VERSION, "Received invalid version in initial SOCKS5 response.");
     },
     "Der SOCKS-Proxy 127.0.0.1 an Port 1080 antwortet nicht als SOCKS-Proxy dieser Version."},
    {"SocksClosed",
     [](FailureReadings& r) { Socks(r, CURLPX_CLOSED, "connection to proxy closed"); },
     "Der SOCKS-Proxy 127.0.0.1 an Port 1080 hat die Verbindung geschlossen."},
    {"SocksGssapiKeepsLibcurlsWords",
     [](FailureReadings& r) {
         // A proxy error without German words keeps the message whole, although the proxy itself
         // is known.
         Socks(r, CURLPX_GSSAPI, "Unable to negotiate SOCKS5 GSS-API context.");
     },
     "Unable to negotiate SOCKS5 GSS-API context."},

    // Certificates and TLS.
    {"ServerCertificateOfAnUnknownIssuer",
     [](FailureReadings& r) {
         Code(r, CURLE_PEER_FAILED_VERIFICATION,
              "SSL certificate problem: unable to get local issuer certificate");
         Https(r);
         // Result 20 is OpenSSL's number for an issuer's certificate that is not found locally.
         // The German reason comes from it.
         r.verifyResult = 20;
     },
     "Das Zertifikat des Servers 127.0.0.1 wurde abgelehnt: Das Zertifikat seines Ausstellers "
     "ist nicht unter den vertrauenswürdigen Zertifikaten."},
    {"ProxyCertificateOfAnUnknownIssuer",
     [](FailureReadings& r) {
         Code(r, CURLE_PEER_FAILED_VERIFICATION,
              "SSL certificate problem: unable to get local issuer certificate");
         Proxy(r, FailureProxy::Https, 3129);
         r.proxy.host = "localhost";
         Https(r);
         // The message is the same as for a server's certificate, and the server uses TLS as well.
         // The result set for the proxy is what puts the blame on the proxy.
         r.proxyVerifyResult = 20;
     },
     "Das Zertifikat des Proxys localhost wurde abgelehnt: Das Zertifikat seines Ausstellers "
     "ist nicht unter den vertrauenswürdigen Zertifikaten."},
    {"ServerCertificateBehindAnHttpsProxy",
     [](FailureReadings& r) {
         Code(r, CURLE_PEER_FAILED_VERIFICATION,
              "SSL certificate problem: certificate has "
              "expired");
         Proxy(r, FailureProxy::Https, 3129);
         Https(r);
         // The counterpart of the row before: an HTTPS proxy is in the way, but the result belongs
         // to the server. Result 10 stands for an expired certificate.
         r.verifyResult = 10;
     },
     "Das Zertifikat des Servers 127.0.0.1 wurde abgelehnt: Es ist abgelaufen."},
    {"SelfSignedCertificate",
     [](FailureReadings& r) {
         Code(r, CURLE_PEER_FAILED_VERIFICATION,
              "SSL certificate problem: self-signed "
              "certificate");
         Https(r);
         // Result 18 is a self-signed certificate itself, to be told from result 20, where the
         // issuer is missing.
         r.verifyResult = 18;
     },
     "Das Zertifikat des Servers 127.0.0.1 wurde abgelehnt: Es ist selbst signiert und nicht "
     "unter den vertrauenswürdigen Zertifikaten."},
    {"CertificateFaultTheTableDoesNotKnow",
     [](FailureReadings& r) {
         Code(r, CURLE_PEER_FAILED_VERIFICATION,
              "SSL certificate problem: Suite B: invalid ECC "
              "curve");
         Https(r);
         // A number without German words: libcurl's whole message follows the German opening, and
         // no full stop is added to it.
         r.verifyResult = 58;
     },
     "Das Zertifikat des Servers 127.0.0.1 wurde abgelehnt: SSL certificate problem: Suite B: "
     "invalid ECC curve"},
    {"ResultsOfAnotherTlsLibrary",
     [](FailureReadings& r) {
         Code(r, CURLE_PEER_FAILED_VERIFICATION,
              "SSL certificate problem: unable to get local issuer certificate");
         Https(r);
         r.verifyResult = 20;
         // The same readings as ServerCertificateOfAnUnknownIssuer but for this flag. The 20 then
         // has no known meaning, and the text must fall back on the message.
         r.x509Results = false;
     },
     "Das Zertifikat des Servers 127.0.0.1 wurde abgelehnt: SSL certificate problem: unable to "
     "get local issuer certificate"},
    {"CertificateForAnotherName",
     [](FailureReadings& r) {
         Code(r, CURLE_PEER_FAILED_VERIFICATION,
              "SSL: no alternative certificate subject name "
              "matches target host name 'localhost'");
         Https(r);
         r.server.host = "localhost";
         // The result says nothing of the name, so the reason has to come from the message. This
         // message does not tell which names the certificate is for, and neither does the text.
         r.verifyResult = 1;
     },
     "Das Zertifikat des Servers localhost wurde abgelehnt: Es gilt nicht für diesen Namen."},
    {"CertificateForAnotherCommonName",
     [](FailureReadings& r) {
         // Here the message does quote the certificate's name, and the text takes over the first
         // quoted name, other.example, not the second, which is the host asked for.
         Code(r, CURLE_PEER_FAILED_VERIFICATION,
              "SSL: certificate subject name 'other.example' does not match target host name "
              "'127.0.0.1'");
         Https(r);
         r.verifyResult = 1;
     },
     "Das Zertifikat des Servers 127.0.0.1 wurde abgelehnt: Es ist für „other.example“ "
     "ausgestellt, nicht für diesen Namen."},
    {"NotTls",
     [](FailureReadings& r) {
         // The end of OpenSSL's message, "wrong version number", is what marks an answer that is
         // not TLS; the text leaves out the error code in front.
         Code(r, CURLE_SSL_CONNECT_ERROR, "error:0A00010B:SSL routines::wrong version number");
         Https(r);
         r.verifyResult = 1;
     },
     "Der TLS-Aufbau mit dem Server 127.0.0.1 an Port 8443 ist gescheitert: Die Gegenseite "
     "spricht kein TLS (falsche Versionsnummer)."},
    {"ProxyClosedDuringItsHandshake",
     [](FailureReadings& r) {
         // The message ends in a blank and names the peer itself; the text takes neither over and
         // builds the address from the proxy's readings.
         Code(r, CURLE_SSL_CONNECT_ERROR,
              "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to 127.0.0.1:3129 ");
         Proxy(r, FailureProxy::Https, 3129);
         r.proxyVerifyResult = 1;
     },
     "Der TLS-Aufbau mit dem Proxy 127.0.0.1 an Port 3129 ist gescheitert: Die Verbindung brach "
     "ohne Angabe eines Grundes ab (SSL_ERROR_SYSCALL)."},
    {"HandshakeReset",
     [](FailureReadings& r) {
         // No error number is set, so the reset shows in the message alone. The German words are
         // still the ones ECONNRESET gives in ResetMidway.
         Code(r, CURLE_SSL_CONNECT_ERROR,
              "OpenSSL SSL_connect: Connection reset by peer in "
              "connection to 127.0.0.1:8443 ");
         Https(r);
         r.verifyResult = 1;
     },
     "Der TLS-Aufbau mit dem Server 127.0.0.1 an Port 8443 ist gescheitert: Die Verbindung "
     "wurde vom Kommunikationspartner zurückgesetzt."},
    {"HandshakeFaultTheTableDoesNotKnow",
     [](FailureReadings& r) {
         // An unknown handshake fault keeps OpenSSL's words after the German opening, here with a
         // full stop added, unlike the unknown certificate fault.
         Code(r, CURLE_SSL_CONNECT_ERROR, "error:0A000410:SSL routines::sslv3 alert bad record");
         Https(r);
     },
     "Der TLS-Aufbau mit dem Server 127.0.0.1 an Port 8443 ist gescheitert: "
     "error:0A000410:SSL routines::sslv3 alert bad record."},
    {"MissingCaFile",
     [](FailureReadings& r) {
         // The path is the part of the message after the colon. The failure lies on this machine,
         // so the server is named just as the one whose certificate stays unchecked.
         Code(r, CURLE_SSL_CACERT_BADFILE, "error setting certificate file: /nowhere/ca.pem");
         Https(r);
         r.verifyResult = 1;
     },
     "Die Datei der vertrauenswürdigen Zertifikate /nowhere/ca.pem lässt sich nicht laden. Ohne "
     "sie lässt sich das Zertifikat des Servers 127.0.0.1 nicht prüfen."},
    {"MissingCaFileForTheProxy",
     [](FailureReadings& r) {
         Code(r, CURLE_SSL_CACERT_BADFILE, "error setting certificate file: /nowhere/ca.pem");
         Proxy(r, FailureProxy::Https, 3129);
         // With the result on the proxy's side and no TLS to the server, the proxy's certificate
         // is the one that cannot be checked.
         r.proxyVerifyResult = 1;
     },
     "Die Datei der vertrauenswürdigen Zertifikate /nowhere/ca.pem lässt sich nicht laden. Ohne "
     "sie lässt sich das Zertifikat des Proxys 127.0.0.1 nicht prüfen."},
    {"ClientCertificateRequired",
     [](FailureReadings& r) {
         // The alert comes from the server and concerns the program's certificate, so the text
         // must not say that the server's was rejected.
         Code(r, CURLE_SSL_CLIENTCERT,
              "error:0A00045C:SSL routines::tlsv13 alert certificate required");
         Https(r);
     },
     "Der Server 127.0.0.1 verlangt ein Zertifikat des Programms, und es hat keines."},

    // Answers that libcurl refuses.
    {"NulByteInTheHead",
     [](FailureReadings& r) { Code(r, CURLE_WEIRD_SERVER_REPLY, "Nul byte in header"); },
     "Die Antwort des Servers 127.0.0.1 enthält ein Nullbyte in ihrem Kopf."},
    {"HeadTooLarge",
     [](FailureReadings& r) {
         // Both numbers come from the message: 307355 bytes received stand before the ">", the
         // limit of 307200 after it.
         Code(r, CURLE_RECV_ERROR, "Too large response headers: 307355 > 307200");
     },
     "Die Antwort des Servers 127.0.0.1 hat einen zu großen Kopf: 307355 Bytes, erlaubt sind "
     "307200."},
    {"NoValidStatus",
     [](FailureReadings& r) {
         // One code covers this row and the next two; the message alone tells a bad status, a
         // foreign HTTP version and an unsupported scheme apart.
         Code(r, CURLE_UNSUPPORTED_PROTOCOL, "Unsupported response code in HTTP response");
     },
     "Die Antwort des Servers 127.0.0.1 hat keinen gültigen Statuscode."},
    {"UnknownHttpVersion",
     [](FailureReadings& r) {
         // The version is read from the brackets of the message.
         Code(r, CURLE_UNSUPPORTED_PROTOCOL, "Unsupported HTTP version (3.7) in response");
     },
     "Die Antwort des Servers 127.0.0.1 hat die HTTP-Version 3.7, die das Programm nicht "
     "spricht."},
    {"ProtocolNotSupported",
     [](FailureReadings& r) {
         // Nothing was asked of a server here, so the text names the scheme from between the
         // quotation marks and no host.
         Code(r, CURLE_UNSUPPORTED_PROTOCOL,
              "Protocol \"gopher\" not supported or disabled in libcurl");
     },
     "Das Protokoll „gopher“ wird nicht unterstützt."},
    {"AnAnswerFaultTheTableDoesNotKnow",
     [](FailureReadings& r) { Code(r, CURLE_WEIRD_SERVER_REPLY, "Some new fault"); },
     "Some new fault"},

    // FTP replies that libcurl names, for where the reply's own text is not at hand.
    {"FtpLogInRefused",
     [](FailureReadings& r) { Ftp(r, CURLE_LOGIN_DENIED, "Access denied: 530", 530); },
     "Der Server 127.0.0.1 an Port 21 hat die Anmeldung abgelehnt (Antwort 530)."},
    {"FtpFileMissing",
     [](FailureReadings& r) { Ftp(r, CURLE_REMOTE_FILE_NOT_FOUND, "RETR response: 550", 550); },
     "Der Server 127.0.0.1 an Port 21 hat die Datei nicht (Antwort 550)."},
    {"FtpFileNotDelivered",
     [](FailureReadings& r) { Ftp(r, CURLE_FTP_COULDNT_RETR_FILE, "RETR response: 425", 425); },
     "Der Server 127.0.0.1 an Port 21 liefert die Datei nicht (Antwort 425)."},
    {"FtpDirectoryRefused",
     [](FailureReadings& r) { Ftp(r, CURLE_QUOTE_ERROR, "QUOT command failed with 550", 550); },
     "Der Server 127.0.0.1 an Port 21 lehnt einen Befehl ab (Antwort 550)."},
    {"FtpTypeRefused",
     [](FailureReadings& r) {
         // The reply number in these FTP texts comes from responseCode; this message holds none.
         Ftp(r, CURLE_FTP_COULDNT_SET_TYPE, "Couldn't set desired mode", 504);
     },
     "Der Server 127.0.0.1 an Port 21 lehnt den Übertragungstyp ab (Antwort 504)."},
    {"FtpPassiveRefused",
     [](FailureReadings& r) {
         // A reply of 500 refuses passive mode, and the text says so with the number.
         Ftp(r, CURLE_FTP_WEIRD_PASV_REPLY, "Bad PASV/EPSV response: 500", 500);
     },
     "Der Server 127.0.0.1 an Port 21 lehnt den passiven Modus ab (Antwort 500)."},
    {"FtpPassiveAnswerGarbled",
     [](FailureReadings& r) {
         // Here 227 is a consent whose address cannot be read. The text must not call it a
         // refusal, and it leaves the number out.
         Ftp(r, CURLE_FTP_WEIRD_227_FORMAT, "Couldn't interpret the 227-response", 227);
     },
     "Der Server 127.0.0.1 an Port 21 hat den Wunsch nach dem passiven Modus unverständlich "
     "beantwortet."},
    {"FtpActiveRefused",
     [](FailureReadings& r) { Ftp(r, CURLE_FTP_PORT_FAILED, "Failed to do PORT", 500); },
     "Der Server 127.0.0.1 an Port 21 lehnt den aktiven Modus ab (Antwort 500)."},
    {"FtpActiveConnectionNeverCame",
     [](FailureReadings& r) {
         // In active mode the server opens the data connection, so the text blames the server for
         // it. The code is FTP's own for this wait, yet the text opens like the other time-outs,
         // without the milliseconds.
         Ftp(r, CURLE_FTP_ACCEPT_TIMEOUT, "Accept timeout occurred while waiting server connect",
             150);
     },
     "Zeitüberschreitung: Der Server 127.0.0.1 an Port 21 hat die Datenverbindung des aktiven "
     "Modus nicht rechtzeitig aufgebaut."},
    {"FtpUnexpectedGreeting",
     [](FailureReadings& r) {
         // The text sets the greeting that came, 421, against the 220 that was due.
         Ftp(r, CURLE_WEIRD_SERVER_REPLY, "Got a 421 ftp-server response when 220 was expected",
             421);
     },
     "Der Server 127.0.0.1 an Port 21 hat mit Antwort 421 statt 220 begrüßt."},
    {"FtpClosedPort",
     [](FailureReadings& r) {
         Ftp(r, CURLE_COULDNT_CONNECT,
             "Failed to connect to 127.0.0.1 port 21 after 0 ms: "
             "Couldn't connect to server",
             0);
         // The control connection itself was refused, so the text is the same as for HTTP but with
         // port 21, and no reply is mentioned.
         r.osErrno = ECONNREFUSED;
     },
     "Keine Verbindung zum Server 127.0.0.1 an Port 21: Verbindungsaufbau abgelehnt."},

    // A code the table does not know.
    {"CodeTheTableDoesNotKnow",
     [](FailureReadings& r) { Code(r, CURLE_FILESIZE_EXCEEDED, "Maximum file size exceeded"); },
     "Maximum file size exceeded"},
};

class FailureTextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(FailureTextTable, DescribesTheCase) {
    // Rebuilt for each case, as the row's function changes it in place.
    FailureReadings r = Base();
    GetParam().readings(r);
    EXPECT_EQ(FailureText(r), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Internet, FailureTextTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                             // Names the cases after their rows and not by index, as in
                             // Internet/FailureTextTable.DescribesTheCase/BodyCutShort, so a
                             // filter still finds a case when rows are added before it.
                             return std::string(info.param.name);
                         });

// Every error number that a connection, a send or a receive can end with has German words.
TEST(SystemErrorText, KnowsEveryErrorANetworkTransferMeets) {
    for (const int error :
         {ECONNREFUSED, ENETUNREACH,   EHOSTUNREACH, ETIMEDOUT,    ECONNRESET, EPIPE,
          ECONNABORTED, EADDRNOTAVAIL, EADDRINUSE,   EACCES,       EPERM,      ENETDOWN,
          EHOSTDOWN,    ENETRESET,     ENONET,       EAFNOSUPPORT, ENOBUFS,    ENOMEM,
          EMFILE,       ENFILE,        ENOTCONN,     EPROTO}) {
        // Asks only that there is a description, not which. A number without one gives an empty
        // text here, and FailureText then uses the system's words, as the row with EOWNERDEAD
        // shows.
        EXPECT_FALSE(SystemErrorText(error).empty()) << error;
    }
    // Zero means that no system error was recorded, so it must not turn into a description of
    // success.
    EXPECT_EQ(SystemErrorText(0), "");
}

} // namespace

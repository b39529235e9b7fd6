// The FTP retrieval steps against pyftpdlib, started by the tests on a free port of 127.0.0.1:
// log-in with a password and anonymously, passive and active mode, the path's directories and
// the file's name as commands, the file's bytes unchanged, and refusals that carry the server's
// reply.
#include "DownloadParams.h"
#include "FtpServer.h"
#include "InternetException.h"
#include "NetTestSupport.h"
#include "Retrieval.h"
#include "ScopedEnvironment.h"
#include "ScriptedHttpServer.h"

#include <curl/curl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using test::FtpServer;

class FtpRetrievalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new FtpServer;
        if (!server->Start()) {
            startError = server->Error();
            return;
        }
        server->WriteFile("pub/file.bin", test::AllByteValues(100000));
        server->WriteFile("pub/empty.bin", "");
        server->WriteFile("top.txt", "at the top");
        server->WriteFile("pub/big.bin", test::AllByteValues(8 << 20));
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(startError.empty()) << startError;
        params.pDialog = window.Dialog();
        params.strUser = FtpServer::kUser;
        params.strPassword = FtpServer::kPassword;
        params.bPassive = 1;
    }

    // Steps 2 and 4 on `path` of the server.
    std::unique_ptr<CRetrieval> Open(const std::string& path) {
        auto retrieval = test::RetrievalFor(params, server->Url(path));
        retrieval->OpenSession();
        retrieval->OpenFtpFile();
        return retrieval;
    }

    // The internet failure of opening `path`, with its description.
    CInternetException FailureOf(const std::string& path) {
        try {
            Open(path);
        } catch (const CInternetException& e) {
            return e;
        }
        ADD_FAILURE() << "opening " << path << " did not fail";
        return CInternetException(0, "");
    }

    // The server's log from this point on.
    std::string NewLog() const { return server->Log().substr(logStart); }

    static FtpServer* server;
    static std::string startError;
    test::StatusWindow window;
    DownloadParams params;
    std::size_t logStart = server != nullptr ? server->Log().size() : 0;
};

FtpServer* FtpRetrievalTest::server = nullptr;
std::string FtpRetrievalTest::startError;

std::string Message(const CInternetException& e) {
    std::string message;
    e.GetErrorMessage(message);
    return message;
}

TEST_F(FtpRetrievalTest, FetchesTheFileUnchangedInEveryLoginAndMode) {
    const struct {
        const char* user;
        const char* password;
        BOOL passive;
        const char* dataCommand; // what the log shows for the mode
    } cases[] = {
        {FtpServer::kUser, FtpServer::kPassword, 1, "<- EPSV"},
        {FtpServer::kUser, FtpServer::kPassword, 0, "<- EPRT |1|127.0.0.1|"},
        {"anonymous", "vantrel@example.com", 1, "<- EPSV"},
        {"anonymous", "vantrel@example.com", 0, "<- EPRT |1|127.0.0.1|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + (c.passive ? " passive" : " active"));
        const std::size_t start = server->Log().size();
        params.strUser = c.user;
        params.strPassword = c.password;
        params.bPassive = c.passive;
        window.ClearTexts();
        auto retrieval = Open("/pub/file.bin");
        EXPECT_EQ(window.Texts(),
                  (std::vector<std::string>{"Sitzungsobjekt angelegen...",
                                            "Verbindung herstellen...", "Datei öffnen..."}));
        EXPECT_EQ(retrieval->ExpectedTotal(), std::optional<std::uint64_t>(0));
        EXPECT_EQ(test::ReadAll(*retrieval), test::AllByteValues(100000));
        retrieval->Close();

        const std::string log = server->Log().substr(start);
        EXPECT_NE(log.find(std::string("<- USER ") + c.user), std::string::npos) << log;
        EXPECT_NE(log.find(c.dataCommand), std::string::npos) << log;
        EXPECT_NE(log.find("<- TYPE I"), std::string::npos) << log;
        // Into the directory from where the log-in landed, then the file by its name.
        const auto cwd = log.find("<- CWD pub\n");
        const auto retr = log.find("<- RETR file.bin\n");
        ASSERT_NE(cwd, std::string::npos) << log;
        ASSERT_NE(retr, std::string::npos) << log;
        EXPECT_LT(cwd, retr) << log;
        EXPECT_EQ(log.find("<- CWD", cwd + 1), std::string::npos) << log;
        EXPECT_EQ(log.find("<- SIZE"), std::string::npos) << log;
        // One log-in for the connection and the file.
        EXPECT_EQ(log.find("<- USER", log.find("<- USER") + 1), std::string::npos) << log;
    }
}

TEST_F(FtpRetrievalTest, FileWhereTheLoginLandsIsAskedForByItsName) {
    auto retrieval = Open("/top.txt");
    EXPECT_EQ(test::ReadAll(*retrieval), "at the top");
    const std::string log = NewLog();
    EXPECT_NE(log.find("<- RETR top.txt\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("<- CWD"), std::string::npos) << log;
}

TEST_F(FtpRetrievalTest, EmptyFileGivesAnEmptyRead) {
    auto retrieval = Open("/pub/empty.bin");
    char buffer[CRetrieval::kChunkSize];
    EXPECT_EQ(retrieval->ReadChunk(buffer), 0u);
    EXPECT_EQ(retrieval->ReadChunk(buffer), 0u);
}

TEST_F(FtpRetrievalTest, ClosingMidwayEndsTheTransferAndLeavesTheServerUsable) {
    auto retrieval = Open("/pub/big.bin");
    char buffer[CRetrieval::kChunkSize];
    ASSERT_EQ(retrieval->ReadChunk(buffer), CRetrieval::kChunkSize);
    EXPECT_EQ(std::string(buffer, sizeof buffer), test::AllByteValues(sizeof buffer));
    retrieval->Close();
    EXPECT_EQ(test::ReadAll(*Open("/top.txt")), "at the top");
}

TEST_F(FtpRetrievalTest, ProxyVariablesAreNotUsed) {
    // An FTP retrieval through an HTTP proxy would be an HTTP request without the log-in, the
    // replies and the transfer mode: FTP always goes straight to the server.
    const std::string proxy = "http://127.0.0.1:9";
    const test::ScopedEnvironment environment({{"ftp_proxy", proxy},
                                               {"FTP_PROXY", proxy},
                                               {"http_proxy", proxy},
                                               {"all_proxy", proxy},
                                               {"ALL_PROXY", "socks5h://127.0.0.1:9"}});
    std::string data;
    try {
        data = test::ReadAll(*Open("/top.txt"));
    } catch (const CInternetException&) {
    }
    EXPECT_EQ(data, "at the top");
}

TEST_F(FtpRetrievalTest, CredentialsInTheUrlAreNotUsed) {
    auto retrieval = test::RetrievalFor(
        params, "ftp://intruder:wrong@127.0.0.1:" + std::to_string(server->Port()) + "/top.txt");
    retrieval->OpenSession();
    retrieval->OpenFtpFile();
    EXPECT_EQ(test::ReadAll(*retrieval), "at the top");
    const std::string log = NewLog();
    EXPECT_NE(log.find(std::string("<- USER ") + FtpServer::kUser), std::string::npos) << log;
    EXPECT_EQ(log.find("intruder"), std::string::npos) << log;
}

TEST_F(FtpRetrievalTest, RefusedLoginFailsWithTheServersReply) {
    params.strPassword = "wrong";
    const CInternetException failure = FailureOf("/pub/file.bin");
    EXPECT_EQ(failure.m_dwError, static_cast<DWORD>(CURLE_LOGIN_DENIED));
    EXPECT_EQ(Message(failure), "530 Authentication failed.");
    // The log-in comes before "Datei öffnen...".
    EXPECT_EQ(window.Texts(), (std::vector<std::string>{"Sitzungsobjekt angelegen...",
                                                        "Verbindung herstellen..."}));
    EXPECT_EQ(NewLog().find("<- RETR"), std::string::npos);
}

TEST_F(FtpRetrievalTest, MissingFileFailsWithTheServersReply) {
    const CInternetException failure = FailureOf("/pub/missing.bin");
    EXPECT_EQ(failure.m_dwError, static_cast<DWORD>(CURLE_REMOTE_FILE_NOT_FOUND));
    EXPECT_EQ(Message(failure), "550 No such file or directory.");
    EXPECT_EQ(window.Text(), "Datei öffnen...");
}

TEST_F(FtpRetrievalTest, SilentServerTimesOutInTheLogin) {
    const test::ShortTimeouts timeouts(std::chrono::milliseconds(400));
    test::ScriptedHttpServer silent([](test::ScriptedConnection& c) { c.HoldOpen(); });
    auto retrieval =
        test::RetrievalFor(params, "ftp://127.0.0.1:" + std::to_string(silent.Port()) + "/x");
    retrieval->OpenSession();
    try {
        retrieval->OpenFtpFile();
        FAIL() << "logged in to a server that never answered";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.m_dwError, static_cast<DWORD>(CURLE_OPERATION_TIMEDOUT));
    }
    retrieval->Close();
}

TEST_F(FtpRetrievalTest, RefusedConnectionFailsTheLogin) {
    // The server's port with a host that is not listening: another loopback address.
    auto retrieval =
        test::RetrievalFor(params, "ftp://127.0.0.2:" + std::to_string(server->Port()) + "/x");
    retrieval->OpenSession();
    try {
        retrieval->OpenFtpFile();
        FAIL() << "connected to a closed port";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.m_dwError, static_cast<DWORD>(CURLE_COULDNT_CONNECT));
        EXPECT_FALSE(Message(e).empty());
    }
}

} // namespace

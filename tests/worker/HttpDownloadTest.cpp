// Downloads over HTTP through the real window and worker.
#include "DownloadHarness.h"
#include "ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

std::string Bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}

TEST(HttpDownload, StoresTheBodyNextToTheProgram) {
    const std::string body = Bytes(5000);
    test::ScriptedHttpServer server(
        test::ScriptedHttpServer::Respond(test::HttpResponse(200, "OK", body)));
    test::DownloadHarness harness;

    ASSERT_TRUE(harness.Download(server.Url("/dir/file.bin")));

    EXPECT_EQ(harness.StepTexts(), (Texts{"Sitzungsobjekt angelegen...", "Verbindung herstellen...",
                                          " HTTP-Status: OK", "Fertig."}));
    EXPECT_GE(harness.ProgressTextCount(), 5000 / 512 + 2); // one per read, the last one of 0 bytes
    EXPECT_EQ(harness.FileContents("file.bin"), body);
    EXPECT_EQ(harness.Boxes().Count(), 0u);
    EXPECT_TRUE(harness.LooksIdle());
}

} // namespace

// The local file's write buffer through the real window and worker: files smaller and bigger
// than the buffer arrive byte for byte; a disk that is full only when the last bytes are
// written out fails the run as a file failure with a prefix kept; an abort keeps exactly the
// chunks before the aborted one, and the chunk in hand when the abort is seen is not written;
// and while a failure's box is open, the file on disk already holds everything it will hold,
// and a full disk found then is the failure shown.
#include "ConstrainedFolder.h"
#include "DownloadHarness.h"
#include "File.h"
#include "Module.h"
#include "ScriptedHttpServer.h"
#include "TransferMeter.h"
#include "WaitCursor.h"
#include "WaitFor.h"
#include "WorkerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace test::expected;
using test::ConstrainedFolder;
using test::IsPrefix;
using test::kProgress;
using test::TricklingBody;

constexpr std::size_t kBuffer = CFile::kBufferSize;

// Holds the next box open and, while it is, records the status line and the bytes of a file.
struct LookWhileOpen {
    std::optional<std::string> file;
    std::string statusLine;
    bool looked = false;

    void Arm(test::DownloadHarness& harness, std::function<std::optional<std::string>()> read) {
        harness.Boxes().Hold([this, &harness, read](const test::MessageBoxAnswerer::Record&) {
            looked = true;
            file = read();
            statusLine = harness.StatusLine();
            harness.Boxes().Release();
        });
    }
};

TEST(BufferedFile, ArrivesByteForByteWhateverItsSizeAgainstTheBuffer) {
    const struct {
        const char* what;
        std::size_t size;
    } cases[] = {
        {"smaller than the buffer", 100 * 1024 + 123},
        {"exactly the buffer", kBuffer},
        {"bigger than the buffer", 3 * kBuffer + 777},
    };
    test::DownloadHarness harness;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = test::PatternBytes(c.size);
        test::ScriptedHttpServer server(
            test::ScriptedHttpServer::Respond(test::HttpResponse(200, "OK", body)));

        EXPECT_EQ(test::DownloadForResult(harness, server.Url("/dir/file.bin")), 1u);

        EXPECT_TRUE(test::TextsMatch(harness.StatusTexts(),
                                     {kSession, kConnect, kStatusOk, kProgress, kDone}));
        EXPECT_EQ(harness.FileContents("file.bin"), body);
        EXPECT_EQ(harness.Boxes().Count(), 0u);
        EXPECT_TRUE(harness.LooksIdle());
    }
}

// The folder takes `capacity` bytes and the body is one byte more, so that only the last
// write-out, after the last read, finds the disk full.
TEST(BufferedFile, ADiskFullAtTheLastWriteOutIsAFileFailureKeepingAPrefix) {
    const std::size_t capacities[] = {64 * 1024, kBuffer + 64 * 1024};
    for (const std::size_t capacity : capacities) {
        SCOPED_TRACE(capacity);
        const std::string body = test::PatternBytes(capacity + 1);
        test::ScriptedHttpServer server(
            test::ScriptedHttpServer::Respond(test::HttpResponse(200, "OK", body)));
        test::DownloadHarness harness;
        const ConstrainedFolder folder(ConstrainedFolder::Kind::Full, capacity);
        ASSERT_FALSE(folder.Path().empty());
        RecordProperty("folder", folder.How());
        SetModuleFileNameForTesting(folder.Path() + "Vantrel");
        LookWhileOpen look;
        look.Arm(harness, [&folder] { return folder.FileContents("file.bin"); });

        EXPECT_EQ(test::DownloadForResult(harness, server.Url("/dir/file.bin")), 0u);

        // Every chunk was read and shown; the failure comes in place of "Fertig.".
        EXPECT_TRUE(test::TextsMatch(harness.StatusTexts(),
                                     {kSession, kConnect, kStatusOk, kProgress, kFileFailure}));
        ASSERT_EQ(harness.Boxes().Count(), 1u);
        const std::string path = folder.Path() + "file.bin";
        EXPECT_TRUE(test::IsFailureBox(harness.Boxes().Records()[0],
                                       "Disk full while accessing " + path + ".",
                                       &harness.Dialog()));
        const std::optional<std::string> kept = folder.FileContents("file.bin");
        ASSERT_TRUE(kept.has_value());
        EXPECT_TRUE(IsPrefix(*kept, body));
        EXPECT_LT(kept->size(), body.size());
        EXPECT_GT(kept->size(), capacity - 4096); // the folder's last page may stay unused
        // While the box was open, what fit was on disk already.
        ASSERT_TRUE(look.looked);
        EXPECT_EQ(look.statusLine, kFileFailure);
        EXPECT_EQ(look.file, kept);
        EXPECT_EQ(harness.StatusLine(), kFileFailure);
        EXPECT_EQ(WaitCursorDepth(), 0);
        EXPECT_TRUE(harness.LooksIdle());
    }
}

// The bytes that the last progress text among `texts` counts ("12.5 kB ..."), which are those of
// every read up to the last one; exact where every read took whole 512-byte blocks.
std::optional<std::size_t> BytesCounted(const std::vector<std::string>& texts) {
    for (auto text = texts.rbegin(); text != texts.rend(); ++text) {
        if (test::IsProgressText(*text)) {
            return static_cast<std::size_t>(std::strtod(text->c_str(), nullptr) * 1024 + 0.5);
        }
    }
    return std::nullopt;
}

// The worker reads 512 bytes at a time from the trickling server. The abort's text counts every
// read, the aborted one included, and the file holds exactly the chunks before the aborted one,
// also those still in the buffer. The aborted read is the one whose wait for the network the
// abort ends, which brings nothing, or a chunk that came as the abort did, which is not written;
// so the file holds what the last text counts, or one chunk less. (Texts still queued when the
// abort came are dropped, so the texts shown do not count the chunks.)
TEST(BufferedFile, AnAbortKeepsExactlyTheChunksBeforeTheAbortedOne) {
    const std::size_t readsBeforeAbort[] = {3, kBuffer / 512 + 40};
    for (const std::size_t reads : readsBeforeAbort) {
        SCOPED_TRACE(reads);
        TricklingBody trickle;
        test::ScriptedHttpServer server(trickle.Handler());
        test::DownloadHarness harness;
        test::RecordNextResult(harness);
        ASSERT_TRUE(test::StartAndAwaitReads(harness, server.Url("/dir/file.bin"), reads,
                                             std::chrono::seconds(60)));

        harness.PressButton(); // "Abbruch"
        ASSERT_TRUE(harness.WaitUntilIdle());

        EXPECT_EQ(test::ResultOfRun(), 1u);
        EXPECT_TRUE(test::TextsMatch(harness.StatusTexts(),
                                     {kSession, kConnect, kStatusOk, kProgress, kAborted}));
        const std::optional<std::string> kept = harness.FileContents("file.bin");
        const std::optional<std::size_t> counted = BytesCounted(harness.StatusTexts());
        ASSERT_TRUE(kept.has_value());
        ASSERT_TRUE(counted.has_value());
        EXPECT_GE(*counted, reads * 512);
        EXPECT_TRUE(kept->size() == *counted || kept->size() + 512 == *counted)
            << kept->size() << " bytes kept, " << *counted << " read";
        EXPECT_TRUE(IsPrefix(*kept, trickle.Sent()));
        EXPECT_EQ(harness.Boxes().Count(), 0u);
        EXPECT_TRUE(harness.LooksIdle());
    }
}

// The transfer meter's clock for the test below: holds the worker while it makes the text of its
// read number `holdAt` (its first clock reading is the meter's start, then one for each read's
// text), until released or 30 s have passed.
struct HeldText {
    static inline std::atomic<int> readings{0};
    static inline std::atomic<int> holdAt{-1};
    static inline std::atomic<bool> held{false};
    static inline std::atomic<bool> released{false};

    static std::int64_t Clock() {
        if (readings.fetch_add(1) == holdAt.load()) {
            held.store(true);
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!released.load() && std::chrono::steady_clock::now() < bound) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return 0;
    }
    explicit HeldText(int read) {
        readings = 0;
        holdAt = read;
        held = false;
        released = false;
        CTransferMeter::SetClockForTesting(&Clock);
    }
    ~HeldText() {
        released = true;
        CTransferMeter::SetClockForTesting(nullptr);
    }
};

// The abort comes with a chunk in hand. The server sends pieces of two chunks, so that each
// odd-numbered read takes the first chunk of a piece off the network and leaves the second
// received; the worker has made such a read, found no abort and is held while it makes the
// read's text, before it writes the chunk. "Abbruch" is pressed then; the worker writes that
// chunk, and its next read takes the second one from what has been received, without waiting
// for the network, and sees the abort. That chunk's text shows, counting it; the file ends
// exactly before it. Held within the buffer and beyond it.
TEST(BufferedFile, TheChunkInHandWhenTheAbortIsSeenIsNotWritten) {
    const int heldReads[] = {7, static_cast<int>(kBuffer / 512) + 41};
    for (const int held : heldReads) {
        SCOPED_TRACE(held);
        TricklingBody trickle(std::size_t{4} << 20, 1024);
        test::ScriptedHttpServer server(trickle.Handler());
        test::DownloadHarness harness;
        test::RecordNextResult(harness);
        HeldText hold(held);
        harness.Start(server.Url("/dir/file.bin"));
        ASSERT_TRUE(test::WaitFor([] { return HeldText::held.load(); }, std::chrono::seconds(60)));

        harness.PressButton(); // "Abbruch"
        HeldText::released = true;
        ASSERT_TRUE(harness.WaitUntilIdle());

        EXPECT_EQ(test::ResultOfRun(), 1u);
        EXPECT_TRUE(test::TextsMatch(harness.StatusTexts(),
                                     {kSession, kConnect, kStatusOk, kProgress, kAborted}));
        const std::size_t inHand = static_cast<std::size_t>(held) * 512; // where the chunk begins
        EXPECT_EQ(BytesCounted(harness.StatusTexts()), inHand + 512);
        const std::optional<std::string> kept = harness.FileContents("file.bin");
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->size(), inHand);
        EXPECT_TRUE(*kept == trickle.Sent().substr(0, inHand))
            << "the file is not the first " << held << " chunks sent";
        EXPECT_EQ(harness.Boxes().Count(), 0u);
        EXPECT_TRUE(harness.LooksIdle());
    }
}

// The server closes the connection before the promised end, after less and after more than a
// buffer's worth of the body: while the box is open, everything sent is in the file.
TEST(BufferedFile, WhileAConnectionFailureIsShownTheFileIsComplete) {
    const std::size_t readsBeforeBreak[] = {3, kBuffer / 512 + 40};
    for (const std::size_t reads : readsBeforeBreak) {
        SCOPED_TRACE(reads);
        TricklingBody trickle;
        test::ScriptedHttpServer server(trickle.Handler());
        test::DownloadHarness harness;
        test::RecordNextResult(harness);
        LookWhileOpen look;
        look.Arm(harness, [&harness] { return harness.FileContents("file.bin"); });
        ASSERT_TRUE(test::StartAndAwaitReads(harness, server.Url("/dir/file.bin"), reads,
                                             std::chrono::seconds(60)));

        trickle.End(TricklingBody::Ending::Close);
        ASSERT_TRUE(harness.WaitUntilIdle());

        EXPECT_EQ(test::ResultOfRun(), 0u);
        EXPECT_TRUE(test::TextsMatch(
            harness.StatusTexts(), {kSession, kConnect, kStatusOk, kProgress, kConnectionFailure}));
        ASSERT_EQ(harness.Boxes().Count(), 1u);
        ASSERT_TRUE(look.looked);
        EXPECT_EQ(look.statusLine, kConnectionFailure);
        ASSERT_TRUE(look.file.has_value());
        EXPECT_EQ(*look.file, trickle.Sent());
        EXPECT_GE(look.file->size(), reads * 512);
        EXPECT_EQ(harness.FileContents("file.bin"), look.file);
        EXPECT_TRUE(harness.LooksIdle());
    }
}

// The connection breaks while the file still holds more than the disk takes: writing it out
// before the failure is shown finds the disk full, which is the failure reported, as the write
// of its chunk would have failed before the break.
TEST(BufferedFile, AFullDiskFoundWhenAConnectionFailureIsShownIsTheFailureReported) {
    constexpr std::size_t kCapacity = 64 * 1024;
    constexpr std::size_t kReads = 2 * kCapacity / 512; // more than fits, less than a buffer
    TricklingBody trickle;
    test::ScriptedHttpServer server(trickle.Handler());
    test::DownloadHarness harness;
    const ConstrainedFolder folder(ConstrainedFolder::Kind::Full, kCapacity);
    ASSERT_FALSE(folder.Path().empty());
    RecordProperty("folder", folder.How());
    SetModuleFileNameForTesting(folder.Path() + "Vantrel");
    test::RecordNextResult(harness);
    LookWhileOpen look;
    look.Arm(harness, [&folder] { return folder.FileContents("file.bin"); });
    ASSERT_TRUE(test::StartAndAwaitReads(harness, server.Url("/dir/file.bin"), kReads,
                                         std::chrono::seconds(60)));

    trickle.End(TricklingBody::Ending::Close);
    ASSERT_TRUE(harness.WaitUntilIdle());

    EXPECT_EQ(test::ResultOfRun(), 0u);
    EXPECT_TRUE(test::TextsMatch(harness.StatusTexts(),
                                 {kSession, kConnect, kStatusOk, kProgress, kFileFailure}));
    ASSERT_EQ(harness.Boxes().Count(), 1u);
    const std::string path = folder.Path() + "file.bin";
    EXPECT_TRUE(test::IsFailureBox(harness.Boxes().Records()[0],
                                   "Disk full while accessing " + path + ".", &harness.Dialog()));
    const std::optional<std::string> kept = folder.FileContents("file.bin");
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(IsPrefix(*kept, trickle.Sent()));
    EXPECT_GT(kept->size(), kCapacity - 4096);
    EXPECT_LE(kept->size(), kCapacity);
    ASSERT_TRUE(look.looked);
    EXPECT_EQ(look.statusLine, kFileFailure);
    EXPECT_EQ(look.file, kept);
    EXPECT_TRUE(harness.LooksIdle());
}

} // namespace

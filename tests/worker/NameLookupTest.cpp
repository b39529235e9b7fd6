// A host name whose look-up never ends, through the real window and worker: the resolver asks a
// name server that takes every query and answers none (in a private network of the case's own).
// "Abbruch" and closing the window end the run at once, whatever the resolver still waits for;
// the resolver threads left behind end by themselves and hold nothing, and the next download
// works; without an abort the look-up fails after the resolver's time-out as any unknown host.
#include "DownloadHarness.h"
#include "PrivateNetwork.h"
#include "ScriptedHttpServer.h"
#include "SilentNameServer.h"
#include "WaitCursor.h"
#include "WaitFor.h"
#include "WorkerTestSupport.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace test::expected;
using test::kProgress;
using Clock = std::chrono::steady_clock;
using Texts = std::vector<std::string>;

// What an abort or a close may take while the resolver waits.
constexpr auto kPromptly = std::chrono::milliseconds(500);

std::size_t EntriesIn(const char* folder) {
    const std::filesystem::directory_iterator entries(folder);
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// Qt starts threads of its global pool as it needs them, each with a descriptor of its own, and
// ends them only after half a minute idle: they are ended first, so that the counts hold only
// what stays.
void EndQtPoolThreads() {
    QThreadPool::globalInstance()->waitForDone();
}

std::size_t Threads() {
    EndQtPoolThreads();
    return EntriesIn("/proc/self/task");
}

std::size_t Descriptors() {
    EndQtPoolThreads();
    return EntriesIn("/proc/self/fd");
}

// The threads by name and what each descriptor is open on, for a failure's message.
std::string ThreadsAndDescriptors() {
    std::string listing = "threads:";
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream wchan(task.path() / "wchan");
        std::string waiting;
        std::getline(wchan, waiting);
        listing += " " + name + "(" + waiting + ")";
    }
    listing += "\ndescriptors:";
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        listing += ' ';
        listing += fd.path().filename().string();
        listing += '=';
        listing += std::filesystem::read_symlink(fd.path(), error).string();
    }
    return listing;
}

// Starts the download of `url` and waits until its look-up has asked the name server.
::testing::AssertionResult StartLookup(test::DownloadHarness& harness, test::SilentNameServer& dns,
                                       const std::string& url) {
    const std::size_t before = dns.Queries();
    harness.Start(url);
    if (!test::WaitFor([&] { return dns.Queries() > before; })) {
        return ::testing::AssertionFailure() << "no query reached the name server";
    }
    const Texts texts = harness.StatusTexts();
    if (texts != Texts{kSession, kConnect}) {
        return ::testing::AssertionFailure() << "the look-up began after other texts";
    }
    return ::testing::AssertionSuccess();
}

std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The resolver waits 30 s for the silent server: far longer than any of these cases.
const test::PrivateNetworkOptions kLongLookup{30};

struct LookupCase {
    const char* name;
    const char* url;
};

void PrintTo(const LookupCase& c, std::ostream* out) {
    *out << c.name;
}

class AbortDuringLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AbortDuringLookup, EndsTheRunAtOnce) {
    if (!test::InPrivateNetwork()) {
        test::RunCurrentTestInPrivateNetwork(kLongLookup);
        return;
    }
    test::SilentNameServer dns;
    ASSERT_EQ(dns.Error(), "");
    test::DownloadHarness harness;
    test::RecordNextResult(harness);
    ASSERT_TRUE(StartLookup(harness, dns, GetParam().url));

    const auto pressed = Clock::now();
    harness.PressButton(); // "Abbruch"
    ASSERT_TRUE(harness.WaitUntilIdle(std::chrono::seconds(20)));

    EXPECT_LT(Since(pressed), kPromptly);
    EXPECT_EQ(test::ResultOfRun(), 1u); // an abort is no failure
    EXPECT_EQ(harness.StatusTexts(), (Texts{kSession, kConnect, kAborted}));
    EXPECT_EQ(harness.Boxes().Count(), 0u);
    EXPECT_EQ(harness.FileNames(), Texts{});
    EXPECT_EQ(WaitCursorDepth(), 0);
    EXPECT_TRUE(harness.LooksIdle());
}

INSTANTIATE_TEST_SUITE_P(
    Worker, AbortDuringLookup,
    ::testing::Values(LookupCase{"Http", "http://never-answers.example/dir/file.bin"},
                      LookupCase{"Ftp", "ftp://never-answers.example/dir/file.bin"}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

TEST(CloseDuringLookup, EndsTheWindowAtOnce) {
    if (!test::InPrivateNetwork()) {
        test::RunCurrentTestInPrivateNetwork(kLongLookup);
        return;
    }
    test::SilentNameServer dns;
    ASSERT_EQ(dns.Error(), "");
    test::DownloadHarness harness;
    ASSERT_TRUE(StartLookup(harness, dns, "http://never-answers.example/dir/file.bin"));

    const auto closed = Clock::now();
    harness.Dialog().close(); // returns once the close-wait has seen the worker end

    EXPECT_LT(Since(closed), kPromptly);
    EXPECT_FALSE(harness.Dialog().m_job.m_bRunning.load());
    EXPECT_FALSE(harness.Dialog().isVisible());
    EXPECT_EQ(harness.StatusTexts(), (Texts{kSession, kConnect}));
    EXPECT_EQ(harness.Boxes().Count(), 0u);
    EXPECT_EQ(WaitCursorDepth(), 0);
}

// Every aborted look-up leaves its resolver thread waiting out the time-out, here 10 s (longer
// than twelve aborts may take), instead of waiting for it; a download right after the aborts
// works, and once the resolver is through, the process has as many threads and descriptors as
// before the aborts.
TEST(AbortedLookups, LeaveNothingBehindAndTheNextDownloadWorks) {
    if (!test::InPrivateNetwork()) {
        test::RunCurrentTestInPrivateNetwork(test::PrivateNetworkOptions{10});
        return;
    }
    test::SilentNameServer dns;
    ASSERT_EQ(dns.Error(), "");
    const std::string body = test::PatternBytes(100000);
    test::ScriptedHttpServer server(
        test::ScriptedHttpServer::Respond(test::HttpResponse(200, "OK", body)));
    test::DownloadHarness harness;
    // A first download, so that whatever a first download sets up once is counted before.
    ASSERT_TRUE(harness.Download(server.Url("/warm-up.bin")));
    const std::size_t threads = Threads();
    const std::size_t descriptors = Descriptors();
    const std::string before = ThreadsAndDescriptors();

    constexpr int kAborts = 12;
    for (int i = 0; i < kAborts; ++i) {
        ASSERT_TRUE(StartLookup(harness, dns, "http://never-answers.example/dir/file.bin"));
        const auto pressed = Clock::now();
        harness.PressButton();
        ASSERT_TRUE(harness.WaitUntilIdle(std::chrono::seconds(20)));
        EXPECT_LT(Since(pressed), kPromptly) << "abort " << i;
        EXPECT_EQ(harness.StatusLine(), kAborted);
    }
    // No abort waited for its look-up: every one left its resolver thread behind, still waiting.
    EXPECT_GE(Threads(), threads + kAborts) << ThreadsAndDescriptors();

    const auto started = Clock::now();
    ASSERT_TRUE(harness.Download(server.Url("/dir/file.bin")));
    EXPECT_LT(Since(started), std::chrono::seconds(2));
    EXPECT_TRUE(
        test::TextsMatch(harness.StatusTexts(), {kSession, kConnect, kStatusOk, kProgress, kDone}));
    EXPECT_EQ(harness.FileContents("file.bin"), body);
    EXPECT_EQ(harness.Boxes().Count(), 0u);

    EXPECT_TRUE(test::WaitFor([&] { return Threads() <= threads; }, std::chrono::seconds(20)))
        << Threads() << " threads, " << threads << " before the aborts\n"
        << ThreadsAndDescriptors();
    EXPECT_TRUE(
        test::WaitFor([&] { return Descriptors() <= descriptors; }, std::chrono::seconds(5)))
        << Descriptors() << " descriptors, " << descriptors << " before the aborts\n"
        << "before the aborts: " << before << "\nnow: " << ThreadsAndDescriptors();
}

// Nobody aborts: the look-up fails once the resolver gives up (after 1 s here), as for a host
// that does not exist.
TEST(UnansweredLookup, FailsWithTheHostInItsBox) {
    if (!test::InPrivateNetwork()) {
        test::RunCurrentTestInPrivateNetwork(test::PrivateNetworkOptions{1});
        return;
    }
    test::SilentNameServer dns;
    ASSERT_EQ(dns.Error(), "");
    test::DownloadHarness harness;

    EXPECT_EQ(test::DownloadForResult(harness, "http://never-answers.example/dir/file.bin"), 0u);

    EXPECT_GT(dns.Queries(), 0u);
    EXPECT_EQ(harness.StatusTexts(), (Texts{kSession, kConnect, kConnectionFailure}));
    EXPECT_EQ(harness.FileNames(), Texts{});
    ASSERT_EQ(harness.Boxes().Count(), 1u);
    EXPECT_TRUE(
        test::IsFailureBox(harness.Boxes().Records()[0],
                           "Der Name des Servers never-answers.example lässt sich nicht auflösen.",
                           &harness.Dialog()));
    EXPECT_TRUE(harness.LooksIdle());
}

} // namespace

// Many downloads in a row in one process, through the real window and worker: a fixed
// pseudo-random mix of outcomes (HTTP and FTP success, HTTP 404, a refused FTP log-in, a body
// cut off midway, an abort by the user), each checked, and nothing left behind: no thread that
// outlives its run, the same open file descriptors and threads as after a warm-up, and a
// resident size that does not grow.
#include "ControlIds.h"
#include "DownloadHarness.h"
#include "FtpServer.h"
#include "InternetTimeouts.h"
#include "ScriptedHttpServer.h"
#include "WaitFor.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace {

using Texts = std::vector<std::string>;

enum class Outcome { HttpSuccess, HttpNotFound, FtpSuccess, FtpLoginRefused, CutOff, UserAbort };
constexpr int kOutcomeCount = 6;

const char* NameOf(Outcome outcome) {
    switch (outcome) {
    case Outcome::HttpSuccess:
        return "HTTP success";
    case Outcome::HttpNotFound:
        return "HTTP 404";
    case Outcome::FtpSuccess:
        return "FTP success";
    case Outcome::FtpLoginRefused:
        return "FTP log-in refused";
    case Outcome::CutOff:
        return "body cut off";
    case Outcome::UserAbort:
        return "user abort";
    }
    return "?";
}

// Byte i of every body the servers send.
char PatternByte(std::size_t i) {
    return static_cast<char>((i * 7 + i / 251) & 0xff);
}

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = PatternByte(i);
    }
    return bytes;
}

bool IsPatternPrefix(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != PatternByte(i)) {
            return false;
        }
    }
    return true;
}

const std::string kHttpBody = Pattern(64 * 1024);
const std::string kFtpBody = Pattern(40 * 1000);
constexpr std::size_t kCutOffSent = 1500;
constexpr std::size_t kCutOffAnnounced = 4096;
// The endless body of an aborted run: the server sends it until the client goes.
constexpr std::size_t kStreamBlock = 4096;
constexpr std::size_t kStreamAnnounced = std::size_t{1} << 30;

// What /proc/self shows of this process.
std::set<std::string> Entries(const char* folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::size_t OpenDescriptors() {
    return Entries("/proc/self/fd").size();
}

std::set<std::string> Threads() {
    return Entries("/proc/self/task");
}

// Resident size in kB, from /proc/self/status.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

// Serves one HTTP outcome per run, chosen by the request's path.
void ServeHttp(test::ScriptedConnection& connection) {
    const std::string& request = connection.Request();
    if (request.starts_with("GET /ok.bin ")) {
        connection.Send(test::HttpResponse(200, "OK", kHttpBody));
    } else if (request.starts_with("GET /cut.bin ")) {
        connection.Send(
            test::HttpResponse(200, "OK", kHttpBody.substr(0, kCutOffSent),
                               "Content-Length: " + std::to_string(kCutOffAnnounced) + "\r\n"));
    } else if (request.starts_with("GET /stream.bin ")) {
        if (!connection.Send(test::HttpResponse(
                200, "OK", {}, "Content-Length: " + std::to_string(kStreamAnnounced) + "\r\n"))) {
            return;
        }
        for (std::size_t sent = 0; sent < kStreamAnnounced; sent += kStreamBlock) {
            std::string chunk(kStreamBlock, '\0');
            for (std::size_t i = 0; i < kStreamBlock; ++i) {
                chunk[i] = PatternByte(sent + i);
            }
            if (!connection.Send(chunk)) {
                return; // the client has gone
            }
        }
    } else {
        connection.Send(test::HttpResponse(404, "Not Found", "<html>Not Found</html>"));
    }
}

// The layer's time-outs as hang guards only, restored at the end.
class ShortTimeouts {
public:
    ShortTimeouts() : m_saved(GetInternetTimeouts()) {
        SetInternetTimeoutsForTesting({std::chrono::seconds(20), std::chrono::seconds(20)});
    }
    ~ShortTimeouts() { SetInternetTimeoutsForTesting(m_saved); }
    ShortTimeouts(const ShortTimeouts&) = delete;
    ShortTimeouts& operator=(const ShortTimeouts&) = delete;

private:
    InternetTimeouts m_saved;
};

class ManyRunsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ftp.Start()) << ftp.Error();
        ftp.WriteFile("pub/ok.bin", kFtpBody);
    }

    // `count` outcomes, each as often as the others within one, in a fixed shuffled order.
    static std::vector<Outcome> Mix(int count) {
        std::vector<Outcome> outcomes;
        for (int i = 0; i < count; ++i) {
            outcomes.push_back(static_cast<Outcome>(i % kOutcomeCount));
        }
        std::mt19937 random(20240611u);
        for (std::size_t i = outcomes.size(); i > 1; --i) {
            std::swap(outcomes[i - 1], outcomes[random() % i]);
        }
        return outcomes;
    }

    // One download of `outcome`, its texts, box, file and the idle look checked.
    void RunOnce(Outcome outcome) {
        SCOPED_TRACE(NameOf(outcome));
        test::ScriptedHttpServer http(ServeHttp);
        const bool ftpRun = outcome == Outcome::FtpSuccess || outcome == Outcome::FtpLoginRefused;
        harness.Dialog().SetDlgItemText(IDC_USER, QString::fromUtf8(test::FtpServer::kUser));
        harness.Dialog().SetDlgItemText(IDC_PASSWORD,
                                        QString::fromUtf8(outcome == Outcome::FtpLoginRefused
                                                              ? "falsch"
                                                              : test::FtpServer::kPassword));
        const std::string name = [outcome] {
            switch (outcome) {
            case Outcome::HttpSuccess:
            case Outcome::FtpSuccess:
                return "ok.bin";
            case Outcome::HttpNotFound:
                return "missing.bin";
            case Outcome::FtpLoginRefused:
                return "secret.bin";
            case Outcome::CutOff:
                return "cut.bin";
            case Outcome::UserAbort:
                return "stream.bin";
            }
            return "";
        }();
        std::filesystem::remove(harness.Directory() / name);
        const std::string url = ftpRun ? ftp.Url("/pub/" + name) : http.Url("/" + name);
        const std::size_t boxesBefore = harness.Boxes().Count();

        harness.Start(url);
        if (outcome == Outcome::UserAbort) {
            ASSERT_TRUE(test::WaitFor([this] { return harness.ProgressTextCount() >= 3; },
                                      std::chrono::seconds(30)));
            harness.PressButton();
        }
        ASSERT_TRUE(harness.WaitUntilIdle()) << "the run does not end";

        const Texts opening{"Sitzungsobjekt angelegen...", "Verbindung herstellen..."};
        const auto with = [&opening](Texts more) {
            Texts texts = opening;
            texts.insert(texts.end(), more.begin(), more.end());
            return texts;
        };
        const std::vector<test::MessageBoxAnswerer::Record> boxes = harness.Boxes().Records();
        const std::vector<test::MessageBoxAnswerer::Record> newBoxes(
            boxes.begin() + static_cast<std::ptrdiff_t>(std::min(boxesBefore, boxes.size())),
            boxes.end());
        const auto file = harness.FileContents(name);
        switch (outcome) {
        case Outcome::HttpSuccess:
            EXPECT_EQ(harness.StepTexts(), with({" HTTP-Status: OK", "Fertig."}));
            EXPECT_EQ(file, kHttpBody);
            EXPECT_TRUE(newBoxes.empty());
            break;
        case Outcome::FtpSuccess:
            EXPECT_EQ(harness.StepTexts(), with({"Datei öffnen...", "Fertig."}));
            EXPECT_EQ(file, kFtpBody);
            EXPECT_TRUE(newBoxes.empty());
            break;
        case Outcome::HttpNotFound:
            EXPECT_EQ(harness.StepTexts(), with({" HTTP-Fehler: Not Found"}));
            EXPECT_EQ(file, std::nullopt);
            EXPECT_TRUE(newBoxes.empty());
            break;
        case Outcome::FtpLoginRefused:
            EXPECT_EQ(harness.StepTexts(), with({"Fehler während des Verbindungsaufbaus!"}));
            EXPECT_EQ(file, std::nullopt);
            ASSERT_EQ(newBoxes.size(), 1u);
            EXPECT_NE(newBoxes[0].request.text.find("530"), std::string::npos)
                << newBoxes[0].request.text;
            break;
        case Outcome::CutOff:
            EXPECT_EQ(harness.StepTexts(),
                      with({" HTTP-Status: OK", "Fehler während des Verbindungsaufbaus!"}));
            EXPECT_EQ(file, kHttpBody.substr(0, kCutOffSent));
            ASSERT_EQ(newBoxes.size(), 1u);
            EXPECT_FALSE(newBoxes[0].request.text.empty());
            break;
        case Outcome::UserAbort:
            EXPECT_EQ(harness.StepTexts(), with({" HTTP-Status: OK", "Abgebrochen!"}));
            ASSERT_TRUE(file.has_value());
            EXPECT_FALSE(file->empty());
            EXPECT_TRUE(IsPatternPrefix(*file));
            EXPECT_TRUE(newBoxes.empty());
            break;
        }
        EXPECT_TRUE(harness.LooksIdle());
    }

    // Runs `outcome` and waits, bounded, until every thread that was not there before it has
    // ended: the worker ends just after it has told the window so. Qt's painting starts threads
    // of its global pool as it likes, each with an event descriptor, and ends them after half a
    // minute idle; they are ended at once here. The wait handles no events, so that no painting
    // starts them anew before the count. False if a thread is left.
    bool RunAndSettle(Outcome outcome) {
        const std::set<std::string> before = Threads();
        RunOnce(outcome);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            QThreadPool::globalInstance()->waitForDone(10000);
            const std::set<std::string> now = Threads();
            if (std::includes(before.begin(), before.end(), now.begin(), now.end())) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void RunMix(int count, bool checkResidentSize) {
        // Warm-up: one run of each outcome, so that whatever is made once and kept exists.
        for (int i = 0; i < kOutcomeCount; ++i) {
            RunAndSettle(static_cast<Outcome>(i));
        }
        ASSERT_FALSE(HasFailure()) << "the warm-up failed";
        const std::size_t descriptorsBefore = OpenDescriptors();
        const std::size_t threadsBefore = Threads().size();
        const long residentBefore = ResidentKb();
        const auto started = std::chrono::steady_clock::now();

        int index = 0;
        for (Outcome outcome : Mix(count)) {
            SCOPED_TRACE(testing::Message() << "run " << index++);
            EXPECT_TRUE(RunAndSettle(outcome)) << "a thread of the run outlives it";
            if (HasFailure()) {
                break;
            }
        }

        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::size_t descriptorsAfter = OpenDescriptors();
        const std::size_t threadsAfter = Threads().size();
        const long residentAfter = ResidentKb();
        std::printf("%d runs in %.1f s; open descriptors %zu -> %zu, threads %zu -> %zu, "
                    "VmRSS %ld kB -> %ld kB (%+ld kB)\n",
                    index, seconds, descriptorsBefore, descriptorsAfter, threadsBefore,
                    threadsAfter, residentBefore, residentAfter, residentAfter - residentBefore);
        EXPECT_EQ(descriptorsAfter, descriptorsBefore);
        EXPECT_EQ(threadsAfter, threadsBefore);
        if (checkResidentSize) {
            // Generous: the allocator's arenas keep some of what they were given (about 2 MB
            // here, the same after 1000 runs as after 200); the body of one run leaked each
            // time, 64 kB, would pass it after 130 runs.
            EXPECT_LT(residentAfter - residentBefore, 8 * 1024);
        }
    }

    ShortTimeouts timeouts;
    test::FtpServer ftp;
    test::DownloadHarness harness;
};

// AddressSanitizer keeps freed memory in quarantine and valgrind counts its own, so the
// resident size tells nothing there; they find leaks themselves.
bool ResidentSizeMeans() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#endif
#endif
#if __has_include(<valgrind/valgrind.h>)
    return RUNNING_ON_VALGRIND == 0;
#else
    return true;
#endif
}

TEST_F(ManyRunsTest, TwoHundredMixedRunsLeaveNothingBehind) {
    RunMix(200, ResidentSizeMeans());
}

// The short variant, for the run under valgrind.
TEST_F(ManyRunsTest, TwentyMixedRunsLeaveNothingBehind) {
    RunMix(20, false);
}

} // namespace

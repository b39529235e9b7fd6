// "Abbruch" and the close request against a server fast enough that the worker runs the whole
// ring of posted progress texts ahead of the status line, at random moments of the body, many
// rounds: after "Abbruch" at most the text in hand and then the final text; after the close
// request no further change of the status line or the button beyond the one under way.
#include "DownloadHarness.h"
#include "ScriptedHttpServer.h"
#include "WaitFor.h"
#include "WorkerTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace test::expected;

constexpr std::size_t kBodyBytes = std::size_t{8} << 20; // 16384 reads
constexpr std::size_t kReads = kBodyBytes / 512;
constexpr int kRounds = 24;

// How the press is made once the moment has come: from inside the status line's change of the
// chosen text, while further texts may be queued behind it, or from the event loop after it.
enum class PressFrom { TheText, TheEventLoop };

class FloodRound {
public:
    FloodRound(test::DownloadHarness& harness, std::minstd_rand& random, bool mayPressInText)
        : m_harness(harness), m_pressAt(1 + random() % (kReads * 3 / 4)),
          m_from(mayPressInText && random() % 2 == 0 ? PressFrom::TheText
                                                     : PressFrom::TheEventLoop) {}

    // Starts the download and returns at the chosen moment, on the UI thread outside any change,
    // with `press` done when it is to be made inside the text; false if the run ended before.
    template <class Press> bool RunUntilTheMoment(const std::string& url, Press press) {
        std::size_t progress = 0;
        m_harness.OnStatusText([&, press](const std::string& text) {
            if (!test::IsProgressText(text) || ++progress != m_pressAt) {
                return;
            }
            m_due = true;
            if (m_from == PressFrom::TheText) {
                MarkAndPress(press);
            }
        });
        m_harness.Start(url);
        const bool reached =
            test::WaitFor([&] { return m_due || !m_harness.Dialog().m_job.m_bRunning.load(); },
                          std::chrono::seconds(30));
        m_harness.OnStatusText(nullptr);
        return reached && m_due && m_harness.ButtonCaption() == "Abbruch";
    }

    template <class Press> void MarkAndPress(Press press) {
        m_textsBefore = m_harness.StatusTexts().size();
        m_captionBefore = m_harness.ButtonCaption();
        m_pressed = true;
        press();
    }

    bool Pressed() const { return m_pressed; }
    // The texts the status line took after the press.
    std::vector<std::string> TextsAfter() const {
        const std::vector<std::string> texts = m_harness.StatusTexts();
        return {texts.begin() + static_cast<std::ptrdiff_t>(m_textsBefore), texts.end()};
    }
    const std::string& CaptionBefore() const { return m_captionBefore; }

private:
    test::DownloadHarness& m_harness;
    std::size_t m_pressAt;
    PressFrom m_from;
    bool m_due = false;
    bool m_pressed = false;
    std::size_t m_textsBefore = 0;
    std::string m_captionBefore;
};

std::string Describe(const std::vector<std::string>& texts) {
    std::string out = std::to_string(texts.size()) + " texts:";
    for (std::size_t i = 0; i < texts.size() && i < 4; ++i) {
        out += " \"" + texts[i] + '"';
    }
    return out;
}

TEST(AbortWhileTheRingIsFull, ShowsAtMostTheTextInHandAndThenTheFinalText) {
    test::ScriptedHttpServer server(test::ScriptedHttpServer::Respond(
        test::HttpResponse(200, "OK", test::PatternBytes(kBodyBytes))));
    test::DownloadHarness harness;
    std::minstd_rand random(27);
    int pressed = 0;
    int aborted = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        FloodRound flood(harness, random, true);
        const auto press = [&] { harness.PressButton(); }; // "Abbruch"
        if (flood.RunUntilTheMoment(server.Url("/dir/file.bin"), press) && !flood.Pressed()) {
            flood.MarkAndPress(press);
        }
        ASSERT_TRUE(harness.WaitUntilIdle());
        if (!flood.Pressed()) {
            continue; // the download ended before the moment
        }
        std::vector<std::string> after = flood.TextsAfter();
        ASSERT_FALSE(after.empty());
        const std::string last = after.back();
        after.pop_back();
        EXPECT_TRUE(last == kAborted || last == kDone) << last;
        EXPECT_LE(after.size(), 1u) << Describe(after);
        for (const std::string& text : after) {
            EXPECT_TRUE(test::IsProgressText(text)) << text;
        }
        ++pressed;
        aborted += last == kAborted ? 1 : 0;
    }
    // Most presses come while the body still flows, which is what the rounds are about.
    EXPECT_GE(pressed, kRounds / 2);
    EXPECT_GE(aborted, kRounds / 2);
}

TEST(CloseWhileTheRingIsFull, ChangesNothingBeyondTheChangeUnderWay) {
    test::ScriptedHttpServer server(test::ScriptedHttpServer::Respond(
        test::HttpResponse(200, "OK", test::PatternBytes(kBodyBytes))));
    std::minstd_rand random(2027);
    int pressed = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test::DownloadHarness harness;
        // From the event loop only: the close-wait serves the worker's changes, which a wait
        // inside one of them would hold up.
        FloodRound flood(harness, random, false);
        if (!flood.RunUntilTheMoment(server.Url("/dir/file.bin"), [] {})) {
            continue;
        }
        flood.MarkAndPress([&] { harness.Dialog().close(); }); // returns once the worker ended
        EXPECT_FALSE(harness.Dialog().m_job.m_bRunning.load());
        const std::vector<std::string> after = flood.TextsAfter();
        const bool captionChanged = harness.ButtonCaption() != flood.CaptionBefore();
        EXPECT_LE(after.size() + (captionChanged ? 1 : 0), 1u)
            << Describe(after) << (captionChanged ? ", and the button changed" : "");
        ++pressed;
    }
    EXPECT_GE(pressed, kRounds / 2);
}

} // namespace

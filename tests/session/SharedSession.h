// Tests: one desktop session with the built program running in it, started once for all the
// cases of a fixture and ended after the last; each case skips, naming what is missing, where
// the session cannot be had, and fails where it did not start or the program has ended. Used by
// the session tests that read and drive the window under an X server.
#pragma once

#include "DesktopSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

template <test::DesktopSession::Display kDisplay> class SharedSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_missing = test::DesktopSession::Missing(kDisplay);
        if (s_missing.empty()) {
            s_session = std::make_unique<test::DesktopSession>();
            if (!s_session->Start(kDisplay)) {
                s_error = s_session->Error();
            }
        }
    }
    static void TearDownTestSuite() { s_session.reset(); }

    void SetUp() override {
        if (!s_missing.empty()) {
            GTEST_SKIP() << "missing: " << s_missing;
        }
        ASSERT_TRUE(s_error.empty()) << s_error;
        ASSERT_TRUE(s_session->ProgramRunning());
    }

    static test::DesktopSession& Session() { return *s_session; }

private:
    static inline std::unique_ptr<test::DesktopSession> s_session;
    static inline std::string s_missing;
    static inline std::string s_error;
};

// Tests: a main dialog created and shown on the offscreen platform, as the application's main
// window, and a look at its controls by id.
#pragma once

#include "MainApp.h"
#include "MainDialog.h"
#include "WaitFor.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>

// Shows a QString in a failure message as its text.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

template <class Dialog = CMainDialog> class MainDialogFixtureT : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dlg.Create());
        theApp.m_pMainWnd = &dlg;
        dlg.show();
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    }

    void TearDown() override {
        // A worker that a test started must be gone before the window is.
        EXPECT_TRUE(test::WaitFor([this] { return !dlg.m_job.m_bRunning.load(); }));
        theApp.m_pMainWnd = nullptr;
    }

    template <class W = QWidget> W* Item(int id) { return qobject_cast<W*>(dlg.GetDlgItem(id)); }

    Dialog dlg;
};

using MainDialogFixture = MainDialogFixtureT<>;

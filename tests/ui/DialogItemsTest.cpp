// Reaching a window's controls by id from a worker thread: the change is made on the UI thread
// while the worker waits.
#include "DialogItems.h"
#include "ControlIds.h"
#include "MainDialogFixture.h"
#include "UiHandoff.h"

#include <atomic>
#include <thread>

using DialogItemsTest = MainDialogFixture;

TEST_F(DialogItemsTest, WorkerSetsTextsAndEnabledStatesThroughTheUiThread) {
    std::atomic<bool> done{false};
    std::atomic<bool> textAfterReturn{false};
    CDialog* window = &dlg;
    std::thread worker([&] {
        SetDlgItemText(window, IDC_STATUS, "Verbindung herstellen...");
        EnableDlgItem(window, IDC_REFERER, FALSE);
        SetDlgItemText(window, IDC_LOAD, "Laden \xC3\xBC");
        // Each call has returned only once its change was made.
        textAfterReturn = true;
        SetDlgItemText(nullptr, IDC_STATUS, "nobody");
        EnableDlgItem(nullptr, IDC_STATUS, FALSE);
        done = true;
    });
    EXPECT_TRUE(test::WaitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS), QStringLiteral("Verbindung herstellen..."));
    EXPECT_FALSE(Item(IDC_REFERER)->isEnabled());
    EXPECT_EQ(dlg.GetDlgItemText(IDC_LOAD), QString::fromUtf8("Laden ü"));
}

TEST_F(DialogItemsTest, OnTheUiThreadTheChangeIsImmediate) {
    SetDlgItemText(&dlg, IDC_URL, "ftp://host/x");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_URL), QStringLiteral("ftp://host/x"));
    EnableDlgItem(&dlg, IDC_URL, FALSE);
    EXPECT_FALSE(Item(IDC_URL)->isEnabled());
    EnableDlgItem(&dlg, 4711, FALSE); // no such control: nothing happens
    SetDlgItemText(&dlg, 4711, "x");
}

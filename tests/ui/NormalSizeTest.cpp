// The fixed-size main window when a window system gives it another size: under Wayland its
// platform window takes any size the compositor gives it, and in the normal state the window
// takes its own size back.
#include "MainDialogFixture.h"
#include "WaylandSizing.h"

#include <QWindow>

using NormalSizeTest = MainDialogFixture;

TEST_F(NormalSizeTest, AnotherSizeInTheNormalStateGivesWayToTheWindowsOwn) {
    const QSize fixed = dlg.size();
    KeepNormalSizeFixed(&dlg);
    KeepNormalSizeFixed(&dlg); // once per window
    dlg.windowHandle()->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    dlg.windowHandle()->resize(fixed + QSize(200, 150)); // as a compositor's resize does
    ASSERT_TRUE(test::WaitFor([&] { return dlg.size() != fixed; }));
    EXPECT_TRUE(test::WaitFor([&] { return dlg.size() == fixed; }));
    EXPECT_EQ(dlg.windowHandle()->size(), fixed);

    // Maximised, the window keeps the size it is given.
    dlg.windowHandle()->setWindowStates(Qt::WindowMaximized);
    ASSERT_TRUE(test::WaitFor([&] { return dlg.size() != fixed; }));
    QTest::qWait(50);
    EXPECT_NE(dlg.size(), fixed);
}

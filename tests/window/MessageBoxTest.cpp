// Message boxes: caption, completed type, owner and answer, asked for from the UI thread and
// from a worker; the real box as Qt shows it; and a box held open while a worker's calls are
// served inside its loop.
#include "MessageBox.h"
#include "Dialog.h"
#include "MessageBoxAnswerer.h"
#include "Module.h"
#include "UiHandoff.h"
#include "WaitFor.h"
#include "WinApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <thread>

using namespace std::chrono_literals;

namespace {

const DialogTemplate kOwnerTemplate{};

// Asks for a box from the UI thread or from a worker, which the UI thread serves meanwhile.
int AskFrom(bool fromWorker, const std::string& text, UINT type) {
    if (!fromWorker) {
        return AfxMessageBox(text, type);
    }
    std::atomic<int> result{-1};
    std::thread worker([&] { result = AfxMessageBox(text, type); });
    const bool answered = test::WaitFor([&] { return result.load() != -1; });
    if (!answered) {
        platform::ServeUiCallsFor(1s);
    }
    worker.join();
    EXPECT_TRUE(answered);
    return result.load();
}

struct BoxCase {
    const char* name;
    bool fromWorker;
    bool withApp; // an application object named "Vantrel" with a main window
    UINT type;
    UINT shownType; // the type with its icon completed
    int answer;
};

// Named in test output by its name; GoogleTest would otherwise print its bytes, padding
// included, which are uninitialised.
void PrintTo(const BoxCase& c, std::ostream* out) {
    *out << c.name;
}

class MessageBoxCases : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxCases, TheHandlerGetsCaptionTypeAndOwnerAndGivesTheAnswer) {
    const BoxCase& c = GetParam();
    CDialog mainWindow(&kOwnerTemplate);
    std::optional<CWinApp> app;
    if (c.withApp) {
        app.emplace();
        app->m_pszAppName = "Vantrel";
        app->m_pMainWnd = &mainWindow;
    } else {
        SetModuleFileNameForTesting("/opt/werkzeug/Ladehilfe.bin");
    }
    test::MessageBoxAnswerer answerer;
    answerer.Script({c.answer});

    const int result = AskFrom(c.fromWorker, "Die Verbindung ist gestört.", c.type);
    SetModuleFileNameForTesting("");

    EXPECT_EQ(result, c.answer);
    const auto records = answerer.Records();
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records.front();
    EXPECT_TRUE(record.onUiThread);
    EXPECT_EQ(record.request.caption, c.withApp ? "Vantrel" : "Ladehilfe");
    EXPECT_EQ(record.request.text, "Die Verbindung ist gestört.");
    EXPECT_EQ(record.request.type, c.shownType);
    EXPECT_EQ(record.request.owner, c.withApp ? &mainWindow : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, MessageBoxCases,
    ::testing::Values(
        BoxCase{"OkFromUi", false, true, MB_OK, MB_OK | MB_ICONEXCLAMATION, IDOK},
        BoxCase{"OkFromWorker", true, true, MB_OK, MB_OK | MB_ICONEXCLAMATION, IDOK},
        BoxCase{"OkWithoutAppFromWorker", true, false, MB_OK, MB_OK | MB_ICONEXCLAMATION, IDOK},
        BoxCase{"OkWithoutAppFromUi", false, false, MB_OK, MB_OK | MB_ICONEXCLAMATION, IDOK},
        BoxCase{"OkCancel", true, true, MB_OKCANCEL, MB_OKCANCEL | MB_ICONEXCLAMATION, IDCANCEL},
        BoxCase{"YesNo", false, true, MB_YESNO, MB_YESNO | MB_ICONEXCLAMATION, IDNO},
        BoxCase{"YesNoCancel", true, true, MB_YESNOCANCEL, MB_YESNOCANCEL | MB_ICONEXCLAMATION,
                IDYES},
        BoxCase{"OwnIconKept", true, true, MB_OK | MB_ICONHAND, MB_OK | MB_ICONHAND, IDOK},
        BoxCase{"QuestionKept", false, true, MB_YESNO | MB_ICONQUESTION, MB_YESNO | MB_ICONQUESTION,
                IDYES}),
    [](const auto& info) { return std::string(info.param.name); });

QMessageBox* OpenBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// A bound for tests that show a real box: the box is closed if the test did not close it.
void CloseBoxAfter(QTimer& timer, std::chrono::milliseconds bound) {
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [] {
        if (QMessageBox* box = OpenBox()) {
            ADD_FAILURE() << "box left open";
            box->done(QMessageBox::Ok);
        }
    });
    timer.start(bound);
}

// Without a handler a real box comes up, owned by the main window, and its button answers.
TEST(MessageBox, WithoutHandlerARealBoxOwnedByTheMainWindowAnswers) {
    CDialog mainWindow(&kOwnerTemplate);
    CWinApp app;
    app.m_pszAppName = "Vantrel";
    app.m_pMainWnd = &mainWindow;

    struct Seen {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QWidget* parent = nullptr;
        bool cancelButton = false;
    };
    std::optional<Seen> seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMessageBox* box = OpenBox();
        if (box == nullptr || seen) {
            return;
        }
        seen = Seen{box->windowTitle(), box->text(), box->icon(), box->parentWidget(),
                    box->button(QMessageBox::Cancel) != nullptr};
        box->button(QMessageBox::Cancel)->click();
    });
    poll.start(5);
    QTimer bound;
    CloseBoxAfter(bound, 20s);

    const int result = AskFrom(true, "Fehler beim Schreiben.", MB_OKCANCEL);

    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->title, QStringLiteral("Vantrel"));
    EXPECT_EQ(seen->text, QStringLiteral("Fehler beim Schreiben."));
    EXPECT_EQ(seen->icon, QMessageBox::Warning);
    EXPECT_EQ(seen->parent, &mainWindow);
    EXPECT_TRUE(seen->cancelButton);
    EXPECT_EQ(result, IDCANCEL);
}

// Each icon of a real box is named for a screen reader, and the box is a dialog, modal to its
// owner and a transient of it, as the window system is told: a sheet would lose its title bar
// on Wayland.
TEST(MessageBox, ARealBoxIsADialogOfItsOwnerWithItsIconNamed) {
    CDialog mainWindow(&kOwnerTemplate);
    CWinApp app;
    app.m_pszAppName = "Vantrel";
    app.m_pMainWnd = &mainWindow;
    mainWindow.show(); // a window system window of its own for the box to belong to

    const struct {
        UINT type;
        const char* iconName;
    } cases[] = {
        {MB_OK, "Warnsymbol"}, // the exclamation mark a failure report gets
        {MB_OK | MB_ICONASTERISK, "Informationssymbol"},
        {MB_OK | MB_ICONHAND, "Fehlersymbol"},
        {MB_YESNO | MB_ICONQUESTION, "Fragesymbol"},
    };
    for (const auto& c : cases) {
        struct Seen {
            Qt::WindowType windowType = Qt::Widget;
            Qt::WindowModality modality = Qt::NonModal;
            bool transientOfOwner = false;
            QStringList imageNames;
        };
        std::optional<Seen> seen;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QMessageBox* box = OpenBox();
            if (box == nullptr || seen || box->windowHandle() == nullptr) {
                return;
            }
            seen = Seen{box->windowHandle()->type(),
                        box->windowModality(),
                        box->windowHandle()->transientParent() == mainWindow.windowHandle(),
                        {}};
            for (const QLabel* label : box->findChildren<QLabel*>()) {
                if (!label->pixmap().isNull()) {
                    seen->imageNames.append(label->accessibleName());
                }
            }
            box->done(QMessageBox::Ok);
        });
        poll.start(5);
        QTimer bound;
        CloseBoxAfter(bound, 20s);

        AskFrom(true, "Verbindung abgelehnt.", c.type);

        ASSERT_TRUE(seen.has_value()) << c.iconName;
        EXPECT_EQ(seen->windowType, Qt::Dialog) << c.iconName;
        EXPECT_EQ(seen->modality, Qt::WindowModal) << c.iconName;
        EXPECT_TRUE(seen->transientOfOwner) << c.iconName;
        EXPECT_EQ(seen->imageNames.join(QLatin1Char('|')).toStdString(), c.iconName);
    }
}

// A server's endless reply line does not make a box taller than the screen: the box shows its
// beginning and keeps the whole text in its details.
TEST(MessageBox, AVeryLongTextShowsItsBeginningAndKeepsTheRestInTheDetails) {
    CDialog mainWindow(&kOwnerTemplate);
    CWinApp app;
    app.m_pszAppName = "Vantrel";
    app.m_pMainWnd = &mainWindow;
    const std::string reply = "550 " + std::string(20000, 'x');

    std::optional<std::pair<QString, QString>> seen; // shown text, details
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMessageBox* box = OpenBox();
        if (box == nullptr || seen) {
            return;
        }
        seen.emplace(box->text(), box->detailedText());
        box->done(QMessageBox::Ok);
    });
    poll.start(5);
    QTimer bound;
    CloseBoxAfter(bound, 20s);

    AskFrom(true, reply, MB_OK);

    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->first, QString::fromStdString(reply.substr(0, 1000)) + QChar(0x2026));
    EXPECT_EQ(seen->second, QString::fromStdString(reply));
}

// A worker's box is held open; another worker's calls are served inside the box's loop.
TEST(MessageBox, CallsOfAnotherWorkerAreServedWhileABoxIsOpen) {
    constexpr int kCalls = 300;
    test::MessageBoxAnswerer answerer;
    std::vector<int> values;
    bool servedWhileOpen = false;
    answerer.Hold([&](const test::MessageBoxAnswerer::Record&) {
        std::atomic<bool> finished{false};
        std::thread other([&] {
            for (int i = 0; i < kCalls; ++i) {
                platform::CallOnUiThread([&values, i] { values.push_back(i); });
            }
            finished = true;
        });
        servedWhileOpen = test::WaitFor([&] { return finished.load(); }) && answerer.IsOpen();
        if (!servedWhileOpen) {
            platform::ServeUiCallsFor(1s);
        }
        other.join();
        answerer.Release();
    });

    EXPECT_EQ(AskFrom(true, "Bitte warten.", MB_OK), IDOK);

    EXPECT_TRUE(servedWhileOpen);
    ASSERT_EQ(values.size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(values[static_cast<std::size_t>(i)], i);
    }
    EXPECT_FALSE(answerer.IsOpen());
}

// Once the answerer is gone the real boxes come back.
TEST(MessageBox, TheAnswerersEndRestoresTheRealBoxes) {
    {
        test::MessageBoxAnswerer answerer(IDCANCEL);
        EXPECT_EQ(AfxMessageBox("eins", MB_OKCANCEL), IDCANCEL);
    }
    bool realBox = false;
    QTimer::singleShot(0, [&] {
        if (QMessageBox* box = OpenBox()) {
            realBox = true;
            box->button(QMessageBox::Ok)->click();
        }
    });
    QTimer bound;
    CloseBoxAfter(bound, 20s);
    EXPECT_EQ(AfxMessageBox("zwei", MB_OKCANCEL), IDOK);
    EXPECT_TRUE(realBox);
}

} // namespace

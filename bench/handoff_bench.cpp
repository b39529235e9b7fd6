// bench_handoff: what one status change from the worker costs when changes come back to back,
// and how long the UI thread keeps input waiting meanwhile.
//
// A worker thread does what the download worker does per chunk, without the network: it adds
// 512 bytes to a transfer meter, takes the meter's progress text and sets it into the status
// line of the shown main window through SetDlgItemText, which hands the change to the UI thread
// and waits for it. A sampler thread posts an event to the UI thread every 10 ms and the UI
// thread notes how late it arrives. Runs on the offscreen platform unless QT_QPA_PLATFORM names
// another.
//
//   bench_handoff [changes] [--trivial] [--posted] [--shared-cpu]
//
// --trivial hands over a change that only stores the text, to show the handoff's own cost.
// --posted posts each change (PostDlgItemText, as the download worker does with its progress
// texts) instead of waiting for it; the loop's time then ends once the last one is shown.
// --shared-cpu puts the worker and the UI thread on the first CPU the process may use, each
// thread pinned there after the first change, while the process keeps all its CPUs: what happens
// when the scheduler puts both on one CPU because another program has taken the other.
//
// Beside it, the floor of any such meeting on the CPUs the process may use: two bare threads
// without Qt that meet once per change, pinned to the first two of those CPUs by spinning on
// sequentially consistent counters, and pinned both to the first one by yielding to each other
// (what a meeting per chunk costs at least on one CPU).
#include "BareMeeting.h"
#include "ControlIds.h"
#include "DialogItems.h"
#include "MainDialog.h"
#include "TransferMeter.h"
#include "UiHandoff.h"
#include "WinApp.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Summary {
    double median, p99, max;
};

// Microseconds.
Summary Summarize(std::vector<double> values) {
    if (values.empty()) {
        return {0, 0, 0};
    }
    const auto at = [&](double fraction) {
        const auto index =
            static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                         values.end());
        return values[index];
    };
    const double median = at(0.5);
    const double p99 = at(0.99);
    return {median, p99, *std::max_element(values.begin(), values.end())};
}

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// The first `limit` CPUs of the process's affinity mask.
std::vector<int> UsableCpus(std::size_t limit) {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return bench::CpusOf(set, limit);
}

void PrintFloor() {
    const std::vector<int> cpus = UsableCpus(2);
    if (cpus.empty()) {
        return;
    }
    if (cpus.size() >= 2) {
        const double us = bench::BareMeeting(cpus[0], cpus[1], false, 1000000);
        std::printf(
            "  floor, two bare threads spinning on CPUs %d,%d: %.2f us per meeting, %.0f MB/s"
            " at 512 bytes\n",
            cpus[0], cpus[1], us, 512.0 / us);
    }
    const double us = bench::BareMeeting(cpus[0], cpus[0], true, 200000);
    std::printf(
        "  floor, two bare threads yielding on CPU %d: %.2f us per meeting, %.0f MB/s at 512"
        " bytes\n",
        cpus[0], us, 512.0 / us);
}

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Receives the sampler's events on the UI thread and notes their delay.
class LatencyProbe : public QObject {
public:
    std::vector<double> delays; // UI thread only

    void Post() {
        const Clock::time_point posted = Clock::now();
        QMetaObject::invokeMethod(
            this, [this, posted] { delays.push_back(Micros(Clock::now() - posted)); },
            Qt::QueuedConnection);
    }
};

} // namespace

int main(int argc, char** argv) {
    long changes = 1000000;
    bool trivial = false;
    bool sharedCpu = false;
    bool posted = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--trivial") == 0) {
            trivial = true;
        } else if (std::strcmp(argv[i], "--posted") == 0) {
            posted = true;
        } else if (std::strcmp(argv[i], "--shared-cpu") == 0) {
            sharedCpu = true;
        } else {
            changes = std::max(1L, std::atol(argv[i]));
        }
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    CWinApp app("bench_handoff");

    CMainDialog dialog;
    if (!dialog.Create()) {
        std::fprintf(stderr, "bench_handoff: the main window cannot be created\n");
        return 1;
    }
    app.m_pMainWnd = &dialog;
    dialog.show();
    QWidget* status = dialog.GetDlgItem(IDC_STATUS);
    PaintCounter paintCounter;
    status->installEventFilter(&paintCounter);
    QCoreApplication::processEvents();
    const int paintsBefore = paintCounter.paints;

    LatencyProbe probe;
    std::vector<double> costs(static_cast<std::size_t>(changes));
    std::atomic<bool> finished{false};
    Clock::duration elapsed{};
    std::string lastText; // the trivial change's target, UI thread only

    const std::vector<int> usable = UsableCpus(1);
    const int sharedOn = usable.empty() ? 0 : usable.front();
    std::thread worker([&] {
        if (sharedCpu) {
            // The handoff, made by the first change, has seen all the process's CPUs.
            SetDlgItemText(&dialog, IDC_STATUS, "");
            platform::CallOnUiThread([&] { bench::PinCallingThread(sharedOn); });
            bench::PinCallingThread(sharedOn);
        }
        CTransferMeter meter;
        meter.SetTotal(static_cast<std::uint64_t>(changes) * 512);
        meter.Start();
        const Clock::time_point start = Clock::now();
        for (long i = 0; i < changes; ++i) {
            meter.Add(512);
            const std::string& text = meter.GetText();
            const Clock::time_point before = Clock::now();
            if (posted) {
                PostDlgItemText(&dialog, IDC_STATUS, text);
            } else if (trivial) {
                platform::CallOnUiThread([&] { lastText = text; });
            } else {
                SetDlgItemText(&dialog, IDC_STATUS, text);
            }
            costs[static_cast<std::size_t>(i)] = Micros(Clock::now() - before);
        }
        WaitForDlgItemChanges();
        elapsed = Clock::now() - start;
        finished.store(true);
        QMetaObject::invokeMethod(
            &application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    std::thread sampler([&] {
        while (!finished.load()) {
            probe.Post();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    QApplication::exec();
    worker.join();
    sampler.join();
    QCoreApplication::processEvents();

    const Summary cost = Summarize(costs);
    const Summary latency = Summarize(probe.delays);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double perChange = seconds * 1e6 / static_cast<double>(changes);
    std::printf("bench_handoff: %ld changes, %s, platform %s, %u hardware threads\n", changes,
                posted    ? "posted changes of the status line of the shown main window"
                : trivial ? "trivial change (stores the text)"
                          : "status line of the shown main window (StatusText)",
                qPrintable(QGuiApplication::platformName()), std::thread::hardware_concurrency());
    if (sharedCpu) {
        std::printf("  the worker and the UI thread both on CPU %d of the process's CPUs\n",
                    sharedOn);
    }
    std::printf("  cost of one change:   median %.2f us, p99 %.2f us, max %.0f us\n", cost.median,
                cost.p99, cost.max);
    std::printf("  whole loop per change (meter and text included): %.2f us, %.0f MB/s at 512 bytes"
                " per change\n",
                perChange, 512.0 / perChange);
    std::printf("  input latency (posted event every 10 ms, %zu samples): median %.0f us, p99 %.0f"
                " us, max %.0f us\n",
                probe.delays.size(), latency.median, latency.p99, latency.max);
    if (!trivial || posted) {
        std::printf("  status line repaints: %d in %.2f s; shows \"%s\"\n",
                    paintCounter.paints - paintsBefore, seconds,
                    qPrintable(dialog.GetDlgItemText(IDC_STATUS)));
    }
    PrintFloor();
    app.m_pMainWnd = nullptr;
    return 0;
}

/*
 * Runs the current test again, alone, in a child process with a network namespace of its own. The
 * parent writes the name service files and starts unshare with a shell script that mounts them and
 * then becomes this same test program. The marker in the child's environment makes
 * InPrivateNetwork return true there, which tells a test which side it is on. The parent judges
 * the child by its output and exit code.
 */
#include "PrivateNetwork.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace test {
namespace {

constexpr const char* kMarker = "VANTREL_TEST_PRIVATE_NETWORK";
// The script prints this after its last mount, so its presence in the output separates a test that
// ran from a namespace that could not be set up.
constexpr const char* kReady = "private network ready";

// The network interfaces this process sees, but the loopback ones.
std::string InterfacesBesidesLoopback() {
    std::ifstream devices("/proc/net/dev");
    std::string others;
    std::string line;
    for (int row = 0; std::getline(devices, line); ++row) {
        const auto colon = line.find(':');
        if (row < 2 || colon == std::string::npos) {
            continue; // the two heading lines
        }
        const auto first = line.find_first_not_of(' ');
        // For "  eth0: 123", first is 2 and colon is 6, so the name is the 4 characters "eth0".
        const std::string name = line.substr(first, colon - first);
        if (name != "lo") {
            others += name + " ";
        }
    }
    return others;
}

} // namespace

bool InPrivateNetwork() {
    const char* marker = std::getenv(kMarker);
    if (marker == nullptr || std::string(marker) != "1") {
        return false;
    }
    const std::string others = InterfacesBesidesLoopback();
    if (!others.empty()) {
        ADD_FAILURE() << "the private network has further interfaces: " << others;
        // The exit code other than 0 makes the parent report the case as failed.
        std::exit(3); // rather than let the case send anything through them
    }
    return true;
}

void RunCurrentTestInPrivateNetwork(const PrivateNetworkOptions& options) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2")
            .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
    // Resolved here because in the child the same link would name unshare or the shell.
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString nsswitch = dir.filePath(QStringLiteral("nsswitch.conf"));
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // child reads it.
    std::ofstream(nsswitch.toStdString()) << "hosts: files dns\n";
    // The script takes its arguments by position, so "-" holds the place when there is no
    // resolv.conf to put in.
    QString resolver = QStringLiteral("-");
    // A value of 2 gives one attempt of 2 seconds at a name server on the child's own loopback.
    if (options.nameServerTimeoutSeconds > 0) {
        resolver = dir.filePath(QStringLiteral("resolv.conf"));
        std::ofstream(resolver.toStdString())
            << "nameserver 127.0.0.1\noptions timeout:" << options.nameServerTimeoutSeconds
            << " attempts:1\n";
    }

    // Runs in the child's namespaces before the test program: hides the machine's name service
    // daemons, puts the case's resolv.conf in place where it has one (where the machine's is a
    // link into /run, at the link's target in the fresh /run), then reports that the network is
    // private.
    const QString script =
        QStringLiteral("set -e; mount -t tmpfs vantrel-private /run; "
                       "if [ -d /var/run ] && [ ! -L /var/run ]; then mount -t tmpfs "
                       "vantrel-private /var/run; fi; "
                       "mount --bind \"$1\" /etc/nsswitch.conf; "
                       "if [ \"$2\" != - ]; then target=$(readlink -m /etc/resolv.conf); "
                       "if [ -e \"$target\" ]; then mount --bind \"$2\" \"$target\"; "
                       "else mkdir -p \"$(dirname \"$target\")\"; cp \"$2\" \"$target\"; fi; "
                       "fi; echo '%1'; shift 2; exec \"$@\"")
            .arg(QString::fromUtf8(kReady));
    // Tried in order. The first needs the rights of root; the second gains the right to mount from
    // a user namespace in which the caller is mapped to root.
    const QStringList ways[] = {
        {QStringLiteral("--net"), QStringLiteral("--mount")},
        {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--net"),
         QStringLiteral("--mount")},
    };
    QString refusals;
    for (const QStringList& way : ways) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromUtf8(kMarker), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        // Merged so that the ready line, the test's output and the error messages of unshare or
        // the shell arrive in the one buffer searched and quoted below.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("/usr/bin/unshare"),
                    way + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), script,
                                      QStringLiteral("sh"), nsswitch, resolver, program,
                                      filter});
        if (!child.waitForStarted(5000)) {
            refusals += QStringLiteral("cannot start /usr/bin/unshare; ");
            // The second way uses the same program, so trying it would be pointless.
            break;
        }
        if (!child.waitForFinished(60000)) {
            // Both unshare and the shell replace themselves with the next program, so this reaches
            // the test program itself.
            child.kill();
            child.waitForFinished(5000);
            ADD_FAILURE() << "the case did not end within 60 seconds in its private network:\n"
                          << child.readAll().toStdString();
            return;
        }
        const QByteArray output = child.readAll();
        // Without the ready line the test never started: unshare refused or a step of the script
        // failed under set -e. The next way may still work.
        if (!output.contains(kReady)) {
            refusals += QStringLiteral("unshare %1: %2; ")
                            .arg(way.join(QLatin1Char(' ')), QString::fromUtf8(output.trimmed()));
            continue;
        }
        // The exit code alone is not enough, as a test that is skipped or a filter that matches
        // nothing also ends with 0.
        EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                    output.contains("[  PASSED  ] 1 test."))
            << "in its private network the case failed:\n"
            << output.toStdString();
        return;
    }
    // Reached only when no way got ready; the refusals gathered above become the reason for the
    // skip.
    GTEST_SKIP() << "no private network namespace can be made here, and the case would ask the "
                    "system's resolver: "
                 << refusals.toStdString();
}

} // namespace test

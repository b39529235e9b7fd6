// The server fixtures' start: a server counts as listening only on a socket of its own, so that
// a program that took its port first (a server of a test running beside it) never answers in
// its place.
#include "ListeningProcess.h"
#include "LoopbackSockets.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

using ::testing::HasSubstr;

struct Launched {
    bool listening;
    std::string error;
};

// Starts /bin/sh with `script`, in which PORT stands for `port`.
Launched LaunchShell(test::ListeningProcess& process, const QTemporaryDir& dir, std::string script,
                     std::uint16_t port) {
    script.replace(script.find("PORT"), 4, std::to_string(port));
    const bool listening = process.Launch("the server", "/bin/sh",
                                          {QStringLiteral("-c"), QString::fromStdString(script)},
                                          dir.path(), QProcessEnvironment::systemEnvironment(),
                                          dir.filePath(QStringLiteral("output.txt")), {}, port);
    return {listening, process.Error()};
}

TEST(ListeningProcess, CountsOnlyAListenerOfTheServersOwn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // Another program holds the port, and the server never gets to listen.
    std::uint16_t taken = 0;
    int other = test::ListenOnLoopback(4, taken);
    {
        test::ListeningProcess process;
        const Launched launched = LaunchShell(process, dir, "exec sleep 30 # PORT", taken);
        EXPECT_FALSE(launched.listening);
        EXPECT_THAT(launched.error, HasSubstr("taken by another program"));
        EXPECT_FALSE(process.Running()) << "the server was left running";
    }
    test::CloseFd(other);

    // The server's own listener, also one in a process that it started.
    for (const char* script :
         {"exec /usr/bin/python3 -m http.server --bind 127.0.0.1 PORT",
          "/usr/bin/python3 -m http.server --bind 127.0.0.1 PORT & trap 'kill $!' TERM; wait"}) {
        test::ListeningProcess process;
        const Launched launched = LaunchShell(process, dir, script, test::FreeLoopbackPort());
        EXPECT_TRUE(launched.listening) << script << ": " << launched.error;
    }
}

} // namespace

// The installs, run from this build with cmake --install: the one for a user puts the program,
// stripped, into a folder of the user's own and its desktop entry, which starts it by its
// absolute path, and icons into the data folder of a temporary home; the program starts from
// there and its downloads land in that folder. The system-wide install stays as it was.
#include "DesktopTestSupport.h"
#include "Module.h"
#include "Version.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs cmake --install on this build with `arguments`, HOME set to `home`; the output on
// failure.
::testing::AssertionResult Install(const QStringList& arguments, const QString& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.remove(QStringLiteral("DESTDIR"));
    QProcess cmake;
    cmake.setProcessEnvironment(environment);
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(VANTREL_CMAKE_COMMAND),
                QStringList{QStringLiteral("--install"), QStringLiteral(VANTREL_BUILD_DIR)} +
                    arguments);
    if (!cmake.waitForFinished(120000) || cmake.exitStatus() != QProcess::NormalExit ||
        cmake.exitCode() != 0) {
        return ::testing::AssertionFailure() << "cmake --install failed:\n"
                                             << cmake.readAll().toStdString();
    }
    return ::testing::AssertionSuccess();
}

// The keys of the [Desktop Entry] group of the desktop file at `path`.
std::map<std::string, std::string> ReadEntry(const fs::path& path) {
    std::map<std::string, std::string> keys;
    std::ifstream in(path);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
        } else if (inGroup && line.find('=') != std::string::npos) {
            const std::size_t eq = line.find('=');
            keys.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return keys;
}

// The arguments of an Exec value as the desktop reads them: first the escapes of a string
// value, then the quoting of arguments and the doubled %. Nothing if it is malformed.
std::optional<std::vector<std::string>> ExecArguments(const std::string& value) {
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            unescaped += value[i];
            continue;
        }
        if (++i == value.size()) {
            return std::nullopt;
        }
        const std::map<char, char> escapes = {
            {'s', ' '}, {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'\\', '\\'}};
        const auto it = escapes.find(value[i]);
        if (it == escapes.end()) {
            return std::nullopt;
        }
        unescaped += it->second;
    }
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (c == ' ') {
            if (inArgument) {
                arguments.push_back(current);
                current.clear();
                inArgument = false;
            }
        } else if (c == '"') {
            inArgument = true;
            for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
                if (unescaped[i] == '\\') {
                    if (++i == unescaped.size() ||
                        std::string("\"`$\\").find(unescaped[i]) == std::string::npos) {
                        return std::nullopt;
                    }
                } else if (unescaped[i] == '%') {
                    if (++i == unescaped.size() || unescaped[i] != '%') {
                        return std::nullopt;
                    }
                }
                current += unescaped[i];
            }
            if (i == unescaped.size()) {
                return std::nullopt; // unterminated
            }
        } else if (c == '%') {
            if (++i == unescaped.size() || unescaped[i] != '%') {
                return std::nullopt; // a field code
            }
            inArgument = true;
            current += '%';
        } else {
            inArgument = true;
            current += c;
        }
    }
    if (inArgument) {
        arguments.push_back(current);
    }
    return arguments;
}

void ExpectIcons(const fs::path& dataDir) {
    for (int size : {16, 32, 48}) {
        const fs::path icon = dataDir / "icons/hicolor" /
                              (std::to_string(size) + "x" + std::to_string(size)) / "apps" /
                              (std::string(kDesktopFileName) + ".png");
        const QImage image(QString::fromStdString(icon.string()));
        EXPECT_EQ(image.size(), QSize(size, size)) << icon;
    }
}

TEST(UserInstall, GivesAnEntryThatStartsTheProgramWhoseDownloadsLandInItsFolder) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const fs::path root = temp.path().toStdString();
    const fs::path home = root / "home";
    // A folder whose name needs quoting in the entry's Exec line, and escapes within the quotes.
    // (A backslash is left out: cmake --install takes it for a path separator.)
    const fs::path folder = root / "Mein \"Vantrel\" $HOME `x` 100%";
    fs::create_directories(home);
    // As scripts/install-user.sh runs it: stripped.
    ASSERT_TRUE(
        Install({QStringLiteral("--component"), QStringLiteral("user"), QStringLiteral("--prefix"),
                 QString::fromStdString(folder.string()), QStringLiteral("--strip")},
                QString::fromStdString(home.string())));

    // The folder holds the program alone.
    const fs::path program = folder / "Vantrel";
    std::vector<fs::path> inFolder;
    for (const auto& entry : fs::directory_iterator(folder)) {
        inFolder.push_back(entry.path());
    }
    EXPECT_EQ(inFolder, std::vector<fs::path>{program});
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_LT(fs::file_size(program), fs::file_size(fs::path(VANTREL_BUILD_DIR) / "app/Vantrel"))
        << "the installed program is not stripped";

    // The entry, named by the id the program announces, starts the installed program.
    const fs::path dataDir = home / ".local/share";
    const fs::path entryPath =
        dataDir / "applications" / (std::string(kDesktopFileName) + ".desktop");
    ASSERT_TRUE(fs::exists(entryPath));
    const std::map<std::string, std::string> entry = ReadEntry(entryPath);
    EXPECT_EQ(entry.at("Type"), "Application");
    EXPECT_EQ(entry.at("Icon"), kDesktopFileName);
    const std::optional<std::vector<std::string>> exec = ExecArguments(entry.at("Exec"));
    ASSERT_TRUE(exec.has_value()) << entry.at("Exec");
    ASSERT_EQ(*exec, std::vector<std::string>{program.string()}) << entry.at("Exec");
    ExpectIcons(dataDir);

    // The command starts: it keeps running, and its own executable, from which it takes the
    // folder for its downloads, is the installed one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QProcess started;
    started.setProcessEnvironment(environment);
    started.setWorkingDirectory(QString::fromStdString(root.string()));
    started.start(QString::fromStdString(exec->front()), {});
    ASSERT_TRUE(started.waitForStarted(10000));
    EXPECT_FALSE(started.waitForFinished(1500)) << "the program ended at once";
    std::error_code error;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(started.processId()) + "/exe", error),
              program);
    started.kill();
    started.waitForFinished(10000);

    // A download through the window of a program at that path lands in the folder.
    const std::string body = test::Bytes(100000);
    test::ScriptedHttpServer server(
        test::ScriptedHttpServer::Respond(test::HttpResponse(200, "OK", body)));
    test::DownloadHarness harness;
    SetModuleFileNameForTesting(program.string());
    ASSERT_TRUE(harness.Download(server.Url("/dir/report.pdf")));
    EXPECT_EQ(harness.StatusLine(), "Fertig.");
    std::ifstream landed(folder / "report.pdf", std::ios::binary);
    std::ostringstream bytes;
    bytes << landed.rdbuf();
    EXPECT_EQ(bytes.str(), body);
    EXPECT_TRUE(harness.FileNames().empty());
}

TEST(SystemInstall, StaysAsItWasAndLeavesTheUsersFoldersAlone) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const fs::path root = temp.path().toStdString();
    const fs::path home = root / "home";
    const fs::path prefix = root / "usr";
    fs::create_directories(home);
    ASSERT_TRUE(Install({QStringLiteral("--prefix"), QString::fromStdString(prefix.string())},
                        QString::fromStdString(home.string())));

    EXPECT_TRUE(fs::exists(prefix / "bin/Vantrel"));
    EXPECT_FALSE(fs::exists(prefix / "Vantrel"));
    const fs::path entryPath =
        prefix / "share/applications" / (std::string(kDesktopFileName) + ".desktop");
    ASSERT_TRUE(fs::exists(entryPath));
    EXPECT_EQ(ReadEntry(entryPath).at("Exec"), "Vantrel"); // found on the PATH
    ExpectIcons(prefix / "share");
    EXPECT_TRUE(fs::is_empty(home));
}

} // namespace

// The installs, run from this build with cmake --install: the one for a user puts the program,
// stripped, into a folder of the user's own and its desktop entry, which starts it by its
// absolute path, icons of every size and the metainfo into the data folder of a temporary home;
// the program starts from there and its downloads land in that folder. The system-wide install
// stays as it was. Both installs' entries and metainfo pass the desktop's validators.
#include "DesktopTestSupport.h"
#include "Module.h"
#include "Version.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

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

// The icon's sizes in pixels, each installed as a PNG beside the scalable one.
constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256, 512};

void ExpectIcons(const fs::path& dataDir) {
    const fs::path icons = dataDir / "icons/hicolor";
    const std::string name = kDesktopFileName;
    for (int size : kIconSizes) {
        const fs::path icon =
            icons / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / (name + ".png");
        const QImage image(QString::fromStdString(icon.string()));
        EXPECT_EQ(image.size(), QSize(size, size)) << icon;
    }
    // The scalable icon is the same drawing: rendered at 48 pixels it shows what the PNG does.
    const fs::path scalable = icons / "scalable/apps" / (name + ".svg");
    QImageReader reader(QString::fromStdString(scalable.string()), "svg");
    reader.setScaledSize(QSize(48, 48));
    const QImage drawn = reader.read().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(drawn.isNull()) << scalable << ": " << reader.errorString().toStdString();
    const QImage png =
        QImage(QString::fromStdString((icons / "48x48/apps" / (name + ".png")).string()))
            .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(png.size(), drawn.size());
    long long difference = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            const QRgb a = drawn.pixel(x, y);
            const QRgb b = png.pixel(x, y);
            difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                          std::abs(qBlue(a) - qBlue(b)) + std::abs(qAlpha(a) - qAlpha(b));
        }
    }
    EXPECT_LT(difference / (48 * 48 * 4), 4) << "the scalable icon differs from the 48-pixel one";
}

// The one metainfo file in `dataDir`, named after the component's id as AppStream asks, and the
// desktop file that it names as what launches the program; empty where that is not so.
struct Metainfo {
    fs::path path;
    std::string launchable;
};

Metainfo ReadMetainfo(const fs::path& dataDir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dataDir / "metainfo")) {
        files.push_back(entry.path());
    }
    EXPECT_EQ(files.size(), 1U);
    if (files.size() != 1) {
        return {};
    }
    QFile file(QString::fromStdString(files.front().string()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << files.front();
    QXmlStreamReader xml(&file);
    Metainfo metainfo{files.front(), {}};
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (xml.name() == QLatin1String("id")) {
            EXPECT_EQ(xml.readElementText().toStdString() + ".metainfo.xml",
                      files.front().filename().string());
        } else if (xml.name() == QLatin1String("launchable") &&
                   xml.attributes().value(QLatin1String("type")) == QLatin1String("desktop-id")) {
            metainfo.launchable = xml.readElementText().toStdString();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return metainfo;
}

// Runs `tool` with `arguments`; its exit code and all that it printed.
std::pair<int, std::string> RunTool(const QString& tool, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return {-1, "did not end within 60 s"};
    }
    return {process.exitCode(), process.readAll().toStdString()};
}

// Both installs into `root`, each with the data folder it fills: the one for a user (into a
// folder whose name needs quoting in the entry's Exec line) and the system-wide one.
std::vector<fs::path> InstallBoth(const fs::path& root) {
    const fs::path home = root / "home";
    fs::create_directories(home);
    const QString homeText = QString::fromStdString(home.string());
    EXPECT_TRUE(
        Install({QStringLiteral("--component"), QStringLiteral("user"), QStringLiteral("--prefix"),
                 QString::fromStdString((root / "Mein \"Vantrel\" $HOME 100%").string())},
                homeText));
    EXPECT_TRUE(Install(
        {QStringLiteral("--prefix"), QString::fromStdString((root / "usr").string())}, homeText));
    return {home / ".local/share", root / "usr/share"};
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

TEST(Installs, EntriesPassDesktopFileValidate) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (tool.isEmpty()) {
        GTEST_SKIP() << "desktop-file-validate is not installed (Debian's desktop-file-utils)";
    }
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    for (const fs::path& dataDir : InstallBoth(temp.path().toStdString())) {
        const fs::path entry =
            dataDir / "applications" / (std::string(kDesktopFileName) + ".desktop");
        const auto [code, output] = RunTool(tool, {QString::fromStdString(entry.string())});
        EXPECT_EQ(code, 0) << entry;
        EXPECT_EQ(output, "") << entry; // not even a hint
    }
}

TEST(Installs, MetainfoPassesAppstreamValidateAndNamesTheEntry) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (tool.isEmpty()) {
        GTEST_SKIP() << "appstreamcli is not installed (Debian's appstream)";
    }
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    for (const fs::path& dataDir : InstallBoth(temp.path().toStdString())) {
        const Metainfo metainfo = ReadMetainfo(dataDir);
        ASSERT_FALSE(metainfo.path.empty());
        EXPECT_EQ(metainfo.launchable, std::string(kDesktopFileName) + ".desktop");
        EXPECT_TRUE(fs::exists(dataDir / "applications" / metainfo.launchable));
        // --no-net: nothing leaves the machine (the metainfo holds no address to check anyway).
        const auto [code, output] =
            RunTool(tool, {QStringLiteral("validate"), QStringLiteral("--no-net"),
                           QString::fromStdString(metainfo.path.string())});
        EXPECT_EQ(code, 0) << output;
        // Each error, warning and info is a line of its own, marked E:, W: or I:.
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_FALSE(line.starts_with("E:") || line.starts_with("W:") || line.starts_with("I:"))
                << line;
        }
    }
}

} // namespace

// The URL fuzzer's inputs as a regular test: every seed, then every file of the corpus
// directories named on the command line, through the fuzz target, in a fixed order. A broken
// rule aborts the program with the rule's name. With --write-seeds DIR it writes the seeds as
// files into DIR instead, the first corpus of a fuzzing run.
#include "UrlSeeds.h"

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// What is being fed, for the message when a rule aborts the program.
std::string current;

void TellCurrentInput(int) {
    const std::string text = "while replaying " + current + "\n";
    (void)::write(STDERR_FILENO, text.data(), text.size());
    std::signal(SIGABRT, SIG_DFL);
}

void Feed(const std::string& input, std::string label) {
    current = std::move(label);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int WriteSeeds(const fs::path& directory) {
    fs::create_directories(directory);
    const std::vector<std::string>& seeds = UrlSeeds();
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "seed-%03zu", i);
        std::ofstream(directory / name, std::ios::binary) << seeds[i];
    }
    std::printf("%zu seeds written to %s\n", seeds.size(), directory.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--write-seeds") {
        return WriteSeeds(argv[2]);
    }
    std::signal(SIGABRT, TellCurrentInput);
    std::size_t seeds = 0;
    for (const std::string& seed : UrlSeeds()) {
        Feed(seed, "seed " + std::to_string(seeds));
        ++seeds;
    }
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> files;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(argv[i], error)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
        if (error || files.empty()) {
            std::fprintf(stderr, "no corpus in %s\n", argv[i]);
            return 1;
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            Feed(Contents(file), file.string());
            ++replayed;
        }
    }
    std::printf("%zu seeds and %zu corpus files replayed, every rule held\n", seeds, replayed);
    return 0;
}

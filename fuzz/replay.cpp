// Runs a fuzz target's entry point over files and directories of inputs, so
// that the corpus and every past finding run in the normal test suite.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Declared weak, its address is null when the linked target defines no initializer, which main
// checks.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace fs = std::filesystem;

static int replayfile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields no bytes, and the target still runs once with size 0.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // Each file counts once, whatever the target returns.
    return 1;
}

int main(int argc, char* argv[])
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        fs::path path(argv[i]);
        if (fs::is_directory(path)) {
            std::vector<fs::path> files;
            // Only regular files directly inside the directory are taken; subdirectories are not
            // entered.
            for (const auto& entry : fs::directory_iterator(path))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            // directory_iterator gives no fixed order, so sorting makes the replay order the same
            // on every run.
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files)
                count += replayfile(file);
        } else if (fs::exists(path)) {
            // Paths that do not exist are skipped without a message.
            count += replayfile(path);
        }
    }
    std::fprintf(stderr, "replayed %d inputs\n", count);
    return 0;
}

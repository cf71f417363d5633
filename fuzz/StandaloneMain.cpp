// Runs a libFuzzer target without libFuzzer: every file of the corpus folder, then as many inputs
// as asked, each a corpus file with a few bytes changed, inserted or removed by a generator of
// fixed seed, so that a failure comes back. Usage: <target> RUNS CORPUS-FOLDER
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RUNS CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    const long runs = std::strtol(argv[1], nullptr, 10);
    // In the order of their names: the order of a folder's entries is the file system's own.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2]))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> corpus;
    for (const auto& path : files) {
        std::ifstream file(path, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (corpus.empty())
        corpus.emplace_back();
    for (const std::string& input : corpus)
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    std::mt19937 random(20261221);
    const char interesting[] = "\0\n\r;=[]{}\"' \t+%\x80\xff\xef\xbb\xbf\x83";
    for (long run = 0; run < runs; ++run) {
        std::string input = corpus[random() % corpus.size()];
        for (int edits = 1 + int(random() % 8); edits > 0; --edits) {
            const std::size_t at = input.empty() ? 0 : random() % (input.size() + 1);
            const char byte =
                random() % 2 ? char(random()) : interesting[random() % (sizeof interesting - 1)];
            switch (random() % 3) {
            case 0:
                input.insert(input.begin() + std::ptrdiff_t(at), byte);
                break;
            case 1:
                if (at < input.size())
                    input[at] = byte;
                break;
            default:
                if (at < input.size())
                    input.erase(at, 1 + random() % 4);
                break;
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
    std::printf("%zu corpus inputs and %ld mutated ones passed\n", corpus.size(), runs);
    return 0;
}

// Runs the fuzz target once on each file given (or each file of each folder given), for builds
// without libFuzzer: the corpus then serves as a regression suite.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void runFile(const std::filesystem::path& path, int& count) {
   std::ifstream in(path, std::ios::binary);
   std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
   LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
   ++count;
}

} // namespace

int main(int argc, char** argv) {
   int count = 0;
   for (int i = 1; i < argc; ++i) {
      const std::filesystem::path p(argv[i]);
      if (std::filesystem::is_directory(p)) {
         for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
            if (e.is_regular_file()) {
               runFile(e.path(), count);
            }
         }
      } else {
         runFile(p, count);
      }
   }
   std::printf("replayed %d inputs\n", count);
   return count > 0 ? 0 : 1;
}

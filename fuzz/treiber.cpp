// A plain driver for the fuzz entries where libFuzzer is not at hand (GCC
// builds): runs LLVMFuzzerTestOneInput once over every file named, and over
// every file of the folders named. Prints the number of inputs run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
int einLauf(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      std::vector<std::filesystem::path> dateien;
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) dateien.push_back(e.path());
      std::sort(dateien.begin(), dateien.end());
      for (const auto& d : dateien) n += einLauf(d);
    } else {
      n += einLauf(p);
    }
  }
  std::printf("%d Eingaben\n", n);
  return 0;
}

// The I/O floor of a whole-file conversion: read the input whole into one
// heap buffer, write an output of the given size in one call, nothing else.
//   adpcm68-io-floor plain|huge IN OUT OUTPUT_BYTES
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void* Allocate(size_t size, bool huge) {
  if (!huge) return std::malloc(size);
  constexpr size_t Page = size_t{2} << 20;
  const size_t rounded = (size + Page - 1) & ~(Page - 1);
  void* memory = nullptr;
  if (posix_memalign(&memory, Page, rounded) != 0) return nullptr;
  madvise(memory, rounded, MADV_HUGEPAGE);
  return memory;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: adpcm68-io-floor plain|huge IN OUT OUTPUT_BYTES\n");
    return 1;
  }
  const bool huge = std::strcmp(argv[1], "huge") == 0;
  const size_t outputSize = std::strtoull(argv[4], nullptr, 10);
  std::FILE* in = std::fopen(argv[2], "rb");
  if (!in) return 2;
  std::fseek(in, 0, SEEK_END);
  const size_t inputSize = static_cast<size_t>(std::ftell(in));
  std::fseek(in, 0, SEEK_SET);
  auto* input = static_cast<unsigned char*>(Allocate(inputSize, huge));
  auto* output = static_cast<unsigned char*>(Allocate(outputSize, huge));
  if (!input || !output || std::fread(input, 1, inputSize, in) != inputSize) return 2;
  std::fclose(in);
  // Touch the output as a coder would, one store a byte pair.
  for (size_t i = 0; i < outputSize; i += 4096) output[i] = input[i % inputSize];
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out || std::fwrite(output, 1, outputSize, out) != outputSize || std::fclose(out) != 0)
    return 2;
  std::free(input);
  std::free(output);
  return 0;
}

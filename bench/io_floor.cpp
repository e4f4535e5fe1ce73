// SPDX-License-Identifier: MIT
// The I/O floor of a whole-file conversion: read the input whole into one
// heap buffer, write an output of the given size, nothing else. Durable
// writes it as the library's outputs are written: into a temporary file
// beside the output, sent to the device a piece at a time as it is written,
// flushed, renamed over the output and the folder flushed. Streamed is
// durable with the output written from one 16 MiB buffer over and over, as
// the conversions hold it, rather than from one of the output's size: the
// hundreds of MiB of fresh memory the others fault in cost a time that
// swings from run to run with what the kernel must do to give it.
//   adpcm68-io-floor plain|huge|durable|streamed IN OUT OUTPUT_BYTES
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

// The output's bytes come from `data`; with a `period` shorter than the
// output, its first `period` bytes over and over, as a converter writes
// one buffer after another.
bool WriteAll(int file, const unsigned char* data, size_t size, size_t period, bool writeBack) {
  constexpr size_t Piece = size_t{8} << 20;
  for (size_t done = 0; done < size;) {
    size_t piece = writeBack ? std::min(size - done, Piece) : size - done;
    piece = std::min(piece, period - done % period);
    const ssize_t wrote = write(file, data + done % period, piece);
    if (wrote <= 0) return false;
    if (writeBack) sync_file_range(file, done, wrote, SYNC_FILE_RANGE_WRITE);
    done += static_cast<size_t>(wrote);
  }
  return true;
}

bool WriteOutput(const char* path, const unsigned char* data, size_t size, size_t period,
                 bool durable) {
  if (!durable) {
    std::FILE* out = std::fopen(path, "wb");
    return out && std::fwrite(data, 1, size, out) == size && std::fclose(out) == 0;
  }
  const std::string temporary = std::string(path) + ".tmp";
  const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (file < 0 || !WriteAll(file, data, size, period, true) || fsync(file) != 0 ||
      close(file) != 0 || std::rename(temporary.c_str(), path) != 0)
    return false;
  std::string folder = path;
  const size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : folder.substr(0, slash);
  const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: adpcm68-io-floor plain|huge|durable|streamed IN OUT OUTPUT_BYTES\n");
    return 1;
  }
  const bool streamed = std::strcmp(argv[1], "streamed") == 0;
  const bool durable = streamed || std::strcmp(argv[1], "durable") == 0;
  const bool huge = durable || std::strcmp(argv[1], "huge") == 0;
  const size_t outputSize = std::strtoull(argv[4], nullptr, 10);
  // Streamed: the output written from one buffer of the size the decoder
  // holds, so that only the input is held whole.
  const size_t period = streamed ? std::min(outputSize, size_t{16} << 20) : outputSize;
  std::FILE* in = std::fopen(argv[2], "rb");
  if (!in) return 2;
  std::fseek(in, 0, SEEK_END);
  const size_t inputSize = static_cast<size_t>(std::ftell(in));
  std::fseek(in, 0, SEEK_SET);
  auto* input = static_cast<unsigned char*>(Allocate(inputSize, huge));
  auto* output = static_cast<unsigned char*>(Allocate(std::max<size_t>(period, 1), huge));
  if (!input || !output || std::fread(input, 1, inputSize, in) != inputSize) return 2;
  std::fclose(in);
  // Touch the output as a coder would, one store a byte pair.
  for (size_t i = 0; i < period; i += 4096) output[i] = input[i % inputSize];
  if (!WriteOutput(argv[3], output, outputSize, std::max<size_t>(period, 1), durable)) return 2;
  std::free(input);
  std::free(output);
  return 0;
}

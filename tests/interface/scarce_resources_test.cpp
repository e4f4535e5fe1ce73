// SPDX-License-Identifier: MIT
// The tool and a host of the shared library on a machine that refuses
// threads or memory, made so by a preloaded library (see
// scarce_resources_preload.cpp): they finish with the same bytes, or report
// the memory that could not be had, and never abort.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "codec/codec.h"
#include "files/wavfile/wavfile.h"
#include "test_support.h"
#include "tool_runner.h"

namespace adpcm68 {
namespace {

using test::Bytes;

using ProgramRun = test::ToolRun;

std::string Quote(const std::string& text) { return test::ShellQuote(text); }

// Runs `command` in `directory` with the preloaded library and `limits`.
ProgramRun RunScarce(const std::string& limits, const std::string& command,
                     const std::string& directory) {
  // The preload comes before the sanitizer runtime, which ASan would refuse.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions =
      std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
  return test::RunShell("env LD_PRELOAD=" + Quote(ADPCM68_SCARCE_PRELOAD) +
                            " ASAN_OPTIONS=" + Quote(asanOptions) + " " + limits + " " + command,
                        directory);
}

std::string Tool(const std::string& arguments) { return test::ToolCommand() + " " + arguments; }

Bytes Encoded(const Bytes& wav) {
  const int32_t count = static_cast<int32_t>((wav.size() - 44) / 2);
  Bytes stream(StreamBytesFor(static_cast<uint32_t>(count)));
  ADPCMState state{0, 0};
  ADPCMEncode(&state, wav.data() + 44, count, stream.data());
  stream.resize(static_cast<size_t>(count) / 2);
  return stream;
}

Bytes Decoded(const Bytes& stream) {
  Bytes wav(44 + 4 * stream.size());
  FillWAVHeader(wav.data(), static_cast<uint32_t>(4 * stream.size()));
  ADPCMState state{0, 0};
  ADPCMDecode(&state, stream.data(), static_cast<int32_t>(2 * stream.size()), wav.data() + 44);
  return wav;
}

// Files small and large: a large one is coded on several threads.
class ScarceResources : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 4; ++i) {
      const Bytes wav = test::SimpleWAV(test::RandomSamples(5000 + 999 * i, 40 + i));
      files_.push_back({"s" + std::to_string(i), wav});
    }
    files_.push_back({"big", test::SimpleWAV(test::RandomSamples((1 << 21) + 6, 7))});
    for (const auto& [name, wav] : files_) {
      test::WriteFile(dir_.File(name + ".wav"), wav);
      test::WriteFile(dir_.File(name + ".adpcm68"), Encoded(wav));
    }
  }

  void ExpectOutputs(const std::string& directory, bool decoded) {
    for (const auto& [name, wav] : files_) {
      SCOPED_TRACE(name);
      const std::string path = dir_.File(directory + "/" + name + (decoded ? ".wav" : ".adpcm68"));
      EXPECT_EQ(test::ReadFile(path), decoded ? Decoded(Encoded(wav)) : Encoded(wav));
    }
  }

  std::string Names(const char* suffix) const {
    std::string names;
    for (const auto& file : files_) names += " " + file.first + suffix;
    return names;
  }

  test::TempDir dir_;
  std::vector<std::pair<std::string, Bytes>> files_;
};

// A thread that cannot start, for the batch or for the coding of one large
// file, leaves its work to a thread that did.
TEST_F(ScarceResources, ToolWithoutThreadsGivesTheSameBytes) {
  for (const char* threads : {"ADPCM68_TEST_THREADS=0", "ADPCM68_TEST_THREADS=2"}) {
    SCOPED_TRACE(threads);
    for (const char* folder : {"e", "d"}) {
      std::filesystem::remove_all(dir_.path() / folder);
      std::filesystem::create_directory(dir_.path() / folder);
    }
    ProgramRun run = RunScarce(threads, Tool("encode -j 64 --output-dir e" + Names(".wav")),
                               dir_.path().string());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ExpectOutputs("e", false);
    run = RunScarce(threads, Tool("decode -j 64 --output-dir d" + Names(".adpcm68")),
                    dir_.path().string());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ExpectOutputs("d", true);
    // One file: every core on its coding.
    run = RunScarce(threads, Tool("encode -f big.wav -o e/big.adpcm68"), dir_.path().string());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    run = RunScarce(threads, Tool("decode -f big.adpcm68 -o d/big.wav"), dir_.path().string());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ExpectOutputs("e", false);
    ExpectOutputs("d", true);
  }
}

// Without memory for the parallel coder's bookkeeping the file is coded
// serially; without memory for the data it is a clear failure, no file.
TEST_F(ScarceResources, ToolWithoutMemoryCodesSeriallyOrSaysSo) {
  ASSERT_TRUE(std::filesystem::create_directory(dir_.path() / "e"));
  ProgramRun run = RunScarce("ADPCM68_TEST_NEW=4096", Tool("encode big.wav -o e/big.adpcm68"),
                             dir_.path().string());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(test::ReadFile(dir_.File("e/big.adpcm68")), Encoded(files_.back().second));

  // A stream read whole from stdin needs more than the 16 MB given.
  const Bytes stream(12 << 20, 0x35);
  test::WriteFile(dir_.File("long.adpcm68"), stream);
  run = RunScarce("ADPCM68_TEST_MEMORY=16777216", Tool("decode - -o long.wav < long.adpcm68"),
                  dir_.path().string());
  if (run.exitCode == 0) {  // coded in pieces that fit
    EXPECT_EQ(test::ReadFile(dir_.File("long.wav")), Decoded(stream));
  } else {
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, "adpcm68: -: not enough memory\n");
    EXPECT_FALSE(test::Exists(dir_.File("long.wav")));
  }
}

// Memory that runs out anywhere in a batch (a conversion, a commit, a
// report), here from the Nth allocation on for N through the whole run,
// ends it with "not enough memory" and exit status 2, or lets it finish:
// never an abort, no temporary left, and every output named is whole.
TEST_F(ScarceResources, ABatchWithoutMemorySaysSoAndKeepsOnlyWholeFiles) {
  constexpr int Inputs = 24;
  const Bytes stream(3000, 0x35);
  ASSERT_TRUE(std::filesystem::create_directory(dir_.path() / "in"));
  std::string inputs;
  for (int i = 0; i < Inputs; ++i) {
    const std::string name = "in/t" + std::to_string(i) + ".adpcm68";
    test::WriteFile(dir_.File(name), stream);
    inputs += " " + name;
  }
  for (const char* jobs : {"1", "4"}) {
    for (int from = 1; from < 1400; from += 37) {
      SCOPED_TRACE(std::string("-j ") + jobs + ", from allocation " + std::to_string(from));
      std::filesystem::remove_all(dir_.path() / "out");
      ASSERT_TRUE(std::filesystem::create_directory(dir_.path() / "out"));
      const ProgramRun run =
          RunScarce("ADPCM68_TEST_NEW_FROM=" + std::to_string(from),
                    Tool(std::string("decode -q -j ") + jobs + " --output-dir out" + inputs),
                    dir_.path().string());
      if (run.exitCode != 0) {
        EXPECT_EQ(run.exitCode, 2) << run.output;
        const std::string said = "not enough memory\n";
        EXPECT_TRUE(run.output.size() >= said.size() &&
                    run.output.compare(run.output.size() - said.size(), said.size(), said) == 0)
            << run.output;
      }
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "out")) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name[0], '.') << name;
        EXPECT_EQ(test::ReadFile(entry.path().string()), Decoded(stream)) << name;
      }
    }
  }
}

// A host of the shared library keeps running: without threads the export
// writes the same bytes, without memory it writes nothing and returns 999.
TEST_F(ScarceResources, ExportsNeverEndTheirHost) {
  const std::string host =
      Quote(ADPCM68_EXPORT_HOST) + " " + Quote(ADPCM68_SHARED_LIBRARY) + " encode big.wav ";
  ProgramRun run =
      RunScarce("ADPCM68_TEST_THREADS=0", host + "threadless.adpcm68", dir_.path().string());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(test::ReadFile(dir_.File("threadless.adpcm68")), Encoded(files_.back().second));

  run = RunScarce("ADPCM68_TEST_MEMORY=1048576", host + "memoryless.adpcm68", dir_.path().string());
  EXPECT_EQ(run.exitCode, 0) << run.output;  // the host saw 999
  EXPECT_FALSE(test::Exists(dir_.File("memoryless.adpcm68")));
}

// Where the file system refuses unnamed files the temporary is a named one,
// private from its creation (the preload refuses any other), and the output
// still takes the mode a replaced file had or a new one gets.
TEST_F(ScarceResources, WithoutUnnamedFilesTheTemporaryIsNamedAndPrivate) {
  test::WriteFile(dir_.File("private.wav"), Bytes{1});
  ASSERT_EQ(chmod(dir_.File("private.wav").c_str(), 0640), 0);
  ProgramRun run =
      RunScarce("ADPCM68_TEST_NO_TMPFILE=1",
                "sh -c " + Quote("umask 0 && " + Tool("decode -f s0.adpcm68 -o new.wav") + " && " +
                                 Tool("decode -f s1.adpcm68 -o private.wav")),
                dir_.path().string());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(test::ReadFile(dir_.File("new.wav")), Decoded(Encoded(files_[0].second)));
  EXPECT_EQ(test::ReadFile(dir_.File("private.wav")), Decoded(Encoded(files_[1].second)));
  struct stat status {};
  ASSERT_EQ(stat(dir_.File("new.wav").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0666u);
  ASSERT_EQ(stat(dir_.File("private.wav").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  run = RunScarce("ADPCM68_TEST_NO_TMPFILE=1",
                  Quote(ADPCM68_EXPORT_HOST) + " " + Quote(ADPCM68_SHARED_LIBRARY) +
                      " encode big.wav host.adpcm68",
                  dir_.path().string());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(test::ReadFile(dir_.File("host.adpcm68")), Encoded(files_.back().second));
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
}

// A write past the file size limit (ulimit -f) fails with EFBIG on whichever
// thread wrote: the host sees 999 and the tool says so, neither is ended by
// SIGXFSZ, and no file is left.
TEST_F(ScarceResources, TheFileSizeLimitEndsNoHost) {
  const std::string host = Quote(ADPCM68_EXPORT_HOST) + " " + Quote(ADPCM68_SHARED_LIBRARY);
  const std::string commands[] = {
      host + " decode big.adpcm68 host.wav",           host + " encode big.wav host.adpcm68",
      Tool("decode -f big.adpcm68 -o tool.wav"),       Tool("encode -f big.wav -o tool.adpcm68"),
      Tool("decode -f big.adpcm68 -o - > stdout.wav"),
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    // 100 blocks of 1 KiB: less than any of the outputs. The sh -c keeps the
    // limit to the one command.
    const ProgramRun run = test::RunShell(
        "sh -c " + Quote("ulimit -f 100; " + command + "; echo \"exit $?\""), dir_.path().string());
    // The host sees 999 and exits 0; the tool reports the failure; a
    // process ended by SIGXFSZ would show as exit 153.
    const bool tool = command.find(" -f ") != std::string::npos;
    EXPECT_NE(run.output.find(tool ? "exit 2" : "exit 0"), std::string::npos) << run.output;
    if (tool) {
      EXPECT_NE(run.output.find("File too large"), std::string::npos) << run.output;
    }
  }
  for (const char* name : {"host.wav", "host.adpcm68", "tool.wav", "tool.adpcm68"}) {
    EXPECT_FALSE(test::Exists(dir_.File(name))) << name;
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
}

}  // namespace
}  // namespace adpcm68

// SPDX-License-Identifier: MIT
// Runs the adpcm68 tool as a person would and checks exit codes, messages
// and files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "files/recorder/recorder.h"
#include "files/sound/sound_file.h"
#include "files/wavfile/wavfile.h"
#include "signals.h"
#include "terminal.h"
#include "test_support.h"
#include "tool_runner.h"

namespace adpcm68 {
namespace {

using test::Bytes;

using test::ToolCommand;
using test::ToolRun;

// Makes `text` one shell word, so a name holding quotes or odd bytes reaches the tool as a single
// argument.
std::string Quote(const std::string& text) { return test::ShellQuote(text); }

// Runs `arguments` through a shell in `directory`: the tool's own
// arguments, or (direct false) a whole command line.
ToolRun Tool(const std::string& arguments, const std::string& directory, bool direct = true) {
  // With `direct` true the tool gets `arguments` after its own name. Tests that need pipes,
  // environment settings or shell builtins pass false and put the tool into the line themselves
  // with ToolCommand().
  return direct ? test::RunTool(arguments, directory) : test::RunShell(arguments, directory);
}

// Eight samples, on which expected sizes below rest: 16 bytes of audio in a WAV file, and 4 bytes
// as a stream, since a stream byte holds two samples. Changing the length or the values changes
// the exact bytes that the encode tests compare with.
const std::vector<int16_t> Ramp{100, 200, 300, 400, 500, 600, 700, 800};
// What a refusal adds for a file that encode --convert would take.
const std::string Hint = " (encode --convert takes it)";

// With no -o, the output takes the input's name with .wav replaced by .adpcm68. A silent success
// is part of what is checked: the output must be empty, not merely free of errors.
TEST(Tool, EncodesToTheDerivedNameAndRefusesToOverwrite) {
  test::TempDir dir;
  test::WriteFile(dir.File("voice.wav"), test::SimpleWAV(Ramp));
  ToolRun run = Tool("encode voice.wav", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(test::ReadFile(dir.File("voice.adpcm68")), (Bytes{0x77, 0x77, 0x61, 0x11}));

  // One byte stands in for the real 4-byte stream, so the file's content tells whether a later run
  // left it alone or replaced it.
  test::WriteFile(dir.File("voice.adpcm68"), {1});
  run = Tool("encode voice.wav", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output, "adpcm68: voice.adpcm68: exists (use -f to overwrite)\n");
  EXPECT_EQ(test::ReadFile(dir.File("voice.adpcm68")), Bytes{1});

  // An output named by -o must leave voice.adpcm68 as it was; the --force run below then replaces
  // that one, which shows as its size going from 1 byte to 4.
  run = Tool("encode -f voice.wav -o custom.bin", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(test::ReadFile(dir.File("custom.bin")).size(), 4u);
  EXPECT_EQ(Tool("encode --force voice.wav", dir.path()).exitCode, 0);
  EXPECT_EQ(test::ReadFile(dir.File("voice.adpcm68")).size(), 4u);
}

// Each case breaks one thing, and the whole message is compared. The hint belongs only to files
// that are valid WAV but in another format; a file that is no WAV at all, or is missing, must not
// get it.
TEST(Tool, GivesTheReaderReasonForARefusedFile) {
  test::TempDir dir;
  // The braces give format tag, channels, rate and bits per sample, in that order. Only the header
  // fields matter here, as the refusal comes from them.
  test::WriteFile(dir.File("stereo.wav"), test::SimpleWAV(Ramp, {1, 2, 44100, 16}));
  test::WriteFile(dir.File("eight.wav"), test::SimpleWAV(Ramp, {1, 1, 44100, 8}));
  test::WriteFile(dir.File("float.wav"), test::SimpleWAV(Ramp, {3, 1, 44100, 32}));
  test::WriteFile(dir.File("text.wav"), Bytes(20, 'a'));
  const std::pair<const char*, std::string> cases[] = {
      {"stereo.wav", "adpcm68: stereo.wav: 2 channels; only mono is supported" + Hint + "\n"},
      {"eight.wav",
       "adpcm68: eight.wav: 8 bits per sample; only 16-bit is supported" + Hint + "\n"},
      {"float.wav",
       "adpcm68: float.wav: format tag 3 (IEEE float); only PCM (1) is supported" + Hint + "\n"},
      {"text.wav", "adpcm68: text.wav: not a RIFF/WAVE file\n"},
      {"none.wav", "adpcm68: none.wav: cannot read: No such file or directory\n"},
  };
  // A file that cannot be taken gives exit code 2, while a mistake in the command line gives 1
  // (see UsageErrorsExitWithOne).
  for (const auto& [file, message] : cases) {
    const ToolRun run = Tool(std::string("encode ") + file, dir.path());
    EXPECT_EQ(run.exitCode, 2) << file;
    EXPECT_EQ(run.output, message);
  }
  // A refused input must not leave an empty or partial output under the derived name.
  EXPECT_FALSE(test::Exists(dir.File("stereo.adpcm68")));
}

TEST(Tool, UsageErrorsExitWithOne) {
  test::TempDir dir;
  // None of the files named here exists in the folder. A missing input would give exit code 2, so
  // getting 1 also shows that the arguments are judged before a file is opened.
  for (const char* arguments :
       {"", "frobnicate", "encode", "encode -o", "encode --bogus a.wav", "encode a.wav b.wav -o c",
        "play", "play --rate 0 a.adpcm68", "play --rate", "play --bogus a.adpcm68"}) {
    EXPECT_EQ(Tool(arguments, dir.path()).exitCode, 1) << arguments;
  }
  // Help that was asked for is a success, unlike the usage errors above.
  const ToolRun help = Tool("encode --help", dir.path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("usage: adpcm68 encode"), std::string::npos);
  EXPECT_EQ(Tool("--version", dir.path()).output, "adpcm68 1.0.0\n");
}

// Without the `--`, a name starting with a dash would be read as an option. The dash must also
// survive into the derived output name.
TEST(Tool, DoubleDashTakesADashedNameAsAFile) {
  test::TempDir dir;
  test::WriteFile(dir.File("-odd.wav"), test::SimpleWAV(Ramp));
  const ToolRun run = Tool("encode -- -odd.wav", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(test::Exists(dir.File("-odd.adpcm68")));
}

// Goes from WAV to stream to WAV to stream and compares the two streams. The WAV files are not
// compared, because the coding is lossy: back.wav need not equal take.wav, but coding it again
// must give the same bytes.
TEST(Tool, RoundTripsInBothDirections) {
  test::TempDir dir;
  const auto samples = test::RandomSamples(20000, 4);
  test::WriteFile(dir.File("take.wav"), test::SimpleWAV(samples));
  ToolRun run = Tool("encode take.wav", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  run = Tool("decode take.adpcm68 -o back.wav", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  run = Tool("encode back.wav", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Needs -f, since the derived name back.wav is the file that the first decode wrote.
  run = Tool("decode -f back.adpcm68", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Coding a decoded stream again reproduces the stream exactly.
  EXPECT_EQ(test::ReadFile(dir.File("take.adpcm68")), test::ReadFile(dir.File("back.adpcm68")));
  // A 44-byte header, then 20000 samples of 2 bytes each.
  EXPECT_EQ(test::ReadFile(dir.File("back.wav")).size(), 44u + 40000);
  EXPECT_EQ(Tool("decode missing.adpcm68", dir.path()).output,
            "adpcm68: missing.adpcm68: cannot read: No such file or directory\n");
}

// A stream from a pipe to standard output: the header's sizes are put
// right where this output's header lies, after whatever the file held
// before it; a file open for appending cannot be written over, and keeps
// the header pipes get.
TEST(Tool, DecodingAPipeToStandardOutputPutsTheSizesInItsOwnHeader) {
  test::TempDir dir;
  const Bytes stream = test::SampleBytes(test::RandomSamples(30001, 9));
  test::WriteFile(dir.File("in.adpcm68"), stream);
  // Decoding to a named file gives the reference: the same audio under a header with the true
  // sizes.
  ASSERT_EQ(Tool("decode in.adpcm68 -o whole.wav", dir.path()).exitCode, 0);
  const Bytes whole = test::ReadFile(dir.File("whole.wav"));
  Bytes placeholder = whole;
  // Bytes 4 to 7 of the header hold the RIFF size and bytes 40 to 43 the data size. Setting both
  // to 0xFFFFFFFF gives the header of an output whose sizes could not be filled in afterwards; the
  // rest of the file stays the same.
  for (size_t at : {size_t{4}, size_t{40}})
    for (size_t i = 0; i < 4; ++i) placeholder[at + i] = 0xFF;
  // Going through `cat` makes the input a pipe, so its length is unknown when the header is first
  // written and the sizes have to be put in at the end.
  const std::string decode = "cat in.adpcm68 | " + ToolCommand() + " decode -q - -o -";
  struct Case {
    const char* name;
    std::string line;
    // A reference, so `whole` and `placeholder` must outlive the cases, as they do here.
    const Bytes& expected;
  };
  // In the first line the braces let printf and the decoder share one open file, so the decoder
  // starts at offset 3 and its size fields lie at 3 + 4 and 3 + 40. In the second, `>>` opens the
  // file for appending, where each write lands at the end whatever the position, so the header
  // cannot be corrected.
  for (const Case& c : {Case{"after other bytes", "{ printf XYZ; " + decode + "; } >out", whole},
                        Case{"appended", "printf XYZ >out; " + decode + " >>out", placeholder}}) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Tool(c.line, dir.path(), false);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The three bytes written before the decoder ran must still be there. Sizes written at offsets
    // 4 and 40 of the file, rather than of this output, would show up as a difference.
    Bytes expected{'X', 'Y', 'Z'};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(test::ReadFile(dir.File("out")), expected);
  }
}

// A file a recorder holds (its lock taken here by flock(1), as the recorder
// takes it from Start to Stop) is refused by repair, the conversions and
// another recording, which say so and change nothing.
TEST(Tool, RefusesAFileBeingRecorded) {
  test::TempDir dir;
  // Looks like a recording that was never finished: a header of 44 zero bytes, two seconds of
  // audio at 88200 bytes a second (44100 samples of 2 bytes), and 10 bytes of a third second.
  // Repair would take such a file, so only the lock can be the reason for refusing it.
  const Bytes cutOff(44 + 2 * 88200 + 10, 0);
  test::WriteFile(dir.File("live.wav"), cutOff);
  test::WriteFile(dir.File("in.adpcm68"), Bytes(100, 0x3C));
  const std::string tool = test::ToolCommand();
  // flock holds the lock for as long as the inner shell runs, so all four commands meet it.
  // Quoting makes them one argument; otherwise the outer shell would end the flock command at the
  // first semicolon. The -f options keep "exists" from being the reason for a refusal. The echo
  // reports the exit code of the last command, record.
  const ToolRun run = test::RunShell(
      "flock live.wav sh -c " + test::ShellQuote(tool + " repair --in-place live.wav; " + tool +
                                                 " encode -f live.wav -o out.adpcm68; " + tool +
                                                 " decode -f in.adpcm68 -o live.wav; " + tool +
                                                 " record -f -d 1 live.wav; echo \"exit $?\""),
      dir.path());
  EXPECT_EQ(run.output,
            "adpcm68: live.wav: is being recorded; left as it is\n"
            "adpcm68: live.wav: is being recorded\n"
            "adpcm68: live.wav: is being recorded\n"
            "adpcm68: live.wav: is being recorded\n"
            "exit 2\n");
  // Neither repair nor the two commands that would overwrite the file may have truncated it before
  // they noticed the lock.
  EXPECT_EQ(test::ReadFile(dir.File("live.wav")), cutOff);
  EXPECT_FALSE(test::Exists(dir.File("out.adpcm68")));
}

// Follows one cut-off file through each way of repairing it: to the derived name, to a name given
// with -o, and in place. The steps build on each other, since later ones compare with files that
// earlier ones wrote.
TEST(Tool, RepairsACutOffRecordingIntoANewFileAndRefusesOtherFiles) {
  test::TempDir dir;
  // 44 + 176400 + 10 bytes. Repair keeps whole seconds, so the last 10 bytes are left out and the
  // result is 44 + 176400 bytes long.
  const Bytes cutOff(44 + 2 * 88200 + 10, 0);
  test::WriteFile(dir.File("memo.wav"), cutOff);
  test::WriteFile(dir.File("plain.wav"), test::SimpleWAV(Ramp));
  ToolRun run = Tool("repair memo.wav", dir.path());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output,
            "memo.wav: repaired as memo.repaired.wav: 2 s (left out 10 bytes of a partial "
            "second)\n");
  // Without --in-place the source is only read.
  EXPECT_EQ(test::ReadFile(dir.File("memo.wav")), cutOff);
  EXPECT_EQ(test::ReadFile(dir.File("memo.repaired.wav")).size(), 44u + 2 * 88200);
  // Never over an existing file without -f.
  run = Tool("repair memo.wav", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output, "adpcm68: memo.wav: memo.repaired.wav exists (use -f to overwrite)\n");
  run = Tool("repair -o other.wav memo.wav", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(test::ReadFile(dir.File("other.wav")), test::ReadFile(dir.File("memo.repaired.wav")));

  // plain.wav comes first on purpose: its refusal sets exit code 2 but must not stop memo.wav,
  // named after it, from being repaired.
  run = Tool("repair --in-place plain.wav memo.wav", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output,
            "adpcm68: plain.wav: not a recording cut off before its stop; left as it is\n"
            "memo.wav: repaired in place: 2 s (left out 10 bytes of a partial second)\n");
  EXPECT_EQ(test::ReadFile(dir.File("memo.wav")), test::ReadFile(dir.File("other.wav")));
  EXPECT_EQ(test::ReadFile(dir.File("plain.wav")), test::SimpleWAV(Ramp));
  // Repairing a second time finds nothing to do and succeeds. That memo.repaired.wav exists is no
  // obstacle now, because nothing has to be written.
  run = Tool("repair memo.wav", dir.path());
  EXPECT_EQ(run.output, "memo.wav: already whole: 2 s\n");
  EXPECT_EQ(run.exitCode, 0);

  // In turn: one output for two inputs, two ways of naming the output at once, a missing value,
  // standard output as the target, and a shortened option name, which is not accepted for the full
  // one.
  for (const char* usage :
       {"repair -o a.wav memo.wav other.wav", "repair -o a.wav --in-place memo.wav", "repair -o",
        "repair -o - memo.wav", "repair --in-plac memo.wav"}) {
    SCOPED_TRACE(usage);
    EXPECT_EQ(Tool(usage, dir.path()).exitCode, 1);
  }
}

// Guards against taking all bytes after the header for audio. With the 100000-byte tag the file
// runs on for more than another 88200-byte second, so a length worked out from the file size would
// come to three seconds, not two.
TEST(Tool, RepairLeavesAFinishedRecordingWithATrailingChunkAlone) {
  test::TempDir dir;
  // Two seconds with a tag chunk added after the audio by another program,
  // one chunk small and one larger than a second of audio.
  for (const uint32_t tagSize : {30u, 100000u}) {
    SCOPED_TRACE(tagSize);
    Bytes file(44 + 2 * 88200, 0x10);
    // Filled in before the tag is added, so the data size covers just the two seconds of audio and
    // is what marks the recording as finished.
    FillWAVHeader(file.data(), 2 * 88200);
    test::AppendId(file, "LIST");
    test::AppendU32(file, tagSize);
    file.resize(file.size() + tagSize, 'a');
    test::WriteFile(dir.File("tagged.wav"), file);
    // Uses --in-place, the one mode that could cut off the tag or rewrite the header of the file
    // itself.
    const ToolRun run = Tool("repair --in-place tagged.wav", dir.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "tagged.wav: already whole: 2 s\n");
    EXPECT_EQ(test::ReadFile(dir.File("tagged.wav")), file);
  }
}

TEST(Tool, RepairNeverChangesAFileStartingWithZerosUnlessAskedTo) {
  test::TempDir dir;
  // Say, a disk image: 44 zero bytes, then what is not audio.
  Bytes image(44 + 3 * 88200 + 4096, 0);
  // Starts at 1024, so the first 44 bytes stay zero and the file passes for a recording without a
  // header. It is therefore repaired, not refused, and the protection lies in writing to a new
  // file.
  for (size_t i = 1024; i < image.size(); i += 7) image[i] = static_cast<uint8_t>(i);
  test::WriteFile(dir.File("disk.img"), image);
  const ToolRun run = Tool("repair disk.img", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(test::ReadFile(dir.File("disk.img")), image);
  // The 4096 bytes beyond three seconds are less than a whole second and are dropped. Since the
  // name does not end in .wav, the ending is added to the full name: disk.img becomes
  // disk.img.repaired.wav, whereas memo.wav becomes memo.repaired.wav.
  EXPECT_EQ(test::ReadFile(dir.File("disk.img.repaired.wav")).size(), 44u + 3 * 88200);
}

TEST(Tool, RecordRefusesANameThatIsNotUTF8AndTouchesNoFile) {
  test::TempDir dir;
  // The folder and the two kept files are what the bad names would hit if decoded loosely: C0 AF
  // read as a slash leads to x/y.wav, and C0 80 read as a NUL ends the second name at keep.wav.
  // With -f on the command line, either would then be overwritten.
  std::filesystem::create_directory(dir.path() / "x");
  const Bytes kept{1, 2, 3};
  test::WriteFile(dir.File("x/y.wav"), kept);
  test::WriteFile(dir.File("keep.wav"), kept);
  // No capture device, so that a name that got through fails at once.
  const std::string noDevice = "pcm.!default { type hw card 99 }\n";
  test::WriteFile(dir.File("asound.conf"), Bytes(noDevice.begin(), noDevice.end()));
  // C0 AF is an overlong '/', C0 80 an overlong NUL, ED A0 80 a surrogate;
  // the message shows each as ls quotes it.
  struct Case {
    std::string name;
    const char* shown;
  };
  for (const auto& [name, shown] :
       {Case{"x\xc0\xafy.wav", "$'x\\300\\257y.wav'"},
        Case{"keep.wav\xc0\x80.tmp", "$'keep.wav\\300\\200.tmp'"},
        Case{"a\xed\xa0\x80.wav", "$'a\\355\\240\\200.wav'"}, Case{"a\xff.wav", "$'a\\377.wav'"}}) {
    SCOPED_TRACE(name);
    // The variable points ALSA at the configuration written above, found relative to the test's
    // folder. The timeout bounds the run should a recording start after all.
    const ToolRun run = Tool("ALSA_CONFIG_PATH=asound.conf timeout 20 " + ToolCommand() +
                                 " record -d 1 -f " + Quote(name),
                             dir.path(), /*direct=*/false);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, "adpcm68: " + std::string(shown) +
                              ": cannot record to a name that is not valid UTF-8\n");
    EXPECT_FALSE(test::Exists(dir.File(name)));
  }
  EXPECT_EQ(test::ReadFile(dir.File("x/y.wav")), kept);
  EXPECT_EQ(test::ReadFile(dir.File("keep.wav")), kept);
}

// Runs the tool on a pseudo-terminal, as a person at a terminal would.
ToolRun OnTerminal(const std::string& arguments, const std::string& directory) {
  return test::RunOnTerminal(ToolCommand() + " " + arguments, directory);
}

TEST(Tool, ConvertsAFolderInOneCommandWithAProgressBarOnATerminal) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.path() / "takes");
  for (int i = 0; i < 5; ++i)
    test::WriteFile(dir.File("takes/take" + std::to_string(i) + ".wav"),
                    test::SimpleWAV(test::RandomSamples(50000, static_cast<uint32_t>(i))));
  std::filesystem::create_directory(dir.path() / "out");
  const ToolRun run = OnTerminal("encode --output-dir out takes/*.wav", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("5/5 files"), std::string::npos) << run.output;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "take" + std::to_string(i);
    EXPECT_EQ(test::ReadFile(dir.File("out/" + name + ".adpcm68")).size(), 25000u);
  }
  EXPECT_NE(run.output.find("\n5 files: 5 converted, 0 skipped, 0 failed\r\n"), std::string::npos)
      << run.output;
  // Not on a terminal, or when asked, there is no bar; only -q leaves out
  // the summary.
  const std::string summary = "5 files: 5 converted, 0 skipped, 0 failed\n";
  ToolRun plain = Tool("encode -f --output-dir out takes/*.wav", dir.path());
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(plain.output, summary);
  for (const auto& [quiet, output] :
       {std::pair{"--no-progress", "5 files: 5 converted, 0 skipped, 0 failed\r\n"},
        std::pair{"-q", ""}, std::pair{"--quiet", ""}}) {
    plain =
        OnTerminal(std::string("encode -f ") + quiet + " --output-dir out takes/*.wav", dir.path());
    EXPECT_EQ(plain.output, output) << quiet;
  }
}

TEST(Tool, WithManyFilesDoesTheRestAndExitsTwoIfAnyFailed) {
  test::TempDir dir;
  test::WriteFile(dir.File("a.wav"), test::SimpleWAV(Ramp));
  test::WriteFile(dir.File("b.wav"), test::SimpleWAV(Ramp, {1, 2, 44100, 16}));
  test::WriteFile(dir.File("c.wav"), test::SimpleWAV(Ramp));
  const ToolRun run = Tool("encode -j 2 a.wav b.wav c.wav", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output, "adpcm68: b.wav: 2 channels; only mono is supported" + Hint +
                            "\n3 files: 2 converted, 0 skipped, 1 failed\n");
  EXPECT_TRUE(test::Exists(dir.File("a.adpcm68")));
  EXPECT_FALSE(test::Exists(dir.File("b.adpcm68")));
  EXPECT_TRUE(test::Exists(dir.File("c.adpcm68")));
}

// A batch's folder is made, or refused, once before anything is converted;
// -n leaves outputs that are there and counts them; several files end with
// one summary line unless -q.
TEST(Tool, ABatchMakesItsFolderOnceSkipsWhatIsThereAndSumsUp) {
  const Bytes kept{1};
  struct Case {
    const char* arguments;
    std::vector<const char*> present;  // outputs there before, holding `kept`
    int exitCode;
    const char* output;
    std::vector<const char*> written;  // outputs the command makes
  };
  const Case cases[] = {
      {"encode --output-dir out a.wav b.wav",
       {},
       0,
       "2 files: 2 converted, 0 skipped, 0 failed\n",
       {"out/a.adpcm68", "out/b.adpcm68"}},
      {"encode --output-dir no/out a.wav b.wav",
       {},
       2,
       "adpcm68: no/out: cannot create the folder: No such file or directory\n",
       {}},
      {"encode --output-dir file a.wav b.wav", {}, 2, "adpcm68: file: not a folder\n", {}},
      {"encode --output-dir out a.wav b.wav",
       {"out/a.adpcm68"},
       2,
       "adpcm68: out/a.adpcm68: exists (use -f to overwrite)\n"
       "2 files: 1 converted, 0 skipped, 1 failed\n",
       {"out/b.adpcm68"}},
      {"encode -n --output-dir out a.wav b.wav",
       {"out/a.adpcm68"},
       0,
       "2 files: 1 converted, 1 skipped, 0 failed\n",
       {"out/b.adpcm68"}},
      {"encode -j 1 --skip-existing a.wav b.wav c.wav",
       {"a.adpcm68"},
       2,
       "adpcm68: c.wav: cannot read: No such file or directory\n"
       "3 files: 1 converted, 1 skipped, 1 failed\n",
       {"b.adpcm68"}},
      {"decode -n --output-dir out x.adpcm68 y.adpcm68",
       {"out/y.wav"},
       0,
       "2 files: 1 converted, 1 skipped, 0 failed\n",
       {"out/x.wav"}},
      {"encode -q -n --output-dir out a.wav b.wav", {"out/a.adpcm68"}, 0, "", {"out/b.adpcm68"}},
      {"encode -n a.wav", {"a.adpcm68"}, 0, "", {}},
      // A descriptor's name is written through, never skipped.
      {"encode -n a.wav -o /dev/stdout > s.adpcm68", {}, 0, "", {"s.adpcm68"}},
      {"encode -fn --output-dir out a.wav b.wav",
       {},
       1,
       "adpcm68: -f and -n do not go together\nTry 'adpcm68 encode --help'.\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    test::TempDir dir;
    test::WriteFile(dir.File("a.wav"), test::SimpleWAV(Ramp));
    test::WriteFile(dir.File("b.wav"), test::SimpleWAV(Ramp));
    test::WriteFile(dir.File("x.adpcm68"), Bytes{0x77, 0x77});
    test::WriteFile(dir.File("y.adpcm68"), Bytes{0x77, 0x77});
    test::WriteFile(dir.File("file"), kept);
    for (const char* name : c.present) {
      std::filesystem::create_directories(std::filesystem::path(dir.File(name)).parent_path());
      test::WriteFile(dir.File(name), kept);
    }
    const std::vector<std::string> before = test::Names(dir.path());
    const ToolRun run = Tool(c.arguments, dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.output, c.output);
    for (const char* name : c.present) EXPECT_EQ(test::ReadFile(dir.File(name)), kept) << name;
    for (const char* name : c.written) EXPECT_GT(test::ReadFile(dir.File(name)).size(), 1u) << name;
    if (c.written.empty() && c.exitCode != 0) {
      EXPECT_EQ(test::Names(dir.path()), before);
    }
  }
}

// A stream stores no rate and plays at 44100 Hz: a WAV file at another
// rate is encoded as it is, exit 0, with a warning that names the way out.
TEST(Tool, EncodeWarnsOfAnotherRateAndEncodesAllTheSame) {
  const std::string warning =
      " Hz: the stream will play at 44100 Hz; encode --convert resamples it, or decode "
      "--rate ";
  struct Case {
    uint32_t rate;
    const char* arguments;
    std::string output;
  };
  const Case cases[] = {
      {8000, "encode memo.wav",
       "adpcm68: memo.wav: 8000" + warning + "8000 decodes it at its own rate\n"},
      {48000, "encode memo.wav",
       "adpcm68: memo.wav: 48000" + warning + "48000 decodes it at its own rate\n"},
      {22050, "encode - -o memo.adpcm68 < memo.wav",
       "adpcm68: -: 22050" + warning + "22050 decodes it at its own rate\n"},
      {8000, "encode -q memo.wav", ""},
      {44100, "encode memo.wav", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments + std::string(" at ") + std::to_string(c.rate));
    test::TempDir dir;
    test::WriteFile(dir.File("memo.wav"), test::SimpleWAV(Ramp, {1, 1, c.rate, 16}));
    const ToolRun run = Tool(c.arguments, dir.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(test::ReadFile(dir.File("memo.adpcm68")), (Bytes{0x77, 0x77, 0x61, 0x11}));
  }
  // decode gives the stream its rate back and says nothing.
  test::TempDir dir;
  test::WriteFile(dir.File("memo.adpcm68"), Bytes{0x77, 0x77});
  EXPECT_EQ(Tool("decode --rate 8000 memo.adpcm68", dir.path()).output, "");
  // Another audio file is taken as it is at 44100 Hz only: nothing to say.
  if (!FLACWriter::Available() || !SoundFileReader::Available()) return;
  ASSERT_EQ(Tool("decode memo.adpcm68 -o memo.flac", dir.path()).exitCode, 0);
  const ToolRun flac = Tool("encode memo.flac -o again.adpcm68", dir.path());
  EXPECT_EQ(flac.exitCode, 0);
  EXPECT_EQ(flac.output, "");
}

// Info succeeds on a file that encode would refuse, because describing it is all that was asked;
// only a file it cannot read gives 2. The numbers follow from the input: 8 samples over 2 channels
// are 4 a channel, which at 8000 Hz last 0.5 ms, and 22050 stream bytes are 44100 samples, or one
// second.
TEST(Tool, InfoSaysWhyAFileIsRefused) {
  test::TempDir dir;
  test::WriteFile(dir.File("stereo.wav"), test::SimpleWAV(Ramp, {1, 2, 8000, 16}));
  test::WriteFile(dir.File("voice.adpcm68"), Bytes(22050, 0x17));
  ToolRun run = Tool("info stereo.wav voice.adpcm68", dir.path());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output,
            "stereo.wav: WAV file, 60 bytes\n"
            "  chunk 'fmt ' at 12: 16 bytes\n"
            "  chunk 'data' at 36: 16 bytes\n"
            "  format: tag 1 (PCM), 2 channels, 8000 Hz, 16 bits\n"
            "  duration: 0.5 ms (4 samples a channel)\n"
            "  encode: refused: 2 channels; only mono is supported" +
                Hint +
                "\n"
                "voice.adpcm68: ADPCM68 stream, 22050 bytes: 44100 samples, 1.000 s at 44100 Hz\n");
  run = Tool("info missing.wav", dir.path());
  EXPECT_EQ(run.exitCode, 2);
}

TEST(Tool, DecodesAtAnotherRate) {
  test::TempDir dir;
  test::WriteFile(dir.File("phone.adpcm68"), Bytes(100, 0x17));
  ToolRun run = Tool("decode --rate 8000 phone.adpcm68", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const Bytes wav = test::ReadFile(dir.File("phone.wav"));
  // 100 stream bytes give 200 samples, or 400 bytes after the header. The rate changes only how
  // the audio is labelled, not how many samples there are.
  ASSERT_EQ(wav.size(), 44u + 400);
  // Offset 24 holds the sample rate and offset 28 the bytes per second, which must follow it: 8000
  // samples of 2 bytes are 16000.
  EXPECT_EQ(test::U32At(wav, 24), 8000u);
  EXPECT_EQ(test::U32At(wav, 28), 16000u);
  for (const char* bad : {"--rate 0 phone.adpcm68", "--rate x phone.adpcm68", "--rate"})
    EXPECT_EQ(Tool(std::string("decode ") + bad, dir.path()).exitCode, 1) << bad;
  // Encode has no --rate option. As a.wav does not exist, exit code 1 comes from the option and
  // not from the file.
  EXPECT_EQ(Tool("encode --rate 8000 a.wav", dir.path()).exitCode, 1);
}

TEST(Tool, UsesStandardStreamsButNeverWritesBinaryToATerminal) {
  test::TempDir dir;
  test::WriteFile(dir.File("in.wav"), test::SimpleWAV(Ramp));
  // The redirections are handled by the shell, so the tool sees only `-` for input and output. The
  // bytes must equal those of the encode by name in the first test.
  ToolRun run = Tool("encode - -o - < in.wav > out.adpcm68", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(test::ReadFile(dir.File("out.adpcm68")), (Bytes{0x77, 0x77, 0x61, 0x11}));
  run = Tool("decode out.adpcm68 -o - > out.wav", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(test::ReadFile(dir.File("out.wav")).size(), 44u + 16);
  // Here standard output is a pseudo-terminal, and the refusal counts as a usage error (1), not as
  // a file that failed (2).
  run = OnTerminal("decode out.adpcm68 -o -", dir.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("refusing to write binary data to a terminal"), std::string::npos);
}

// A recording that cannot write even its header names the disk, not the
// audio device, and leaves no file behind. SIGXFSZ is ignored from the
// start, as a sanitizer's runtime may write before the tool ignores it.
TEST(Tool, RecordOnAFullDiskSaysSo) {
  test::TempDir dir;
  // A file size limit of 0 makes the first write to a file fail with "File too large", which
  // stands in for a full disk. By default the system would send SIGXFSZ and end the process; an
  // ignored signal stays ignored in programs the shell starts, so the write returns an error
  // instead.
  const ToolRun run =
      Tool("ulimit -f 0; trap '' XFSZ; " + ToolCommand() + " record -d 1 r.wav", dir.path(), false);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output, "adpcm68: r.wav: cannot write: File too large\n");
  EXPECT_FALSE(test::Exists(dir.File("r.wav")));
}

// Files are read before any audio output is opened, so this needs no device.
TEST(Tool, PlaySaysWhyAFileCannotBePlayed) {
  test::TempDir dir;
  test::WriteFile(dir.File("nodata.wav"), test::BuildWAV({{"fmt ", test::FormatBody()}}));
  Bytes m4a{0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'M', '4', 'A', ' '};
  m4a.resize(64);
  test::WriteFile(dir.File("memo.m4a"), m4a);
  const ToolRun run = Tool("play none.adpcm68 nodata.wav memo.m4a", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output,
            "adpcm68: none.adpcm68: cannot read: No such file or directory\n"
            "adpcm68: nodata.wav: cannot play: no 'data' chunk\n"
            "adpcm68: memo.m4a: cannot play: an MP4/M4A file, which this tool cannot read: "
            "convert it through FFmpeg (ffmpeg -i FILE -f wav - | adpcm68 encode --convert - -o "
            "OUT)\n");
}

TEST(Tool, EveryCommandHasHelpWithAnExample) {
  test::TempDir dir;
  // A new command has to be added to this list by hand to be covered.
  for (const char* command : {"encode", "decode", "info", "play", "record", "repair", "compare"}) {
    const ToolRun run = Tool(std::string(command) + " --help", dir.path());
    EXPECT_EQ(run.exitCode, 0) << command;
    EXPECT_NE(run.output.find("example"), std::string::npos) << command;
  }
}

// Compares quality levels by the total squared error after decoding, as the streams themselves say
// nothing about closeness. Level 0 must equal the default byte for byte, so leaving the option out
// and giving 0 mean the same.
TEST(Tool, EncodesAtAQualityLevelThatDecodesCloser) {
  test::TempDir dir;
  const auto samples = bench::Generate(bench::Signal::PinkNoise, 30000);
  test::WriteFile(dir.File("noise.wav"), test::SimpleWAV(samples));
  ASSERT_EQ(Tool("encode noise.wav -o default.adpcm68", dir.path()).exitCode, 0);
  ASSERT_EQ(Tool("encode --quality 0 noise.wav -o zero.adpcm68", dir.path()).exitCode, 0);
  EXPECT_EQ(test::ReadFile(dir.File("zero.adpcm68")), test::ReadFile(dir.File("default.adpcm68")));
  ToolRun run = Tool("encode --quality 3 - -o - < noise.wav > three.adpcm68", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Decodes `stream` and sums the squared differences from the original samples, skipping the
  // 44-byte header. Calls share back.wav, hence the -f; that does no harm, because the sum is
  // complete before the next call overwrites the file.
  auto error = [&](const char* stream) {
    EXPECT_EQ(Tool(std::string("decode -f ") + stream + " -o back.wav", dir.path()).exitCode, 0);
    const auto decoded = test::SamplesAt(test::ReadFile(dir.File("back.wav")), 44);
    double total = 0;
    for (size_t i = 0; i < samples.size(); ++i)
      total += (double(samples[i]) - decoded[i]) * (double(samples[i]) - decoded[i]);
    return total;
  };
  // Quality changes which codes are chosen, not how many: 30000 samples still take 15000 bytes.
  EXPECT_EQ(test::ReadFile(dir.File("three.adpcm68")).size(), samples.size() / 2);
  EXPECT_LT(error("three.adpcm68"), error("zero.adpcm68") * 0.7);  // at least 1.5 dB better
  ASSERT_EQ(Tool("encode --quality 4 noise.wav -o four.adpcm68", dir.path()).exitCode, 0);
  // Level 4 need only be no worse than level 3, so equal results pass.
  EXPECT_LE(error("four.adpcm68"), error("three.adpcm68"));
  for (const char* bad : {"--quality 5 noise.wav", "--quality x noise.wav", "--quality"})
    EXPECT_EQ(Tool(std::string("encode ") + bad, dir.path()).exitCode, 1) << bad;
  EXPECT_EQ(Tool("decode --quality 1 zero.adpcm68", dir.path()).exitCode, 1);
  EXPECT_NE(Tool("encode --help", dir.path()).output.find("--quality"), std::string::npos);
}

// Builds a pair of files whose difference is known exactly, works out the ratio independently and
// looks for it in the report.
TEST(Tool, CompareFindsAFileEqualToItselfAndAKnownPeakError) {
  test::TempDir dir;
  std::vector<int16_t> reference(4410), shifted(4410);
  double signal = 0, noise = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    reference[i] = static_cast<int16_t>(std::lround(10000 * std::sin(0.05 * i)));
    // A constant offset of 100 with a single -900 at sample 777. The peak must be found by size
    // regardless of sign, and reported as 900. The noise sum is 4409 * 100² + 900² = 44900000. The
    // sine's height of 10000 leaves room for both offsets within 16 bits.
    const int offset = i == 777 ? -900 : 100;
    shifted[i] = static_cast<int16_t>(reference[i] + offset);
    signal += double(reference[i]) * reference[i];
    noise += double(offset) * offset;
  }
  test::WriteFile(dir.File("ref.wav"), test::SimpleWAV(reference));
  test::WriteFile(dir.File("shifted.wav"), test::SimpleWAV(shifted));
  // Identical files, silent ones included, are inf dB apart.
  test::WriteFile(dir.File("silence.wav"), test::SimpleWAV(std::vector<int16_t>(5000, 0)));
  ToolRun run;
  for (const char* same : {"compare ref.wav ref.wav", "compare silence.wav silence.wav"}) {
    SCOPED_TRACE(same);
    run = Tool(same, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("SNR            inf dB (the samples are identical)"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("segmental SNR  inf dB"), std::string::npos) << run.output;
    // The newline is part of the search, so that a longer number starting with 0 does not match.
    EXPECT_NE(run.output.find("peak error     0\n"), std::string::npos) << run.output;
  }

  run = Tool("compare ref.wav shifted.wav", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  char snr[64];
  std::snprintf(snr, sizeof snr, "SNR            %.2f dB", 10 * std::log10(signal / noise));
  EXPECT_NE(run.output.find(snr), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("peak error     900 at sample 777 "), std::string::npos) << run.output;
  // 4410 samples split evenly into 5 frames of 882, which is 20 ms at 44100 Hz.
  EXPECT_NE(run.output.find("(5 frames of 882 samples)"), std::string::npos) << run.output;
}

TEST(Tool, CompareSaysHowFilesDifferAndDrawsAPlot) {
  test::TempDir dir;
  const auto samples = bench::Generate(bench::Signal::Chords, 20000);
  test::WriteFile(dir.File("a.wav"), test::SimpleWAV(samples));
  test::WriteFile(dir.File("short.wav"),
                  test::SimpleWAV(std::vector<int16_t>(samples.begin(), samples.end() - 5)));
  test::WriteFile(dir.File("slow.wav"), test::SimpleWAV(samples, {1, 1, 22050, 16}));
  ToolRun run = Tool("compare a.wav short.wav", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.output.find("lengths differ: 20000 and 19995 samples"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("the test is 5 shorter"), std::string::npos) << run.output;
  run = Tool("compare a.wav slow.wav", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.output.find("rates differ: 44100 Hz and 22050 Hz"), std::string::npos)
      << run.output;
  for (const char* bad : {"compare a.wav", "compare a.wav a.wav a.wav", "compare --plot"})
    EXPECT_EQ(Tool(bad, dir.path()).exitCode, 1) << bad;

  run = Tool("compare --plot diff.png a.wav a.wav", dir.path());
  if (run.output.find("without cairo") != std::string::npos) GTEST_SKIP() << run.output;
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const Bytes png = test::ReadFile(dir.File("diff.png"));
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 4), (Bytes{0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(Tool("compare -f --plot diff.png a.wav a.wav", dir.path()).exitCode, 0);
}

// The picture's target is checked before a figure is printed: a failing
// --plot prints its reason alone and leaves what is there.
TEST(Tool, ComparePlotChecksItsTargetBeforeItPrints) {
  test::TempDir dir;
  test::WriteFile(dir.File("a.wav"), test::SimpleWAV(Ramp));
  test::WriteFile(dir.File("diff.png"), Bytes{7});
  if (Tool("compare --plot new.png a.wav a.wav", dir.path()).output.find("without cairo") !=
      std::string::npos)
    GTEST_SKIP() << "no plotting in this build";
  const std::pair<const char*, const char*> cases[] = {
      {"compare --plot diff.png a.wav a.wav", "adpcm68: diff.png: exists (use -f to overwrite)\n"},
      {"compare --plot no/diff.png a.wav a.wav",
       "adpcm68: no/diff.png: cannot create: No such file or directory\n"},
      {"compare --plot other.png a.wav missing.wav",
       "adpcm68: missing.wav: cannot read: No such file or directory\n"},
  };
  for (const auto& [arguments, output] : cases) {
    SCOPED_TRACE(arguments);
    const ToolRun run = Tool(arguments, dir.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, output);
  }
  EXPECT_EQ(test::ReadFile(dir.File("diff.png")), Bytes{7});
  EXPECT_EQ(test::Names(dir.path()), (std::vector<std::string>{"a.wav", "diff.png", "new.png"}));
}

// A stream holds two samples a byte: the tool's own round trip of an odd
// count of samples is compared over the common length, either way round;
// any other difference in length is still refused.
TEST(Tool, CompareTakesTheRoundTripOfAnOddLengthFile) {
  test::TempDir dir;
  const auto samples = bench::Generate(bench::Signal::Chords, 20001);
  test::WriteFile(dir.File("odd.wav"), test::SimpleWAV(samples));
  test::WriteFile(dir.File("even.wav"),
                  test::SimpleWAV(std::vector<int16_t>(samples.begin(), samples.end() - 1)));
  test::WriteFile(dir.File("less.wav"),
                  test::SimpleWAV(std::vector<int16_t>(samples.begin(), samples.end() - 3)));
  ASSERT_EQ(Tool("encode odd.wav", dir.path()).exitCode, 0);
  ASSERT_EQ(Tool("decode odd.adpcm68 -o back.wav", dir.path()).exitCode, 0);
  const std::string note = " was dropped (a stream holds two samples a byte)\n";
  struct Case {
    const char* arguments;
    int exitCode;
    std::string shown;
  };
  const Case cases[] = {
      {"compare odd.wav back.wav", 0,
       "compared       20000 samples: the last of the reference's 20001" + note},
      {"compare back.wav odd.wav", 0,
       "compared       20000 samples: the last of the test's 20001" + note},
      {"compare odd.wav even.wav", 0, "SNR            inf dB (the samples are identical)\n"},
      {"compare even.wav back.wav", 0, "reference      even.wav: 20000 samples"},
      {"compare odd.wav less.wav", 2, "lengths differ: 20001 and 19998 samples"},
      {"compare even.wav odd.wav", 0, "the last of the test's 20001" + note},
      {"compare back.wav less.wav", 2, "lengths differ: 20000 and 19998 samples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = Tool(c.arguments, dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
  }
  // The reference line keeps its own count; the figures are those of the
  // common samples.
  const std::string odd = Tool("compare odd.wav back.wav", dir.path()).output;
  const std::string even = Tool("compare even.wav back.wav", dir.path()).output;
  EXPECT_NE(odd.find("reference      odd.wav: 20001 samples at 44100 Hz"), std::string::npos)
      << odd;
  EXPECT_EQ(odd.substr(odd.find("SNR")), even.substr(even.find("SNR")));
}

// A recording cut off before its stop is named as such, with what repair
// keeps; a finished one, and a stream, are not.
TEST(Tool, InfoNamesACutOffRecordingAndRepair) {
  uint8_t header[WAVHeaderSize];
  FillWAVHeader(header, RecorderBlockBytes);
  const Bytes previous(header, header + WAVHeaderSize);
  auto withData = [](Bytes start, size_t bytes) {
    start.resize(start.size() + bytes, 0x21);
    return start;
  };
  const std::string kept =
      "  recorded: 2 whole seconds at 44100 Hz and 10 bytes of a partial one; 'adpcm68 repair' "
      "finishes it\n";
  struct Case {
    const char* name;
    Bytes file;
    std::string output;  // the whole output, or its end
  };
  const Case cases[] = {
      {"memo.wav", withData(Bytes(44, 0), 2 * RecorderBlockBytes + 10),
       "memo.wav: WAV recording cut off before its stop, 176454 bytes\n"
       "  header: the 44 zero bytes the recorder writes until it stops\n" +
           kept},
      {"memo.adpcm68", withData(Bytes(44, 0), 2 * RecorderBlockBytes + 10),
       "memo.adpcm68: ADPCM68 stream, 176454 bytes: 352908 samples, 8.002 s at 44100 Hz\n"
       "  or a recording cut off before its stop: it starts with the 44 zero bytes the recorder "
       "writes until it stops\n" +
           kept},
      {"again.wav", withData(previous, 2 * RecorderBlockBytes + 10),
       "  encode: accepted: 22050 bytes of ADPCM68\n"
       "  cut off before its stop: the header is still the one the recorder's previous "
       "recording ended with\n" +
           kept},
      {"whole.wav", withData(previous, RecorderBlockBytes),
       "  encode: accepted: 22050 bytes of ADPCM68\n"},
      {"plain.adpcm68", Bytes(100, 0x17),
       "plain.adpcm68: ADPCM68 stream, 100 bytes: 200 samples, 4.54 ms at 44100 Hz\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::WriteFile(dir.File(c.name), c.file);
    const ToolRun run = Tool(std::string("info ") + c.name, dir.path());
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_GE(run.output.size(), c.output.size()) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - c.output.size()), c.output);
  }
}

// play shows the whole length of a file beside the time played; of a pipe,
// which has no length that can be known, the time alone. ALSA's null
// device takes the samples as fast as they come.
TEST(Tool, PlayShowsTheWholeLengthBesideTheTimePlayed) {
  test::TempDir dir;
  const std::string conf = "pcm.!default {\n  type null\n}\n";
  test::WriteFile(dir.File("null.conf"), Bytes(conf.begin(), conf.end()));
  test::WriteFile(dir.File("one.adpcm68"), Bytes(22050, 0x17));
  test::WriteFile(dir.File("half.wav"), test::SimpleWAV(std::vector<int16_t>(22050, 100)));
  test::WriteFile(dir.File("cut.wav"), [] {
    Bytes file = test::SimpleWAV(std::vector<int16_t>(44100, 100));
    test::SetU32At(file, 40, 4 * 44100);  // a data chunk longer than the file
    return file;
  }());
  struct Case {
    const char* arguments;
    const char* shown;
  };
  const Case cases[] = {
      {"play one.adpcm68", "1.0 s / 1.0 s  ["},
      {"play --rate 22050 one.adpcm68", "2.0 s / 2.0 s  ["},
      {"play half.wav", "0.5 s / 0.5 s  ["},
      {"play cut.wav", "1.0 s / 1.0 s  ["},
      // Standard input redirected from a file is a file.
      {"play - < one.adpcm68", "1.0 s / 1.0 s  ["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = test::RunOnTerminal(
        "env ALSA_CONFIG_PATH=null.conf " + ToolCommand() + " " + c.arguments, dir.path());
    if (run.output.find("no audio output") != std::string::npos)
      GTEST_SKIP() << "no audio output here: " << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(" s  ["), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
  }
}

// "adpcm68 help COMMAND" is "adpcm68 COMMAND --help"; alone, the general
// help.
TEST(Tool, HelpCommandIsTheCommandsHelp) {
  test::TempDir dir;
  for (const char* command : {"encode", "decode", "info", "play", "record", "repair", "compare"}) {
    SCOPED_TRACE(command);
    const ToolRun help = Tool(std::string("help ") + command, dir.path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.output, Tool(std::string(command) + " --help", dir.path()).output);
  }
  const ToolRun general = Tool("help", dir.path());
  EXPECT_EQ(general.exitCode, 0);
  EXPECT_EQ(general.output, Tool("--help", dir.path()).output);
  for (const char* wrong : {"help frobnicate", "help encode decode"})
    EXPECT_EQ(Tool(wrong, dir.path()).exitCode, 1) << wrong;
}

}  // namespace
}  // namespace adpcm68

// SPDX-License-Identifier: MIT
// Targets that cannot take the data: full disks (a file-size limit that
// cuts writes short), full devices, read-only and missing directories, and
// recordings killed before their stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "adpcm68.h"
#include "fake_wave_input.h"
#include "files/recorder/recorder.h"
#include "files/wavfile/wavfile.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;
using test::FakeWaveIn;

// Sizes in these tests are built from this: a recording is a 44-byte WAV header followed by whole
// blocks of this many bytes.
constexpr uint32_t Block = RecorderBlockBytes;

// Makes every write past `bytes` of any file fail, as a full disk would,
// for the life of the object.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored before the limit drops, because its default action kills the process.
  // Ignored, a write that crosses the limit is cut short and the next one fails with EFBIG. Only
  // the soft limit changes, so the destructor can raise it again without privileges. The limit
  // covers the whole process, worker threads included.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undone in reverse order: the old limit comes back before the old signal handler, so the
  // default action is never in force while files are still limited.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t previousHandler_;
};

// Checks the exact length and a header rebuilt from the block count, so leftover bytes of a
// partial block or a stale size field both fail. The ASSERT returns from this helper only; the
// calling test carries on.
void ExpectWholeRecording(const std::string& path, int32_t blocks) {
  const Bytes file = test::ReadFile(path);
  ASSERT_EQ(file.size(), 44 + uint64_t{Block} * static_cast<uint32_t>(blocks));
  uint8_t header[44];
  FillWAVHeader(header, Block * static_cast<uint32_t>(blocks));
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 44), Bytes(header, header + 44));
}

TEST(FullDisk, ConversionsCutShortLeaveNoFile) {
  test::TempDir dir;
  // Both inputs are written before the limit starts: 400000 samples already take more than 150000
  // bytes, so this write would fail under it.
  test::WriteFile(dir.File("in.wav"), test::SimpleWAV(test::RandomSamples(400000, 2)));
  test::WriteFile(dir.File("in.adpcm68"), Bytes(100000, 0x3C));
  FileSizeLimit limit(150000);
  EXPECT_EQ(EncodeWAV(ConvertSource::File(dir.File("in.wav").c_str()),
                      ConvertSink::File(dir.File("out.adpcm68").c_str()))
                .status,
            ConvertStatus::TargetWriteFailed);
  EXPECT_EQ(DecodeADPCM68(ConvertSource::File(dir.File("in.adpcm68").c_str()),
                          ConvertSink::File(dir.File("out.wav").c_str()))
                .status,
            ConvertStatus::TargetWriteFailed);
  // A buffer at a time: the write that fails is one of several, and may be
  // on the thread that writes one buffer while the next is coded.
  EXPECT_EQ(EncodeWAV(ConvertSource::Named(dir.File("in.wav")),
                      ConvertSink::Named(dir.File("out.adpcm68")),
                      test::WithBuffer(ConvertOptions{}, 100000))
                .status,
            ConvertStatus::TargetWriteFailed);
  EXPECT_EQ(DecodeADPCM68(ConvertSource::Named(dir.File("in.adpcm68")),
                          ConvertSink::Named(dir.File("out.wav")),
                          test::WithBuffer(ConvertOptions{}, 100000))
                .status,
            ConvertStatus::TargetWriteFailed);
  // Checked after both the whole-file and the buffered runs, which share these two output names.
  EXPECT_FALSE(test::Exists(dir.File("out.adpcm68")));
  EXPECT_FALSE(test::Exists(dir.File("out.wav")));
  // The full listing also catches leftovers under other names, such as a temporary file.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.adpcm68", "in.wav"}));
}

// On a full disk an output through a link, or over its own source, leaves
// the link, the file it names and the source as they were, through the
// internal conversions and through the exports alike.
TEST(FullDisk, FailedWritesKeepLinksTheirFilesAndInPlaceSources) {
  using Convert = std::function<void(const std::string&, const std::string&)>;
  // Each lambda carries its own expectation, because the internal conversions report a status and
  // the exports a number. The table below can then treat all four alike.
  const Convert encode = [](const std::string& in, const std::string& out) {
    EXPECT_EQ(EncodeWAV(ConvertSource::File(in.c_str()), ConvertSink::File(out.c_str())).status,
              ConvertStatus::TargetWriteFailed);
  };
  const Convert decode = [](const std::string& in, const std::string& out) {
    EXPECT_EQ(DecodeADPCM68(ConvertSource::File(in.c_str()), ConvertSink::File(out.c_str())).status,
              ConvertStatus::TargetWriteFailed);
  };
  const Convert exportEncode = [](const std::string& in, const std::string& out) {
    // 999 is the expected result of a failed conversion here, whereas ADPCMSoundRecorderStart
    // returns 999 when a recording has started. Don't carry the meaning from one export to the
    // other.
    EXPECT_EQ(WAV2ADPCM68(test::ToUTF16(in).c_str(), test::ToUTF16(out).c_str()), 999);
  };
  const Convert exportDecode = [](const std::string& in, const std::string& out) {
    EXPECT_EQ(ADPCM682WAV(test::ToUTF16(in).c_str(), test::ToUTF16(out).c_str()), 999);
  };
  struct Case {
    const char* name;
    Convert convert;
    const char* source;
    const char* target;
  };
  const Case cases[] = {
      {"encode through a link", encode, "in.wav", "link.out"},
      {"decode through a link", decode, "in.adpcm68", "link.out"},
      {"export encode through a link", exportEncode, "in.wav", "link.out"},
      {"export decode through a link", exportDecode, "in.adpcm68", "link.out"},
      {"encode in place", encode, "in.wav", "in.wav"},
      {"decode in place", decode, "in.adpcm68", "in.adpcm68"},
      {"export encode in place", exportEncode, "in.wav", "in.wav"},
      {"export decode in place", exportDecode, "in.adpcm68", "in.adpcm68"},
  };
  const Bytes wav = test::SimpleWAV(test::RandomSamples(400000, 2));
  const Bytes stream(100000, 0x3C);
  // Short and uniform, so truncating, overwriting or appending to the linked file shows up in the
  // comparison.
  const Bytes old(3000, 0xAB);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case keeps one conversion's damage from hiding or causing a failure in
    // the next.
    test::TempDir dir;
    test::WriteFile(dir.File("in.wav"), wav);
    test::WriteFile(dir.File("in.adpcm68"), stream);
    test::WriteFile(dir.File("real.out"), old);
    // The relative target is resolved from the link's own directory, not from the working
    // directory of the test.
    std::filesystem::create_symlink("real.out", dir.File("link.out"));
    const std::vector<std::string> before = dir.Names();
    {
      // The inner scope ends the limit before the next case writes its inputs, one of which is
      // larger than 150000 bytes.
      FileSizeLimit limit(150000);
      c.convert(dir.File(c.source), dir.File(c.target));
    }
    EXPECT_EQ(dir.Names(), before);
    // Comparing contents alone would miss a link replaced by a regular file, so the link itself is
    // checked as well.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.out")));
    EXPECT_EQ(test::ReadFile(dir.File("real.out")), old);
    EXPECT_EQ(test::ReadFile(dir.File("in.wav")), wav);
    EXPECT_EQ(test::ReadFile(dir.File("in.adpcm68")), stream);
  }
}

TEST(ReadOnlyPlaces, RefuseEveryTargetAndOpenNoDevice) {
  // sysfs takes no new files, even from root.
  const std::string readOnly = "/sys/adpcm68-test-target";
  test::TempDir dir;
  test::WriteFile(dir.File("in.wav"), test::SimpleWAV({1, 2, 3, 4}));
  test::WriteFile(dir.File("in.adpcm68"), Bytes{0x77});
  // Two ways to be uncreatable: a directory that accepts no new files, and a path whose parent
  // directories don't exist.
  for (const std::string& target : {readOnly, dir.File("missing/dir/out")}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(EncodeWAV(ConvertSource::File(dir.File("in.wav").c_str()),
                        ConvertSink::File(target.c_str()))
                  .status,
              ConvertStatus::TargetUncreatable);
    EXPECT_EQ(DecodeADPCM68(ConvertSource::File(dir.File("in.adpcm68").c_str()),
                            ConvertSink::File(target.c_str()))
                  .status,
              ConvertStatus::TargetUncreatable);
    // Clears the fake's count, so the zero below speaks for this start alone: the target has to be
    // refused before the device is opened.
    FakeWaveIn::Instance().Reset();
    EXPECT_EQ(ADPCMSoundRecorderStart(test::ToUTF16(target).c_str()), 1);
    EXPECT_EQ(FakeWaveIn::Instance().OpenCount(), 0);
    // With no recording under way, Stop reports zero blocks.
    EXPECT_EQ(SoundRecorderStop(), 0);
    EXPECT_FALSE(test::Exists(target));
  }
}

TEST(FullDisk, RecordingThatFillsTheDiskKeepsItsWholeBlocks) {
  test::TempDir dir;
  FakeWaveIn& fake = FakeWaveIn::Instance();
  fake.Reset();
  // Started before the limit, so creating the file and writing its header succeed and only block
  // writes can hit it.
  ASSERT_EQ(ADPCMSoundRecorderStart(test::ToUTF16(dir.File("r.wav")).c_str()), 999);
  int32_t blocks;
  RecordingProgress progress;
  {
    // Room for the header and two and a half blocks: blocks one and two fit, the third is cut
    // halfway, and the last two of the five deliveries come after the failure.
    FileSizeLimit limit(44 + Block * 5 / 2);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(fake.DeliverFull(static_cast<int16_t>(i + 1)));
    // Progress is read before Stop, as a waiting caller would see it. Stop then runs with the
    // limit still in force, so finishing the file has to work on a full disk.
    progress = SoundRecorderProgress();
    blocks = SoundRecorderStop();
  }
  EXPECT_EQ(blocks, 2);
  // The caller waiting for the recording learns that it has ended, and why.
  EXPECT_TRUE(progress.ended);
  EXPECT_EQ(progress.blocks, 2);
  EXPECT_EQ(progress.writeError, EFBIG);
  // The half block that did reach the disk must be gone, and the header must count two blocks.
  ExpectWholeRecording(dir.File("r.wav"), 2);
}

// A disk that cannot take even the header: Start says so, and the file it
// made is not left behind; a file that was there before is not removed.
TEST(FullDisk, RecorderStartThatCannotWriteTheHeaderSaysWhyAndLeavesNoFile) {
  test::TempDir dir;
  FakeWaveIn& fake = FakeWaveIn::Instance();
  fake.Reset();
  test::WriteFile(dir.File("existing.wav"), Bytes(10, 1));
  RecorderStartResult fresh, existing;
  int32_t exported;
  {
    // Twenty bytes is less than the 44-byte header, so the header write is cut short and its
    // remainder fails with EFBIG.
    FileSizeLimit limit(20);
    fresh = StartSoundRecording(test::ToUTF16(dir.File("new.wav")).c_str());
    existing = StartSoundRecording(test::ToUTF16(dir.File("existing.wav")).c_str());
    exported = ADPCMSoundRecorderStart(test::ToUTF16(dir.File("export.wav")).c_str());
  }
  // Zero shows that none of the three failed starts left a recording running.
  EXPECT_EQ(SoundRecorderStop(), 0);
  EXPECT_EQ(fresh.status, RecorderStartStatus::FileWriteFailed);
  EXPECT_EQ(fresh.systemError, EFBIG);
  EXPECT_EQ(existing.status, RecorderStartStatus::FileWriteFailed);
  EXPECT_EQ(exported, 1);
  EXPECT_FALSE(test::Exists(dir.File("new.wav")));
  EXPECT_FALSE(test::Exists(dir.File("export.wav")));
  // Only the file's survival is checked here, not its ten bytes.
  EXPECT_TRUE(test::Exists(dir.File("existing.wav")));
  EXPECT_EQ(fake.OpenCount(), 0);
}

// Records in a child process that is killed with SIGKILL once `blocks`
// blocks and `tornBytes` of a block being written are in the file.
void RecordAndGetKilled(const std::string& path, int blocks, size_t tornBytes) {
  // The pipe is the handshake: the child sends one byte when its file is in the wanted state, and
  // the parent kills it only after reading that byte.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The child is a copy of this process and inherits the recorder's state from earlier recordings,
  // which the placeholder header test relies on.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FakeWaveIn& fake = FakeWaveIn::Instance();
    fake.Reset();
    // The child leaves through _exit, which skips the exit handlers and stdio flushing inherited
    // from the test program.
    if (ADPCMSoundRecorderStart(test::ToUTF16(path).c_str()) != 999) _exit(1);
    // Block i holds the sample value 100 * (i + 1), so three blocks carry 100, 200 and 300 and can
    // be told apart after a repair.
    for (int i = 0; i < blocks; ++i) fake.DeliverFull(static_cast<int16_t>(100 * (i + 1)));
    // A block write torn by the crash.
    std::FILE* file = tornBytes ? std::fopen(path.c_str(), "ab") : nullptr;
    // Closing flushes the torn bytes out of the stdio buffer. Left there, they would be lost with
    // the killed process.
    if (file) {
      const Bytes torn(tornBytes, 0x55);
      std::fwrite(torn.data(), 1, torn.size(), file);
      std::fclose(file);
    }
    const char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    // Keeps the recording open and unstopped until the signal arrives.
    pause();
    _exit(0);
  }
  // The parent gives up its write end before reading. If the child exits early, the read then
  // returns 0 and the assertion fails instead of blocking forever.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Proves that the signal ended the child, not one of its own exits.
  ASSERT_TRUE(WIFSIGNALED(status));
}

TEST(CrashRecovery, RepairKeepsTheWholeBlocksOfAKilledRecording) {
  test::TempDir dir;
  const std::string path = dir.File("killed.wav");
  const std::string copy = dir.File("killed.repaired.wav");
  RecordAndGetKilled(path, 3, 1000);
  const Bytes killed = test::ReadFile(path);
  // The file holds the header, three blocks and the torn 1000 bytes; that tail is what the repair
  // must report as dropped.
  EXPECT_EQ(killed.size(), 44 + 3 * Block + 1000);

  // Into a new file first: the cut-off recording stays as it was.
  RepairResult result = RepairRecording(path.c_str(), copy.c_str(), true);
  EXPECT_EQ(result.status, RepairStatus::Repaired);
  EXPECT_EQ(result.blocks, 3);
  EXPECT_EQ(result.droppedBytes, 1000u);
  ExpectWholeRecording(copy, 3);
  EXPECT_EQ(test::ReadFile(path), killed);
  const Bytes repaired = test::ReadFile(copy);
  // Beyond the header the audio is copied byte for byte. The killed file is the longer one by 1000
  // bytes, so the comparison stays inside it.
  EXPECT_TRUE(std::equal(repaired.begin() + 44, repaired.end(), killed.begin() + 44));
  // Starts at the third block, the last one kept, which was delivered with the value 300.
  const auto samples = test::SamplesAt(repaired, 44 + 2 * Block);
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 300), 44100);

  // The last argument being true makes an existing target an error, and the earlier repair must
  // stay untouched. With false, as below, the target may exist and may be the source itself.
  EXPECT_EQ(RepairRecording(path.c_str(), copy.c_str(), true).status, RepairStatus::TargetExists);
  ExpectWholeRecording(copy, 3);

  result = RepairRecording(path.c_str(), path.c_str(), false);
  EXPECT_EQ(result.status, RepairStatus::Repaired);
  EXPECT_EQ(test::ReadFile(path), test::ReadFile(copy));
  // Repairing twice is harmless: the second run finds the header and length in agreement.
  EXPECT_EQ(RepairRecording(path.c_str(), path.c_str(), false).status, RepairStatus::AlreadyWhole);
  ExpectWholeRecording(path, 3);
  // Two entries, the recording and its copy, so no working file remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST(CrashRecovery, RepairTakesAnEarlierRecordingsHeaderAsPlaceholder) {
  test::TempDir dir;
  // A whole first recording leaves its final header as the next placeholder.
  FakeWaveIn& fake = FakeWaveIn::Instance();
  // Resets the fake device only; the header kept by the recorder survives this, and the reset in
  // the child too.
  fake.Reset();
  ASSERT_EQ(ADPCMSoundRecorderStart(test::ToUTF16(dir.File("first.wav")).c_str()), 999);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(fake.DeliverFull(1));
  ASSERT_EQ(SoundRecorderStop(), 4);

  const std::string path = dir.File("second.wav");
  // No torn bytes this time, so only the header is wrong: it claims four blocks where the file has
  // two.
  RecordAndGetKilled(path, 2, 0);
  const Bytes before = test::ReadFile(path);
  const Bytes first = test::ReadFile(dir.File("first.wav"));
  // Confirms the setup before the repair: the killed file really starts with the first recording's
  // final header.
  EXPECT_EQ(Bytes(before.begin(), before.begin() + 44), Bytes(first.begin(), first.begin() + 44));
  const RepairResult result = RepairRecording(path.c_str(), path.c_str(), false);
  EXPECT_EQ(result.status, RepairStatus::Repaired);
  // The count has to come from the file's length, as the header would give 4.
  EXPECT_EQ(result.blocks, 2);
  ExpectWholeRecording(path, 2);
}

// A finished recording of `blocks` blocks, then `after`.
Bytes Recording(uint32_t blocks, const Bytes& after = {}) {
  Bytes file(44 + blocks * Block, 0x11);
  // The header counts the audio alone; bytes from `after` lie beyond the sizes it states.
  FillWAVHeader(file.data(), blocks * Block);
  file.insert(file.end(), after.begin(), after.end());
  return file;
}

Bytes Chunk(const char* id, uint32_t size) {
  Bytes chunk;
  test::AppendId(chunk, id);
  test::AppendU32(chunk, size);
  // The size field holds the unpadded length, and odd data gets one pad byte. Chunk("LIST", 7) is
  // 8 + 7 + 1 = 16 bytes long and states 7.
  chunk.resize(8 + size + (size & 1), 'i');
  return chunk;
}

Bytes WithRIFFSizeOfTheFile(Bytes file) {
  // The RIFF size sits at offset 4 and excludes the 8 bytes of the id and the size field itself.
  test::SetU32At(file, 4, static_cast<uint32_t>(file.size() - 8));
  return file;
}

TEST(CrashRecovery, RepairLeavesEveryOtherFileAsItIsAndWritesNothing) {
  test::TempDir dir;
  const Bytes list = Chunk("LIST", 26);
  Bytes twoChunks = Chunk("LIST", 7);  // its pad byte, then another chunk
  const Bytes id3 = Chunk("id3 ", 10);
  twoChunks.insert(twoChunks.end(), id3.begin(), id3.end());
  // Size 9 gives 18 bytes with padding; removing the last leaves 17, a final chunk that ends
  // without its pad byte.
  Bytes unpadded = Chunk("LIST", 9);
  unpadded.pop_back();
  // The appended chunks test that length alone doesn't decide. In bigChunk.wav the bytes after the
  // header would divide into two blocks, yet the header's single block is right and the rest is a
  // well-formed chunk.
  const struct {
    const char* name;
    Bytes bytes;
    RepairStatus status;
  } files[] = {
      {"plain.wav", test::SimpleWAV({1, 2, 3, 4}), RepairStatus::NotARecording},
      {"rate8000.wav",
       [] {
         // Laid out like a one-block recording except for the sample rate, which alone must
         // disqualify it.
         Bytes f(44 + Block, 0);
         FillWAVHeader(f.data(), Block, 8000);
         return f;
       }(),
       RepairStatus::NotARecording},
      {"short.wav", Bytes(43, 0), RepairStatus::NotARecording},
      {"text.wav", Bytes(200, 'x'), RepairStatus::NotARecording},
      {"finished.wav", Recording(2), RepairStatus::AlreadyWhole},
      {"empty.wav", Recording(0), RepairStatus::AlreadyWhole},
      // Chunks a tagger added after the audio, whether or not it also
      // counted them in the RIFF size.
      {"tagged.wav", Recording(1, list), RepairStatus::AlreadyWhole},
      {"taggedRIFF.wav", WithRIFFSizeOfTheFile(Recording(1, list)), RepairStatus::AlreadyWhole},
      {"twoChunks.wav", Recording(1, twoChunks), RepairStatus::AlreadyWhole},
      {"lastPadMissing.wav", Recording(1, unpadded), RepairStatus::AlreadyWhole},
      // A chunk longer than a block must not turn into audio.
      {"bigChunk.wav", Recording(1, Chunk("junk", Block + 5000)), RepairStatus::AlreadyWhole},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const std::string path = dir.File(file.name);
    const std::string target = dir.File(std::string(file.name) + ".out");
    test::WriteFile(path, file.bytes);
    // Tried with a separate target and then in place: the verdict must be the same, with neither
    // the target created nor the source altered.
    EXPECT_EQ(RepairRecording(path.c_str(), target.c_str(), false).status, file.status);
    EXPECT_EQ(RepairRecording(path.c_str(), path.c_str(), false).status, file.status);
    EXPECT_EQ(test::ReadFile(path), file.bytes);
    EXPECT_FALSE(test::Exists(target));
  }
  EXPECT_EQ(RepairRecording(dir.File("missing.wav").c_str(), dir.File("out").c_str(), false).status,
            RepairStatus::Unreadable);
  // A directory can exist under the name yet has no bytes to read, so it must count as unreadable
  // like the missing file.
  std::filesystem::create_directory(dir.path() / "folder.wav");
  EXPECT_EQ(RepairRecording(dir.File("folder.wav").c_str(), dir.File("out").c_str(), false).status,
            RepairStatus::Unreadable);
  EXPECT_FALSE(test::Exists(dir.File("out")));
}

TEST(CrashRecovery, RepairRefusesAFileLongerThanAnyRecording) {
  test::TempDir dir;
  const std::string path = dir.File("huge.wav");
  // Computed in 64 bits, so the product can't wrap at 32.
  const uint64_t longest = 44 + uint64_t{Block} * static_cast<uint32_t>(MaxBlockCount);
  test::WriteFile(path, Bytes(44, 0));
  // One byte past the longest recording. The zeroed header would pass as a placeholder, as in the
  // link test below, so the length alone causes the refusal, and the extra byte isn't dropped as a
  // torn tail.
  std::filesystem::resize_file(path, longest + 1);  // sparse
  const RepairResult result = RepairRecording(path.c_str(), path.c_str(), false);
  EXPECT_EQ(result.status, RepairStatus::LongerThanAnyRecording);
  EXPECT_EQ(std::filesystem::file_size(path), longest + 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(CrashRecovery, RepairReplacesTheFileALinkNamesKeepingItsModeAndWritesDevicesDirectly) {
  test::TempDir dir;
  // One whole block and a 7-byte tail under a zeroed header: the shape of a recording cut off
  // before its header was finished.
  Bytes cut(44 + Block + 7, 0x33);
  std::fill(cut.begin(), cut.begin() + 44, 0);
  test::WriteFile(dir.File("cut.wav"), cut);
  test::WriteFile(dir.File("real.wav"), Bytes{9});
  namespace fs = std::filesystem;
  // A mode unlike the usual default for new files, so a replacement that didn't copy it would be
  // noticed.
  fs::permissions(dir.File("real.wav"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("real.wav", dir.path() / "link.wav");
  EXPECT_EQ(
      RepairRecording(dir.File("cut.wav").c_str(), dir.File("link.wav").c_str(), false).status,
      RepairStatus::Repaired);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.wav"));
  // Read under the real name, which shows that the repair went through the link to the file it
  // names.
  ExpectWholeRecording(dir.File("real.wav"), 1);
  EXPECT_EQ(fs::status(dir.File("real.wav")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(RepairRecording(dir.File("cut.wav").c_str(), "/dev/null", false).status,
            RepairStatus::Repaired);
  // A device must be written to, not swapped for a regular file as an ordinary target may be.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // The three entries are cut.wav, real.wav and the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(CrashRecovery, ARepairThatCannotBeWrittenKeepsTheSource) {
  test::TempDir dir;
  const std::string path = dir.File("cut.wav");
  Bytes cut(44 + 3 * Block + 10, 0x22);
  std::fill(cut.begin(), cut.begin() + 44, 0);
  test::WriteFile(path, cut);
  RepairResult result;
  {
    // The repaired file needs the header and three blocks but only one block fits, so the failure
    // comes after part of the output has been written.
    FileSizeLimit limit(44 + Block);
    result = RepairRecording(path.c_str(), path.c_str(), false);
  }
  EXPECT_EQ(result.status, RepairStatus::WriteFailed);
  EXPECT_EQ(result.systemError, EFBIG);
  // The source is also the target here, so it can only survive if the new contents are complete
  // before they take its place.
  EXPECT_EQ(test::ReadFile(path), cut);
  // A single entry shows that the partial output was removed too.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace adpcm68

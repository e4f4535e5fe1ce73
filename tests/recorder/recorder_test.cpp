// SPDX-License-Identifier: MIT
// The recorder on a fake input: whole blocks a buffer, the header at stop,
// each failing step reported, and Start and Stop out of turn.
#include "files/recorder/recorder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "adpcm68.h"
#include "fake_wave_input.h"
#include "files/wavfile/wavfile.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;
using test::FakeWaveIn;

// Bytes in one recorded block: 88200, or 44100 samples of 16 bits, as the sizes spelled out in the
// tests below show.
constexpr uint32_t Block = RecorderBlockBytes;

// The recorder and the fake device are both shared by the whole process, so each test begins by
// resetting the fake and ends by stopping the recorder. The tests play the device's part: they
// hand over buffers with DeliverFull and then compare the file, the count from Stop and the list
// of device calls.
class Recorder : public ::testing::Test {
 protected:
  void SetUp() override { fake().Reset(); }
  // A test that left early through an ASSERT may still be recording, and the next test's Start
  // would then be refused. With nothing to stop this does nothing.
  void TearDown() override { SoundRecorderStop(); }
  static FakeWaveIn& fake() { return FakeWaveIn::Instance(); }

  std::u16string Path(const std::string& name) { return test::ToUTF16(dir_.File(name)); }
  // Goes through the export, which returns 999 for success and 1, 2 or 3 for the step that failed.
  int32_t Start(const std::string& name) { return ADPCMSoundRecorderStart(Path(name).c_str()); }

  // The file holds the canonical header for `blocks` blocks and nothing else.
  void ExpectRecording(const std::string& name, int32_t blocks) {
    const Bytes file = test::ReadFile(dir_.File(name));
    // Has to be an ASSERT, because the iterators below need at least 44 bytes. It leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(file.size(), 44 + uint64_t{Block} * static_cast<uint32_t>(blocks));
    uint8_t header[44];
    FillWAVHeader(header, Block * static_cast<uint32_t>(blocks));
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 44), Bytes(header, header + 44));
  }

  test::TempDir dir_;
};

TEST_F(Recorder, NoBlocksGiveAnEmptyWAV) {
  ASSERT_EQ(Start("r.wav"), 999);
  EXPECT_EQ(SoundRecorderStop(), 0);
  ExpectRecording("r.wav", 0);
  // With no data the RIFF size is 44 - 8 = 36.
  EXPECT_EQ(test::U32At(test::ReadFile(dir_.File("r.wav")), 4), 36u);
  // One prepare and one add show that a single buffer is queued. The order matters at the end:
  // capture stops before the buffer is unprepared, and the device closes last.
  EXPECT_EQ(fake().Calls(), (std::vector<std::string>{"open", "prepare", "add", "start", "stop",
                                                      "unprepare", "close"}));
}

// From Start to Stop the recorder holds its file: repair and the
// conversions refuse it as a source and as a target, and change nothing;
// once stopped, the file is theirs again.
TEST_F(Recorder, ARecordingInProgressIsLeftAloneByRepairAndTheConversions) {
  const std::string live = dir_.File("live.wav");
  test::WriteFile(dir_.File("in.adpcm68"), Bytes(100, 0x3C));
  test::WriteFile(dir_.File("in.wav"), test::SimpleWAV({1, 2, 3, 4}));
  ASSERT_EQ(Start("live.wav"), 999);
  ASSERT_TRUE(fake().DeliverFull(100));
  ASSERT_TRUE(fake().DeliverFull(100));
  const Bytes during = test::ReadFile(live);
  // Both blocks are in the file as soon as they are delivered, before any Stop.
  ASSERT_EQ(during.size(), 44u + 2 * Block);

  RepairResult repair = RepairRecording(live.c_str(), live.c_str(), false);
  EXPECT_EQ(repair.status, RepairStatus::BeingRecorded);
  EXPECT_EQ(repair.systemError, EBUSY);
  // A cut-off recording repaired onto it.
  test::WriteFile(dir_.File("cut.wav"), Bytes(44 + Block, 0));
  repair = RepairRecording(dir_.File("cut.wav").c_str(), live.c_str(), false);
  EXPECT_EQ(repair.status, RepairStatus::BeingRecorded);
  const std::string out = dir_.File("out");
  // The four conversions run here, one after another, while the array is being initialised; the
  // loop below only looks at their results.
  const std::pair<ConvertResult, ConvertStatus> conversions[] = {
      {EncodeWAV(ConvertSource::File(live.c_str()), ConvertSink::File(out.c_str())),
       ConvertStatus::SourceBeingRecorded},
      {DecodeADPCM68(ConvertSource::File(live.c_str()), ConvertSink::File(out.c_str())),
       ConvertStatus::SourceBeingRecorded},
      {DecodeADPCM68(ConvertSource::File(dir_.File("in.adpcm68").c_str()),
                     ConvertSink::File(live.c_str())),
       ConvertStatus::TargetBeingRecorded},
      {EncodeWAV(ConvertSource::File(dir_.File("in.wav").c_str()), ConvertSink::File(live.c_str())),
       ConvertStatus::TargetBeingRecorded},
  };
  for (const auto& [result, status] : conversions) {
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.systemError, EBUSY);
  }
  EXPECT_FALSE(test::Exists(out));
  EXPECT_EQ(test::ReadFile(live), during);

  // The recording must still accept blocks after all the refusals, and the final count includes
  // the two from before.
  ASSERT_TRUE(fake().DeliverFull(100));
  EXPECT_EQ(SoundRecorderStop(), 3);
  ExpectRecording("live.wav", 3);
  EXPECT_EQ(RepairRecording(live.c_str(), live.c_str(), false).status, RepairStatus::AlreadyWhole);
  EXPECT_EQ(EncodeWAV(ConvertSource::File(live.c_str()), ConvertSink::File(out.c_str())).status,
            ConvertStatus::Done);
}

// A file another recording holds (its lock taken here, on an open file of
// its own, as another process's recorder holds it) keeps every byte: a
// Start is refused before it empties or writes anything, with the export's
// code for a file that failed, and opens no device. Once the lock is gone,
// the file can be recorded.
TEST_F(Recorder, AStartOnAFileAnotherRecordingHoldsLeavesItWhole) {
  const std::string live = dir_.File("live.wav");
  const Bytes recorded = test::SimpleWAV(test::RandomSamples(1000, 3));
  test::WriteFile(live, recorded);
  // An flock lock belongs to the open file description, so this separate open conflicts with the
  // recorder's own even inside one process.
  const int holder = open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Start("live.wav"), 1);
  // Both overloads are tried, the UTF-16 one and the UTF-8 one, and must refuse in the same way.
  const RecorderStartResult wide = StartSoundRecording(Path("live.wav").c_str());
  const RecorderStartResult utf8 = StartSoundRecording(live.c_str());
  for (const RecorderStartResult& result : {wide, utf8}) {
    EXPECT_EQ(result.status, RecorderStartStatus::BeingRecorded);
    EXPECT_EQ(result.systemError, EBUSY);
  }
  EXPECT_EQ(SoundRecorderStop(), 0);
  EXPECT_EQ(test::ReadFile(live), recorded);
  EXPECT_EQ(fake().OpenCount(), 0);

  // Closing the only descriptor of that open file releases its lock. The Start that follows
  // replaces the old contents.
  close(holder);
  ASSERT_EQ(Start("live.wav"), 999);
  ASSERT_TRUE(fake().DeliverFull(1));
  EXPECT_EQ(SoundRecorderStop(), 1);
  ExpectRecording("live.wav", 1);
}

TEST_F(Recorder, EachBufferIsOneWholeBlock) {
  ASSERT_EQ(Start("r.wav"), 999);
  ASSERT_TRUE(fake().DeliverFull(100));
  ASSERT_TRUE(fake().DeliverFull(-200));
  EXPECT_EQ(SoundRecorderStop(), 2);
  ExpectRecording("r.wav", 2);
  const Bytes file = test::ReadFile(dir_.File("r.wav"));
  // Two blocks make 2 * 88200 = 176400 data bytes. The header's 44 bytes bring the file to 176444,
  // and the RIFF size is 8 less than that.
  EXPECT_EQ(file.size(), 176444u);
  EXPECT_EQ(test::U32At(file, 4), 176436u);
  EXPECT_EQ(test::U32At(file, 40), 176400u);
  const auto samples = test::SamplesAt(file, 44);
  EXPECT_EQ(std::count(samples.begin(), samples.begin() + 44100, 100), 44100);
  EXPECT_EQ(std::count(samples.begin() + 44100, samples.end(), -200), 44100);
}

TEST_F(Recorder, OtherMessagesChangeNothing) {
  ASSERT_EQ(Start("r.wav"), 999);
  // Only a filled buffer may count as a block, so none of these messages, known or unknown, may
  // add one or disturb the buffer that is queued.
  for (const WaveInMessage message : {WaveInMessage::Open, WaveInMessage::Close,
                                      static_cast<WaveInMessage>(0x3C1), WaveInMessage{}})
    fake().SendMessage(message);
  ASSERT_TRUE(fake().DeliverFull(7));
  EXPECT_EQ(SoundRecorderStop(), 1);
  ExpectRecording("r.wav", 1);
}

// An input that goes away for good (its sound server died) ends the
// recording: the whole blocks stay under a true header, nothing after
// counts, and the progress says what happened.
TEST_F(Recorder, ALostInputEndsTheRecordingWithItsWholeBlocks) {
  ASSERT_EQ(Start("r.wav"), 999);
  ASSERT_TRUE(fake().DeliverFull(1));
  ASSERT_TRUE(fake().DeliverFull(2));
  EXPECT_FALSE(SoundRecorderProgress().ended);
  fake().SendMessage(WaveInMessage::Lost);
  const RecordingProgress progress = SoundRecorderProgress();
  EXPECT_TRUE(progress.ended);
  EXPECT_TRUE(progress.inputLost);
  fake().DeliverFull(3);
  EXPECT_EQ(SoundRecorderStop(), 2);
  ExpectRecording("r.wav", 2);
  EXPECT_TRUE(SoundRecorderProgress().inputLost);
}

// At Stop the recorder checks that the name still leads to the file it
// recorded: removed, renamed or replaced meanwhile, it says so, and where
// the seconds are now where a name still leads to them; the file that
// took the name is left as it is.
TEST_F(Recorder, AtStopANameThatNoLongerLeadsToTheRecordingIsReported) {
  enum class Change { None, Removed, Renamed, Replaced };
  for (const Change change : {Change::None, Change::Removed, Change::Renamed, Change::Replaced}) {
    SCOPED_TRACE(static_cast<int>(change));
    fake().Reset();
    const std::string path = dir_.File("r.wav");
    const std::string moved = dir_.File("moved.wav");
    std::remove(moved.c_str());
    ASSERT_EQ(Start("r.wav"), 999);
    ASSERT_TRUE(fake().DeliverFull(1));
    if (change == Change::Removed) {
      ASSERT_EQ(std::remove(path.c_str()), 0);
    }
    if (change == Change::Renamed) {
      ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
    }
    if (change == Change::Replaced) {
      test::WriteFile(moved, Bytes{1, 2, 3});
      ASSERT_EQ(std::rename(moved.c_str(), path.c_str()), 0);
    }
    ASSERT_TRUE(fake().DeliverFull(2));
    EXPECT_EQ(SoundRecorderStop(), 2);
    const RecordingProgress progress = SoundRecorderProgress();
    EXPECT_EQ(progress.nameLost, change != Change::None);
    if (change == Change::Renamed) {
      EXPECT_EQ(progress.nowAt, std::filesystem::canonical(moved).string());
      ExpectRecording("moved.wav", 2);
    } else {
      EXPECT_EQ(progress.nowAt, "");
    }
    if (change == Change::None) ExpectRecording("r.wav", 2);
    if (change == Change::Replaced) {
      EXPECT_EQ(test::ReadFile(path), (Bytes{1, 2, 3}));
    }
    if (change == Change::Removed) {
      EXPECT_FALSE(test::Exists(path));
    }
  }
}

TEST_F(Recorder, APartialBufferAtStopIsCompletedWithSilence) {
  // The fake hands back a buffer holding 1000 bytes when it is stopped, which is 500 samples.
  fake().partialBytesAtStop = 1000;
  ASSERT_EQ(Start("r.wav"), 999);
  ASSERT_TRUE(fake().DeliverFull(5));
  EXPECT_EQ(SoundRecorderStop(), 2);
  ExpectRecording("r.wav", 2);
  // Skips the header and the first block. The fake marks its partial data with 0x1234, and the
  // remaining 43600 samples must be zero so that the block is whole.
  const auto samples = test::SamplesAt(test::ReadFile(dir_.File("r.wav")), 44 + Block);
  ASSERT_EQ(samples.size(), 44100u);
  EXPECT_EQ(std::count(samples.begin(), samples.begin() + 500, 0x1234), 500);
  EXPECT_EQ(std::count(samples.begin() + 500, samples.end(), 0), 44100 - 500);
}

TEST_F(Recorder, ASecondRecordingStartsFromTheFirstOnesHeader) {
  ASSERT_EQ(Start("first.wav"), 999);
  ASSERT_TRUE(fake().DeliverFull(1));
  ASSERT_TRUE(fake().DeliverFull(1));
  ASSERT_EQ(SoundRecorderStop(), 2);
  const Bytes first = test::ReadFile(dir_.File("first.wav"));

  ASSERT_EQ(Start("second.wav"), 999);
  // Until its own Stop the second file begins with the header finished for the first, whose sizes
  // stand for two blocks. The Stop below writes the sizes for one.
  EXPECT_EQ(test::ReadFile(dir_.File("second.wav")), Bytes(first.begin(), first.begin() + 44));
  ASSERT_TRUE(fake().DeliverFull(3));
  EXPECT_EQ(SoundRecorderStop(), 1);
  ExpectRecording("second.wav", 1);
}

// One device step made to fail, and what the export and the device should then show.
struct FailureCase {
  const char* name;
  // Points at the field of the fake that holds this step's result, so one test body can fail any
  // of the steps.
  WaveInResult FakeWaveIn::*step;
  int32_t result;
  std::vector<std::string> calls;  // the device calls of Start and Stop
};

// GoogleTest finds this function by argument lookup and prints the case's name with it.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RecorderFailures : public Recorder, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RecorderFailures, ReportTheStepAndStopLeavesAnEmptyWAV) {
  const FailureCase& c = GetParam();
  // The member access c.step binds first, so this sets the field of the fake that the case names.
  fake().*c.step = WaveInResult::Error;
  EXPECT_EQ(Start("r.wav"), c.result);
  EXPECT_EQ(test::ReadFile(dir_.File("r.wav")).size(), 44u);
  EXPECT_EQ(Start("other.wav"), 1) << "a failed start stays in place until Stop";
  EXPECT_FALSE(test::Exists(dir_.File("other.wav")));
  EXPECT_EQ(SoundRecorderStop(), 0);
  ExpectRecording("r.wav", 0);
  // The list is compared whole, so it also shows that the refused second Start made no device
  // call.
  EXPECT_EQ(fake().Calls(), c.calls);
  // The first Stop cleared the failed start, so a second one has nothing left to report.
  EXPECT_EQ(SoundRecorderStop(), 0);
}

// A device that did not open needs no clean-up. Once it is open, a failure to queue or to start
// still has to be followed by stop, unprepare and close, in that order.
INSTANTIATE_TEST_SUITE_P(
    Steps, RecorderFailures,
    ::testing::Values(FailureCase{"Open", &FakeWaveIn::openResult, 1, {"open"}},
                      FailureCase{"Queue",
                                  &FakeWaveIn::addResult,
                                  2,
                                  {"open", "prepare", "add", "stop", "unprepare", "close"}},
                      FailureCase{
                          "Start",
                          &FakeWaveIn::startResult,
                          3,
                          {"open", "prepare", "add", "start", "stop", "unprepare", "close"}}),
    [](const auto& info) { return info.param.name; });

// The buffer was queued before the capture failed to start, so stopping the device hands it back.
// With 88200 bytes in it, that is one whole block, and Stop reports it.
TEST_F(Recorder, AfterAFailedCaptureStartABufferHandedBackAtStopCounts) {
  fake().startResult = WaveInResult::Error;
  fake().partialBytesAtStop = 88200;
  EXPECT_EQ(Start("r.wav"), 3);
  EXPECT_EQ(SoundRecorderStop(), 1);
  ExpectRecording("r.wav", 1);
}

TEST_F(Recorder, StartWhileRecordingLeavesTheRecordingAlone) {
  ASSERT_EQ(Start("r.wav"), 999);
  ASSERT_TRUE(fake().DeliverFull(1));
  // Refused before the new file is made, which is why other.wav must not exist, and without a
  // second open of the device.
  EXPECT_EQ(Start("other.wav"), 1);
  EXPECT_FALSE(test::Exists(dir_.File("other.wav")));
  ASSERT_TRUE(fake().DeliverFull(2));
  EXPECT_EQ(SoundRecorderStop(), 2);
  ExpectRecording("r.wav", 2);
  EXPECT_EQ(fake().OpenCount(), 1);
}

TEST_F(Recorder, StopWithoutStartDoesNothing) {
  EXPECT_EQ(SoundRecorderStop(), 0);
  EXPECT_TRUE(fake().Calls().empty());
}

TEST_F(Recorder, AnUncreatablePathOpensNoDevice) {
  EXPECT_EQ(Start("no/such/dir/r.wav"), 1);
  EXPECT_EQ(ADPCMSoundRecorderStart(nullptr), 1);
  // A low surrogate with no high one before it cannot be turned into a file name.
  const std::u16string unpaired = Path("x") + char16_t(0xDC00);
  EXPECT_EQ(ADPCMSoundRecorderStart(unpaired.c_str()), 1);
  // A device that takes no data cannot hold a header either.
  EXPECT_EQ(ADPCMSoundRecorderStart(u"/dev/full"), 1);
  // The file comes before the device: each of these paths failed before an open was tried.
  EXPECT_EQ(fake().OpenCount(), 0);
  EXPECT_EQ(SoundRecorderStop(), 0);
  EXPECT_TRUE(fake().Calls().empty());
  // And the recorder is free for the next recording.
  EXPECT_EQ(Start("r.wav"), 999);
  EXPECT_EQ(SoundRecorderStop(), 0);
}

TEST_F(Recorder, AcceptsLongAndNonASCIIPaths) {
  const std::string name = std::string(180, 'l') + "-\u00e9\u97f3\U0001F3B5.wav";
  // Makes sure that the path is longer than the 199 bytes at which the conversion exports stop.
  ASSERT_GT((dir_.path() / name).string().size(), 200u);
  ASSERT_EQ(Start(name), 999);
  ASSERT_TRUE(fake().DeliverFull(1));
  EXPECT_EQ(SoundRecorderStop(), 1);
  ExpectRecording(name, 1);
}

// A device that captures faster than real time hands the buffer back again
// as soon as it is queued, so a drain at stop never finds it empty.
TEST_F(Recorder, StopTakesOnlyTheBlockInProgressFromADeviceFasterThanRealTime) {
  // The fake has up to 50 full buffers ready when it is stopped. A Stop that kept queueing the
  // buffer while it drained would record them too.
  fake().fullBuffersAtStop = 50;
  ASSERT_EQ(Start("r.wav"), 999);
  ASSERT_TRUE(fake().DeliverFull(1));
  ASSERT_TRUE(fake().DeliverFull(2));
  // Two blocks delivered and the one in progress make three.
  EXPECT_EQ(SoundRecorderStop(), 3);
  EXPECT_EQ(fake().HandedBackAtStop(), 1);
  ExpectRecording("r.wav", 3);
  // Skips two blocks to reach the third, whose value 0x4321 differs from the delivered 1 and 2 and
  // shows that it came from the buffer handed back at stop.
  const auto samples = test::SamplesAt(test::ReadFile(dir_.File("r.wav")), 44 + 2 * Block);
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0x4321), 44100);
}

TEST_F(Recorder, ABlockLimitEndsCaptureAfterExactlyThatManyBlocks) {
  for (const int32_t limit : {1, 3}) {
    SCOPED_TRACE(limit);
    fake().Reset();
    // The device still has data to give at stop, partial and full, so a recorder that took
    // anything past the limit would show a higher count.
    fake().partialBytesAtStop = 1000;
    fake().fullBuffersAtStop = 5;
    const std::string name = "limit" + std::to_string(limit) + ".wav";
    ASSERT_EQ(StartSoundRecording(Path(name).c_str(), {limit}).status,
              RecorderStartStatus::Started);
    for (int32_t i = 0; i < limit; ++i) {
      // Checked before each delivery, so ended may turn true only after the last block allowed.
      EXPECT_FALSE(SoundRecorderProgress().ended);
      ASSERT_TRUE(fake().DeliverFull(static_cast<int16_t>(i + 1)));
    }
    EXPECT_FALSE(fake().DeliverFull(9)) << "no buffer is queued after the last block";
    // Read before Stop: the capture ends by itself at the limit, though the recording still has to
    // be closed by a Stop.
    const RecordingProgress progress = SoundRecorderProgress();
    EXPECT_EQ(progress.blocks, limit);
    EXPECT_TRUE(progress.ended);
    EXPECT_EQ(progress.writeError, 0);
    EXPECT_EQ(SoundRecorderStop(), limit);
    EXPECT_EQ(fake().HandedBackAtStop(), 0);
    ExpectRecording(name, limit);
  }
}

TEST_F(Recorder, WithoutALimitARecordingRunsUntilStop) {
  ASSERT_EQ(StartSoundRecording(Path("r.wav").c_str()).status, RecorderStartStatus::Started);
  // Each delivery must find the buffer queued again, so a recording that ended by itself would
  // fail here.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(fake().DeliverFull(1));
  const RecordingProgress progress = SoundRecorderProgress();
  EXPECT_EQ(progress.blocks, 20);
  EXPECT_FALSE(progress.ended);
  EXPECT_EQ(SoundRecorderStop(), 20);
}

// The export's three codes stay as they were; the recorder's own result
// says which step failed and why.
TEST_F(Recorder, AFailedStartSaysWhatFailed) {
  const std::u16string unpaired = Path("x") + char16_t(0xDC00);
  const std::u16string missing = Path("no/such/dir/r.wav");
  // A path that cannot be used fails before any system call, so its systemError is 0; the other
  // cases carry the errno of the call that failed.
  const struct {
    const char* name;
    const ADPCM68Char* path;
    RecorderStartStatus status;
    int systemError;
  } cases[] = {
      {"null", nullptr, RecorderStartStatus::PathUnusable, 0},
      {"empty", u"", RecorderStartStatus::PathUnusable, 0},
      {"unpaired surrogate", unpaired.c_str(), RecorderStartStatus::PathUnusable, 0},
      {"missing directory", missing.c_str(), RecorderStartStatus::FileUncreatable, ENOENT},
      {"full device", u"/dev/full", RecorderStartStatus::FileWriteFailed, ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecorderStartResult result = StartSoundRecording(c.path);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.systemError, c.systemError);
    // A refused start leaves nothing to stop. The same holds after the export's call on the same
    // path below.
    EXPECT_EQ(SoundRecorderStop(), 0);
    EXPECT_EQ(ADPCMSoundRecorderStart(c.path), 1);
    EXPECT_EQ(SoundRecorderStop(), 0);
  }
  EXPECT_TRUE(test::Exists("/dev/full")) << "a file Start did not make stays";
  EXPECT_EQ(fake().OpenCount(), 0);

  ASSERT_EQ(Start("r.wav"), 999);
  // A start during a recording is told apart from the others by its status, while the export gives
  // the same code 1 as for a bad path.
  EXPECT_EQ(StartSoundRecording(Path("other.wav").c_str()).status, RecorderStartStatus::Busy);
  EXPECT_EQ(SoundRecorderStop(), 0);

  // Pairs each device step with the recorder's own status and with the export's code for the same
  // failure.
  const struct {
    WaveInResult FakeWaveIn::*step;
    RecorderStartStatus status;
    int32_t code;
  } deviceSteps[] = {
      {&FakeWaveIn::openResult, RecorderStartStatus::DeviceOpenFailed, 1},
      {&FakeWaveIn::addResult, RecorderStartStatus::QueueFailed, 2},
      {&FakeWaveIn::startResult, RecorderStartStatus::CaptureStartFailed, 3},
  };
  for (const auto& c : deviceSteps) {
    SCOPED_TRACE(c.code);
    // Only one step may fail at a time; without the reset the failed open of the first pass would
    // hide the later steps.
    fake().Reset();
    fake().*c.step = WaveInResult::Error;
    const RecorderStartResult result = StartSoundRecording(Path("d.wav").c_str());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(SoundRecorderStop(), 0);
    ExpectRecording("d.wav", 0);
    // The failing step is still set, so the export meets the same failure on the file left by the
    // first attempt.
    EXPECT_EQ(ADPCMSoundRecorderStart(Path("d.wav").c_str()), c.code);
    EXPECT_EQ(SoundRecorderStop(), 0);
    ExpectRecording("d.wav", 0);
  }
}

// What an observer was told, as the meter of a caller would see it.
class BlockLog final : public RecordingObserver {
 public:
  // Runs on whichever thread delivers the buffer, or during Stop for the last block, so the log is
  // kept under a lock.
  void OnBlock(const uint8_t* samples, uint32_t count) override {
    // A caller may ask where the recording stands from inside.
    const int32_t written = SoundRecorderProgress().blocks;
    // Taken only after the recorder has been asked for its progress, so this lock is not held
    // during a call into the recorder.
    std::lock_guard<std::mutex> lock(mutex_);
    // count is in samples of two bytes. The bytes are copied, so the log does not depend on the
    // recorder's buffer after the call.
    blocks_.emplace_back(samples, samples + 2 * count);
    writtenWhenTold_.push_back(written);
  }
  // Returns a copy made under the lock, so a test can look at it while blocks are still arriving.
  std::vector<Bytes> Blocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
  }
  std::vector<int32_t> WrittenWhenTold() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writtenWhenTold_;
  }

 private:
  // Guards both vectors, which grow together: entry i of each belongs to the same block.
  std::mutex mutex_;
  std::vector<Bytes> blocks_;
  std::vector<int32_t> writtenWhenTold_;
};

// The observer is told of exactly the blocks the file holds, in order, with
// the file's bytes, after each is written; blocks past the limit, and any
// once Stop has returned, are not told.
TEST_F(Recorder, AnObserverIsToldOfEachBlockTheFileHolds) {
  BlockLog log;
  fake().partialBytesAtStop = 1000;
  RecordingOptions options;
  options.observer = &log;
  ASSERT_EQ(StartSoundRecording(Path("r.wav").c_str(), options).status,
            RecorderStartStatus::Started);
  ASSERT_TRUE(fake().DeliverFull(100));
  ASSERT_TRUE(fake().DeliverFull(-300));
  EXPECT_EQ(log.Blocks().size(), 2u);
  // The 1000 bytes handed back at stop are completed to a third block, which the observer must be
  // told of as well.
  EXPECT_EQ(SoundRecorderStop(), 3);
  // With the recording over there is no queued buffer to fill, so nothing may reach the log.
  EXPECT_FALSE(fake().DeliverFull(5));
  const Bytes file = test::ReadFile(dir_.File("r.wav"));
  ASSERT_EQ(file.size(), 44 + 3 * uint64_t{Block});
  const std::vector<Bytes> blocks = log.Blocks();
  ASSERT_EQ(blocks.size(), 3u);
  for (size_t i = 0; i < blocks.size(); ++i)
    EXPECT_EQ(blocks[i], Bytes(file.begin() + 44 + i * Block, file.begin() + 44 + (i + 1) * Block))
        << "block " << i;
  // The count seen from inside OnBlock already includes the block being told, which shows that the
  // write comes first.
  EXPECT_EQ(log.WrittenWhenTold(), (std::vector<int32_t>{1, 2, 3}));

  // A second log for the limited recording, so that the blocks of the first do not count. The fake
  // still has its partial buffer for the stop, which the limit must keep out.
  BlockLog limited;
  options.observer = &limited;
  options.blockLimit = 1;
  ASSERT_EQ(StartSoundRecording(Path("one.wav").c_str(), options).status,
            RecorderStartStatus::Started);
  ASSERT_TRUE(fake().DeliverFull(7));
  EXPECT_FALSE(fake().DeliverFull(8));
  EXPECT_EQ(SoundRecorderStop(), 1);
  EXPECT_EQ(limited.Blocks().size(), 1u);
}

// Exclusive starts never replace what is there; the export's replace.
TEST_F(Recorder, AnExclusiveStartLeavesAnExistingFileAlone) {
  const Bytes kept{1, 2, 3};
  test::WriteFile(dir_.File("r.wav"), kept);
  RecordingOptions exclusive;
  exclusive.exclusive = true;
  // Tried with a UTF-16 path here and a UTF-8 one below; neither may touch the three bytes or open
  // the device.
  const RecorderStartResult refused = StartSoundRecording(Path("r.wav").c_str(), exclusive);
  EXPECT_EQ(refused.status, RecorderStartStatus::TargetExists);
  EXPECT_EQ(refused.systemError, EEXIST);
  EXPECT_EQ(StartSoundRecording(dir_.File("r.wav").c_str(), exclusive).status,
            RecorderStartStatus::TargetExists);
  EXPECT_EQ(SoundRecorderStop(), 0);
  EXPECT_EQ(test::ReadFile(dir_.File("r.wav")), kept);
  EXPECT_EQ(fake().OpenCount(), 0);

  // The flag refuses only what is already there; a new name records as usual.
  ASSERT_EQ(StartSoundRecording(dir_.File("new.wav").c_str(), exclusive).status,
            RecorderStartStatus::Started);
  ASSERT_TRUE(fake().DeliverFull(1));
  EXPECT_EQ(SoundRecorderStop(), 1);
  ExpectRecording("new.wav", 1);

  // The same file through the export, which has no such option: the three bytes give way to an
  // empty recording.
  ASSERT_EQ(Start("r.wav"), 999);
  EXPECT_EQ(SoundRecorderStop(), 0);
  ExpectRecording("r.wav", 0);
}

// A UTF-8 name is taken as it is, as strictly as the export's UTF-16: the
// same file, and the same refusals.
TEST_F(Recorder, AUTF8NameRecordsAsItsUTF16FormDoes) {
  const std::string name = std::string(180, 'l') + "-\u00e9\u97f3\U0001F3B5.wav";
  ASSERT_EQ(StartSoundRecording(dir_.File(name).c_str()).status, RecorderStartStatus::Started);
  ASSERT_TRUE(fake().DeliverFull(1));
  EXPECT_EQ(SoundRecorderStop(), 1);
  ExpectRecording(name, 1);

  std::filesystem::create_directory(dir_.path() / "x");
  // The bait for the overlong name: a lenient decoder would read C0 AF as '/' and record into this
  // file. It is checked to be still empty at the end.
  test::WriteFile(dir_.File("x/y.wav"), Bytes{});
  const std::string missing = dir_.File("no/such/dir/r.wav");
  // C0 AF is an overlong '/', ED A0 80 an encoded surrogate.
  const std::string overlong = dir_.File("x\xc0\xafy.wav");
  const std::string surrogate = dir_.File("a\xed\xa0\x80.wav");
  const struct {
    const char* name;
    const char* path;
    RecorderStartStatus status;
    int systemError;
  } cases[] = {
      {"null", nullptr, RecorderStartStatus::PathUnusable, 0},
      {"empty", "", RecorderStartStatus::PathUnusable, 0},
      {"overlong", overlong.c_str(), RecorderStartStatus::PathUnusable, 0},
      {"surrogate", surrogate.c_str(), RecorderStartStatus::PathUnusable, 0},
      {"missing directory", missing.c_str(), RecorderStartStatus::FileUncreatable, ENOENT},
      {"full device", "/dev/full", RecorderStartStatus::FileWriteFailed, ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecorderStartResult result = StartSoundRecording(c.path);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.systemError, c.systemError);
    EXPECT_EQ(SoundRecorderStop(), 0);
  }
  EXPECT_EQ(test::ReadFile(dir_.File("x/y.wav")), Bytes{});
  // The single open is that of the first recording, so none of the refused names reached the
  // device.
  EXPECT_EQ(fake().OpenCount(), 1);
}

// Stop races a storm of buffers delivered from another thread: whatever the
// interleaving, the count returned, the header and the file length agree,
// and nothing is written after Stop.
TEST_F(Recorder, StopRacingACallbackStormKeepsFileHeaderAndCountInStep) {
  // The fixed seed gives the same sequence of numbers in each run, though the threads still
  // interleave as they will.
  std::mt19937 random(2024);
  for (int round = 0; round < 60; ++round) {
    fake().Reset();
    // Odd rounds have 4410 bytes waiting at stop, which must be completed to a block; even rounds
    // have none.
    fake().partialBytesAtStop = round % 2 ? 4410 : 0;
    const std::string name = "storm" + std::to_string(round) + ".wav";
    ASSERT_EQ(Start(name), 999);
    std::atomic<bool> done{false};
    // DeliverFull's true adds 1 and its false adds nothing, so this counts the buffers the
    // recorder had queued.
    std::atomic<int> delivered{0};
    // Keeps delivering without a pause until done is set. The loop after it draws a new number
    // from 0 to 3 on each pass and goes on once that many buffers have been taken, so Stop comes
    // at a varying point.
    std::thread storm([&] {
      while (!done.load()) delivered += fake().DeliverFull(static_cast<int16_t>(round));
    });
    while (delivered.load() < static_cast<int>(random() % 4)) std::this_thread::yield();
    // Called with the storm still running, so a delivery may be under way at this moment.
    const int32_t count = SoundRecorderStop();
    // Taken at once and compared after the storm has ended, so a block written late would show as
    // a longer file.
    const auto sizeAtStop = std::filesystem::file_size(dir_.File(name));
    // Deliveries after Stop must not reach the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Set only after the pause, so the storm has time to try deliveries on a stopped recorder.
    done = true;
    storm.join();
    ExpectRecording(name, count);
    EXPECT_EQ(std::filesystem::file_size(dir_.File(name)), sizeAtStop);
    // The buffer handed back at stop can add one block to those delivered; anything more would be
    // a block counted twice.
    EXPECT_LE(count, delivered.load() + 1);
  }
}

// The same with an observer: whatever the interleaving, once Stop returns
// the observer has been told of exactly the blocks the file holds.
TEST_F(Recorder, StopRacingACallbackStormLeavesTheObserverToldOfEachBlock) {
  for (int round = 0; round < 30; ++round) {
    fake().Reset();
    // A fresh log for each round. It is declared before the storm and outlives it, since the
    // thread is joined before the round ends.
    BlockLog log;
    RecordingOptions options;
    options.observer = &log;
    const std::string name = "storm" + std::to_string(round) + ".wav";
    ASSERT_EQ(StartSoundRecording(Path(name).c_str(), options).status,
              RecorderStartStatus::Started);
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    std::thread storm([&] {
      while (!done.load()) delivered += fake().DeliverFull(static_cast<int16_t>(round));
    });
    while (delivered.load() < round % 3) std::this_thread::yield();
    const int32_t count = SoundRecorderStop();
    // Read before the pause, while the storm still runs, so the two checks below tell apart a
    // block missed at stop and one told too late.
    const size_t toldAtStop = log.Blocks().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done = true;
    storm.join();
    EXPECT_EQ(toldAtStop, static_cast<size_t>(count));
    EXPECT_EQ(log.Blocks().size(), toldAtStop);
  }
}

}  // namespace
}  // namespace adpcm68

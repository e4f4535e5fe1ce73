// SPDX-License-Identifier: MIT
#include "recorder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "paths/paths.h"
#include "wavfile/file_replacement.h"
#include "wavfile/wavfile.h"

namespace adpcm68 {

namespace {

enum class RecorderState { Idle, Recording, FailedStart };

int32_t RecordSampleRate = 44100;

std::FILE* RecorderFile;
WaveInHandle RecorderDevice;
WaveInHeader RecorderBufferHeader;
uint8_t CaptureBuffer[RecorderBlockBytes];
uint8_t BlockBuffer[RecorderBlockBytes];
int32_t BlockCount;
WAVHeader RecorderHeaderImage;

// Start and Stop run on the host's threads and take RecorderControlLock for
// their whole length. The callback runs on the device's thread and takes
// RecorderDeliveryLock for its whole length, and within it RecorderBlockLock,
// which guards the file, the count, the capture buffer, the header record and
// the flags below between Start and Stop. BlockBuffer is written only by the
// callback, so the delivery lock alone lets the observer read it after the
// block lock is released. Stop never holds either lock while it calls the
// device, so a callback in progress can always finish.
std::mutex RecorderControlLock;
std::mutex RecorderDeliveryLock;
std::mutex RecorderBlockLock;
RecorderState State = RecorderState::Idle;
bool DeviceOpen;
bool AcceptingBlocks;
// Set once Stop has begun: the block in progress is still taken, but its
// buffer is not queued again, so a device that delivers faster than real
// time cannot keep Stop waiting.
bool StopBegun;
int32_t BlockLimit;
int BlockWriteError;  // errno of the first failed block write, or 0
bool BlockWriteFailed;
bool InputLost;
// What Stop found of the recording's name: see RecordingProgress.
bool NameLost;
std::string NowAt;
RecordingObserver* Observer;
// The recording's wide name, to cut off a partly written block; empty when
// the name has no wide form.
WidePath RecorderPath;
const WaveInDevice* ActiveDevice;
// Where a recording into a stream began, for its final header; -1 where the
// stream cannot go back there.
long StreamStart = -1;
bool IntoStream;

// The recording's name as the caller gave it: UTF-16 from the export, UTF-8
// from the tool.
class RecordingName {
 public:
  explicit RecordingName(const PathChar* wide) : wide_(wide) {}
  explicit RecordingName(const char* utf8) : utf8_(utf8) {}

  bool Missing() const { return wide_ ? wide_[0] == 0 : !utf8_ || utf8_[0] == 0; }

  // Opens the file for writing without emptying it, so that it can be
  // claimed first. Fails without setting errno when the name cannot be
  // converted; the file system's refusals always set it.
  std::FILE* Open(bool exclusive) const {
    return wide_ ? OpenWidePathUntruncated(wide_, exclusive)
                 : OpenUTF8PathUntruncated(utf8_, exclusive);
  }

  // The name in UTF-16, as the wide file operations take it; empty when it
  // has no such form (a UTF-8 name that is not well-formed cannot be opened
  // either).
  WidePath WideName() const {
    if (Missing()) return {};
    if (!wide_) return WideFilePath(utf8_);
    try {
      return WidePath(wide_);
    } catch (...) {
      return {};
    }
  }

 private:
  const PathChar* wide_ = nullptr;
  const char* utf8_ = nullptr;
};

// Whether something already exists at `path`; true when that cannot be
// told, so that only a file Start surely made is ever removed.
bool SomethingExistsAt(const WidePath& path) {
  return path.empty() || WidePathExists(path.c_str());
}

void RemoveCreatedFile(const WidePath& path) {
  if (!path.empty()) RemoveWidePath(path.c_str());
}

RecorderStartResult OpenFailure(bool exclusive) {
  if (errno == 0 || errno == EILSEQ) return {RecorderStartStatus::PathUnusable, 0};
  if (exclusive && errno == EEXIST) return {RecorderStartStatus::TargetExists, EEXIST};
  return {RecorderStartStatus::FileUncreatable, errno};
}

// Opens the target, claims it, and only then empties it and writes the
// placeholder header into it: a file another recording holds keeps every
// byte.
RecorderStartResult OpenRecordingFile(const RecordingName& name, bool exclusive,
                                      const WidePath& path, std::FILE*& file) {
  if (name.Missing()) return {RecorderStartStatus::PathUnusable, 0};
  const bool existed = SomethingExistsAt(path);
  errno = 0;
  file = name.Open(exclusive);
  if (!file && errno == EBUSY) return {RecorderStartStatus::BeingRecorded, EBUSY};
  if (!file) return OpenFailure(exclusive);
  // Held to Stop, so that repair and the conversions leave it alone.
  if (const int claim = ClaimForRecording(file)) {
    std::fclose(file);
    file = nullptr;
    if (claim == EBUSY) return {RecorderStartStatus::BeingRecorded, EBUSY};
    if (!existed) RemoveCreatedFile(path);
    return {RecorderStartStatus::FileUncreatable, claim};
  }
  // Unbuffered, so that each block reaches the file, or fails, in its own
  // write.
  std::setvbuf(file, nullptr, _IONBF, 0);
  errno = 0;
  FileSizeSignalHeld held;
  if (std::fwrite(RecorderHeaderImage.bytes, sizeof RecorderHeaderImage.bytes, 1, file) != 1) {
    const int error = errno;
    std::fclose(file);
    file = nullptr;
    if (!existed) RemoveCreatedFile(path);
    return {RecorderStartStatus::FileWriteFailed, error};
  }
  return {RecorderStartStatus::Started, 0};
}

// A block whose write fails or is short ends the recording's data there, so
// the final header never claims bytes the file does not hold. True when the
// block is in the file.
bool WriteBlock() {
  if (BlockWriteFailed || BlockCount >= BlockLimit) return false;
  FileSizeSignalHeld held;
  errno = 0;
  if (std::fwrite(BlockBuffer, 2, RecorderBlockBytes / 2, RecorderFile) != RecorderBlockBytes / 2) {
    BlockWriteFailed = true;
    BlockWriteError = errno;
    return false;
  }
  ++BlockCount;
  return true;
}

// Opens the device and queues the capture buffer.
RecorderStartStatus StartDevice() {
  ActiveDevice = &PlatformWaveIn();
  const WaveInFormat format{WaveInFormatPCM,
                            1,
                            static_cast<uint32_t>(RecordSampleRate),
                            static_cast<uint32_t>(RecordSampleRate) * 2,
                            2,
                            16,
                            0};
  if (ActiveDevice->open(&RecorderDevice, WaveInDefaultDevice, &format, SoundRecorderCallback, 0,
                         WaveInCallbackFunction) != WaveInResult::NoError)
    return RecorderStartStatus::DeviceOpenFailed;
  DeviceOpen = true;
  RecorderBufferHeader = WaveInHeader{
      reinterpret_cast<char*>(CaptureBuffer), RecorderBlockBytes, 0, 0, 0, 0, nullptr, 0};
  ActiveDevice->prepareHeader(RecorderDevice, &RecorderBufferHeader, sizeof RecorderBufferHeader);
  if (ActiveDevice->addBuffer(RecorderDevice, &RecorderBufferHeader, sizeof RecorderBufferHeader) !=
      WaveInResult::NoError)
    return RecorderStartStatus::QueueFailed;
  if (ActiveDevice->start(RecorderDevice) != WaveInResult::NoError)
    return RecorderStartStatus::CaptureStartFailed;
  return RecorderStartStatus::Started;
}

void CloseDevice() {
  if (!DeviceOpen) return;
  ActiveDevice->stop(RecorderDevice);
  ActiveDevice->unprepareHeader(RecorderDevice, &RecorderBufferHeader, sizeof RecorderBufferHeader);
  ActiveDevice->close(RecorderDevice);
  DeviceOpen = false;
}

// Starts a recording into a stream with a pipe's header: both sizes at
// their largest.
RecorderStartResult OpenRecordingStream(std::FILE* stream) {
  std::setvbuf(stream, nullptr, _IONBF, 0);
  StreamStart = WritesOnlyAtEnd(stream) ? -1 : std::ftell(stream);
  WAVHeader header;
  FillWAVHeader(&header, 0);
  WriteU32LE(header.bytes + 4, UINT32_MAX);
  WriteU32LE(header.bytes + 40, UINT32_MAX);
  errno = 0;
  if (std::fwrite(header.bytes, sizeof header.bytes, 1, stream) != 1) {
    const int error = errno;
    std::fclose(stream);
    return {RecorderStartStatus::FileWriteFailed, error};
  }
  return {RecorderStartStatus::Started, 0};
}

RecorderStartResult StartRecording(const RecordingName& name, const RecordingOptions& options) {
  std::lock_guard<std::mutex> control(RecorderControlLock);
  if (State != RecorderState::Idle) {
    if (options.stream) std::fclose(options.stream);
    return {RecorderStartStatus::Busy, 0};
  }
  std::FILE* file = options.stream;
  WidePath path;
  if (file) {
    const RecorderStartResult opened = OpenRecordingStream(file);
    if (opened.status != RecorderStartStatus::Started) return opened;
  } else {
    path = name.WideName();
    const RecorderStartResult opened = OpenRecordingFile(name, options.exclusive, path, file);
    if (opened.status != RecorderStartStatus::Started) return opened;
  }
  IntoStream = options.stream != nullptr;
  RecorderPath = std::move(path);
  {
    std::lock_guard<std::mutex> block(RecorderBlockLock);
    RecorderFile = file;
    BlockCount = 0;
    const int32_t limit = options.blockLimit;
    BlockLimit = limit > 0 && limit < MaxBlockCount ? limit : MaxBlockCount;
    Observer = options.observer;
    BlockWriteFailed = false;
    BlockWriteError = 0;
    InputLost = false;
    NameLost = false;
    NowAt.clear();
    StopBegun = false;
    AcceptingBlocks = true;
  }
  const RecorderStartStatus status = StartDevice();
  State = status == RecorderStartStatus::Started ? RecorderState::Recording
                                                 : RecorderState::FailedStart;
  return {status, 0};
}

}  // namespace

RecorderStartResult StartSoundRecording(const PathChar* path, const RecordingOptions& options) {
  return StartRecording(RecordingName(path), options);
}

RecorderStartResult StartSoundRecording(const char* path, const RecordingOptions& options) {
  return StartRecording(RecordingName(path), options);
}

void SoundRecorderCallback(WaveInHandle device, WaveInMessage message, uintptr_t, uintptr_t,
                           uintptr_t) {
  if (message == WaveInMessage::Lost) {
    // The whole blocks stay; the recording ends where the input went.
    std::lock_guard<std::mutex> delivery(RecorderDeliveryLock);
    std::lock_guard<std::mutex> block(RecorderBlockLock);
    if (AcceptingBlocks) InputLost = true;
    AcceptingBlocks = false;
    return;
  }
  if (message != WaveInMessage::Data) return;
  std::lock_guard<std::mutex> delivery(RecorderDeliveryLock);
  RecordingObserver* observer = nullptr;
  {
    std::lock_guard<std::mutex> block(RecorderBlockLock);
    if (!AcceptingBlocks) return;
    // A buffer handed back empty is the device giving it up as it resets or
    // closes: there is nothing to write, and queueing it again would keep
    // the device from closing.
    if (RecorderBufferHeader.bytesRecorded == 0) return;
    // A buffer handed back partly filled at stop keeps the block whole, with
    // silence after what was recorded rather than the previous second.
    uint32_t recorded = RecorderBufferHeader.bytesRecorded;
    if (recorded > RecorderBlockBytes) recorded = RecorderBlockBytes;
    std::memcpy(BlockBuffer, CaptureBuffer, recorded);
    std::memset(BlockBuffer + recorded, 0, RecorderBlockBytes - recorded);
    RecorderBufferHeader.bytesRecorded = 0;
    // The last block the recording takes keeps its buffer: nothing more is
    // captured after it.
    const bool last = StopBegun || BlockCount + 1 >= BlockLimit;
    if (!last) ActiveDevice->addBuffer(device, &RecorderBufferHeader, sizeof RecorderBufferHeader);
    if (WriteBlock()) observer = Observer;
    if (last) AcceptingBlocks = false;
  }
  if (observer) observer->OnBlock(BlockBuffer, RecorderBlockBytes / 2);
}

RecordingProgress SoundRecorderProgress() {
  std::lock_guard<std::mutex> block(RecorderBlockLock);
  RecordingProgress progress;
  progress.blocks = BlockCount;
  progress.ended = (RecorderFile && !AcceptingBlocks) || BlockWriteFailed;
  progress.writeError = BlockWriteFailed ? BlockWriteError : 0;
  progress.inputLost = InputLost;
  progress.nameLost = NameLost;
  if (NameLost) progress.nowAt = NowAt;
  return progress;
}

int32_t SoundRecorderStop() {
  std::lock_guard<std::mutex> control(RecorderControlLock);
  if (State == RecorderState::Idle) return 0;
  {
    std::lock_guard<std::mutex> block(RecorderBlockLock);
    StopBegun = true;
  }
  CloseDevice();
  int32_t count;
  bool cutShort;
  std::FILE* file;
  {
    std::lock_guard<std::mutex> block(RecorderBlockLock);
    AcceptingBlocks = false;
    count = BlockCount;
    cutShort = BlockWriteFailed;
    file = RecorderFile;
    RecorderFile = nullptr;
    Observer = nullptr;
  }
  // A callback that took its block before that may still be telling the
  // observer of it; once it has, the observer is told of nothing more.
  { std::lock_guard<std::mutex> delivery(RecorderDeliveryLock); }
  FillWAVHeader(&RecorderHeaderImage, static_cast<uint32_t>(count) * RecorderBlockBytes);
  FileSizeSignalHeld held;
  const long start = IntoStream ? StreamStart : 0;
  if (start >= 0 && std::fseek(file, start, SEEK_SET) == 0)
    std::fwrite(RecorderHeaderImage.bytes, 1, sizeof RecorderHeaderImage.bytes, file);
  // A name removed, renamed or replaced meanwhile no longer leads to what
  // was recorded: the caller is told, and where its seconds are now.
  const bool named =
      IntoStream || RecorderPath.empty() || WidePathLeadsTo(RecorderPath.c_str(), file);
  std::string nowAt;
  if (!named) {
    try {
      nowAt = CurrentNameOf(file);
    } catch (...) {
    }
  }
  std::fclose(file);
  if (cutShort && named && !RecorderPath.empty()) {
    // The failed write may have left part of a block behind the last whole
    // one: the file is cut back to what its header states (only where the
    // name still leads to it: another file now there is not touched).
    TruncateWidePath(RecorderPath.c_str(), WAVHeaderSize + uint64_t{RecorderBlockBytes} * count);
  }
  {
    std::lock_guard<std::mutex> block(RecorderBlockLock);
    NameLost = !named;
    NowAt.swap(nowAt);
  }
  State = RecorderState::Idle;
  return count;
}

}  // namespace adpcm68

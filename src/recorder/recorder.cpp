#include "recorder.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "interface/interface.h"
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
// their whole length. The callback runs on the device's thread and takes only
// RecorderBlockLock, which guards the file, the count, the buffers and the
// header record between Start and Stop. Stop never holds RecorderBlockLock
// while it calls the device, so a callback that is re-queueing can always
// finish.
std::mutex RecorderControlLock;
std::mutex RecorderBlockLock;
RecorderState State = RecorderState::Idle;
bool DeviceOpen;
bool AcceptingBlocks;
bool BlockWriteFailed;
std::basic_string<ADPCM68Char> RecorderPath;  // to cut off a partly written block
const WaveInDevice* DeviceOverride;
const WaveInDevice* ActiveDevice;

const WaveInDevice& ChosenDevice() { return DeviceOverride ? *DeviceOverride : PlatformWaveIn(); }

// A block whose write fails or is short ends the recording's data there, so
// the final header never claims bytes the file does not hold.
void WriteBlock() {
  if (BlockWriteFailed || BlockCount == MaxBlockCount) return;
  if (std::fwrite(BlockBuffer, 2, RecorderBlockBytes / 2, RecorderFile) != RecorderBlockBytes / 2) {
    BlockWriteFailed = true;
    return;
  }
  ++BlockCount;
}

// Opens the device and queues the capture buffer; the Start result.
int32_t StartDevice() {
  ActiveDevice = &ChosenDevice();
  const WaveInFormat format{WAVE_FORMAT_PCM,
                            1,
                            static_cast<uint32_t>(RecordSampleRate),
                            static_cast<uint32_t>(RecordSampleRate) * 2,
                            2,
                            16,
                            0};
  if (ActiveDevice->open(&RecorderDevice, WAVE_MAPPER, &format, SoundRecorderCallback, 0,
                         CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
    return RecorderOpenFailed;
  DeviceOpen = true;
  RecorderBufferHeader = WaveInHeader{
      reinterpret_cast<char*>(CaptureBuffer), RecorderBlockBytes, 0, 0, 0, 0, nullptr, 0};
  ActiveDevice->prepareHeader(RecorderDevice, &RecorderBufferHeader, sizeof RecorderBufferHeader);
  if (ActiveDevice->addBuffer(RecorderDevice, &RecorderBufferHeader, sizeof RecorderBufferHeader) !=
      MMSYSERR_NOERROR)
    return RecorderQueueFailed;
  if (ActiveDevice->start(RecorderDevice) != MMSYSERR_NOERROR) return RecorderStartFailed;
  return RecorderStarted;
}

void CloseDevice() {
  if (!DeviceOpen) return;
  ActiveDevice->stop(RecorderDevice);
  ActiveDevice->unprepareHeader(RecorderDevice, &RecorderBufferHeader, sizeof RecorderBufferHeader);
  ActiveDevice->close(RecorderDevice);
  DeviceOpen = false;
}

}  // namespace

void SetWaveInDeviceForTesting(const WaveInDevice* device) {
  std::lock_guard<std::mutex> control(RecorderControlLock);
  DeviceOverride = device;
}

int32_t SoundRecorderStart(const ADPCM68Char* path) {
  std::lock_guard<std::mutex> control(RecorderControlLock);
  if (State != RecorderState::Idle) return RecorderOpenFailed;
  std::FILE* file = OpenWidePath(path, "wb");
  if (!file) return RecorderOpenFailed;
  RecorderPath = path;
  // Unbuffered, so that each block reaches the file, or fails, in its own
  // write.
  std::setvbuf(file, nullptr, _IONBF, 0);
  if (std::fwrite(RecorderHeaderImage.bytes, sizeof RecorderHeaderImage.bytes, 1, file) != 1) {
    std::fclose(file);
    return RecorderOpenFailed;
  }
  {
    std::lock_guard<std::mutex> block(RecorderBlockLock);
    RecorderFile = file;
    BlockCount = 0;
    BlockWriteFailed = false;
    AcceptingBlocks = true;
  }
  const int32_t result = StartDevice();
  State = result == RecorderStarted ? RecorderState::Recording : RecorderState::FailedStart;
  return result;
}

void SoundRecorderCallback(WaveInHandle device, uint32_t message, uintptr_t, uintptr_t, uintptr_t) {
  if (message != WIM_DATA) return;
  std::lock_guard<std::mutex> block(RecorderBlockLock);
  if (!AcceptingBlocks) return;
  // A buffer handed back empty is the device giving it up as it resets or
  // closes: there is nothing to write, and queueing it again would keep the
  // device from closing.
  if (RecorderBufferHeader.bytesRecorded == 0) return;
  // A buffer handed back partly filled at stop keeps the block whole, with
  // silence after what was recorded rather than the previous second.
  uint32_t recorded = RecorderBufferHeader.bytesRecorded;
  if (recorded > RecorderBlockBytes) recorded = RecorderBlockBytes;
  std::memcpy(BlockBuffer, CaptureBuffer, recorded);
  std::memset(BlockBuffer + recorded, 0, RecorderBlockBytes - recorded);
  RecorderBufferHeader.bytesRecorded = 0;
  ActiveDevice->addBuffer(device, &RecorderBufferHeader, sizeof RecorderBufferHeader);
  WriteBlock();
}

int32_t SoundRecorderStop() {
  std::lock_guard<std::mutex> control(RecorderControlLock);
  if (State == RecorderState::Idle) return 0;
  CloseDevice();
  int32_t count;
  {
    std::lock_guard<std::mutex> block(RecorderBlockLock);
    AcceptingBlocks = false;
    count = BlockCount;
  }
  FillWAVHeader(&RecorderHeaderImage, static_cast<uint32_t>(count) * RecorderBlockBytes);
  if (std::fseek(RecorderFile, 0, SEEK_SET) == 0)
    std::fwrite(RecorderHeaderImage.bytes, 1, sizeof RecorderHeaderImage.bytes, RecorderFile);
  std::fclose(RecorderFile);
  RecorderFile = nullptr;
  if (BlockWriteFailed) {
    // The failed write may have left part of a block behind the last whole
    // one: the file is cut back to what its header states.
    std::error_code error;
    std::filesystem::resize_file(std::filesystem::path(RecorderPath),
                                 WAVHeaderSize + uint64_t{RecorderBlockBytes} * count, error);
  }
  State = RecorderState::Idle;
  return count;
}

}  // namespace adpcm68

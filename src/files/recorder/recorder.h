// SPDX-License-Identifier: MIT
// The sound recorder: the default audio input into a 44100 Hz 16-bit mono
// WAV file, in whole one-second blocks, between Start and Stop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "../paths/paths.h"
#include "../wavfile/wav_header.h"
#include "wave_input.h"

namespace adpcm68 {

constexpr uint32_t RecorderBlockBytes = 88200;

// As many blocks as a header can state: about 13.5 hours.
constexpr int32_t MaxBlockCount = static_cast<int32_t>(MaxDataBytes / RecorderBlockBytes);

// Why a start failed: which step, and for the file, the system's reason.
enum class RecorderStartStatus : uint8_t {
  Started,
  Busy,              // a recording, or a failed start, is already in place
  PathUnusable,      // null, empty, or not a well-formed name
  TargetExists,      // exclusive asked for, and something is at the path
  FileUncreatable,   // systemError says why
  BeingRecorded,     // another recording holds the file, which is left as it was (EBUSY)
  FileWriteFailed,   // the placeholder header could not be written
  DeviceOpenFailed,  // these three leave the file for Stop to finalise
  QueueFailed,
  CaptureStartFailed,
};

struct RecorderStartResult {
  RecorderStartStatus status = RecorderStartStatus::Busy;
  int systemError = 0;
};

// Told of each whole block as the recorder writes it, for a caller that
// shows levels. Called on the device's thread, one block at a time and in
// the file's order, outside the recorder's locks: it may ask for
// SoundRecorderProgress, must not call Start or Stop, and should return
// soon, as the next block waits for it. Not called once Stop has returned.
struct RecordingObserver {
  // The block's `count` little-endian 16-bit samples, as the file holds them.
  virtual void OnBlock(const uint8_t* samples, uint32_t count) = 0;

 protected:
  ~RecordingObserver() = default;
};

struct RecordingOptions {
  // With a limit, capture ends by itself once that many blocks are written,
  // so that the file holds exactly that many however fast the device
  // delivers; 0 records until Stop.
  int32_t blockLimit = 0;
  // Never replace what is at the path: the start fails with TargetExists.
  bool exclusive = false;
  RecordingObserver* observer = nullptr;  // must outlive the recording
  // Records into this open stream instead of the named file (a pipe,
  // standard output), which the recorder then owns and closes at Stop. Its
  // header states both sizes at their largest, as a pipe's WAV header does;
  // Stop puts the true sizes in only where the stream can go back to where
  // the recording began (not a pipe, not a file opened for appending).
  std::FILE* stream = nullptr;
};

// Opens `path`, writes a placeholder header and starts capture. A file
// that Start created and could not write is removed again.
RecorderStartResult StartSoundRecording(const PathChar* path, const RecordingOptions& options = {});

// The same for a UTF-8 name, as a command line gives it.
RecorderStartResult StartSoundRecording(const char* path, const RecordingOptions& options = {});

struct RecordingProgress {
  int32_t blocks = 0;      // whole blocks in the file so far
  bool ended = false;      // the block limit is reached, a write failed or the input was lost
  int writeError = 0;      // the system's reason for a failed block write
  bool inputLost = false;  // the input went away for good (WaveInMessage::Lost)
  // Found at Stop: the recording's name no longer leads to the file
  // recorded (it was removed, renamed or replaced meanwhile); `nowAt` is a
  // name that does, empty where the file has none left.
  bool nameLost = false;
  std::string nowAt;
};

// Where the running recording stands, for a caller waiting for its end;
// after Stop, how the last one ended.
RecordingProgress SoundRecorderProgress();

// Ends capture, writes the final header and closes the file. Returns the
// number of one-second blocks the file holds; 0 when nothing was started.
// At most the one block being captured when Stop is called is added after
// it: the buffer is not queued again once Stop has begun.
int32_t SoundRecorderStop();

// The device's callback: one WaveInMessage::Data is one block.
void SoundRecorderCallback(WaveInHandle device, WaveInMessage message, uintptr_t instance,
                           uintptr_t param1, uintptr_t param2);

// Crash recovery for a recording cut off before Stop: its header is still
// the placeholder Start wrote (zeros, or the final header of an earlier
// recording) and whole blocks follow, perhaps with part of one more.
enum class RepairStatus : uint8_t {
  Repaired,                // the whole blocks written as the target; a partial one left out
  AlreadyWhole,            // a finished recording, chunks added after its data included
  NotARecording,           // the file does not start with a recorder's header
  LongerThanAnyRecording,  // more bytes than the recorder ever writes
  Unreadable,
  TargetExists,  // exclusive asked for, and the target is there
  WriteFailed,
  BeingRecorded,  // a recorder is writing the file or the target: left alone
};

struct RepairResult {
  RepairStatus status = RepairStatus::Unreadable;
  int systemError = 0;
  int32_t blocks = 0;
  uint64_t droppedBytes = 0;  // of a trailing partial block
};

// Writes the repaired form of the cut-off recording `path` as `target`,
// which may be `path` itself: the target bears its name only once it is
// whole, so a failure leaves the source as it was. Any other file is left
// alone and nothing is written. `exclusive`: never replace an existing
// target.
RepairResult RepairRecording(const char* path, const char* target, bool exclusive);

// What RepairRecording would find in `path`, writing nothing: Repaired for
// a recording cut off before its stop, with the whole seconds a repair keeps
// and the bytes of a partial one it leaves out; otherwise the status it
// would give (AlreadyWhole, NotARecording, LongerThanAnyRecording,
// BeingRecorded, Unreadable).
RepairResult InspectRecording(const char* path);

}  // namespace adpcm68

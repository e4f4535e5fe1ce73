// SPDX-License-Identifier: MIT
// Outputs that bear their names only once whole, alone or flushed to the
// device in batches, and a conversion's way to its sink.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "conversion.h"

namespace adpcm68 {

// A temporary output that must be named (where the file system refuses
// unnamed files, and on Windows) is hidden in the target's folder as "." +
// the first TemporaryStem bytes of the target's name + "." + hex digits +
// TemporarySuffix.
constexpr size_t TemporaryStem = 64;
constexpr char TemporarySuffix[] = ".tmp";

struct OutputTarget;
class OutputBatch;

// An output that bears its final name only once it is whole: the bytes go
// into a temporary file on the target's file system, private to its owner
// from its creation (unnamed where the platform allows, else hidden in the
// target's folder), which is flushed to disk and only then given the
// target's name. Its writes hold off SIGXFSZ on the thread that writes, so
// that a write past the file size limit fails (EFBIG) rather than ending the
// process. A symbolic link stays a link and the
// file it names is replaced; a replaced file keeps its permission bits (and,
// for a privileged process, its owner); a new one gets 0666 less the umask.
// A target that is not a regular file (a device, a FIFO) is written directly
// and never removed. Any failure, or destruction before Commit, removes the
// temporary file and leaves the old target (or none) as it was.
class OutputFile {
 public:
  OutputFile();
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // exclusive: never replace what the name already holds; the final step is
  // exclusive too, so a file created meanwhile is not replaced either.
  ConvertStatus Open(const char* path, bool exclusive, int& systemError);
  // False once any write has failed; Commit then reports the failure.
  bool Write(const uint8_t* data, size_t size, int& systemError);
  // Writes over bytes written before, e.g. a header whose sizes are known
  // only at the end; false, with nothing changed, where the output cannot
  // seek (a FIFO written in place).
  bool Rewrite(uint64_t offset, const uint8_t* data, size_t size, int& systemError);
  // With a batch, a whole output to be replaced through a temporary is
  // handed to it unflushed and unnamed (Done says only that its bytes are
  // written); the batch's Commit flushes and names it. A batch that holds
  // as many as it may takes nothing: the output is committed here.
  ConvertStatus Commit(int& systemError, OutputBatch* batch = nullptr);

 private:
  void Abandon();

  std::unique_ptr<OutputTarget> target_;
  std::string name_;  // the path given to Open
  std::FILE* file_ = nullptr;
  bool temporary_ = false;      // writing a temporary; false: the target in place
  std::string temporaryPath_;   // a named temporary's path; empty for an unnamed one
  uint64_t written_ = 0;        // bytes appended so far
  uint64_t writeBackFrom_ = 0;  // where the bytes not yet sent to the device begin
  bool exclusive_ = false;
  bool failed_ = false;
};

// An output of a batch whose flush or naming failed: by the name it was
// opened with.
struct BatchFailure {
  std::string name;
  ConvertStatus status = ConvertStatus::TargetWriteFailed;
  int systemError = 0;
};

// How many more files the process may open now (a stdio stream each):
// SIZE_MAX where there is no limit.
size_t FreeDescriptors();

// Whole outputs (OutputFile::Commit with a batch) flushed to the device
// together, which costs far less than one after another: each file system
// they are on is flushed once (then each output's own flush has nothing
// left to wait for and reports its errors), and only then is each given
// its name, and each folder flushed once. Every output still bears its
// name only once it is whole on the device. Held outputs keep their files
// open (an unnamed one has no other way to its bytes): at most
// 4 x `group` are held, and no more than the process's free descriptors
// allow. A group is due once it is full or its first output has waited
// `longestHoldMilliseconds`, so that a process killed outright loses at
// most that much finished work. Outputs still held when the batch ends are
// dropped as uncommitted. Safe to use from many threads.
class OutputBatch {
 public:
  explicit OutputBatch(size_t group = 64, uint32_t longestHoldMilliseconds = 1000);
  ~OutputBatch();
  OutputBatch(const OutputBatch&) = delete;
  OutputBatch& operator=(const OutputBatch&) = delete;

  // Holds no more outputs than leave `count` of the process's descriptors
  // free, for the files its conversions open themselves.
  void LeaveDescriptorsFree(size_t count);
  // Commits the outputs held where they are due and no other thread is
  // committing; else returns at once.
  std::vector<BatchFailure> CommitGroup();
  // Commits every output held, once a commit in progress has ended.
  std::vector<BatchFailure> CommitAll();

  struct State;

 private:
  friend class OutputFile;
  // False where the batch holds as many as it may.
  bool Take(std::FILE* file, const std::string& temporaryPath, const std::string& target,
            bool exclusive, const std::string& name);

  std::unique_ptr<State> state_;
};

// A conversion's output on its way to the sink, counting the bytes.
class SinkWriter {
 public:
  ConvertStatus Open(const ConvertSink& sink, bool exclusive, int& systemError);
  // False once any write has failed; Commit then reports the failure.
  bool Write(const uint8_t* data, size_t size, int& systemError);
  // Writes over bytes written before; false, with nothing changed, where the
  // sink cannot go back (a pipe).
  bool Rewrite(uint64_t offset, const uint8_t* data, size_t size);
  ConvertStatus Commit(int& systemError);
  uint64_t written() const { return written_; }

 private:
  ConvertSink::Kind kind_ = ConvertSink::Kind::File;
  OutputFile file_;
  OutputBatch* batch_ = nullptr;
  std::vector<uint8_t>* memory_ = nullptr;
  std::vector<uint8_t> bytes_;     // for memory, until Commit
  std::FILE* openFile_ = nullptr;  // standard output, or the open file given
  long outputStart_ = -1;          // the stream's position at Open; -1: cannot seek
  bool failed_ = false;
  int systemError_ = 0;
  uint64_t written_ = 0;
};

// Removes the temporary file of every OutputFile not yet committed and makes
// every later Open and Commit fail (ECANCELED): for a process about to end
// on a signal. Safe to call from any thread, never from a signal handler.
void AbandonOutputFiles();

}  // namespace adpcm68

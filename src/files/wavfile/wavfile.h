// WAV files: reading 16-bit mono PCM for encoding, the canonical 44-byte
// header, the one conversion in each direction, and the files they read and
// write.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace adpcm68 {

// ---------------------------------------------------------------- buffers

// One heap buffer for a whole file image, released on every path.
class FileBuffer {
 public:
  FileBuffer() = default;
  ~FileBuffer();
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  // Drops any old contents; false if the memory cannot be had.
  bool Allocate(size_t size);
  // Keeps the first min(old, new) bytes; false (and unchanged) if the
  // memory cannot be had.
  bool Resize(size_t size);
  // Exchanges contents with `other`.
  void Swap(FileBuffer& other);
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void Release();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// ---------------------------------------------------------------- reading

enum class WAVStatus : uint8_t {
  Accepted,
  TooShort,        // fewer than 12 bytes
  NotRIFFWAVE,     // no "RIFF" ... "WAVE" at the start
  NoChunks,        // RIFF size 4: nothing follows the form type
  ChunkPastEnd,    // a chunk header lies beyond the bytes present
  ChunkSizeWraps,  // 8 + size is 0 in 32 bits: the walk would never advance
  MissingFormat,   // the walk ended without a "fmt " chunk
  MissingData,     // the walk ended without a "data" chunk
  FormatPastEnd,   // fewer than 16 format bytes before the end of the file
  NotPCM,          // format tag other than 1
  NotMono,         // channel count other than 1
  Not16Bit,        // bits per sample other than 16
  DataPastEnd,     // the data size claims more bytes than the file holds
};

// How the chunks were walked. Plain: each chunk follows the last after
// exactly 8 + size bytes. Padded: after a body of odd size a pad byte is
// skipped too, as RIFF writers store it; taken only when the plain walk
// passed an odd-sized chunk and could not find both chunks, so a file the
// plain walk takes is read exactly as before.
enum class ChunkWalk : uint8_t { Plain, Padded };

struct WAVLayout {
  WAVStatus status = WAVStatus::TooShort;
  ChunkWalk walk = ChunkWalk::Plain;
  bool passedOddChunk = false;  // the plain walk stepped over an odd-sized chunk
  uint64_t fileSize = 0;
  uint8_t start[12] = {};  // the file's first bytes (as many as it has), to name what it is
  uint32_t riffSize = 0;
  bool hasFormat = false;
  bool hasData = false;
  uint64_t formatOffset = 0;  // offset of the format body
  uint32_t formatSize = 0;
  bool hasFormatFields = false;  // the 16 bytes of format fields were in the file
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  // WAVE_FORMAT_EXTENSIBLE (0xFFFE) with its 22 extra bytes inside the chunk:
  // the tag its subformat GUID stands for, and the bits that carry sound.
  bool hasSubformat = false;
  uint16_t subformatTag = 0;
  uint16_t validBits = 0;
  uint64_t dataOffset = 0;  // offset of the data body
  uint32_t dataSize = 0;
  // The data's bytes: dataSize, but under a streamed header what the input
  // holds, which may well pass 4 GiB (dataSize then stops at 4 GiB - 1).
  uint64_t dataLength = 0;
  // The input's size was known before it was read (a regular file): a
  // streamed header there is what a writer that was cut off left.
  bool inputSized = false;
  // The header stated a streamed length (see StatesStreamedData), read as
  // "to the end of the input": dataSize is what the input holds.
  bool streamed = false;
};

// Called for each chunk the walk visits, in file order: the chunks of the
// walk whose result the layout reports.
struct ChunkVisitor {
  virtual void OnChunk(const uint8_t id[4], uint32_t size, uint64_t offset) = 0;

 protected:
  ~ChunkVisitor() = default;
};

// Walks the RIFF chunks of an in-memory WAV file and checks that it holds
// 16-bit mono PCM. Never reads outside [file, file + size).
WAVLayout ParseWAV(const uint8_t* file, size_t size, ChunkVisitor* visitor = nullptr);
// The same, but with `streamedData` a streamed header's data runs to the end
// of the bytes given (at most 4 GiB - 1 of them), as pipes are written.
WAVLayout ParseWAV(const uint8_t* file, size_t size, ChunkVisitor* visitor, bool streamedData);

// Whether the sizes found are the placeholders a writer puts in a header
// whose length it does not know yet (a pipe): a data size of 0xFFFFFFFF, or
// a data size of 0 under a RIFF size of 0 or 0xFFFFFFFF, or arecord's data
// size of 2 GiB (0x80000000) or SoX's 0x7FFFF000 under the RIFF size of a
// file that ends with it (the data size + 36). A data chunk that is empty
// in a finished file stays empty.
bool StatesStreamedData(uint32_t riffSize, uint32_t dataSize);

// How many bytes from the format body's start ParseWAV reads for a layout
// whose format fields it found: the 16 of the fields, or 40 for an
// extensible format whose chunk states its extra bytes. A layout parsed
// from the start of a file is the whole file's only where all of them
// were there.
uint32_t FormatBytesRead(const WAVLayout& layout);

// The first chunk called `id` on the whole chain that `layout` was walked
// with (or, after a plain walk, on the padded one), up to the end of the
// RIFF size or of the file: its body's offset and stated size. False if
// there is none.
bool FindChunk(const uint8_t* file, size_t size, const WAVLayout& layout, const char* id,
               uint64_t& bodyOffset, uint32_t& bodySize);

// ---------------------------------------------------------------- header

constexpr uint32_t WAVHeaderSize = 44;
constexpr uint32_t OutputSampleRate = 44100;

struct WAVHeader {
  uint8_t bytes[WAVHeaderSize];
};

// Writes the canonical 44-byte header of a 16-bit mono PCM file holding
// `dataSize` sample bytes, little-endian whatever the host.
void FillWAVHeader(uint8_t* header, uint32_t dataSize, uint32_t sampleRate = OutputSampleRate);
inline void FillWAVHeader(WAVHeader* header, uint32_t dataSize) {
  FillWAVHeader(header->bytes, dataSize);
}

// ---------------------------------------------------------------- conversions

enum class ConvertStatus : uint8_t {
  Done,
  SourceUnreadable,  // cannot open, size or read the source
  SourceNotAFile,    // neither a regular file nor a pipe (EISDIR: a folder)
  Rejected,          // the WAV layout says why
  TooLarge,          // the output cannot be described by a WAV header
  OutOfMemory,
  TargetExists,         // exclusive create asked for, and the target is there
  TargetUncreatable,    // cannot create the output or put it in place
  TargetWriteFailed,    // the write failed or was short; the old target is kept
  SourceBeingRecorded,  // a recorder is writing the source (EBUSY)
  TargetBeingRecorded,  // a recorder is writing the target, which is left alone (EBUSY)
  // A symbolic link on the way to the target, in a sticky world-writable
  // folder, is owned by neither the caller nor the folder's owner (EACCES).
  TargetLinkRefused,
};

struct ConvertResult {
  ConvertStatus status = ConvertStatus::Done;
  int systemError = 0;        // errno of a failed file operation
  WAVLayout wav;              // for encodes: what the reader found
  uint64_t bytesWritten = 0;  // what went to the target; its size once Done
};

struct ConvertOptions {
  bool exclusive = false;                  // never replace an existing target
  uint32_t sampleRate = OutputSampleRate;  // rate stated by decoded WAV files
  unsigned threads = 0;                    // codec threads; 0: one per core (decoding: one fewer)
  int quality = 0;                         // encoder search quality; 0: the greedy encoder
  // Encoding: the sample stage (any format, rate and channel count the
  // readers take, mixed to mono, resampled to 44100 Hz, dithered to 16 bits).
  bool convert = false;
  size_t bufferBytes = 0;  // samples held at a time; 0: the direction's default (below)
  // Encoding: a WAV header with a streamed length (StatesStreamedData) means
  // the data runs to the end of the input, as for the tool's pipes. Off (the
  // exports), its sizes are taken as written: a data size of 0 is an empty
  // chunk, and 0xFFFFFFFF is refused as claiming more than the input holds.
  bool streamedData = false;
  // Where given, the input bytes coded so far are added to it as they are
  // coded (a buffer at a time), for a progress display on another thread.
  std::atomic<uint64_t>* bytesCoded = nullptr;
};

// The searching encoder that conversions at quality above 0 use: the
// codec's ADPCMSearchEncode (May throw std::bad_alloc). It is defined in a
// file of its own, files/wavfile/searched_encoding.cpp, so that the shared
// library, whose exports encode at quality 0 only, can link
// interface/search_left_out.cpp in its place and carry none of the search.
// False where the search is left out.
bool SearchEncode(const uint8_t* samples, int32_t count, uint8_t* stream, int quality,
                  unsigned threads, std::atomic<uint64_t>* bytesSearched);

// Adds `bytes` to options.bytesCoded where there is one.
inline void CountCoded(const ConvertOptions& options, uint64_t bytes) {
  if (options.bytesCoded) options.bytesCoded->fetch_add(bytes, std::memory_order_relaxed);
}

// The stream a WAV file's samples make, and so a stream file's length: a
// byte for each pair of samples. An odd last sample's half-filled byte is
// not part of it.
inline uint64_t StreamBytesOf(const WAVLayout& layout) { return layout.dataLength / 4; }

// The longest stream whose WAV image (44 + 4 bytes a stream byte) a 32-bit
// header can still describe.
constexpr uint64_t MaxStreamBytes = (UINT32_MAX - WAVHeaderSize) / 4;

// Where a conversion reads: a file by its multibyte path, standard input,
// or bytes in memory, which are read where they are. The path and the
// bytes are the caller's and must outlive the conversion.
struct ConvertSource {
  enum class Kind : uint8_t { File, StandardInput, Memory };
  Kind kind = Kind::File;
  const char* path = nullptr;
  // In memory, the whole input; for standard input, bytes read from it
  // already (LookAtStandardInput), which the conversion takes first.
  const uint8_t* data = nullptr;
  size_t size = 0;
  // For standard input: the open stream read in its place (a named pipe
  // the caller opened), which stays the caller's to close; null for stdin.
  std::FILE* stream = nullptr;

  static ConvertSource File(const char* path) { return {Kind::File, path, nullptr, 0}; }
  static ConvertSource StandardInput() { return {Kind::StandardInput, nullptr, nullptr, 0}; }
  // Standard input whose first `size` bytes were read into `read`: they
  // come first, and the rest is read on from where the input stands.
  static ConvertSource StandardInputAfter(const uint8_t* read, size_t size) {
    return {Kind::StandardInput, nullptr, read, size};
  }
  // An open stream whose first `size` bytes were read into `read`.
  static ConvertSource StreamAfter(std::FILE* stream, const uint8_t* read, size_t size) {
    return {Kind::StandardInput, nullptr, read, size, stream};
  }
  static ConvertSource Memory(const uint8_t* data, size_t size) {
    return {Kind::Memory, nullptr, data, size};
  }
  // A name as the tool takes it: "-" is standard input.
  static ConvertSource Named(const std::string& name);
};

// Standard input's first bytes, to be looked at before it is converted: up
// to `wanted` of them into `start` (`got` says how many; fewer where the
// input ends), and the source that converts all of it. A regular file is
// read from its start, where a conversion reads it too, and left there; a
// pipe gives its bytes only once, so the source returned hands them to the
// conversion before the rest, and `start` must outlive it. What a
// conversion refuses to read (a terminal, a device) is not read at all. A
// read error is left for the conversion to meet and report.
ConvertSource LookAtStandardInput(uint8_t* start, size_t wanted, size_t& got);

// Where a conversion writes: a file that bears its name only once whole
// (through an OutputFile), standard output or another open stream (written
// where it stands, appending where it appends), or a vector in memory,
// which like a file takes the output only once it is whole: a failure
// leaves it as it was.
class OutputBatch;

struct ConvertSink {
  enum class Kind : uint8_t { File, StandardOutput, Memory };
  Kind kind = Kind::File;
  const char* path = nullptr;
  std::vector<uint8_t>* memory = nullptr;
  std::FILE* stream = nullptr;  // for StandardOutput: null for stdout itself
  // For a file: flushed and named with the batch's other outputs, later.
  OutputBatch* batch = nullptr;

  static ConvertSink File(const char* path) { return {Kind::File, path, nullptr, nullptr}; }
  static ConvertSink StandardOutput() { return {Kind::StandardOutput, nullptr, nullptr, nullptr}; }
  // An open stream, the caller's to close once the conversion is over.
  static ConvertSink Stream(std::FILE* stream) {
    return {Kind::StandardOutput, nullptr, nullptr, stream};
  }
  static ConvertSink Memory(std::vector<uint8_t>& memory) {
    return {Kind::Memory, nullptr, &memory, nullptr};
  }
  // A name as the tool takes it: "-" is standard output.
  static ConvertSink Named(const std::string& name);
};

// The one encode and the one decode, from a source to a sink, holding a
// buffer of about options.bufferBytes of samples at a time whatever the
// input's size. A WAV file is read whole only for the searching encoder
// (quality above 0) and where its first buffer cannot settle its chunks.
// A refused input creates nothing, and a failure leaves no file under the
// target's name. Decoding a stream of unknown length (a pipe) writes a
// header with both sizes at their largest, as other tools do for pipes, and
// puts the true sizes in at the end where the output can seek. Decoding
// holds two buffers of samples, one written while the next is decoded, and
// its threads meet three times a buffer: its buffers are larger, so that
// they meet less often. The result says how many bytes went to the sink.
constexpr size_t DefaultBufferBytes = size_t{8} << 20;
constexpr size_t DefaultDecodeBufferBytes = size_t{16} << 20;
ConvertResult EncodeWAV(const ConvertSource& source, const ConvertSink& sink,
                        const ConvertOptions& options = {});

// Where a decode's samples go instead of a WAV file: a file of another
// format, written a piece at a time, that bears its name only once whole.
struct DecodedSampleWriter {
  virtual ConvertStatus Open(const ConvertSink& sink, bool exclusive, uint32_t sampleRate,
                             int& systemError) = 0;
  // `count` 16-bit little-endian samples; false once the output failed.
  virtual bool Write(const uint8_t* samples, size_t count, int& systemError) = 0;
  virtual ConvertStatus Finish(int& systemError) = 0;
  virtual uint64_t written() const = 0;

 protected:
  ~DecodedSampleWriter() = default;
};

ConvertResult DecodeADPCM68(const ConvertSource& source, const ConvertSink& sink,
                            const ConvertOptions& options = {});
// The same, with the samples going to `writer` rather than a WAV file.
ConvertResult DecodeADPCM68Into(const ConvertSource& source, const ConvertSink& sink,
                                const ConvertOptions& options, DecodedSampleWriter& writer);

// The conversions on multibyte paths as the exports use them: 1 when the
// target was written, 0 when nothing was.
int ConvertWAVToADPCM68(const char* sourcePath, const char* targetPath);
int ConvertADPCM68ToWAV(const char* sourcePath, const char* targetPath);

// ---------------------------------------------------------------- files

// Whole-file reading, for the tool's info and compare and the module's
// read_wav.
// Only regular files and pipes are read; anything else is SourceNotAFile,
// refused before any memory is taken. A file longer than maxSize is refused
// with TooLarge before it is read.
// Reads `wanted` bytes from an open file, fewer only where it ends; a read
// cut short by a signal that ended nothing is read on. False, with errno's
// reason, on a read error.
bool ReadFromStream(std::FILE* file, uint8_t* out, size_t wanted, size_t& got, int& systemError);

ConvertStatus ReadWholeFile(const char* path, FileBuffer& buffer, int& systemError,
                            uint64_t maxSize = UINT64_MAX);
// Writes `size` bytes as the file `path` through an OutputFile.
ConvertStatus WriteWholeFile(const char* path, const uint8_t* data, size_t size, bool exclusive,
                             int& systemError);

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
  std::vector<uint8_t> bytes_;   // for memory, until Commit
  std::FILE* stream_ = nullptr;  // standard output, or the stream given
  long outputStart_ = -1;        // the stream's position at Open; -1: cannot seek
  bool failed_ = false;
  int systemError_ = 0;
  uint64_t written_ = 0;
};

// ---------------------------------------------------------------- a buffer at a time

// What WAVDataReader::size() gives for an input whose size cannot be told.
constexpr uint64_t UnknownInputSize = UINT64_MAX;

// A WAV file's data chunk a buffer at a time, for a conversion that takes
// its samples in pieces: each buffer is read ahead on a thread of its own
// while the one before is worked on. A file that fits in its first buffer,
// or whose chunks cannot be told from it, is for the caller to take whole.
class WAVDataReader {
 public:
  WAVDataReader();
  ~WAVDataReader();
  WAVDataReader(const WAVDataReader&) = delete;
  WAVDataReader& operator=(const WAVDataReader&) = delete;

  // Opens the source, reads its first buffer and walks the chunks found
  // there.
  // With streamedData, a streamed header's data runs to the end of the input.
  ConvertStatus Open(const ConvertSource& source, size_t bufferBytes, int& systemError,
                     bool streamedData = false);
  // The first buffer holds the whole input, and the layout is its own.
  bool whole() const;
  // The first buffer told the whole file's layout: its data is to be read
  // a buffer at a time, or it is refused as it stands (not RIFF/WAVE, or
  // no chunks). Otherwise ReadWhole.
  bool buffered() const;
  // The input's size, or UnknownInputSize for a pipe, whose end alone
  // tells it.
  uint64_t size() const;
  // The source's bytes where it is in memory, to be taken whole where they
  // lie; null for a file or a pipe.
  const uint8_t* inputInMemory() const;
  // What the walk found. Once buffered, its file size is the input's, and a
  // 16-bit mono file's data past the first buffer is no longer a fault,
  // unless it runs past the end of a file of known size.
  WAVLayout& layout();
  // Closes the input once it is read: an output that replaces it takes its
  // name only after that (Windows refuses to replace an open file).
  void CloseInput();
  // The whole input, the first buffer included.
  ConvertStatus ReadWhole(FileBuffer& image, int& systemError);
  // The next buffer of the data chunk: whole multiples of `unit` bytes but
  // for the last; none (size 0) at its end. An input that ends before the
  // data does is Rejected, with the layout's status DataPastEnd.
  ConvertStatus Next(size_t unit, const uint8_t*& data, size_t& size, int& systemError);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Encodes 16-bit samples pushed in pieces of any size, a buffer at a time,
// into a stream whose bytes are those of the whole-file encoder on the same
// samples: an odd last sample is left out. Nothing bears the target's name
// unless Finish succeeds.
// The greedy encoder codes a buffer at a time; options.quality above 0
// takes all the samples at once, through EncodeAll.
class BufferedEncoder {
 public:
  explicit BufferedEncoder(const ConvertOptions& options = {});
  // Push, EncodeAll and Finish only once this has succeeded.
  ConvertStatus Open(const ConvertSink& sink, int& systemError);
  // `count` samples, little-endian; false once the output has failed.
  bool Push(const uint8_t* samples, size_t count);
  // All of the input's samples at once, where they lie, for a caller that
  // holds them whole; not mixed with Push. Unlike Push, it adds the bytes
  // of the samples to options.bytesCoded as it codes them.
  bool EncodeAll(const uint8_t* samples, size_t count);
  // Encodes what is left and puts the output in place.
  ConvertResult Finish();

 private:
  void EncodeBuffer(const uint8_t* samples, size_t count);
  bool SearchAll(const uint8_t* samples, size_t count);
  bool Fail(ConvertStatus status, int systemError);

  ConvertOptions options_;
  size_t buffer_;  // samples, even
  FileBuffer samples_;
  FileBuffer stream_;
  size_t used_ = 0;
  ADPCMState state_{0, 0};
  SinkWriter output_;
  bool writing_ = true;
  ConvertStatus failure_ = ConvertStatus::Done;  // of the coding, not the output
  int systemError_ = 0;
};

// Removes the temporary file of every OutputFile not yet committed and makes
// every later Open and Commit fail (ECANCELED): for a process about to end
// on a signal. Safe to call from any thread, never from a signal handler.
void AbandonOutputFiles();

}  // namespace adpcm68

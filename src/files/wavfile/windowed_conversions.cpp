// The conversions a window of a few MiB at a time, so that memory stays the
// same whatever the input's size, with the bytes of the whole-file ones: the
// coders carry their state from window to window, and every window but the
// last holds a whole number of stream bytes.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "codec/codec.h"
#include "file_replacement.h"
#include "wavfile.h"

namespace adpcm68 {

namespace {

// An input opened for reading front to back, with its size when it has one.
class Source {
 public:
  ~Source() {
    if (file_ && file_ != stdin) std::fclose(file_);
  }

  ConvertStatus Open(const std::string& path, int& systemError) {
    file_ = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!file_) {
      systemError = errno;
      return ConvertStatus::SourceUnreadable;
    }
    const FileKind kind = KindOfOpenFile(file_);
    if (!IsReadableSourceKind(kind, systemError)) return ConvertStatus::SourceNotAFile;
    if (kind == FileKind::Regular && std::fseek(file_, 0, SEEK_END) == 0) {
      const long end = std::ftell(file_);
      if (end >= 0 && std::fseek(file_, 0, SEEK_SET) == 0) size_ = static_cast<uint64_t>(end);
    }
    // A file whose length cannot be told is read like a pipe.
    if (size_ == UnknownInputSize) std::clearerr(file_);
    return ConvertStatus::Done;
  }

  uint64_t size() const { return size_; }

  // Fills `out` unless the input ends first; false on a read error.
  bool Read(uint8_t* out, size_t wanted, size_t& got, int& systemError) {
    got = 0;
    while (got < wanted) {
      const size_t more = std::fread(out + got, 1, wanted - got, file_);
      if (more == 0) break;
      got += more;
    }
    if (std::ferror(file_)) {
      systemError = errno ? errno : EIO;
      return false;
    }
    return true;
  }

 private:
  std::FILE* file_ = nullptr;
  uint64_t size_ = UnknownInputSize;
};

// Runs a job on a thread of its own while the caller goes on: reading the
// next window, or writing the last one, while the current one is coded.
// Where no thread can be had, the job runs when its result is wanted.
template <typename Job>
class Overlapped {
 public:
  // A job on fewer bytes runs when wanted: starting a thread would cost
  // more than it saves.
  static constexpr size_t MinOverlappedBytes = size_t{64} << 10;

  Overlapped(Job job, size_t bytes) : job_(job) {
    if (bytes < MinOverlappedBytes) return;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {  // std::system_error: run it later, on this thread
    }
  }
  ~Overlapped() { Wait(); }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;

  // The job, done.
  Job& Finish() {
    Wait();
    if (!ran_) Run();
    return job_;
  }

 private:
  void Run() {
    job_();
    ran_ = true;
  }
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }

  Job job_;
  bool ran_ = false;
  std::thread thread_;
};

// What Source::Read gives: false on a read error, and the bytes read.
struct WindowRead {
  Source* source;
  uint8_t* out;
  size_t wanted;
  size_t got = 0;
  int systemError = 0;
  bool readable = false;
  void operator()() { readable = source->Read(out, wanted, got, systemError); }
};

struct WindowWrite {
  SinkWriter* output;
  const uint8_t* data;
  size_t size;
  int systemError = 0;
  bool written = false;
  void operator()() { written = output->Write(data, size, systemError); }
};

ConvertResult Failed(ConvertResult& result, ConvertStatus status) {
  result.status = status;
  return result;
}

// A layout found in the first `used` bytes of a longer file is the whole
// file's when the plain walk found both chunks there, and every format byte
// the parser reads was there too: the same walk over more bytes takes the
// same steps. Only whether the data fits is left to check.
bool LayoutHoldsForWholeFile(const WAVLayout& layout, size_t used) {
  if (layout.walk != ChunkWalk::Plain || !layout.hasFormat || !layout.hasData ||
      !layout.hasFormatFields)
    return false;
  if (layout.formatOffset > used || FormatBytesRead(layout) > used - layout.formatOffset)
    return false;
  switch (layout.status) {
    case WAVStatus::Accepted:
    case WAVStatus::DataPastEnd:
    case WAVStatus::NotPCM:
    case WAVStatus::NotMono:
    case WAVStatus::Not16Bit:
      return true;
    default:
      return false;
  }
}

// What the first twelve bytes refuse whatever follows them: not RIFF/WAVE,
// or a RIFF size that leaves no room for a chunk.
bool RefusedByItsStart(const WAVLayout& layout) {
  return layout.status == WAVStatus::NotRIFFWAVE || layout.status == WAVStatus::NoChunks;
}

// Reads on to the end of the input into `buffer`, whose first `used` bytes
// are there already. A full buffer grows only once the input is found to go
// on, so one of the input's size is never copied; the buffer ends the size
// of what was read.
ConvertStatus ReadToEnd(Source& source, FileBuffer& buffer, size_t used, int& systemError) {
  constexpr size_t FirstCapacity = size_t{1} << 20;
  for (;;) {
    if (used == buffer.size()) {
      uint8_t next = 0;
      size_t got = 0;
      if (!source.Read(&next, 1, got, systemError)) return ConvertStatus::SourceUnreadable;
      if (got == 0) return ConvertStatus::Done;
      const size_t grown = std::max(buffer.size() * 2, FirstCapacity);
      if (grown < buffer.size() || !buffer.Resize(grown)) {
        systemError = ENOMEM;
        return ConvertStatus::OutOfMemory;
      }
      buffer.data()[used++] = next;
    }
    const size_t wanted = buffer.size() - used;
    size_t got = 0;
    if (!source.Read(buffer.data() + used, wanted, got, systemError))
      return ConvertStatus::SourceUnreadable;
    used += got;
    if (got < wanted) break;
  }
  if (!buffer.Resize(used)) {
    systemError = ENOMEM;
    return ConvertStatus::OutOfMemory;
  }
  return ConvertStatus::Done;
}

}  // namespace

ConvertResult DecodeADPCM68Windowed(const std::string& sourcePath, const std::string& targetPath,
                                    const ConvertOptions& options, size_t windowBytes) {
  ConvertResult result;
  Source source;
  result.status = source.Open(sourcePath, result.systemError);
  if (result.status != ConvertStatus::Done) return result;
  const bool sized = source.size() != UnknownInputSize;
  if (sized && source.size() > MaxStreamBytes) return Failed(result, ConvertStatus::TooLarge);
  const size_t window = std::max<size_t>(windowBytes / 4, 1);
  FileBuffer stream;
  FileBuffer samples[2];
  if (!stream.Allocate(window) || !samples[0].Allocate(window * 4) ||
      !samples[1].Allocate(window * 4)) {
    result.systemError = ENOMEM;
    result.status = ConvertStatus::OutOfMemory;
    return result;
  }
  SinkWriter output;
  result.status =
      output.Open(ConvertSink::Named(targetPath), options.exclusive, result.systemError);
  if (result.status != ConvertStatus::Done) return result;

  // A stream of unknown length gets the header pipes get from other tools:
  // both sizes at their largest, put right at the end where the output can
  // seek.
  uint8_t header[WAVHeaderSize];
  FillWAVHeader(header, sized ? static_cast<uint32_t>(source.size()) * 4 : 0, options.sampleRate);
  if (!sized) {
    WriteU32LE(header + 4, UINT32_MAX);
    WriteU32LE(header + 40, UINT32_MAX);
  }
  output.Write(header, sizeof header, result.systemError);
  ADPCMState state{0, 0};
  uint64_t total = 0;
  bool writing = true;
  // Each window's samples are written while the next one is read and
  // decoded into the other buffer.
  std::optional<Overlapped<WindowWrite>> behind;
  auto written = [&] {
    if (!behind) return true;
    const WindowWrite& write = behind->Finish();
    if (!write.written) result.systemError = write.systemError;
    return write.written;
  };
  for (unsigned current = 0;; current ^= 1) {
    const size_t want =
        sized ? static_cast<size_t>(std::min<uint64_t>(window, source.size() - total)) : window;
    size_t got = 0;
    if (want && !source.Read(stream.data(), want, got, result.systemError))
      return Failed(result, ConvertStatus::SourceUnreadable);
    total += got;
    if (total > MaxStreamBytes) return Failed(result, ConvertStatus::TooLarge);
    uint8_t* decoded = samples[current].data();
    ADPCMDecodeParallel(&state, stream.data(), static_cast<int32_t>(got * 2), decoded,
                        options.threads);
    writing = written();
    if (!writing) break;
    behind.emplace(WindowWrite{&output, decoded, got * 4}, got * 4);
    if (got < want || want == 0) break;
  }
  writing = writing && written();
  if (writing && sized && total != source.size()) {
    // The file grew shorter while it was read.
    result.systemError = EIO;
    return Failed(result, ConvertStatus::SourceUnreadable);
  }
  if (writing && !sized) {
    FillWAVHeader(header, static_cast<uint32_t>(total) * 4, options.sampleRate);
    output.Rewrite(0, header, sizeof header);
  }
  result.status = output.Commit(result.systemError);
  result.bytesWritten = output.written();
  return result;
}

struct WAVDataReader::State {
  Source source;
  WAVLayout layout;
  size_t windowBytes = 0;
  FileBuffer first;  // the first window, then the window being worked on
  FileBuffer second;
  size_t used = 0;  // bytes of the first window read
  bool windowed = false;
  bool started = false;
  uint64_t taken = 0;  // data bytes handed out
  uint8_t* current = nullptr;
  uint8_t* following = nullptr;
  size_t window = 0;  // bytes of a data window
  size_t nextWant = 0;
  std::optional<Overlapped<WindowRead>> ahead;

  ConvertStatus Start(size_t unit, size_t& want, size_t& have, int& systemError);
  ConvertStatus Handed(size_t want, size_t have, const uint8_t*& data, size_t& size);
};

WAVDataReader::WAVDataReader() : state_(new State) {}
WAVDataReader::~WAVDataReader() = default;

ConvertStatus WAVDataReader::Open(const std::string& path, size_t windowBytes, int& systemError) {
  State& s = *state_;
  const ConvertStatus opened = s.source.Open(path, systemError);
  if (opened != ConvertStatus::Done) return opened;
  s.windowBytes = std::max<size_t>(windowBytes, 1);
  if (!s.first.Allocate(s.windowBytes)) {
    systemError = ENOMEM;
    return ConvertStatus::OutOfMemory;
  }
  if (!s.source.Read(s.first.data(), s.windowBytes, s.used, systemError))
    return ConvertStatus::SourceUnreadable;
  s.layout = ParseWAV(s.first.data(), s.used);
  const bool whole = s.used < s.windowBytes || s.source.size() == s.used;
  s.windowed = !whole && (RefusedByItsStart(s.layout) || LayoutHoldsForWholeFile(s.layout, s.used));
  if (!s.windowed) return ConvertStatus::Done;
  // A data chunk that runs on past the first window is judged against the
  // input's size, or, for a pipe, by Next where the input ends.
  WAVLayout& layout = s.layout;
  const bool fits = s.source.size() == UnknownInputSize ||
                    (layout.dataOffset <= s.source.size() &&
                     layout.dataSize <= s.source.size() - layout.dataOffset);
  if (s.source.size() != UnknownInputSize) layout.fileSize = s.source.size();
  if (layout.status == WAVStatus::DataPastEnd && fits) layout.status = WAVStatus::Accepted;
  return ConvertStatus::Done;
}

bool WAVDataReader::windowed() const { return state_->windowed; }
uint64_t WAVDataReader::size() const { return state_->source.size(); }
WAVLayout& WAVDataReader::layout() { return state_->layout; }

// The first window goes into an image of the input's size where that is
// known, and the rest is read in after it: the input is held once.
ConvertStatus WAVDataReader::ReadWhole(FileBuffer& image, int& systemError) {
  State& s = *state_;
  const bool ended = s.used < s.windowBytes;
  uint64_t size = s.used;
  if (!ended && s.source.size() != UnknownInputSize)
    size = std::max<uint64_t>(s.source.size(), size);
  if (static_cast<size_t>(size) != size || !image.Allocate(static_cast<size_t>(size))) {
    systemError = ENOMEM;
    return ConvertStatus::OutOfMemory;
  }
  if (s.used) std::memcpy(image.data(), s.first.data(), s.used);
  s.first.Allocate(0);
  if (ended) return ConvertStatus::Done;
  return ReadToEnd(s.source, image, s.used, systemError);
}

// Moves to the first sample, keeping the data bytes the first window holds,
// and reads the rest of the first data window.
ConvertStatus WAVDataReader::State::Start(size_t unit, size_t& want, size_t& have,
                                          int& systemError) {
  started = true;
  // At least the first window, so that the data bytes it holds fit.
  window = (windowBytes + unit - 1) / unit * unit;
  if (first.size() < window && !first.Resize(window)) {
    systemError = ENOMEM;
    return ConvertStatus::OutOfMemory;
  }
  // The data chunk's header is in the first window, so its body starts
  // there or right after it.
  used -= static_cast<size_t>(layout.dataOffset);
  std::memmove(first.data(), first.data() + layout.dataOffset, used);
  want = static_cast<size_t>(std::min<uint64_t>(layout.dataSize, window));
  size_t got = 0;
  if (used < want && !source.Read(first.data() + used, want - used, got, systemError))
    return ConvertStatus::SourceUnreadable;
  have = std::min(used + got, want);
  if (have == want && layout.dataSize > want && !second.Allocate(window)) {
    systemError = ENOMEM;
    return ConvertStatus::OutOfMemory;
  }
  current = first.data();
  following = second.data();
  return ConvertStatus::Done;
}

// Hands out the current window, `have` of the `want` bytes asked for, and
// starts reading the next.
ConvertStatus WAVDataReader::State::Handed(size_t want, size_t have, const uint8_t*& data,
                                           size_t& size) {
  taken += have;
  if (have < want) {
    layout.status = WAVStatus::DataPastEnd;
    layout.fileSize = layout.dataOffset + taken;
    return ConvertStatus::Rejected;
  }
  nextWant = static_cast<size_t>(std::min<uint64_t>(layout.dataSize - taken, window));
  if (nextWant) ahead.emplace(WindowRead{&source, following, nextWant}, nextWant);
  data = current;
  size = have;
  return ConvertStatus::Done;
}

ConvertStatus WAVDataReader::Next(size_t unit, const uint8_t*& data, size_t& size,
                                  int& systemError) {
  State& s = *state_;
  data = nullptr;
  size = 0;
  if (!s.started) {
    size_t want = 0;
    size_t have = 0;
    const ConvertStatus started = s.Start(std::max<size_t>(unit, 1), want, have, systemError);
    if (started != ConvertStatus::Done) return started;
    return s.Handed(want, have, data, size);
  }
  if (!s.ahead) return ConvertStatus::Done;
  const WindowRead read = s.ahead->Finish();
  s.ahead.reset();
  if (!read.readable) {
    systemError = read.systemError;
    return ConvertStatus::SourceUnreadable;
  }
  std::swap(s.current, s.following);
  return s.Handed(s.nextWant, read.got, data, size);
}

WindowedEncoder::WindowedEncoder(const ConvertOptions& options, size_t windowBytes)
    : options_(options), window_(std::max<size_t>(windowBytes / 4, 1) * 2) {}

ConvertStatus WindowedEncoder::Open(const ConvertSink& sink, int& systemError) {
  if (!samples_.Allocate(window_ * 2) || !stream_.Allocate(window_ / 2)) {
    systemError = ENOMEM;
    return ConvertStatus::OutOfMemory;
  }
  return output_.Open(sink, options_.exclusive, systemError);
}

void WindowedEncoder::EncodeWindow(const uint8_t* samples, size_t count) {
  ADPCMEncodeParallel(&state_, samples, static_cast<int32_t>(count), stream_.data(),
                      options_.threads);
  writing_ = output_.Write(stream_.data(), count / 2, systemError_);
}

bool WindowedEncoder::Push(const uint8_t* samples, size_t count) {
  while (writing_ && count > 0) {
    if (used_ == 0 && count >= window_) {
      // A whole window where it lies, without a copy.
      EncodeWindow(samples, window_);
      samples += window_ * 2;
      count -= window_;
      continue;
    }
    const size_t piece = std::min(count, window_ - used_);
    std::memcpy(samples_.data() + used_ * 2, samples, piece * 2);
    used_ += piece;
    samples += piece * 2;
    count -= piece;
    if (used_ == window_) {
      EncodeWindow(samples_.data(), window_);
      used_ = 0;
    }
  }
  return writing_;
}

ConvertResult WindowedEncoder::Finish() {
  // The whole-file encoder's half-filled last byte is not part of a stream.
  if (writing_ && used_ > 1) EncodeWindow(samples_.data(), used_ & ~size_t{1});
  used_ = 0;
  ConvertResult result;
  result.systemError = systemError_;
  result.status = output_.Commit(result.systemError);
  result.bytesWritten = output_.written();
  return result;
}

namespace {

// The whole-file conversion, for an input small enough to be one window
// or laid out so that only the whole file tells how to read it.
ConvertResult EncodeWholeInput(WAVDataReader& reader, const std::string& target,
                               const ConvertOptions& options) {
  ConvertResult result;
  FileBuffer image;
  result.status = reader.ReadWhole(image, result.systemError);
  if (result.status != ConvertStatus::Done) return result;
  // The windowed encoder is the greedy one, whatever the quality asked for.
  ConvertOptions greedy = options;
  greedy.quality = 0;
  return EncodeWAV(ConvertSource::Memory(image.data(), image.size()), ConvertSink::Named(target),
                   greedy);
}

}  // namespace

ConvertResult EncodeWAVWindowed(const std::string& sourcePath, const std::string& targetPath,
                                const ConvertOptions& options, size_t windowBytes) {
  ConvertResult result;
  WAVDataReader reader;
  result.status = reader.Open(sourcePath, windowBytes, result.systemError);
  if (result.status != ConvertStatus::Done) return result;
  if (!reader.windowed()) return EncodeWholeInput(reader, targetPath, options);
  result.wav = reader.layout();
  if (result.wav.status != WAVStatus::Accepted) return Failed(result, ConvertStatus::Rejected);

  WindowedEncoder encoder(options, windowBytes);
  result.status = encoder.Open(ConvertSink::Named(targetPath), result.systemError);
  if (result.status != ConvertStatus::Done) return result;
  // Each window is read while the one before is coded; a failed write ends
  // the loop, and Finish reports it. Two data bytes a sample: an odd last
  // byte is no sample.
  for (bool writing = true; writing;) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    result.status = reader.Next(4, data, size, result.systemError);
    if (result.status != ConvertStatus::Done) {
      result.wav = reader.layout();  // a data chunk longer than the input: the output is dropped
      return result;
    }
    if (size == 0) break;
    writing = encoder.Push(data, size / 2);
  }
  const WAVLayout layout = reader.layout();
  result = encoder.Finish();
  result.wav = layout;
  return result;
}

}  // namespace adpcm68

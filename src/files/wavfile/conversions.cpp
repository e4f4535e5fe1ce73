// SPDX-License-Identifier: MIT
// The one encode and the one decode, from a source to a sink, a buffer of a
// few MiB at a time, so that memory stays the same whatever the input's
// size: the coders carry their state from buffer to buffer, and every buffer
// but the last holds a whole number of stream bytes. An input is read whole
// only where it must be: for the searching encoder, which takes all the
// samples at once, and for a WAV file whose chunks its first buffer cannot
// settle.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "codec/codec.h"
#include "file_replacement.h"
#include "input_source.h"
#include "paths/paths.h"
#include "wavfile.h"
#include "wavfile_internal.h"

namespace adpcm68 {

namespace {

// Runs a job on a thread of its own while the caller goes on: reading the
// next buffer, or writing the last one, while the current one is coded.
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
struct BufferRead {
  InputSource* source;
  uint8_t* out;
  size_t wanted;
  size_t got = 0;
  int systemError = 0;
  bool readable = false;
  void operator()() { readable = source->Read(out, wanted, got, systemError); }
};

// Decoded samples on their way out: into a WAV file after its header, or
// to a writer of another format.
class DecodedOutput {
 public:
  explicit DecodedOutput(DecodedSampleWriter* writer) : writer_(writer) {}
  ConvertStatus Open(const ConvertSink& sink, const ConvertOptions& options, int& systemError) {
    if (writer_) return writer_->Open(sink, options.exclusive, options.sampleRate, systemError);
    return wav_.Open(sink, options.exclusive, systemError);
  }
  bool Write(const uint8_t* data, size_t size, int& systemError) {
    return writer_ ? writer_->Write(data, size / 2, systemError)
                   : wav_.Write(data, size, systemError);
  }
  SinkWriter* wav() { return writer_ ? nullptr : &wav_; }
  ConvertStatus Commit(int& systemError) {
    return writer_ ? writer_->Finish(systemError) : wav_.Commit(systemError);
  }
  uint64_t written() const { return writer_ ? writer_->written() : wav_.written(); }

 private:
  DecodedSampleWriter* writer_;
  SinkWriter wav_;
};

struct BufferWrite {
  DecodedOutput* output;
  const uint8_t* data;
  size_t size;
  int systemError = 0;
  bool written = false;
  void operator()() { written = output->Write(data, size, systemError); }
};

// The buffer a conversion holds: the caller's, or the direction's own.
size_t BufferBytesFor(const ConvertOptions& options, size_t direction) {
  return options.bufferBytes ? options.bufferBytes : direction;
}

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
ConvertStatus ReadToEnd(InputSource& source, FileBuffer& buffer, size_t used, int& systemError) {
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

ConvertResult DecodeStream(const ConvertSource& source, const ConvertSink& sink,
                           const ConvertOptions& options, DecodedSampleWriter* writer);

}  // namespace

ConvertResult DecodeADPCM68(const ConvertSource& source, const ConvertSink& sink,
                            const ConvertOptions& options) {
  return DecodeStream(source, sink, options, nullptr);
}

ConvertResult DecodeADPCM68Into(const ConvertSource& source, const ConvertSink& sink,
                                const ConvertOptions& options, DecodedSampleWriter& writer) {
  return DecodeStream(source, sink, options, &writer);
}

namespace {

// The one decode: into a WAV file, or through a writer of another format.
ConvertResult DecodeStream(const ConvertSource& source, const ConvertSink& sink,
                           const ConvertOptions& options, DecodedSampleWriter* writer) {
  ConvertResult result;
  InputSource input;
  result.status = input.Open(source, result.systemError);
  if (result.status != ConvertStatus::Done) return result;
  const bool sized = input.size() != UnknownInputSize;
  // A WAV header describes at most 4 GiB; other formats have no such limit.
  const uint64_t longest = writer ? UINT64_MAX : MaxStreamBytes;
  if (sized && input.size() > longest) return Failed(result, ConvertStatus::TooLarge);
  // Stream bytes a buffer; no more than a stream of known length needs.
  size_t buffer = std::max<size_t>(BufferBytesFor(options, DefaultDecodeBufferBytes) / 4, 1);
  if (sized) buffer = static_cast<size_t>(std::clamp<uint64_t>(input.size(), 1, buffer));
  FileBuffer stream;
  FileBuffer samples[2];
  if (!stream.Allocate(buffer) || !samples[0].Allocate(buffer * 4) ||
      !samples[1].Allocate(buffer * 4)) {
    result.systemError = ENOMEM;
    result.status = ConvertStatus::OutOfMemory;
    return result;
  }
  DecodedOutput output(writer);
  result.status = output.Open(sink, options, result.systemError);
  if (result.status != ConvertStatus::Done) return result;

  // A stream of unknown length gets the header pipes get from other tools:
  // both sizes at their largest, put right at the end where the output can
  // seek.
  uint8_t header[WAVHeaderSize];
  FillWAVHeader(header, sized ? static_cast<uint32_t>(input.size()) * 4 : 0, options.sampleRate);
  if (!sized) {
    WriteU32LE(header + 4, UINT32_MAX);
    WriteU32LE(header + 40, UINT32_MAX);
  }
  if (output.wav()) output.wav()->Write(header, sizeof header, result.systemError);
  ADPCMState state{0, 0};
  uint64_t total = 0;
  bool writing = true;
  // Each buffer's samples are written while the next one is read and
  // decoded into the other buffer. The decoding leaves one core to the
  // writing: on two cores the writing is worth more than a second decoding
  // thread, whose chunk costs as much again to piece together.
  const unsigned threads = options.threads ? options.threads : std::max(UsableCores(), 2u) - 1;
  std::optional<Overlapped<BufferWrite>> behind;
  auto written = [&] {
    if (!behind) return true;
    const BufferWrite& write = behind->Finish();
    if (!write.written) result.systemError = write.systemError;
    return write.written;
  };
  for (unsigned current = 0;; current ^= 1) {
    const size_t want =
        sized ? static_cast<size_t>(std::min<uint64_t>(buffer, input.size() - total)) : buffer;
    size_t got = 0;
    if (want && !input.Read(stream.data(), want, got, result.systemError))
      return Failed(result, ConvertStatus::SourceUnreadable);
    total += got;
    if (total > longest) return Failed(result, ConvertStatus::TooLarge);
    uint8_t* decoded = samples[current].data();
    ADPCMDecodeParallel(&state, stream.data(), static_cast<int32_t>(got * 2), decoded, threads);
    writing = written();
    if (!writing) break;
    CountCoded(options, got);
    behind.emplace(BufferWrite{&output, decoded, got * 4}, got * 4);
    if (got < want || want == 0) break;
  }
  writing = writing && written();
  if (writing && sized && total != input.size()) {
    // The file grew shorter while it was read.
    result.systemError = EIO;
    return Failed(result, ConvertStatus::SourceUnreadable);
  }
  if (writing && !sized && output.wav()) {
    FillWAVHeader(header, static_cast<uint32_t>(total) * 4, options.sampleRate);
    output.wav()->Rewrite(0, header, sizeof header);
  }
  input.Close();
  result.status = output.Commit(result.systemError);
  result.bytesWritten = output.written();
  return result;
}

}  // namespace

struct WAVDataReader::State {
  InputSource source;
  WAVLayout layout;
  size_t bufferBytes = 0;
  FileBuffer first;  // the first buffer, then the buffer being worked on
  FileBuffer second;
  size_t used = 0;     // bytes of the first buffer read
  bool whole = false;  // the first buffer holds the whole input
  bool buffered = false;
  bool started = false;
  uint64_t taken = 0;  // data bytes handed out
  uint8_t* current = nullptr;
  uint8_t* following = nullptr;
  size_t buffer = 0;  // bytes of a data buffer
  size_t nextWant = 0;
  std::optional<Overlapped<BufferRead>> ahead;

  ConvertStatus Start(size_t unit, size_t& want, size_t& have, int& systemError);
  ConvertStatus Handed(size_t want, size_t have, const uint8_t*& data, size_t& size);
};

WAVDataReader::WAVDataReader() : state_(new State) {}
WAVDataReader::~WAVDataReader() = default;

ConvertStatus WAVDataReader::Open(const ConvertSource& source, size_t bufferBytes, int& systemError,
                                  bool pipeHeaders) {
  State& s = *state_;
  const ConvertStatus opened = s.source.Open(source, systemError);
  if (opened != ConvertStatus::Done) return opened;
  s.bufferBytes = std::max<size_t>(bufferBytes, 1);
  // An input of known size shorter than a buffer takes no more than its size.
  const size_t first = static_cast<size_t>(std::min<uint64_t>(s.bufferBytes, s.source.size()));
  if (!s.first.Allocate(first)) {
    systemError = ENOMEM;
    return ConvertStatus::OutOfMemory;
  }
  if (!s.source.Read(s.first.data(), first, s.used, systemError))
    return ConvertStatus::SourceUnreadable;
  s.layout = ParseWAV(s.first.data(), s.used, nullptr, pipeHeaders);
  s.layout.inputSized = s.source.size() != UnknownInputSize;
  s.whole = s.used < s.bufferBytes || s.source.size() == s.used;
  s.buffered =
      !s.whole && (RefusedByItsStart(s.layout) || LayoutHoldsForWholeFile(s.layout, s.used));
  if (!s.buffered) return ConvertStatus::Done;
  // A data chunk that runs on past the first buffer is judged against the
  // input's size, or, for a pipe, by Next where the input ends.
  WAVLayout& layout = s.layout;
  // A streamed length runs to the end of the input: of its known size, or
  // of a pipe, which only its end tells (Handed).
  const bool sized = layout.inputSized;
  if (layout.pipeHeader) {
    layout.dataLength =
        sized ? s.source.size() - std::min(s.source.size(), layout.dataOffset) : UINT64_MAX;
    layout.dataSize = static_cast<uint32_t>(std::min<uint64_t>(layout.dataLength, UINT32_MAX));
  }
  const bool fits = !sized || (layout.dataOffset <= s.source.size() &&
                               layout.dataLength <= s.source.size() - layout.dataOffset);
  if (sized) layout.fileSize = s.source.size();
  if (layout.status == WAVStatus::DataPastEnd && fits) layout.status = WAVStatus::Accepted;
  return ConvertStatus::Done;
}

bool WAVDataReader::whole() const { return state_->whole; }
bool WAVDataReader::buffered() const { return state_->buffered; }
uint64_t WAVDataReader::size() const { return state_->source.size(); }
const uint8_t* WAVDataReader::inputInMemory() const { return state_->source.memory(); }
void WAVDataReader::CloseInput() {
  // A read still ahead (the output failed while it ran) is waited for first.
  state_->ahead.reset();
  state_->source.Close();
}
WAVLayout& WAVDataReader::layout() { return state_->layout; }

// The first buffer goes into an image of the input's size where that is
// known, and the rest is read in after it: the input is held once. A first
// buffer that is the whole input becomes the image.
ConvertStatus WAVDataReader::ReadWhole(FileBuffer& image, int& systemError) {
  State& s = *state_;
  if (s.whole && s.used == s.first.size()) {
    image.Swap(s.first);
    return ConvertStatus::Done;
  }
  const bool ended = s.used < s.bufferBytes;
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

// Moves to the first sample, keeping the data bytes the first buffer holds,
// and reads the rest of the first data buffer.
ConvertStatus WAVDataReader::State::Start(size_t unit, size_t& want, size_t& have,
                                          int& systemError) {
  started = true;
  // At least the first buffer, so that the data bytes it holds fit.
  buffer = (bufferBytes + unit - 1) / unit * unit;
  if (first.size() < buffer && !first.Resize(buffer)) {
    systemError = ENOMEM;
    return ConvertStatus::OutOfMemory;
  }
  // The data chunk's header is in the first buffer, so its body starts
  // there or right after it.
  used -= static_cast<size_t>(layout.dataOffset);
  std::memmove(first.data(), first.data() + layout.dataOffset, used);
  want = static_cast<size_t>(std::min<uint64_t>(layout.dataLength, buffer));
  size_t got = 0;
  if (used < want && !source.Read(first.data() + used, want - used, got, systemError))
    return ConvertStatus::SourceUnreadable;
  have = std::min(used + got, want);
  if (have == want && layout.dataLength > want && !second.Allocate(buffer)) {
    systemError = ENOMEM;
    return ConvertStatus::OutOfMemory;
  }
  current = first.data();
  following = second.data();
  return ConvertStatus::Done;
}

// Hands out the current buffer, `have` of the `want` bytes asked for, and
// starts reading the next.
ConvertStatus WAVDataReader::State::Handed(size_t want, size_t have, const uint8_t*& data,
                                           size_t& size) {
  taken += have;
  if (have < want && layout.pipeHeader && layout.inputSized) {
    // A file that grew shorter while it was read: what it held at the start
    // is not all there.
    layout.status = WAVStatus::DataPastEnd;
    layout.fileSize = layout.dataOffset + taken;
    return ConvertStatus::Rejected;
  }
  if (have < want && layout.pipeHeader) {
    // A streamed data chunk ends with the input.
    layout.dataLength = taken;
    layout.dataSize = static_cast<uint32_t>(std::min<uint64_t>(taken, UINT32_MAX));
    layout.fileSize = layout.dataOffset + taken;
    nextWant = 0;
    data = current;
    size = have;
    return ConvertStatus::Done;
  }
  if (have < want) {
    layout.status = WAVStatus::DataPastEnd;
    layout.fileSize = layout.dataOffset + taken;
    return ConvertStatus::Rejected;
  }
  nextWant = static_cast<size_t>(std::min<uint64_t>(layout.dataLength - taken, buffer));
  if (nextWant) ahead.emplace(BufferRead{&source, following, nextWant}, nextWant);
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
  const BufferRead read = s.ahead->Finish();
  s.ahead.reset();
  if (!read.readable) {
    systemError = read.systemError;
    return ConvertStatus::SourceUnreadable;
  }
  std::swap(s.current, s.following);
  return s.Handed(s.nextWant, read.got, data, size);
}

BufferedEncoder::BufferedEncoder(const ConvertOptions& options)
    : options_(options),
      buffer_(std::max<size_t>(BufferBytesFor(options, DefaultBufferBytes) / 4, 1) * 2) {}

ConvertStatus BufferedEncoder::Open(const ConvertSink& sink, int& systemError) {
  return output_.Open(sink, options_.exclusive, systemError);
}

bool BufferedEncoder::Fail(ConvertStatus status, int systemError) {
  failure_ = status;
  systemError_ = systemError;
  writing_ = false;
  return false;
}

void BufferedEncoder::EncodeBuffer(const uint8_t* samples, size_t count) {
  if (stream_.size() < count / 2 && !stream_.Allocate(count / 2)) {
    Fail(ConvertStatus::OutOfMemory, ENOMEM);
    return;
  }
  ADPCMEncodeParallel(&state_, samples, static_cast<int32_t>(count), stream_.data(),
                      options_.threads);
  writing_ = output_.Write(stream_.data(), count / 2, systemError_);
}

bool BufferedEncoder::EncodeAll(const uint8_t* samples, size_t count) {
  // The search weighs an odd last sample too, though its half-filled byte
  // is no part of the stream.
  if (options_.quality > 0) return SearchAll(samples, count);
  CountCoded(options_, 2 * (count & 1));  // no part of the stream
  count &= ~size_t{1};
  while (writing_ && count > 0) {
    const size_t piece = std::min(count, buffer_);
    EncodeBuffer(samples, piece);
    CountCoded(options_, 2 * piece);
    samples += piece * 2;
    count -= piece;
  }
  return writing_;
}

// The searching encoder takes all the samples at once, and needs memory of
// its own; it counts the samples it has searched as it goes, which is what
// shows the progress of a long search.
bool BufferedEncoder::SearchAll(const uint8_t* samples, size_t count) {
  if (!writing_) return false;
  if (count > static_cast<size_t>(INT32_MAX)) return Fail(ConvertStatus::TooLarge, 0);
  FileBuffer stream;
  if (!stream.Allocate((count + 1) / 2)) return Fail(ConvertStatus::OutOfMemory, ENOMEM);
  try {
    if (!SearchEncode(samples, static_cast<int32_t>(count), stream.data(), options_.quality,
                      options_.threads, options_.bytesCoded))
      return Fail(ConvertStatus::Rejected, 0);
  } catch (const std::bad_alloc&) {
    return Fail(ConvertStatus::OutOfMemory, ENOMEM);
  }
  writing_ = output_.Write(stream.data(), count / 2, systemError_);
  return writing_;
}

bool BufferedEncoder::Push(const uint8_t* samples, size_t count) {
  while (writing_ && count > 0) {
    if (used_ == 0 && count >= buffer_) {
      // A whole buffer where it lies, without a copy.
      EncodeBuffer(samples, buffer_);
      samples += buffer_ * 2;
      count -= buffer_;
      continue;
    }
    if (!samples_.data() && !samples_.Allocate(buffer_ * 2))
      return Fail(ConvertStatus::OutOfMemory, ENOMEM);
    const size_t piece = std::min(count, buffer_ - used_);
    std::memcpy(samples_.data() + used_ * 2, samples, piece * 2);
    used_ += piece;
    samples += piece * 2;
    count -= piece;
    if (used_ == buffer_) {
      EncodeBuffer(samples_.data(), buffer_);
      used_ = 0;
    }
  }
  return writing_;
}

ConvertResult BufferedEncoder::Finish() {
  // The whole-file encoder's half-filled last byte is not part of a stream.
  if (writing_ && used_ > 1) EncodeBuffer(samples_.data(), used_ & ~size_t{1});
  used_ = 0;
  ConvertResult result;
  result.systemError = systemError_;
  // A failure of the coding itself leaves the output uncommitted: it is
  // dropped with the writer.
  result.status = failure_ == ConvertStatus::Done ? output_.Commit(result.systemError) : failure_;
  result.bytesWritten = output_.written();
  return result;
}

namespace {

// The conversion of an input held whole: one small enough to be one buffer,
// one laid out so that only the whole file tells how to read it, or one for
// the searching encoder. A first buffer that held the whole input was walked
// already.
ConvertResult EncodeWholeInput(WAVDataReader& reader, const ConvertSink& sink,
                               const ConvertOptions& options) {
  ConvertResult result;
  FileBuffer image;
  const uint8_t* data = reader.inputInMemory();
  size_t size = static_cast<size_t>(reader.size());
  if (!data) {
    result.status = reader.ReadWhole(image, result.systemError);
    if (result.status != ConvertStatus::Done) return result;
    data = image.data();
    size = image.size();
  }
  if (reader.whole()) {
    result.wav = reader.layout();
  } else {
    result.wav = ParseWAV(data, size, nullptr, options.pipeHeaders);
    result.wav.inputSized = reader.size() != UnknownInputSize;
  }
  if (result.wav.status != WAVStatus::Accepted) return Failed(result, ConvertStatus::Rejected);
  BufferedEncoder encoder(options);
  result.status = encoder.Open(sink, result.systemError);
  if (result.status != ConvertStatus::Done) return result;
  // EncodeAll counts the samples as it codes them; an odd data byte is no sample.
  encoder.EncodeAll(data + result.wav.dataOffset, static_cast<size_t>(result.wav.dataLength / 2));
  CountCoded(options, result.wav.dataLength & 1);
  const WAVLayout layout = result.wav;
  reader.CloseInput();
  result = encoder.Finish();
  result.wav = layout;
  return result;
}

}  // namespace

ConvertResult EncodeWAV(const ConvertSource& source, const ConvertSink& sink,
                        const ConvertOptions& options) {
  ConvertResult result;
  WAVDataReader reader;
  result.status = reader.Open(source, BufferBytesFor(options, DefaultBufferBytes),
                              result.systemError, options.pipeHeaders);
  if (result.status != ConvertStatus::Done) return result;
  result.wav = reader.layout();
  // What the first buffer refuses is refused before anything more is read.
  if (reader.buffered() && result.wav.status != WAVStatus::Accepted)
    return Failed(result, ConvertStatus::Rejected);
  if (!reader.buffered() || options.quality > 0) return EncodeWholeInput(reader, sink, options);

  BufferedEncoder encoder(options);
  result.status = encoder.Open(sink, result.systemError);
  if (result.status != ConvertStatus::Done) return result;
  // Each buffer is read while the one before is coded; a failed write ends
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
    CountCoded(options, size);
  }
  const WAVLayout layout = reader.layout();
  reader.CloseInput();
  result = encoder.Finish();
  result.wav = layout;
  return result;
}

int ConvertWAVToADPCM68(const char* sourcePath, const char* targetPath) {
  return EncodeWAV(ConvertSource::File(sourcePath), ConvertSink::File(targetPath)).status ==
                 ConvertStatus::Done
             ? 1
             : 0;
}

int ConvertADPCM68ToWAV(const char* sourcePath, const char* targetPath) {
  return DecodeADPCM68(ConvertSource::File(sourcePath), ConvertSink::File(targetPath)).status ==
                 ConvertStatus::Done
             ? 1
             : 0;
}

}  // namespace adpcm68

// SPDX-License-Identifier: MIT
// Sound files through libsndfile's virtual I/O, so that a file, a pipe and
// memory are read alike. A file seeks where the library asks; a pipe keeps
// what it has read while the library reads the header (some formats look
// at the end for their length, then come back), and afterwards only a
// window behind where it reads.
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "paths/paths.h"
#include "sound_file.h"
#include "wavfile/file_replacement.h"

namespace adpcm68 {

namespace {

// What a pipe may hold while the header is read: the formats that look
// for their length read to the end of the input, then come back.
constexpr uint64_t MaxHeldWhileOpening = uint64_t{256} << 20;
// Behind the reading position once the header is read.
constexpr uint64_t HeldBehind = uint64_t{4} << 20;
// Frames handed out at a time: about a MiB of them.
constexpr size_t BufferBytes = size_t{1} << 20;

// The input as the library's virtual I/O reads it.
class SoundInput {
 public:
  ~SoundInput() { Close(); }

  ConvertStatus Open(const ConvertSource& source, int& systemError) {
    if (source.kind == ConvertSource::Kind::Memory) {
      memory_ = source.data;
      size_ = source.size;
      mode_ = Mode::Memory;
      return ConvertStatus::Done;
    }
    if (source.kind == ConvertSource::Kind::File) {
      file_ = OpenFilePath(source.path, "rb");
      owned_ = file_ != nullptr;
    } else {
      file_ = source.openFile ? source.openFile : stdin;
    }
    if (!file_) {
      systemError = errno;
      return ConvertStatus::SourceUnreadable;
    }
    const FileKind kind = KindOfOpenFile(file_);
    if (!IsReadableSourceKind(kind, systemError)) return ConvertStatus::SourceNotAFile;
    if (kind == FileKind::Regular && source.kind == ConvertSource::Kind::File &&
        IsBeingRecorded(source.path)) {
      systemError = EBUSY;
      return ConvertStatus::SourceBeingRecorded;
    }
    const bool early = source.kind == ConvertSource::Kind::StandardInput && source.data;
    if (kind == FileKind::Regular && !early && fseeko(file_, 0, SEEK_END) == 0) {
      const off_t end = ftello(file_);
      if (end >= 0 && fseeko(file_, 0, SEEK_SET) == 0) {
        size_ = static_cast<uint64_t>(end);
        mode_ = Mode::Seekable;
        return ConvertStatus::Done;
      }
    }
    std::clearerr(file_);
    mode_ = Mode::Pipe;
    if (early) held_.assign(source.data, source.data + source.size);
    return ConvertStatus::Done;
  }

  void Close() {
    if (owned_ && file_) std::fclose(file_);
    file_ = nullptr;
    owned_ = false;
  }

  // The header has been read: a pipe keeps only a window from now on.
  void Opened() { opening_ = false; }
  bool heldTooMuch() const { return heldTooMuch_; }
  int readError() const { return readError_; }
  uint64_t bytesRead() const { return mode_ == Mode::Pipe ? readEnd() : position_; }
  // The input's length, where it is known: a pipe's once it has ended.
  uint64_t knownLength() const {
    return mode_ != Mode::Pipe ? size_ : ended_ ? readEnd() : UINT64_MAX;
  }

  sf_count_t Length() const {
    return mode_ == Mode::Pipe ? SF_COUNT_MAX : static_cast<sf_count_t>(size_);
  }

  sf_count_t Seek(sf_count_t offset, int whence) {
    sf_count_t to = offset;
    if (whence == SEEK_CUR) to = static_cast<sf_count_t>(position_) + offset;
    if (whence == SEEK_END) {
      if (mode_ == Mode::Pipe) return -1;
      to = static_cast<sf_count_t>(size_) + offset;
    }
    if (to < 0) return -1;
    if (mode_ == Mode::Seekable && fseeko(file_, static_cast<off_t>(to), SEEK_SET) != 0) return -1;
    if (mode_ == Mode::Pipe && static_cast<uint64_t>(to) < heldStart_) return -1;
    position_ = static_cast<uint64_t>(to);
    return to;
  }

  sf_count_t Read(void* out, sf_count_t count) {
    if (count <= 0) return 0;
    const size_t wanted = static_cast<size_t>(count);
    switch (mode_) {
      case Mode::Memory: {
        if (position_ >= size_) return 0;
        const size_t got = static_cast<size_t>(std::min<uint64_t>(wanted, size_ - position_));
        std::memcpy(out, memory_ + position_, got);
        position_ += got;
        return static_cast<sf_count_t>(got);
      }
      case Mode::Seekable: {
        size_t got = 0;
        int error = 0;
        if (!ReadFromFile(file_, static_cast<uint8_t*>(out), wanted, got, error))
          readError_ = error ? error : EIO;
        position_ += got;
        return static_cast<sf_count_t>(got);
      }
      case Mode::Pipe:
        break;
    }
    if (!HoldUpTo(position_ + wanted)) return 0;
    const uint64_t end = std::min<uint64_t>(position_ + wanted, readEnd());
    if (end <= position_) return 0;
    const size_t got = static_cast<size_t>(end - position_);
    std::memcpy(out, held_.data() + (position_ - heldStart_), got);
    position_ = end;
    return static_cast<sf_count_t>(got);
  }

  sf_count_t Tell() const { return static_cast<sf_count_t>(position_); }

 private:
  enum class Mode : uint8_t { Memory, Seekable, Pipe };

  uint64_t readEnd() const { return heldStart_ + held_.size(); }

  // Reads the pipe on to `end` (or its own end), keeping what the library
  // may come back to.
  bool HoldUpTo(uint64_t end) {
    while (readEnd() < end && !ended_) {
      if (opening_ && readEnd() >= MaxHeldWhileOpening) {
        heldTooMuch_ = true;
        return false;
      }
      DropBehind();
      const size_t piece = static_cast<size_t>(
          std::min<uint64_t>(std::max<uint64_t>(end - readEnd(), 64 << 10), BufferBytes));
      const size_t before = held_.size();
      held_.resize(before + piece);
      size_t got = 0;
      int error = 0;
      if (!ReadFromFile(file_, held_.data() + before, piece, got, error))
        readError_ = error ? error : EIO;
      held_.resize(before + got);
      if (got < piece) ended_ = true;
    }
    return true;
  }

  void DropBehind() {
    if (opening_ || position_ < heldStart_ + 2 * HeldBehind) return;
    const size_t drop = static_cast<size_t>(position_ - HeldBehind - heldStart_);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(drop));
    heldStart_ += drop;
  }

  Mode mode_ = Mode::Memory;
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  const uint8_t* memory_ = nullptr;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  std::vector<uint8_t> held_;  // a pipe's bytes from heldStart_
  uint64_t heldStart_ = 0;
  bool ended_ = false;
  bool opening_ = true;
  bool heldTooMuch_ = false;
  int readError_ = 0;
};

sf_count_t InputLength(void* input) { return static_cast<SoundInput*>(input)->Length(); }
sf_count_t InputSeek(sf_count_t offset, int whence, void* input) {
  return static_cast<SoundInput*>(input)->Seek(offset, whence);
}
sf_count_t InputRead(void* out, sf_count_t count, void* input) {
  return static_cast<SoundInput*>(input)->Read(out, count);
}
sf_count_t InputTell(void* input) { return static_cast<SoundInput*>(input)->Tell(); }

enum class ReadAs : uint8_t { Short, Int, Float };

std::string ContainerOf(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
      return "WAV";
    case SF_FORMAT_AIFF:
      return "AIFF";
    case SF_FORMAT_AU:
      return "AU";
    case SF_FORMAT_W64:
      return "Wave64";
    case SF_FORMAT_RF64:
      return "RF64";
    case SF_FORMAT_FLAC:
      return "FLAC";
    case SF_FORMAT_CAF:
      return "CAF";
    case SF_FORMAT_OGG:
      return "Ogg";
    case SF_FORMAT_MPEG:
      return "MP3";
    case SF_FORMAT_VOC:
      return "VOC";
    case SF_FORMAT_NIST:
      return "NIST SPHERE";
    case SF_FORMAT_SVX:
      return "IFF 8SVX";
    case SF_FORMAT_IRCAM:
      return "IRCAM";
    case SF_FORMAT_PAF:
      return "PAF";
  }
  SF_FORMAT_INFO info{};
  info.format = format & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name)
    return info.name;
  return "audio";
}

// How a subtype is best read: 16-bit integers where it has no more bits
// (exactly what other decoders give), 32-bit where it has more, floats for
// float and lossy encodings.
ReadAs ReadAsFor(int subtype, std::string& encoding, unsigned& bits) {
  bits = 16;
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
      encoding = "8-bit PCM";
      bits = 8;
      return ReadAs::Short;
    case SF_FORMAT_PCM_U8:
      encoding = "8-bit unsigned PCM";
      bits = 8;
      return ReadAs::Short;
    case SF_FORMAT_PCM_16:
      encoding = "16-bit PCM";
      return ReadAs::Short;
    case SF_FORMAT_PCM_24:
      encoding = "24-bit PCM";
      bits = 24;
      return ReadAs::Int;
    case SF_FORMAT_PCM_32:
      encoding = "32-bit PCM";
      bits = 32;
      return ReadAs::Int;
    case SF_FORMAT_FLOAT:
      encoding = "32-bit float";
      bits = 32;
      return ReadAs::Float;
    case SF_FORMAT_DOUBLE:
      encoding = "64-bit float";
      bits = 64;
      return ReadAs::Float;
    case SF_FORMAT_ULAW:
      encoding = "\xC2\xB5-law";
      return ReadAs::Short;
    case SF_FORMAT_ALAW:
      encoding = "A-law";
      return ReadAs::Short;
    case SF_FORMAT_IMA_ADPCM:
      encoding = "IMA ADPCM";
      return ReadAs::Short;
    case SF_FORMAT_MS_ADPCM:
      encoding = "MS ADPCM";
      return ReadAs::Short;
    case SF_FORMAT_GSM610:
      encoding = "GSM 6.10";
      return ReadAs::Short;
    case SF_FORMAT_VORBIS:
      encoding = "Vorbis";
      bits = 32;
      return ReadAs::Float;
    case SF_FORMAT_OPUS:
      encoding = "Opus";
      bits = 32;
      return ReadAs::Float;
    case SF_FORMAT_MPEG_LAYER_I:
      encoding = "MPEG layer I";
      bits = 32;
      return ReadAs::Float;
    case SF_FORMAT_MPEG_LAYER_II:
      encoding = "MPEG layer II";
      bits = 32;
      return ReadAs::Float;
    case SF_FORMAT_MPEG_LAYER_III:
      encoding = "MPEG layer III";
      bits = 32;
      return ReadAs::Float;
    case SF_FORMAT_ALAC_16:
      encoding = "16-bit ALAC";
      return ReadAs::Short;
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32:
      encoding = "ALAC";
      bits = 24;
      return ReadAs::Int;
  }
  SF_FORMAT_INFO info{};
  info.format = subtype;
  encoding = sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info) == 0 && info.name
                 ? info.name
                 : "encoded";
  bits = 32;
  return ReadAs::Float;
}

// What a walk over a file's chunks before its samples found.
struct HeaderWalk {
  // RIFF-like files (RF64, BW64, RIFX, and WAV files of encodings the WAV
  // reader leaves to the library) whose chunks before 'data' run past the
  // end of the input: the library's chunk parser, meeting the end inside
  // one (a 'LIST' chunk), goes round for ever without reading.
  bool chunksWhole = true;
  // Where the header says the samples end, and what says so (the 'data'
  // chunk, AIFF's 'SSND' chunk, an AU file's header): 0 where it states
  // no true size (a placeholder left by a writer into a pipe, or RF64's
  // size kept elsewhere). The library reads a file cut short as far as it
  // goes, without a word.
  const char* statedBy = "";
  uint64_t dataStart = 0;
  uint64_t dataEnd = 0;
};

// Sizes at or above this, and 0, are what writers into pipes put in
// place of the size they cannot know.
constexpr uint64_t PlaceholderSizes = 0x7FFFF000;

// Walks the chunks of a RIFF-like or AIFF file up to its samples' chunk,
// looking for each RIFF-like chunk before it whole; the input is then read
// again from its start (a pipe keeps everything while the header is read).
HeaderWalk WalkHeader(SoundInput& input) {
  constexpr int MostChunks = 4096;
  HeaderWalk walk;
  uint8_t head[12];
  const bool read = input.Read(head, sizeof head) == sizeof head;
  const bool riffLike =
      read && (std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0 ||
               std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RIFX", 4) == 0);
  const bool aiff =
      read && std::memcmp(head, "FORM", 4) == 0 &&
      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
  const bool bigEndian = read && (std::memcmp(head, "RIFX", 4) == 0 || aiff);
  const char* dataChunk = aiff ? "SSND" : "data";
  // An AU header gives where its samples start and how many bytes they take
  // (all ones when unknown).
  if (read && std::memcmp(head, ".snd", 4) == 0) {
    const uint64_t offset = ReadU32BE(head + 4);
    const uint64_t size = ReadU32BE(head + 8);
    if (size > 0 && size < PlaceholderSizes) {
      walk.statedBy = "its header";
      walk.dataStart = offset;
      walk.dataEnd = offset + size;
    }
  }
  uint64_t at = 12;
  for (int chunk = 0; (riffLike || aiff) && chunk < MostChunks; ++chunk) {
    uint8_t header[8];
    if (input.Seek(static_cast<sf_count_t>(at), SEEK_SET) < 0 ||
        input.Read(header, sizeof header) != sizeof header)
      break;
    const uint64_t size = bigEndian ? ReadU32BE(header + 4) : ReadU32LE(header + 4);
    const uint64_t end = at + 8 + size;
    if (std::memcmp(header, dataChunk, 4) == 0) {
      if (size > 0 && size < PlaceholderSizes) {
        walk.statedBy = aiff ? "the 'SSND' chunk" : "the 'data' chunk";
        walk.dataStart = at + 8;
        walk.dataEnd = end;
      }
      break;
    }
    // The chunk's last byte is there.
    uint8_t last = 0;
    if (riffLike && size > 0 &&
        (input.Seek(static_cast<sf_count_t>(end - 1), SEEK_SET) < 0 || input.Read(&last, 1) != 1)) {
      walk.chunksWhole = false;
      break;
    }
    at = end + (size & 1);
  }
  input.Seek(0, SEEK_SET);
  return walk;
}

}  // namespace

// One buffer of frames as the reader hands it out, with how reading it
// ended.
struct FramePiece {
  std::vector<uint8_t> bytes;  // little-endian
  size_t frames = 0;
  ConvertStatus status = ConvertStatus::Done;
  std::string refusal;
  int systemError = 0;
  uint64_t bytesRead = 0;  // of the input, once this piece was read
};

struct SoundFileReader::State {
  SoundInput input;
  SF_VIRTUAL_IO io{InputLength, InputSeek, InputRead, nullptr, InputTell};
  SNDFILE* file = nullptr;
  SF_INFO info{};
  SoundFileFormat format;
  HeaderWalk header;
  uint64_t framesRead = 0;  // by Fill, so far
  ReadAs readAs = ReadAs::Short;
  size_t bufferFrames = 0;
  std::vector<short> shorts;
  std::vector<int> ints;
  std::vector<float> floats;
  // Two pieces: one handed out while the next is decoded on a thread of its
  // own, so that decoding and the work on the samples overlap.
  FramePiece pieces[2];
  unsigned current = 0;
  bool started = false;
  bool ended = false;
  std::thread ahead;
  uint64_t bytesRead = 0;  // as of the piece handed out

  ~State() {
    WaitAhead();
    if (file) sf_close(file);
  }

  void WaitAhead() {
    if (ahead.joinable()) ahead.join();
  }

  template <typename Sample, typename Store>
  size_t ReadFrames(std::vector<Sample>& samples, sf_count_t (*read)(SNDFILE*, Sample*, sf_count_t),
                    Store store, std::vector<uint8_t>& bytes) {
    const size_t channels = static_cast<size_t>(info.channels);
    samples.resize(bufferFrames * channels);
    const sf_count_t got = read(file, samples.data(), static_cast<sf_count_t>(bufferFrames));
    if (got <= 0) return 0;
    const size_t count = static_cast<size_t>(got) * channels;
    bytes.resize(count * format.samples.bytes);
    for (size_t i = 0; i < count; ++i) store(bytes.data() + i * format.samples.bytes, samples[i]);
    return static_cast<size_t>(got);
  }

  // Decodes the next buffer of frames into `piece`.
  void Fill(FramePiece& piece) {
    piece.frames = 0;
    piece.status = ConvertStatus::Done;
    switch (readAs) {
      case ReadAs::Short:
        piece.frames = ReadFrames(
            shorts, sf_readf_short,
            [](uint8_t* p, short v) { WriteU16LE(p, static_cast<uint16_t>(v)); }, piece.bytes);
        break;
      case ReadAs::Int:
        piece.frames = ReadFrames(
            ints, sf_readf_int, [](uint8_t* p, int v) { WriteU32LE(p, static_cast<uint32_t>(v)); },
            piece.bytes);
        break;
      case ReadAs::Float:
        piece.frames = ReadFrames(
            floats, sf_readf_float,
            [](uint8_t* p, float v) {
              uint32_t bits = 0;
              std::memcpy(&bits, &v, sizeof bits);
              WriteU32LE(p, bits);
            },
            piece.bytes);
        break;
    }
    piece.bytesRead = input.bytesRead();
    if (input.readError()) {
      piece.systemError = input.readError();
      piece.status = ConvertStatus::SourceUnreadable;
    } else if (piece.frames == 0 && sf_error(file) != SF_ERR_NO_ERROR) {
      piece.refusal = std::string("its contents are broken: ") + sf_strerror(file);
      piece.status = ConvertStatus::Rejected;
    } else if (piece.frames == 0) {
      piece.refusal = CutShort();
      if (!piece.refusal.empty()) piece.status = ConvertStatus::Rejected;
    }
    framesRead += piece.frames;
  }

  // At the end of the frames, why the file is shorter than its header says,
  // or nothing: as a WAV file cut short, it is refused rather than taken in
  // part. FLAC states its length in samples.
  std::string CutShort() const {
    const uint64_t length = input.knownLength();
    if (header.dataEnd > 0 && length < header.dataEnd)
      return std::string(header.statedBy) + " claims " +
             std::to_string(header.dataEnd - header.dataStart) + " bytes but only " +
             std::to_string(length > header.dataStart ? length - header.dataStart : 0) + " follow";
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && format.frames != UnknownFrames &&
        framesRead < format.frames)
      return "cut short: its header states " + std::to_string(format.frames) +
             " samples but only " + std::to_string(framesRead) + " follow";
    return "";
  }

  // Starts decoding into the piece not handed out; where no thread can be
  // had, Next decodes it when it is wanted.
  void StartAhead() {
    FramePiece& next = pieces[current ^ 1];
    try {
      ahead = std::thread([this, &next] { Fill(next); });
    } catch (...) {
      Fill(next);
    }
  }
};

SoundFileReader::SoundFileReader() : state_(new State) {}
SoundFileReader::~SoundFileReader() = default;

bool SoundFileReader::Available() { return true; }

ConvertStatus SoundFileReader::Open(const ConvertSource& source, std::string& refusal,
                                    int& systemError) {
  State& s = *state_;
  const ConvertStatus opened = s.input.Open(source, systemError);
  if (opened != ConvertStatus::Done) return opened;
  s.header = WalkHeader(s.input);
  if (!s.header.chunksWhole) {
    if (s.input.readError()) {
      systemError = s.input.readError();
      return ConvertStatus::SourceUnreadable;
    }
    refusal = "cannot be read: a chunk before its data runs past the end of the file";
    return ConvertStatus::Rejected;
  }
  s.file = sf_open_virtual(&s.io, SFM_READ, &s.info, &s.input);
  if (s.input.readError()) {
    systemError = s.input.readError();
    return ConvertStatus::SourceUnreadable;
  }
  if (!s.file) {
    refusal = s.input.heldTooMuch()
                  ? "its header needs more of a pipe than can be held: give the file by its name"
                  : std::string("cannot be read: ") + sf_strerror(nullptr);
    return ConvertStatus::Rejected;
  }
  s.input.Opened();
  if (s.info.channels <= 0 || s.info.samplerate <= 0) {
    refusal = "states no channels or no sample rate";
    return ConvertStatus::Rejected;
  }
  SoundFileFormat& format = s.format;
  format.container = ContainerOf(s.info.format);
  unsigned bits = 16;
  s.readAs = ReadAsFor(s.info.format & SF_FORMAT_SUBMASK, format.encoding, bits);
  format.samples.kind = s.readAs == ReadAs::Float ? SampleKind::Float : SampleKind::SignedInteger;
  format.samples.bytes = s.readAs == ReadAs::Short ? 2 : 4;
  format.samples.bits = bits;
  format.samples.channels = static_cast<unsigned>(s.info.channels);
  format.samples.rate = static_cast<uint32_t>(s.info.samplerate);
  format.exact16 = s.readAs == ReadAs::Short;
  // A pipe's length is not known; some formats then state one from it.
  format.frames = s.info.frames >= 0 && s.info.frames < (sf_count_t{1} << 50)
                      ? static_cast<uint64_t>(s.info.frames)
                      : UnknownFrames;
  s.bufferFrames =
      std::max<size_t>(BufferBytes / (format.samples.bytes * format.samples.channels), 1);
  return ConvertStatus::Done;
}

const SoundFileFormat& SoundFileReader::format() const { return state_->format; }

uint64_t SoundFileReader::bytesRead() const { return state_->bytesRead; }

void SoundFileReader::CloseInput() {
  state_->WaitAhead();
  state_->input.Close();
}

ConvertStatus SoundFileReader::Next(const uint8_t*& data, size_t& frames, std::string& refusal,
                                    int& systemError) {
  State& s = *state_;
  data = nullptr;
  frames = 0;
  if (s.ended) return ConvertStatus::Done;
  if (!s.started) {
    s.started = true;
    s.Fill(s.pieces[0]);
  } else {
    s.WaitAhead();
    s.current ^= 1;
  }
  const FramePiece& piece = s.pieces[s.current];
  s.bytesRead = piece.bytesRead;
  s.ended = piece.status != ConvertStatus::Done || piece.frames == 0;
  if (piece.status != ConvertStatus::Done) {
    refusal = piece.refusal;
    systemError = piece.systemError;
    return piece.status;
  }
  if (piece.frames > 0) s.StartAhead();
  frames = piece.frames;
  data = piece.bytes.data();
  return ConvertStatus::Done;
}

// ---------------------------------------------------------------- FLAC

namespace {

// The library's output through a sink: it writes at the end, and goes back
// only to put the stream's summary at the start once it is whole, which a
// sink that cannot seek (a pipe) goes without.
class SoundOutput {
 public:
  ConvertStatus Open(const ConvertSink& sink, bool exclusive, int& systemError) {
    return writer_.Open(sink, exclusive, systemError);
  }
  SinkWriter& writer() { return writer_; }
  const SinkWriter& writer() const { return writer_; }
  int error() const { return error_; }

  sf_count_t Length() const { return static_cast<sf_count_t>(writer_.written()); }
  sf_count_t Seek(sf_count_t offset, int whence) {
    sf_count_t to = offset;
    if (whence == SEEK_CUR) to = static_cast<sf_count_t>(position_) + offset;
    if (whence == SEEK_END) to = static_cast<sf_count_t>(writer_.written()) + offset;
    if (to < 0 || static_cast<uint64_t>(to) > writer_.written()) return -1;
    position_ = static_cast<uint64_t>(to);
    return to;
  }
  sf_count_t Write(const void* data, sf_count_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto size = static_cast<size_t>(count);
    // Over bytes written before, then on at the end.
    if (position_ < writer_.written()) {
      const size_t over =
          static_cast<size_t>(std::min<uint64_t>(size, writer_.written() - position_));
      if (!writer_.Rewrite(position_, bytes, over)) return 0;
      position_ += over;
      bytes += over;
      size -= over;
    }
    if (size && !writer_.Write(bytes, size, error_)) return 0;
    position_ += size;
    return count;
  }
  sf_count_t Tell() const { return static_cast<sf_count_t>(position_); }

 private:
  SinkWriter writer_;
  uint64_t position_ = 0;
  int error_ = 0;
};

sf_count_t OutputLength(void* output) { return static_cast<SoundOutput*>(output)->Length(); }
sf_count_t OutputSeek(sf_count_t offset, int whence, void* output) {
  return static_cast<SoundOutput*>(output)->Seek(offset, whence);
}
sf_count_t OutputRead(void*, sf_count_t, void*) { return 0; }
sf_count_t OutputWrite(const void* data, sf_count_t count, void* output) {
  return static_cast<SoundOutput*>(output)->Write(data, count);
}
sf_count_t OutputTell(void* output) { return static_cast<SoundOutput*>(output)->Tell(); }

}  // namespace

struct FLACWriter::State {
  SoundOutput output;
  SF_VIRTUAL_IO io{OutputLength, OutputSeek, OutputRead, OutputWrite, OutputTell};
  SNDFILE* file = nullptr;
  std::vector<short> samples;
  bool failed = false;

  ~State() {
    if (file) sf_close(file);
  }
};

FLACWriter::FLACWriter() : state_(new State) {}
FLACWriter::~FLACWriter() = default;

bool FLACWriter::Available() { return true; }

ConvertStatus FLACWriter::Open(const ConvertSink& sink, bool exclusive, uint32_t sampleRate,
                               int& systemError) {
  State& s = *state_;
  const ConvertStatus opened = s.output.Open(sink, exclusive, systemError);
  if (opened != ConvertStatus::Done) return opened;
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = 1;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  s.file = sf_open_virtual(&s.io, SFM_WRITE, &info, &s.output);
  if (!s.file) {
    systemError = s.output.error() ? s.output.error() : EIO;
    return ConvertStatus::TargetWriteFailed;
  }
  return ConvertStatus::Done;
}

bool FLACWriter::Write(const uint8_t* samples, size_t count, int& systemError) {
  State& s = *state_;
  if (s.failed) return false;
  s.samples.resize(count);
  for (size_t i = 0; i < count; ++i)
    s.samples[i] = static_cast<short>(ReadSampleLE(samples + 2 * i));
  if (sf_write_short(s.file, s.samples.data(), static_cast<sf_count_t>(count)) !=
      static_cast<sf_count_t>(count)) {
    s.failed = true;
    systemError = s.output.error() ? s.output.error() : EIO;
  }
  return !s.failed;
}

ConvertStatus FLACWriter::Finish(int& systemError) {
  State& s = *state_;
  if (s.file && sf_close(s.file) != 0) s.failed = true;
  s.file = nullptr;
  if (s.failed) {
    systemError = s.output.error() ? s.output.error() : EIO;
    return ConvertStatus::TargetWriteFailed;
  }
  return s.output.writer().Commit(systemError);
}

uint64_t FLACWriter::written() const { return state_->output.writer().written(); }

}  // namespace adpcm68

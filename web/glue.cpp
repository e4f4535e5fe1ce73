// SPDX-License-Identifier: MIT
// The WebAssembly module's calls: the library's own codec, WAV reader,
// canonical header and searching encoder, reached through the layers' faces,
// with C names and plain pointers that JavaScript can pass. Every call codes
// on the calling thread (the module has no threads).
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "codec/codec.h"
#include "files/files.h"

namespace {

// What the reader last said about a file, kept until the next call.
std::string lastProblem;

// The rates a decoded WAV file may state, as the tool's --rate takes them.
constexpr uint32_t LowestRate = 1;
constexpr uint32_t HighestRate = adpcm68::MaxRate;

}  // namespace

extern "C" {

void* a68_alloc(uint32_t size) { return std::malloc(size ? size : 1); }
void a68_free(void* pointer) { std::free(pointer); }

const char* a68_version() { return adpcm68::Version(); }
int a68_max_quality() { return adpcm68::MaxQuality; }
uint32_t a68_max_rate() { return HighestRate; }
uint32_t a68_max_stream_bytes() { return static_cast<uint32_t>(adpcm68::MaxStreamBytes); }
uint32_t a68_max_data_bytes() { return static_cast<uint32_t>(adpcm68::MaxDataBytes); }

// `count` samples into (count + 1) / 2 bytes at `quality` (above 0), as
// the tool encodes them: the search over all the samples, an odd last one
// included, as the tool searches them, though its half-filled byte is no
// part of the stream. 1 when done. The module is built without exception
// handling, so memory the search cannot have aborts the call (a trap that
// the package reports) rather than throwing.
int a68_encode(const uint8_t* samples, uint32_t count, uint8_t* out, int quality) {
  if (count > INT32_MAX) return 0;
  adpcm68::ADPCMSearchEncode(samples, static_cast<int32_t>(count), out, quality, 1, nullptr);
  return 1;
}

// The greedy encoder and the decoder a piece at a time, from the coder
// state at `state` (predictor, index; zeros to start a stream), which they
// move on: the bytes of one pass over the whole, in pieces that keep the
// module's memory small. `count` is even.
void a68_encode_part(adpcm68::ADPCMState* state, const uint8_t* samples, uint32_t count,
                     uint8_t* out) {
  adpcm68::ADPCMEncode(state, samples, static_cast<int32_t>(count), out);
}

// `size` stream bytes into 2 x size samples; the decoder's index is x16.
void a68_decode_part(adpcm68::ADPCMState* state, const uint8_t* stream, uint32_t size,
                     uint8_t* out) {
  adpcm68::ADPCMDecode(state, stream, static_cast<int32_t>(2 * size), out);
}

// Reads a WAV file in memory as the tool reads one (a header written for a
// pipe runs to the end of the bytes). Fills fields[0..3] with the data's
// offset and size, the rate and the channel count; returns 1 when it is taken,
// else 0, with the reason in a68_problem().
int a68_read_wav(const uint8_t* file, uint32_t size, uint32_t* fields) {
  const adpcm68::WAVLayout layout = adpcm68::ParseWAV(file, size, nullptr, true);
  fields[0] = static_cast<uint32_t>(layout.dataOffset);
  fields[1] = layout.dataSize;
  fields[2] = layout.sampleRate;
  fields[3] = layout.channels;
  if (layout.status == adpcm68::WAVStatus::Accepted) return 1;
  lastProblem = adpcm68::DescribeWAVProblem(layout);
  return 0;
}

const char* a68_problem() { return lastProblem.c_str(); }

// The canonical 44-byte header for `dataSize` sample bytes at `rate`; 0 for
// a rate the tool does not take.
int a68_wav_header(uint8_t* header, uint32_t dataSize, uint32_t rate) {
  if (rate < LowestRate || rate > HighestRate) return 0;
  adpcm68::FillWAVHeader(header, dataSize, rate);
  return 1;
}

// The piecewise coders, whose state runs from one call to the next.
adpcm68::codec::StreamEncoder* a68_encoder_new() {
  return new (std::nothrow) adpcm68::codec::StreamEncoder();
}
uint32_t a68_encoder_push(adpcm68::codec::StreamEncoder* encoder, const int16_t* samples,
                          uint32_t count, uint8_t* out) {
  return static_cast<uint32_t>(encoder->Encode(samples, count, out));
}
void a68_encoder_delete(adpcm68::codec::StreamEncoder* encoder) { delete encoder; }

adpcm68::codec::StreamDecoder* a68_decoder_new() {
  return new (std::nothrow) adpcm68::codec::StreamDecoder();
}
void a68_decoder_push(adpcm68::codec::StreamDecoder* decoder, const uint8_t* stream, uint32_t size,
                      int16_t* out) {
  decoder->Decode(stream, size, out);
}
void a68_decoder_delete(adpcm68::codec::StreamDecoder* decoder) { delete decoder; }

}  // extern "C"

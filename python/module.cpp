// The adpcm68 Python extension: the codec on buffers and numpy arrays, and
// the library's whole-file conversions and WAV reader, with errors raised
// as Python exceptions. Coding runs with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adpcm68/codec.hpp"
#include "codec/codec.h"
#include "files/files.h"

namespace py = pybind11;

namespace adpcm68::python {

namespace {

// The largest piece handed to the int32-counted coders at once; even, so
// every piece ends on a byte boundary.
constexpr size_t MaxPieceSamples = size_t{1} << 30;

PyObject* formatError = nullptr;

// ---------------------------------------------------------------- buffers

// A read-only view of a buffer-protocol object, C-contiguous: the object's
// own memory when it is contiguous, otherwise a packed copy of it.
class ContiguousView {
 public:
  explicit ContiguousView(const py::handle& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_RECORDS_RO) != 0)
      throw py::error_already_set();
    acquired_ = true;
    if (PyBuffer_IsContiguous(&view_, 'C')) {
      data_ = static_cast<const uint8_t*>(view_.buf);
      return;
    }
    copy_.resize(static_cast<size_t>(view_.len));
    if (PyBuffer_ToContiguous(copy_.data(), &view_, view_.len, 'C') != 0)
      throw py::error_already_set();
    data_ = copy_.data();
  }
  ~ContiguousView() {
    if (acquired_) PyBuffer_Release(&view_);
  }
  ContiguousView(const ContiguousView&) = delete;
  ContiguousView& operator=(const ContiguousView&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return static_cast<size_t>(view_.len); }
  const Py_buffer& view() const { return view_; }

 private:
  Py_buffer view_{};
  bool acquired_ = false;
  std::vector<uint8_t> copy_;
  const uint8_t* data_ = nullptr;
};

bool HostIsLittleEndian() {
  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

// True for a buffer format that means one signed 16-bit integer in the
// little-endian order the coders read.
bool IsLittleEndianInt16(const char* format) {
  if (!format) return false;
  std::string text(format);
  const bool native = text == "h" || text == "@h" || text == "=h";
  return text == "<h" || (native && HostIsLittleEndian());
}

// Samples for encoding: a 1-D buffer of 16-bit signed integers.
class SampleView : public ContiguousView {
 public:
  explicit SampleView(const py::handle& object) : ContiguousView(Checked(object)) {
    const Py_buffer& buffer = view();
    if (buffer.ndim != 1)
      throw py::value_error("samples must be one-dimensional (mono), not " +
                            std::to_string(buffer.ndim) + "-dimensional");
    if (buffer.itemsize != 2 || !IsLittleEndianInt16(buffer.format))
      throw py::type_error(std::string("samples must be 16-bit signed integers (numpy.int16), "
                                       "not buffer format '") +
                           (buffer.format ? buffer.format : "B") + "'");
  }
  size_t count() const { return size() / 2; }

 private:
  static const py::handle& Checked(const py::handle& object) {
    if (!PyObject_CheckBuffer(object.ptr()))
      throw py::type_error(
          "samples must be a buffer of 16-bit signed integers (a numpy.int16 array, "
          "array.array('h')), not " +
          std::string(Py_TYPE(object.ptr())->tp_name));
    return object;
  }
};

// ---------------------------------------------------------------- errors

// OSError(errno, text, filename), which Python turns into the subclass the
// errno names (FileNotFoundError, PermissionError, ...).
[[noreturn]] void RaiseOSError(int error, const std::string& text, const py::handle& filename) {
  py::object exception =
      py::reinterpret_borrow<py::object>(PyExc_OSError)(error, py::str(text), filename);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

[[noreturn]] void RaiseOSError(int error, const py::handle& filename) {
  if (!error) error = EIO;
  RaiseOSError(error, std::strerror(error), filename);
}

[[noreturn]] void RaiseFormatError(const std::string& reason, const py::handle& filename) {
  const py::str text = py::str(filename);
  py::object error =
      py::reinterpret_borrow<py::object>(formatError)(py::str(std::string(text) + ": " + reason));
  error.attr("filename") = filename;
  error.attr("reason") = py::str(reason);
  PyErr_SetObject(formatError, error.ptr());
  throw py::error_already_set();
}

// Turns a failed conversion into the matching Python exception: refused
// input as FormatError, file failures as OSError naming the file concerned.
[[noreturn]] void RaiseConversionError(const ConvertResult& result, const py::handle& source,
                                       const py::handle& target) {
  switch (result.status) {
    case ConvertStatus::Rejected:
    case ConvertStatus::TooLarge:
      RaiseFormatError(tool::DescribeFailure(result), source);
    case ConvertStatus::SourceNotAFile:
      // A folder comes with EISDIR; a device or socket with no errno of its own.
      if (!result.systemError) RaiseOSError(EINVAL, tool::DescribeFailure(result), source);
      break;
    case ConvertStatus::OutOfMemory:
      PyErr_NoMemory();
      throw py::error_already_set();
    default:
      break;
  }
  const bool target_failed = tool::IsTargetFailure(result.status);
  RaiseOSError(result.systemError, target_failed ? target : source);
}

// ---------------------------------------------------------------- paths

// str, bytes or os.PathLike to the bytes the file system takes.
py::bytes FileSystemPath(const py::handle& path) {
  PyObject* converted = nullptr;
  if (!PyUnicode_FSConverter(path.ptr(), &converted)) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(converted);
}

// ---------------------------------------------------------------- arrays

// A new int16 array of `count` samples, stored little-endian as the decoder
// writes them.
py::array NewSampleArray(size_t count) {
  return py::array(py::dtype("<i2"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)});
}

// A read-only int16 array over the data chunk of a WAV image it keeps alive.
py::array SamplesOfImage(std::unique_ptr<FileBuffer> image, const WAVLayout& layout) {
  const size_t count = layout.dataSize / 2;
  const uint8_t* samples = image->data() + layout.dataOffset;
  if (count == 0 || layout.dataOffset % 2 != 0) {
    // Unaligned sample data is copied, so the array suits every consumer.
    py::array array = NewSampleArray(count);
    if (count) std::memcpy(array.mutable_data(), samples, count * 2);
    return array;
  }
  py::capsule owner(image.release(), [](void* buffer) { delete static_cast<FileBuffer*>(buffer); });
  py::array array(py::dtype("<i2"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)},
                  std::vector<py::ssize_t>{2}, samples, owner);
  py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return array;
}

// ---------------------------------------------------------------- coding

// `count` samples (any count; an odd last one is dropped) to count / 2 bytes.
void EncodeWhole(const uint8_t* samples, size_t count, uint8_t* out, unsigned threads) {
  ADPCMState state{0, 0};
  size_t done = 0;
  const size_t paired = count & ~size_t{1};
  while (done < paired) {
    const size_t piece = std::min(paired - done, MaxPieceSamples);
    ADPCMEncodeParallel(&state, samples + 2 * done, static_cast<int32_t>(piece), out + done / 2,
                        threads);
    done += piece;
  }
}

// The first `count` samples of a stream into `out`.
void DecodeWhole(const uint8_t* stream, size_t count, uint8_t* out, unsigned threads) {
  ADPCMBuildTables();
  ADPCMState state{0, 0};
  size_t done = 0;
  while (done < count) {
    const size_t piece = std::min(count - done, MaxPieceSamples);
    ADPCMDecodeParallel(&state, stream + done / 2, static_cast<int32_t>(piece), out + 2 * done,
                        threads);
    done += piece;
  }
}

void CheckQuality(int quality) {
  if (quality < 0 || quality > codec::MaxQuality)
    throw py::value_error("quality must be from 0 to " + std::to_string(codec::MaxQuality));
}

// The searching encoder on `count` little-endian samples (count even).
bool SearchEncode(const uint8_t* samples, size_t count, uint8_t* out, int quality,
                  unsigned threads) {
  if (HostIsLittleEndian() && reinterpret_cast<uintptr_t>(samples) % alignof(int16_t) == 0)
    return codec::EncodeWhole(reinterpret_cast<const int16_t*>(samples), count, out, quality,
                              threads);
  std::vector<int16_t> host(count);
  for (size_t i = 0; i < count; ++i)
    host[i] = static_cast<int16_t>(samples[2 * i] | samples[2 * i + 1] << 8);
  return codec::EncodeWhole(host.data(), count, out, quality, threads);
}

py::bytes Encode(const py::object& samples, int quality, unsigned threads) {
  CheckQuality(quality);
  SampleView view(samples);
  const size_t bytes = view.count() / 2;
  if (quality > 0 && view.count() > static_cast<size_t>(INT32_MAX))
    throw py::value_error("a quality above 0 takes at most 2147483647 samples");
  PyObject* result = PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(bytes));
  if (!result) throw py::error_already_set();
  py::bytes stream = py::reinterpret_steal<py::bytes>(result);
  auto* out = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(result));
  bool encoded = true;
  {
    py::gil_scoped_release unlocked;
    if (quality == 0)
      EncodeWhole(view.data(), view.count(), out, threads);
    else
      encoded = SearchEncode(view.data(), view.count() & ~size_t{1}, out, quality, threads);
  }
  if (!encoded) {
    PyErr_NoMemory();
    throw py::error_already_set();
  }
  return stream;
}

py::array Decode(const py::object& stream, const py::object& count, unsigned threads) {
  ContiguousView view(stream);
  const size_t available = view.size() * 2;
  size_t wanted = available;
  if (!count.is_none()) {
    const long long asked = count.cast<long long>();
    if (asked < 0) throw py::value_error("count must not be negative");
    if (static_cast<unsigned long long>(asked) > available)
      throw py::value_error("count " + std::to_string(asked) + " is more than the " +
                            std::to_string(available) + " samples the stream holds");
    wanted = static_cast<size_t>(asked);
  }
  py::array samples = NewSampleArray(wanted);
  auto* out = static_cast<uint8_t*>(samples.mutable_data());
  {
    py::gil_scoped_release unlocked;
    DecodeWhole(view.data(), wanted, out, threads);
  }
  return samples;
}

// ---------------------------------------------------------------- files

using Conversion = ConvertResult (*)(const ConvertSource&, const ConvertSink&,
                                     const ConvertOptions&);

void ConvertFile(Conversion convert, const py::object& source, const py::object& target,
                 const ConvertOptions& options) {
  const py::bytes sourcePath = FileSystemPath(source);
  const py::bytes targetPath = FileSystemPath(target);
  const char* from = PyBytes_AS_STRING(sourcePath.ptr());
  const char* to = PyBytes_AS_STRING(targetPath.ptr());
  ConvertResult result;
  {
    py::gil_scoped_release unlocked;
    result = convert(ConvertSource::File(from), ConvertSink::File(to), options);
  }
  if (result.status != ConvertStatus::Done) RaiseConversionError(result, source, target);
}

void EncodeFile(const py::object& source, const py::object& target, bool overwrite, int quality,
                unsigned threads) {
  CheckQuality(quality);
  ConvertOptions options;
  options.quality = quality;
  options.exclusive = !overwrite;
  options.threads = threads;
  options.streamedData = true;  // a header written for a pipe: to the end of the file
  ConvertFile(EncodeWAV, source, target, options);
}

void DecodeFile(const py::object& source, const py::object& target, uint32_t rate, bool overwrite,
                unsigned threads) {
  if (rate == 0) throw py::value_error("rate must be a positive number of samples a second");
  ConvertOptions options;
  options.exclusive = !overwrite;
  options.threads = threads;
  options.sampleRate = rate;
  ConvertFile(DecodeADPCM68, source, target, options);
}

py::tuple ReadWAV(const py::object& path) {
  const py::bytes fileSystemPath = FileSystemPath(path);
  const char* name = PyBytes_AS_STRING(fileSystemPath.ptr());
  auto image = std::make_unique<FileBuffer>();
  ConvertResult result;
  {
    py::gil_scoped_release unlocked;
    result.status = ReadWholeFile(name, *image, result.systemError);
    if (result.status == ConvertStatus::Done) {
      result.wav = ParseWAV(image->data(), image->size(), nullptr, true);
      if (result.wav.status != WAVStatus::Accepted) result.status = ConvertStatus::Rejected;
    }
  }
  if (result.status != ConvertStatus::Done) RaiseConversionError(result, path, path);
  const uint32_t rate = result.wav.sampleRate;
  py::array samples = SamplesOfImage(std::move(image), result.wav);
  return py::make_tuple(samples, rate);
}

// ---------------------------------------------------------------- streaming

// The coders keep state between calls; a lock keeps two threads from
// feeding one object at once while the GIL is released.
class Encoder {
 public:
  py::bytes Feed(const py::object& samples) {
    SampleView view(samples);
    const size_t room = (view.count() + 1) / 2;
    PyObject* result = PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(room));
    if (!result) throw py::error_already_set();
    auto* out = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(result));
    size_t written;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      // The stream coder takes host-order samples; the view's are little-endian.
      written = EncodeLittleEndian(view.data(), view.count(), out);
    }
    if (written != room && _PyBytes_Resize(&result, static_cast<py::ssize_t>(written)) != 0)
      throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(result);
  }

  bool Pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return encoder_.HasPendingSample();
  }

  void Reset() {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex_);
    encoder_.Reset();
  }

 private:
  size_t EncodeLittleEndian(const uint8_t* samples, size_t count, uint8_t* out) {
    if (HostIsLittleEndian() && reinterpret_cast<uintptr_t>(samples) % alignof(int16_t) == 0)
      return encoder_.Encode(reinterpret_cast<const int16_t*>(samples), count, out);
    std::vector<int16_t> host(count);
    for (size_t i = 0; i < count; ++i)
      host[i] = static_cast<int16_t>(samples[2 * i] | samples[2 * i + 1] << 8);
    return encoder_.Encode(host.data(), count, out);
  }

  std::mutex mutex_;
  codec::StreamEncoder encoder_;
};

class Decoder {
 public:
  py::array Feed(const py::object& stream) {
    ContiguousView view(stream);
    py::array samples(py::dtype::of<int16_t>(),
                      std::vector<py::ssize_t>{static_cast<py::ssize_t>(view.size() * 2)});
    auto* out = static_cast<int16_t*>(samples.mutable_data());
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      decoder_.Decode(view.data(), view.size(), out);
    }
    return samples;
  }

  void Reset() {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex_);
    decoder_.Reset();
  }

 private:
  std::mutex mutex_;
  codec::StreamDecoder decoder_;
};

}  // namespace

}  // namespace adpcm68::python

PYBIND11_MODULE(_adpcm68, module) {
  using namespace adpcm68::python;
  using py::arg;
  module.doc() = "The ADPCM68 codec and its file conversions (the compiled part of adpcm68).";
  // Each docstring opens with its own Python-style signature.
  py::options options;
  options.disable_function_signatures();

  formatError = PyErr_NewExceptionWithDoc(
      "adpcm68.FormatError",
      "A file the library refuses to convert. `reason` says why, in the words the\n"
      "adpcm68 tool uses (e.g. '2 channels; only mono is supported'); `filename`\n"
      "names the file.",
      PyExc_ValueError, nullptr);
  if (!formatError) throw py::error_already_set();
  module.add_object("FormatError", py::handle(formatError));

  module.def("encode", &Encode, arg("samples"), py::kw_only(), arg("quality") = 0,
             arg("threads") = 0u,
             R"(encode(samples, *, quality=0, threads=0) -> bytes

Encode mono 16-bit samples to an ADPCM68 stream of len(samples) // 2 bytes.

`samples` is any one-dimensional buffer of int16 values (a numpy.int16
array, array.array('h'), a memoryview cast to 'h'). A contiguous buffer is
read in place; a strided one (e.g. a[::2] or a column of a 2-D array) is
copied first. An odd last sample is dropped, as WAV2ADPCM68 drops it: a
stream holds whole bytes. `quality` 0 gives WAV2ADPCM68's bytes; 1 to 3
search for a stream that decodes closer to the samples, at about 10, 30 and
60 times the time (the tool's encode --quality). `threads` bounds the coding threads (0: one per
core); the bytes are the same for any value. Raises TypeError for another
element type and ValueError for more than one dimension.)");

  module.def("decode", &Decode, arg("stream"), arg("count") = py::none(), py::kw_only(),
             arg("threads") = 0u,
             R"(decode(stream, count=None, *, threads=0) -> numpy.ndarray[int16]

Decode an ADPCM68 stream (any bytes-like object) to a new int16 array.

Each byte holds two samples, so the whole stream gives 2 * len(stream);
`count` asks for the first `count` of them (an odd count ends halfway
through the last byte it uses). The array is the decoder's output buffer,
returned without a copy.)");

  module.def("encode_file", &EncodeFile, arg("src"), arg("dst"), py::kw_only(),
             arg("overwrite") = true, arg("quality") = 0, arg("threads") = 0u,
             R"(encode_file(src, dst, *, overwrite=True, quality=0, threads=0) -> None

Convert a 16-bit mono PCM WAV file (any rate) to an ADPCM68 stream file,
as WAV2ADPCM68 does. A refused file raises FormatError with the reader's
reason and leaves no target; a file that cannot be read or written raises
OSError with errno and the file's name (FileExistsError when `overwrite`
is false and `dst` exists). Paths are str, bytes or os.PathLike. `quality`
as for encode().)");

  module.def("decode_file", &DecodeFile, arg("src"), arg("dst"), arg("rate") = 44100u,
             py::kw_only(), arg("overwrite") = true, arg("threads") = 0u,
             R"(decode_file(src, dst, rate=44100, *, overwrite=True, threads=0) -> None

Convert an ADPCM68 stream file to a 16-bit mono WAV file whose header
states `rate` (a stream stores none; ADPCM682WAV always says 44100).
Errors as for encode_file; a stream whose WAV file would exceed 4 GiB
raises FormatError.)");

  module.def("read_wav", &ReadWAV, arg("path"),
             R"(read_wav(path) -> (numpy.ndarray[int16], int)

Read a 16-bit mono PCM WAV file with the library's own reader: the samples
of its data chunk (read-only, over the file's image in memory) and the
sample rate its header states. A refused file raises FormatError with the
reader's reason; an unreadable one raises OSError.)");

  py::class_<Encoder>(module, "Encoder", R"(Encoder()

A stream encoder fed in pieces of any length, e.g. while recording. The
bytes of all pieces together equal encode() of the samples joined.)")
      .def(py::init<>())
      .def("encode", &Encoder::Feed, arg("samples"),
           R"(encode(samples) -> bytes

Encode the next piece (int16 samples as for adpcm68.encode) and return the
whole bytes it completes. An odd sample waits for the next piece.)")
      .def_property_readonly("pending", &Encoder::Pending,
                             "True when one sample waits for a partner; at the end of a stream "
                             "it is dropped, as encode() drops it.")
      .def("reset", &Encoder::Reset, "Start a new stream, dropping any waiting sample.");

  py::class_<Decoder>(module, "Decoder", R"(Decoder()

A stream decoder fed in pieces of any length; the samples of all pieces
together equal decode() of the bytes joined.)")
      .def(py::init<>())
      .def("decode", &Decoder::Feed, arg("stream"),
           R"(decode(stream) -> numpy.ndarray[int16]

Decode the next piece of a stream: two samples a byte.)")
      .def("reset", &Decoder::Reset, "Start a new stream.");
}

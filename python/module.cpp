// SPDX-License-Identifier: MIT
// The adpcm68 Python extension: the codec on buffers and numpy arrays, and
// the library's whole-file conversions and WAV reader, with errors raised
// as Python exceptions. Coding runs with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "adpcm68/codec.hpp"
#include "adpcm68/version.h"
#include "codec/codec.h"
#include "files/files.h"

namespace py = pybind11;

namespace adpcm68::python {

namespace {

// The largest piece handed to the int32-counted coders at once; even, so
// every piece ends on a byte boundary.
constexpr size_t MaxPieceSamples = size_t{1} << 30;

// Set once by the module's init function and then used by RaiseFormatError to build and raise the
// exception. The pointer is a plain reference that no destructor releases, so it can be used for
// as long as the module's functions can run.
PyObject* formatError = nullptr;

// ---------------------------------------------------------------- buffers

// A read-only view of a buffer-protocol object, C-contiguous: the object's
// own memory when it is contiguous, otherwise a packed copy of it.
class ContiguousView {
 public:
  // PyBUF_RECORDS_RO asks for strides and a format but does not demand contiguity, so a strided
  // array arrives here instead of failing in PyObject_GetBuffer. The export is held until the
  // destructor, and meanwhile objects such as bytearray refuse to be resized, which keeps data_
  // valid while the coders run without the GIL.
  explicit ContiguousView(const py::handle& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_RECORDS_RO) != 0)
      throw py::error_already_set();
    acquired_ = true;
    if (PyBuffer_IsContiguous(&view_, 'C')) {
      data_ = static_cast<const uint8_t*>(view_.buf);
      return;
    }
    // view_.len is the logical length, the elements times the item size, and not the span in
    // memory. For a[::2] over ten int16 samples that is 5 * 2 = 10 bytes, so the packed copy needs
    // exactly this room and size() is right for both branches.
    copy_.resize(static_cast<size_t>(view_.len));
    if (PyBuffer_ToContiguous(copy_.data(), &view_, view_.len, 'C') != 0)
      throw py::error_already_set();
    data_ = copy_.data();
  }
  ~ContiguousView() {
    if (acquired_) PyBuffer_Release(&view_);
  }
  // A copy would release the same Py_buffer twice, and its data_ would still point into the other
  // object's copy_.
  ContiguousView(const ContiguousView&) = delete;
  ContiguousView& operator=(const ContiguousView&) = delete;

  // The pointer is good for the life of this view and no longer: it leads either into the
  // exporter's memory or into copy_.
  const uint8_t* data() const { return data_; }
  size_t size() const { return static_cast<size_t>(view_.len); }
  const Py_buffer& view() const { return view_; }

 private:
  Py_buffer view_{};
  bool acquired_ = false;
  std::vector<uint8_t> copy_;
  const uint8_t* data_ = nullptr;
};

// Looks at the byte stored first for the value 1: on a little-endian host that is the low byte, 1,
// and otherwise it is 0.
bool HostIsLittleEndian() {
  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

// True for a buffer format that means one signed 16-bit integer in the
// little-endian order the coders read.
bool IsLittleEndianInt16(const char* format) {
  // In the buffer protocol a null format means unsigned bytes, so it cannot be int16.
  if (!format) return false;
  std::string text(format);
  // "h", "@h" and "=h" mean the host's own byte order, so they qualify just on a little-endian
  // host, while "<h" qualifies on either. ">h" is refused everywhere, since the coders would read
  // its bytes swapped.
  const bool native = text == "h" || text == "@h" || text == "=h";
  return text == "<h" || (native && HostIsLittleEndian());
}

// Samples for encoding: a 1-D buffer of 16-bit signed integers.
class SampleView : public ContiguousView {
 public:
  // Checked runs before the base class asks for the buffer, so an object without buffer support
  // gets the message written here and not the interpreter's general one. If one of the checks
  // below throws, the base is already built and its destructor gives the buffer back.
  explicit SampleView(const py::handle& object) : ContiguousView(Checked(object)) {
    const Py_buffer& buffer = view();
    if (buffer.ndim != 1)
      throw py::value_error("samples must be one-dimensional (mono), not " +
                            std::to_string(buffer.ndim) + "-dimensional");
    // The item size and the format are both tested because the coders take raw bytes: floats or
    // 32-bit integers let through here would be encoded as noise without an error.
    if (buffer.itemsize != 2 || !IsLittleEndianInt16(buffer.format))
      throw py::type_error(std::string("samples must be 16-bit signed integers (numpy.int16), "
                                       "not buffer format '") +
                           (buffer.format ? buffer.format : "B") + "'");
  }
  size_t count() const { return size() / 2; }

 private:
  // Hands back the same reference it was given, so it can sit inside the base class initializer,
  // where no statement could go.
  static const py::handle& Checked(const py::handle& object) {
    if (!PyObject_CheckBuffer(object.ptr()))
      throw py::type_error(
          "samples must be a buffer of 16-bit signed integers (a numpy.int16 array, "
          "array.array('h')), not " +
          std::string(Py_TYPE(object.ptr())->tp_name));
    return object;
  }
};

// Stream bytes for decoding: a bytes-like object of unsigned bytes (bytes,
// bytearray, memoryview, a numpy.uint8 array). An array of wider elements
// is refused rather than read as its bytes.
class StreamView : public ContiguousView {
 public:
  // A null format is read as "B", as the buffer protocol defines it. Signed bytes ("b") are
  // refused although they are one byte wide. The number of dimensions is not tested: a
  // two-dimensional uint8 array is taken as its bytes in row order, as the contiguous view lays
  // them out.
  explicit StreamView(const py::handle& object) : ContiguousView(object) {
    const Py_buffer& buffer = view();
    const std::string format = buffer.format ? buffer.format : "B";
    if (buffer.itemsize != 1 ||
        (format != "B" && format != "@B" && format != "=B" && format != "<B" && format != "c"))
      throw py::type_error(
          "stream must be bytes-like (bytes, bytearray, a numpy.uint8 array), "
          "not buffer format '" +
          format + "'");
  }
};

// An integer argument as Python's own functions take one: TypeError for a
// float or a str, OverflowError past 64 bits, ValueError below zero.
uint64_t NonNegativeInteger(const py::handle& value, const char* name) {
  // PyIndex_Check accepts whatever has __index__, so numpy integers pass as well as int, and
  // floats and strings stop here with the argument's name in the message.
  if (!PyIndex_Check(value.ptr()))
    throw py::type_error(std::string(name) + " must be an integer, not " +
                         Py_TYPE(value.ptr())->tp_name);
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  // The sign is tested on the Python integer before the conversion, because
  // PyLong_AsUnsignedLongLong raises OverflowError for a negative number where ValueError is
  // wanted. The comparison itself can fail, which it reports as -1.
  const int negative = PyObject_RichCompareBool(index.ptr(), py::int_(0).ptr(), Py_LT);
  if (negative < 0) throw py::error_already_set();
  if (negative) throw py::value_error(std::string(name) + " must not be negative");
  const unsigned long long result = PyLong_AsUnsignedLongLong(index.ptr());
  // The error flag has to be asked for, since the value returned on failure, the largest unsigned
  // long long, is also a valid result for 2^64 - 1.
  if (PyErr_Occurred()) throw py::error_already_set();
  return result;
}

uint32_t RateArgument(const py::handle& value) {
  const uint64_t rate = NonNegativeInteger(value, "rate");
  if (rate < 1 || rate > MaxRate)
    throw py::value_error("rate must be from 1 to " + std::to_string(MaxRate) + " Hz, not " +
                          std::to_string(rate));
  return static_cast<uint32_t>(rate);
}

// ---------------------------------------------------------------- errors

// OSError(errno, text, filename), which Python turns into the subclass the
// errno names (FileNotFoundError, PermissionError, ...).
[[noreturn]] void RaiseOSError(int error, const std::string& text, const py::handle& filename) {
  // Calling OSError itself lets Python choose the subclass from the errno, so the type to raise is
  // read back from the finished object below. Passing PyExc_OSError there would lose the match
  // between the type and the instance.
  py::object exception =
      py::reinterpret_borrow<py::object>(PyExc_OSError)(error, py::str(text), filename);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

[[noreturn]] void RaiseOSError(int error, const py::handle& filename) {
  // With an errno of 0 strerror would describe success and Python would find no matching subclass,
  // so a failure that brought no errno is reported as an I/O error.
  if (!error) error = EIO;
  RaiseOSError(error, std::strerror(error), filename);
}

// FormatError derives from ValueError, which has no filename of its own, so both attributes are
// set on the instance before it is raised. `filename` is the very object the caller passed (str,
// bytes or a path object), while the message holds its str() form.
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
      RaiseFormatError(DescribeFailure(result), source);
    case ConvertStatus::SourceNotAFile:
      // A folder comes with EISDIR; a device or socket with no errno of its own.
      if (!result.systemError) RaiseOSError(EINVAL, DescribeFailure(result), source);
      break;
    case ConvertStatus::OutOfMemory:
      PyErr_NoMemory();
      throw py::error_already_set();
    default:
      break;
  }
  const bool target_failed = IsTargetFailure(result.status);
  RaiseOSError(result.systemError, target_failed ? target : source);
}

// ---------------------------------------------------------------- paths

// str, bytes or os.PathLike to the bytes the file system takes.
py::bytes FileSystemPath(const py::handle& path) {
  // PyUnicode_FSConverter returns a new bytes object, whose reference the py::bytes takes over. It
  // refuses names with an embedded NUL, so the char pointers that callers take from the result do
  // not cut a name short. Those pointers die with the bytes object, which the callers keep in a
  // local for that reason.
  PyObject* converted = nullptr;
  if (!PyUnicode_FSConverter(path.ptr(), &converted)) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(converted);
}

// ---------------------------------------------------------------- arrays

// A new int16 array of `count` samples, stored little-endian as the decoder
// writes them.
py::array NewSampleArray(size_t count) {
  // The elements are not initialised, so the caller must fill the whole array. "<i2" fixes the
  // byte order in the dtype, which keeps the values right on a big-endian host too.
  return py::array(py::dtype("<i2"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)});
}

// A writable int16 array over the data chunk of a WAV image it keeps alive.
py::array SamplesOfImage(std::unique_ptr<FileBuffer> image, const WAVLayout& layout) {
  const size_t count = static_cast<size_t>(layout.dataLength / 2);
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
  return array;
}

// ---------------------------------------------------------------- signals

// How often a long call looks for signals (Ctrl-C) while its work runs.
constexpr auto SignalCheckInterval = std::chrono::milliseconds(100);

// Python objects that work on another thread reads or writes. Once the call
// that made them has raised on a signal, that thread may still be using
// them; it hands them to the interpreter's main thread to let go, with the
// GIL, when it is done.
struct PythonObjects {
  std::vector<py::object> objects;
  std::vector<std::unique_ptr<ContiguousView>> views;
};

void ReleaseLater(PythonObjects held) {
  if (held.objects.empty() && held.views.empty()) return;
  auto* later = new PythonObjects(std::move(held));
  const auto release = [](void* objects) {
    delete static_cast<PythonObjects*>(objects);
    return 0;
  };
  // Where the queue is full, they are kept for good: a leak, never a crash.
  if (Py_AddPendingCall(release, later) != 0) {
    for (py::object& object : later->objects) object.release();
    for (auto& view : later->views) view.release();
  }
}

// A long call's work, run on a thread of its own so that the calling thread
// can look for signals meanwhile.
class BackgroundWork {
 public:
  virtual ~BackgroundWork() = default;
  virtual void Run() = 0;
  // What the work reads and writes that Python owns.
  PythonObjects held;
};

// Runs `work` to its end, looking for signals every SignalCheckInterval.
// A signal whose handler raises (Ctrl-C's KeyboardInterrupt) is raised at
// once: the work is left to end on its own thread, which then drops what it
// made (an output file never bears its name) and hands `held` back to be
// released. An exception the work throws is thrown here.
void RunWatchingSignals(std::shared_ptr<BackgroundWork> work) {
  struct Watch {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool forsaken = false;
    std::exception_ptr failure;
  };
  auto watch = std::make_shared<Watch>();
  std::thread thread;
  try {
    thread = std::thread([work, watch]() mutable {
      std::exception_ptr failure;
      try {
        work->Run();
      } catch (...) {
        failure = std::current_exception();
      }
      std::unique_lock<std::mutex> lock(watch->mutex);
      if (watch->forsaken) {
        lock.unlock();
        ReleaseLater(std::move(work->held));
        work.reset();
        return;
      }
      // The caller's reference is the last: it lets go with the GIL held.
      work.reset();
      watch->failure = failure;
      watch->done = true;
      watch->finished.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the work runs here, to its end.
    py::gil_scoped_release unlocked;
    work->Run();
    return;
  }
  for (;;) {
    {
      py::gil_scoped_release unlocked;
      std::unique_lock<std::mutex> lock(watch->mutex);
      if (watch->finished.wait_for(lock, SignalCheckInterval, [&watch] { return watch->done; }))
        break;
    }
    if (PyErr_CheckSignals() != 0) {
      bool running;
      {
        std::lock_guard<std::mutex> lock(watch->mutex);
        running = watch->forsaken = !watch->done;
      }
      if (running)
        thread.detach();
      else
        thread.join();
      throw py::error_already_set();
    }
  }
  thread.join();
  if (watch->failure) std::rethrow_exception(watch->failure);
}

// Work worth a thread of its own: about what quality 0 codes in a few
// milliseconds runs on the calling thread.
constexpr size_t SamplesCodedInPlace = size_t{1} << 18;

// ---------------------------------------------------------------- coding

// `count` samples (any count; an odd last one is dropped) to count / 2 bytes.
void EncodeWhole(const uint8_t* samples, size_t count, uint8_t* out, unsigned threads) {
  // One state serves the whole loop and is passed to each call by address, so the pieces continue
  // one another as a single stream instead of each starting from zero.
  ADPCMState state{0, 0};
  size_t done = 0;
  // Clearing the lowest bit drops an odd last sample: 5 samples become 4, which fill the 2 bytes
  // the caller has made room for.
  const size_t paired = count & ~size_t{1};
  while (done < paired) {
    const size_t piece = std::min(paired - done, MaxPieceSamples);
    // `done` is even at the start of each round, because the piece size is even, so done / 2 is
    // the exact byte where the next piece begins. The piece is at most 2^30 samples, which fits
    // the int32_t count.
    ADPCMEncodeParallel(&state, samples + 2 * done, static_cast<int32_t>(piece), out + done / 2,
                        threads);
    done += piece;
  }
}

// The first `count` samples of a stream into `out`.
void DecodeIntoArray(const uint8_t* stream, size_t count, uint8_t* out, unsigned threads) {
  // `count` may be odd, unlike in EncodeWhole, but just the last piece can then be odd, so stream
  // + done / 2 still starts on a whole byte. For count 3 the call covers two bytes and the second
  // code of byte 1 is not asked for. `out` needs room for 2 * count bytes.
  ADPCMState state{0, 0};
  size_t done = 0;
  while (done < count) {
    const size_t piece = std::min(count - done, MaxPieceSamples);
    ADPCMDecodeParallel(&state, stream + done / 2, static_cast<int32_t>(piece), out + 2 * done,
                        threads);
    done += piece;
  }
}

// A search level as the other integers are taken: TypeError for another
// type, OverflowError past 64 bits, ValueError outside 0 to MaxQuality.
int QualityArgument(const py::handle& value) {
  if (!PyIndex_Check(value.ptr()))
    throw py::type_error(std::string("quality must be an integer, not ") +
                         Py_TYPE(value.ptr())->tp_name);
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  const long long quality = PyLong_AsLongLong(index.ptr());
  if (PyErr_Occurred()) throw py::error_already_set();
  if (quality < 0 || quality > codec::MaxQuality)
    throw py::value_error("quality must be from 0 to " + std::to_string(codec::MaxQuality));
  return static_cast<int>(quality);
}

// The searching encoder on `count` little-endian samples (count even).
bool SearchEncode(const uint8_t* samples, size_t count, uint8_t* out, int quality,
                  unsigned threads) {
  // The cast needs host byte order and an address aligned for int16_t. A view that starts at an
  // odd address, such as one made from bytes at an odd offset, fails the second test and goes
  // through the copy below.
  if (HostIsLittleEndian() && reinterpret_cast<uintptr_t>(samples) % alignof(int16_t) == 0)
    return codec::EncodeWhole(reinterpret_cast<const int16_t*>(samples), count, out, quality,
                              threads);
  // The samples are put together from their bytes, low byte first, which works for any address and
  // host order: FE FF becomes 0xFFFE, which is -2. It costs a second copy of the whole input.
  std::vector<int16_t> host(count);
  for (size_t i = 0; i < count; ++i)
    host[i] = static_cast<int16_t>(samples[2 * i] | samples[2 * i + 1] << 8);
  return codec::EncodeWhole(host.data(), count, out, quality, threads);
}

// Runs `code` without the GIL: on the calling thread where `small`, else
// watching for signals (RunWatchingSignals), with `held` kept alive for it.
void RunCoding(std::function<void()> code, PythonObjects held, bool small) {
  if (small) {
    py::gil_scoped_release unlocked;
    code();
    return;
  }
  class Coding : public BackgroundWork {
   public:
    explicit Coding(std::function<void()> code) : code_(std::move(code)) {}
    void Run() override { code_(); }

   private:
    std::function<void()> code_;
  };
  auto work = std::make_shared<Coding>(std::move(code));
  work->held = std::move(held);
  RunWatchingSignals(std::move(work));
}

py::bytes Encode(const py::object& samples, const py::object& level, unsigned threads) {
  const int quality = QualityArgument(level);
  auto owned = std::make_unique<SampleView>(samples);
  const SampleView& view = *owned;
  const size_t bytes = view.count() / 2;
  if (quality > 0 && view.count() > static_cast<size_t>(INT32_MAX))
    throw py::value_error("a quality above 0 takes at most 2147483647 samples");
  PyObject* result = PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(bytes));
  if (!result) throw py::error_already_set();
  py::bytes stream = py::reinterpret_steal<py::bytes>(result);
  auto* out = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(result));
  auto encoded = std::make_shared<bool>(true);
  const uint8_t* data = view.data();
  const size_t count = view.count();
  PythonObjects held;
  held.objects.push_back(stream);
  held.views.push_back(std::move(owned));
  RunCoding(
      [=] {
        if (quality == 0)
          EncodeWhole(data, count, out, threads);
        else
          *encoded = SearchEncode(data, count & ~size_t{1}, out, quality, threads);
      },
      std::move(held), quality == 0 && count <= SamplesCodedInPlace);
  if (!*encoded) {
    PyErr_NoMemory();
    throw py::error_already_set();
  }
  return stream;
}

py::array Decode(const py::object& stream, const py::object& count, unsigned threads) {
  auto owned = std::make_unique<StreamView>(stream);
  const StreamView& view = *owned;
  const size_t available = view.size() * 2;
  size_t wanted = available;
  if (!count.is_none()) {
    const uint64_t asked = NonNegativeInteger(count, "count");
    if (asked > available)
      throw py::value_error("count " + std::to_string(asked) + " is more than the " +
                            std::to_string(available) + " samples the stream holds");
    wanted = static_cast<size_t>(asked);
  }
  py::array samples = NewSampleArray(wanted);
  auto* out = static_cast<uint8_t*>(samples.mutable_data());
  const uint8_t* data = view.data();
  PythonObjects held;
  held.objects.push_back(samples);
  held.views.push_back(std::move(owned));
  RunCoding([=] { DecodeIntoArray(data, wanted, out, threads); }, std::move(held),
            wanted <= 4 * SamplesCodedInPlace);
  return samples;
}

// ---------------------------------------------------------------- files

using Conversion = ConvertResult (*)(const ConvertSource&, const ConvertSink&,
                                     const ConvertOptions&);

// A whole-file conversion, on a thread of its own while the call watches
// for signals: its output waits, whole but unnamed, in a batch, and takes
// its name only once the call is back from the wait. A call that raised on
// a signal never names it; the batch drops it when the conversion ends.
class ConversionWork : public BackgroundWork {
 public:
  ConversionWork(std::function<ConvertResult(const ConvertSink&)> convert, std::string target)
      : convert_(std::move(convert)), target_(std::move(target)) {}

  void Run() override {
    ConvertSink sink = ConvertSink::File(target_.c_str());
    sink.batch = &batch_;
    result = convert_(sink);
  }

  // Names the output; the call's result.
  ConvertResult Finish() {
    if (result.status != ConvertStatus::Done) return result;
    py::gil_scoped_release unlocked;
    const std::vector<BatchFailure> failures = batch_.CommitAll();
    if (!failures.empty()) {
      result.status = failures.front().status;
      result.systemError = failures.front().systemError;
    }
    return result;
  }

  ConvertResult result;

 private:
  std::function<ConvertResult(const ConvertSink&)> convert_;
  std::string target_;
  OutputBatch batch_;
};

ConvertResult ConvertWatchingSignals(std::function<ConvertResult(const ConvertSink&)> convert,
                                     const std::string& target) {
  auto work = std::make_shared<ConversionWork>(std::move(convert), target);
  RunWatchingSignals(work);
  return work->Finish();
}

void ConvertFile(Conversion convert, const py::object& source, const py::object& target,
                 const ConvertOptions& options) {
  const py::bytes sourcePath = FileSystemPath(source);
  const py::bytes targetPath = FileSystemPath(target);
  const std::string from = PyBytes_AS_STRING(sourcePath.ptr());
  const ConvertResult result = ConvertWatchingSignals(
      [convert, from, options](const ConvertSink& sink) {
        return convert(ConvertSource::File(from.c_str()), sink, options);
      },
      PyBytes_AS_STRING(targetPath.ptr()));
  if (result.status != ConvertStatus::Done) RaiseConversionError(result, source, target);
}

void EncodeFile(const py::object& source, const py::object& target, bool overwrite,
                const py::object& level, unsigned threads, bool convert) {
  const int quality = QualityArgument(level);
  ConvertOptions options;
  options.quality = quality;
  options.exclusive = !overwrite;
  options.threads = threads;
  options.pipeHeaders = true;  // a header written for a pipe: to the end of the file
  options.convert = convert;
  // As the tool's encode: the same pipeline, and its refusal in its words.
  const py::bytes sourcePath = FileSystemPath(source);
  const py::bytes targetPath = FileSystemPath(target);
  const std::string from = PyBytes_AS_STRING(sourcePath.ptr());
  auto pcm = std::make_shared<PCMConversion>();
  const ConvertResult result = ConvertWatchingSignals(
      [from, options, pcm](const ConvertSink& sink) {
        return EncodeAudio(ConvertSource::File(from.c_str()), sink, options, *pcm);
      },
      PyBytes_AS_STRING(targetPath.ptr()));
  if (result.status == ConvertStatus::Done) {
    // As the tool says it: a file cut off by its writer is taken, with a word.
    const std::string lengthFromFile = DescribeLengthFromFile(result.wav);
    if (!lengthFromFile.empty() && PyErr_WarnEx(PyExc_UserWarning, lengthFromFile.c_str(), 1) != 0)
      throw py::error_already_set();
    return;
  }
  if (!pcm->refusal.empty()) RaiseFormatError(pcm->refusal, source);
  RaiseConversionError(result, source, target);
}

// `rate` is checked before either path is converted or opened, so a bad rate leaves an existing
// target alone even with overwrite set.
void DecodeFile(const py::object& source, const py::object& target, const py::object& rate,
                bool overwrite, unsigned threads) {
  ConvertOptions options;
  options.sampleRate = RateArgument(rate);
  options.exclusive = !overwrite;
  options.threads = threads;
  ConvertFile(DecodeADPCM68, source, target, options);
}

// ---------------------------------------------------------------- a batch's files

// One file of a batch task and what became of it.
struct BatchFile {
  std::string source, target;
  bool encode = true;
  ConvertResult result;
  PCMConversion pcm;
  std::string failure;  // empty once converted
};

std::string FailureOf(const BatchFile& file) {
  const ConvertResult& result = file.result;
  switch (result.status) {
    case ConvertStatus::Rejected:
    case ConvertStatus::TooLarge:
      return file.source + ": " +
             (file.pcm.refusal.empty() ? DescribeFailure(result) : file.pcm.refusal);
    case ConvertStatus::OutOfMemory:
      return file.source + ": not enough memory";
    case ConvertStatus::SourceNotAFile:
      if (!result.systemError) return file.source + ": " + DescribeFailure(result);
      break;
    default:
      break;
  }
  const std::string& name = IsTargetFailure(result.status) ? file.target : file.source;
  return name + ": " + std::strerror(result.systemError ? result.systemError : EIO);
}

// A batch task's files, converted one after another with one coding thread
// each (the cluster's parallelism is across files), their outputs flushed
// to the device together and named only then, as the tool's batch does:
// a task whose worker dies names nothing it had not finished. Each job is
// (source, target, encode); each answer (bytes read, bytes written, None)
// or (0, 0, why it failed), in the words of the tool.
py::list ConvertFiles(const py::list& jobs, const py::object& rate, const py::object& level,
                      bool convert) {
  const int quality = QualityArgument(level);
  const uint32_t sampleRate = RateArgument(rate);
  std::vector<BatchFile> files;
  for (const py::handle job : jobs) {
    const py::tuple fields = py::reinterpret_borrow<py::tuple>(job);
    BatchFile file;
    file.source = PyBytes_AS_STRING(FileSystemPath(fields[0]).ptr());
    file.target = PyBytes_AS_STRING(FileSystemPath(fields[1]).ptr());
    file.encode = fields[2].cast<bool>();
    files.push_back(std::move(file));
  }
  std::vector<uint64_t> read(files.size(), 0);
  {
    py::gil_scoped_release unlocked;
    OutputBatch batch(files.size());
    // One coding thread and a small buffer a file, as the tool's batch
    // codes its files: the buffer stays in the core's cache.
    constexpr size_t BatchBufferBytes = size_t{1} << 20;
    ConvertOptions options;
    options.threads = 1;
    options.bufferBytes = BatchBufferBytes;
    options.quality = quality;
    options.sampleRate = sampleRate;
    options.pipeHeaders = true;
    for (BatchFile& file : files) {
      ConvertSink sink = ConvertSink::File(file.target.c_str());
      sink.batch = &batch;
      const ConvertSource source = ConvertSource::File(file.source.c_str());
      if (file.encode) {
        ConvertOptions encoding = options;
        encoding.convert = convert;
        file.result = EncodeAudio(source, sink, encoding, file.pcm);
      } else {
        ConvertOptions decoding = options;
        decoding.pipeHeaders = false;
        file.result = DecodeADPCM68(source, sink, decoding);
      }
    }
    for (const BatchFailure& failure : batch.CommitAll())
      for (BatchFile& file : files)
        if (file.target == failure.name && file.result.status == ConvertStatus::Done) {
          file.result.status = failure.status;
          file.result.systemError = failure.systemError;
        }
    for (BatchFile& file : files)
      if (file.result.status != ConvertStatus::Done) file.failure = FailureOf(file);
  }
  py::list answers;
  for (const BatchFile& file : files) {
    if (file.failure.empty())
      answers.append(py::make_tuple(py::none(), file.result.bytesWritten));
    else
      answers.append(py::make_tuple(py::str(file.failure), 0));
  }
  return answers;
}

// A writable int16 array over the samples of a canonical WAV image it keeps
// alive.
py::array SamplesOfCanonical(std::vector<uint8_t> image) {
  // `image` must hold at least the header, or the subtraction would wrap. An image of 88244 bytes
  // gives (88244 - 44) / 2 = 44100 samples.
  const size_t count = (image.size() - WAVHeaderSize) / 2;
  // The vector is moved to the heap so that the capsule can own it. The move hands over the
  // storage, so no samples are copied, and the 44-byte header keeps them on even addresses, so no
  // aligning copy is needed as in SamplesOfImage.
  auto* owned = new std::vector<uint8_t>(std::move(image));
  py::capsule owner(owned, [](void* bytes) { delete static_cast<std::vector<uint8_t>*>(bytes); });
  return py::array(py::dtype("<i2"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)},
                   std::vector<py::ssize_t>{2}, owned->data() + WAVHeaderSize, owner);
}

py::tuple ReadConvertedWAV(const py::object& path, const char* name) {
  // Shared with the conversion's thread, which may outlive a call cut short.
  struct Reading {
    std::string name;
    ConvertResult result;
    PCMConversion pcm;
    std::vector<uint8_t> canonical;
  };
  auto reading = std::make_shared<Reading>();
  reading->name = name;
  RunCoding(
      [reading] {
        FileBuffer image;
        ConvertResult& result = reading->result;
        result.status = ReadWholeFile(reading->name.c_str(), image, result.systemError);
        if (result.status == ConvertStatus::Done) {
          reading->pcm =
              ConvertToMono16(image.data(), image.size(), reading->canonical, result.wav);
          result.status = reading->pcm.status;
        }
      },
      {}, false);
  const ConvertResult& result = reading->result;
  if (result.status == ConvertStatus::Rejected)
    RaiseFormatError(reading->pcm.refusal.empty() ? DescribeFailure(result) : reading->pcm.refusal,
                     path);
  if (result.status != ConvertStatus::Done) RaiseConversionError(result, path, path);
  return py::make_tuple(SamplesOfCanonical(std::move(reading->canonical)), OutputSampleRate);
}

py::tuple ReadWAV(const py::object& path, bool convert) {
  const py::bytes fileSystemPath = FileSystemPath(path);
  const char* name = PyBytes_AS_STRING(fileSystemPath.ptr());
  if (convert) return ReadConvertedWAV(path, name);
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
  if (result.status == ConvertStatus::Rejected) RaiseFormatError(DescribeFailure(result), path);
  if (result.status != ConvertStatus::Done) RaiseConversionError(result, path, path);
  const uint32_t rate = result.wav.sampleRate;
  py::array samples = SamplesOfImage(std::move(image), result.wav);
  return py::make_tuple(samples, rate);
}

void WriteWAV(const py::object& path, const py::object& samples, const py::object& rate,
              bool overwrite) {
  const uint32_t sampleRate = RateArgument(rate);
  SampleView view(samples);
  if (view.size() > MaxDataBytes)
    throw py::value_error("too many samples for a WAV header: at most " +
                          std::to_string(MaxDataBytes / 2));
  const py::bytes fileSystemPath = FileSystemPath(path);
  const char* name = PyBytes_AS_STRING(fileSystemPath.ptr());
  uint8_t header[WAVHeaderSize];
  FillWAVHeader(header, static_cast<uint32_t>(view.size()), sampleRate);
  ConvertResult result;
  {
    py::gil_scoped_release unlocked;
    OutputFile file;
    result.status = file.Open(name, !overwrite, result.systemError);
    if (result.status == ConvertStatus::Done) {
      file.Write(header, sizeof header, result.systemError);
      file.Write(view.data(), view.size(), result.systemError);
      result.status = file.Commit(result.systemError);
    }
  }
  if (result.status != ConvertStatus::Done) RaiseConversionError(result, path, path);
}

// ---------------------------------------------------------------- any sound file

// A sound file's bytes given in a buffer: any buffer but bytes, which name
// a file as everywhere else.
bool HoldsSoundBytes(const py::handle& source) {
  return PyObject_CheckBuffer(source.ptr()) && !PyBytes_Check(source.ptr());
}

// soundfile's names of a container.
std::string FormatName(Container container) {
  switch (container) {
    case Container::Unknown:
      return "ADPCM68";
    case Container::RIFFWAVE:
      return "WAV";
    case Container::FLAC:
      return "FLAC";
    case Container::Ogg:
      return "OGG";
    case Container::AIFF:
    case Container::AIFC:
      return "AIFF";
    case Container::MP3WithID3:
    case Container::MPEGFrames:
      return "MP3";
    case Container::CAF:
      return "CAF";
    case Container::AU:
      return "AU";
    case Container::RF64:
      return "RF64";
    case Container::Wave64:
      return "W64";
    default:
      return "OTHER";
  }
}

// soundfile's names of the samples a reader gives.
std::string SubtypeOf(Container container, const SourceFormat& format) {
  if (container == Container::Unknown) return "ADPCM68";
  if (container == Container::Ogg) return "VORBIS";
  if (container == Container::MP3WithID3 || container == Container::MPEGFrames)
    return "MPEG_LAYER_III";
  if (format.kind == SampleKind::Float) return format.bytes == 8 ? "DOUBLE" : "FLOAT";
  if (format.kind == SampleKind::Unsigned8) return "PCM_U8";
  // By the bits that carry sound, in whole bytes: a 24-bit FLAC file's
  // samples come in 32-bit containers.
  const unsigned bits = format.bits ? (format.bits + 7) / 8 * 8 : 8 * format.bytes;
  return "PCM_" + std::to_string(bits);
}

// The container a source begins, from its first bytes.
Container ContainerOf(const ConvertSource& source, int& systemError) {
  if (source.kind == ConvertSource::Kind::Memory)
    return RecogniseContainer(source.data, std::min(source.size, ContainerSniffBytes));
  std::FILE* file = OpenFilePath(source.path, "rb");
  if (!file) {
    systemError = errno;
    return Container::Unknown;
  }
  uint8_t start[ContainerSniffBytes];
  size_t got = 0;
  ReadFromFile(file, start, sizeof start, got, systemError);
  std::fclose(file);
  return RecogniseContainer(start, got);
}

// The one reading of a sound file behind read() and info(), through the
// library's reader chosen by content: a WAV file of any PCM layout, the
// formats of the sound-file library (FLAC, Ogg, MP3, AIFF, ...) where the
// build has it, or an ADPCM68 stream, which any bytes no reader knows
// are. Returns (samples, fields): without `convert`, the frames as the
// file holds them, as bytes (uint8) that `fields` describes (format,
// subtype, samplerate, channels, frames, and the sample's kind and
// container bytes); with it, 16-bit mono samples at 44100 Hz as encode
// --convert makes them. `samples` is None where `header` asks for the
// fields alone.
py::tuple ReadSound(const py::object& source, bool convert, bool header) {
  const bool inMemory = HoldsSoundBytes(source);
  const py::object name = inMemory ? py::object(py::str("<buffer>")) : source;
  std::unique_ptr<StreamView> view;
  py::bytes path;
  ConvertSource input;
  if (inMemory) {
    view = std::make_unique<StreamView>(source);
    input = ConvertSource::Memory(view->data(), view->size());
  } else {
    path = FileSystemPath(source);
    input = ConvertSource::File(PyBytes_AS_STRING(path.ptr()));
  }
  // Shared with the reading's thread, which may outlive a call cut short;
  // the source it reads is kept by `held`.
  struct Reading {
    AudioReader reader;
    PCMConversion report;
    ConvertResult result;
    Container container = Container::Unknown;
    std::vector<uint8_t> bytes;
    uint64_t frames = 0;
  };
  auto reading = std::make_shared<Reading>();
  {
    py::gil_scoped_release unlocked;
    AudioReader::Options options;
    options.stage = convert ? AudioReader::Stage::Stream : AudioReader::Stage::Frames;
    options.decodeStreams = true;
    reading->container = ContainerOf(input, reading->result.systemError);
    reading->result.status =
        reading->reader.Open(input, options, reading->report, reading->result.systemError);
  }
  ConvertResult& result = reading->result;
  if (result.status == ConvertStatus::Rejected)
    RaiseFormatError(
        reading->report.refusal.empty() ? DescribeFailure(result) : reading->report.refusal, name);
  if (result.status != ConvertStatus::Done) RaiseConversionError(result, name, name);
  const SourceFormat format = reading->reader.format();
  const uint64_t stated = reading->reader.frames();
  if (!header || stated == UINT64_MAX) {
    PythonObjects held;
    if (inMemory) held.views.push_back(std::move(view));
    held.objects.push_back(path);
    RunCoding(
        [reading, format] {
          for (;;) {
            const uint8_t* data = nullptr;
            size_t frames = 0;
            reading->result.status =
                reading->reader.Read(data, frames, reading->report, reading->result.systemError);
            if (reading->result.status != ConvertStatus::Done || frames == 0) break;
            reading->bytes.insert(reading->bytes.end(), data, data + frames * format.frameBytes());
            reading->frames += frames;
          }
        },
        std::move(held), false);
    if (result.status == ConvertStatus::Rejected) RaiseFormatError(reading->report.refusal, name);
    if (result.status != ConvertStatus::Done) RaiseConversionError(result, name, name);
  }
  py::dict fields;
  fields["format"] =
      FormatName(reading->reader.isStream() ? Container::Unknown : reading->container);
  fields["subtype"] =
      convert
          ? std::string("PCM_16")
          : SubtypeOf(reading->reader.isStream() ? Container::Unknown : reading->container, format);
  fields["samplerate"] = format.rate;
  fields["channels"] = format.channels;
  fields["frames"] = header && stated != UINT64_MAX ? stated : reading->frames;
  fields["kind"] = format.kind == SampleKind::Float       ? "float"
                   : format.kind == SampleKind::Unsigned8 ? "unsigned"
                                                          : "signed";
  fields["bytes"] = format.bytes;
  if (header) return py::make_tuple(py::none(), fields);
  py::array data(py::dtype("u1"),
                 std::vector<py::ssize_t>{static_cast<py::ssize_t>(reading->bytes.size())});
  if (!reading->bytes.empty())
    std::memcpy(data.mutable_data(), reading->bytes.data(), reading->bytes.size());
  return py::make_tuple(data, fields);
}

// Bytes as a file that bears its name only once whole.
void WriteBytes(const py::object& path, const py::object& bytes, bool overwrite) {
  StreamView view(bytes);
  const py::bytes fileSystemPath = FileSystemPath(path);
  const char* name = PyBytes_AS_STRING(fileSystemPath.ptr());
  ConvertResult result;
  {
    py::gil_scoped_release unlocked;
    result.status = WriteWholeFile(name, view.data(), view.size(), !overwrite, result.systemError);
  }
  if (result.status != ConvertStatus::Done) RaiseConversionError(result, path, path);
}

// int16 samples as a 16-bit mono FLAC file at `rate`: to `path`, bearing
// its name only once whole, or, where `path` is None, returned as bytes.
py::object WriteFLAC(const py::object& samples, const py::object& rate, const py::object& path,
                     bool overwrite) {
  const uint32_t sampleRate = RateArgument(rate);
  SampleView view(samples);
  if (!FLACWriter::Available())
    throw py::value_error("this build writes no FLAC (it was built without libsndfile)");
  const py::bytes fileSystemPath = path.is_none() ? py::bytes() : FileSystemPath(path);
  std::vector<uint8_t> memory;
  const ConvertSink sink = path.is_none()
                               ? ConvertSink::Memory(memory)
                               : ConvertSink::File(PyBytes_AS_STRING(fileSystemPath.ptr()));
  ConvertResult result;
  {
    py::gil_scoped_release unlocked;
    FLACWriter writer;
    result.status = writer.Open(sink, !overwrite, sampleRate, result.systemError);
    if (result.status == ConvertStatus::Done &&
        !writer.Write(view.data(), view.count(), result.systemError))
      result.status = ConvertStatus::TargetWriteFailed;
    if (result.status == ConvertStatus::Done) result.status = writer.Finish(result.systemError);
  }
  const py::object name = path.is_none() ? py::object(py::str("<buffer>")) : path;
  if (result.status != ConvertStatus::Done) RaiseConversionError(result, name, name);
  if (!path.is_none()) return py::none();
  return py::bytes(reinterpret_cast<const char*>(memory.data()), memory.size());
}

// ---------------------------------------------------------------- files a block at a time

// Samples are appended as they come; the file bears its name only once
// close() has put it in place, and a writer left by an exception (or never
// closed) leaves no file. Each write is coded and written before it
// returns, so memory stays that of one block.
class FileWriter {
 public:
  // file_ exists by now, because it is created by its default initializer. open_ is set last: when
  // opening fails the constructor throws and no writer object comes about.
  FileWriter(const py::object& path, bool overwrite) : path_(path) {
    const py::bytes fileSystemPath = FileSystemPath(path);
    ConvertResult result;
    result.status =
        file_->Open(PyBytes_AS_STRING(fileSystemPath.ptr()), !overwrite, result.systemError);
    if (result.status != ConvertStatus::Done) RaiseConversionError(result, path, path);
    open_ = true;
  }
  virtual ~FileWriter() = default;

  // Another thread may close the writer at any time: whether it is open is
  // asked under the lock that the writing holds, so a write either lands
  // before the close or raises as a closed file's does.
  void Write(const py::object& samples) {
    SampleView view(samples);
    int error = 0;
    bool open, written = false;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      open = open_;
      if (open) written = Append(view.data(), view.count(), error);
    }
    if (!open) throw py::value_error("I/O operation on closed file");
    if (!written) Fail(ConvertStatus::TargetWriteFailed, error);
  }

  void Close() {
    ConvertResult result;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!open_) return;
      open_ = false;
      result.status = Finish(result.systemError);
      if (result.status == ConvertStatus::Done) result.status = file_->Commit(result.systemError);
    }
    if (result.status != ConvertStatus::Done) RaiseConversionError(result, path_, path_);
  }

  // Leaves no file: what was written is dropped.
  void Discard() {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    file_.reset();
  }

  bool closed() const { return !open_; }
  uint64_t frames() const { return frames_; }

 protected:
  // Append and Finish are called with mutex_ held and the GIL released, so an override may change
  // the writer's own members but must not touch a Python object or raise a Python exception.
  // Append returns false with `error` set, which makes Write discard the whole output.
  virtual bool Append(const uint8_t* samples, size_t count, int& error) = 0;
  virtual ConvertStatus Finish(int& error) = 0;

  std::unique_ptr<OutputFile> file_ = std::make_unique<OutputFile>();
  std::atomic<uint64_t> frames_{0};

 private:
  [[noreturn]] void Fail(ConvertStatus status, int error) {
    Discard();
    ConvertResult result;
    result.status = status;
    result.systemError = error;
    RaiseConversionError(result, path_, path_);
  }

  py::object path_;
  std::mutex mutex_;
  std::atomic<bool> open_{false};
};

// An ADPCM68 stream file; an odd last sample is dropped at close, as
// encode() drops it.
class StreamFileWriter : public FileWriter {
 public:
  // The base constructor opens the file; a stream has no header, so there is nothing to write
  // until samples come.
  StreamFileWriter(const py::object& path, bool overwrite) : FileWriter(path, overwrite) {}

 protected:
  bool Append(const uint8_t* samples, size_t count, int& error) override {
    std::vector<int16_t> host(count);
    for (size_t i = 0; i < count; ++i)
      host[i] = static_cast<int16_t>(samples[2 * i] | samples[2 * i + 1] << 8);
    // Room for the most that can come out, counting a sample left over from the last call. Writes
    // of 3 and 3 samples have 2 bytes of room each: the first gives 1 byte and leaves a sample
    // waiting, the second gives 2.
    bytes_.resize((count + 1) / 2);
    const size_t written = encoder_.Encode(host.data(), count, bytes_.data());
    // Counts the samples taken in, including one still waiting for a partner: after 5 samples this
    // is 5 while 2 bytes have been written.
    frames_ += count;
    return file_->Write(bytes_.data(), written, error);
  }
  // Nothing to add at the end: a waiting sample is half a byte, which the stream cannot hold, so
  // it is left in the encoder.
  ConvertStatus Finish(int&) override { return ConvertStatus::Done; }

 private:
  codec::StreamEncoder encoder_;
  std::vector<uint8_t> bytes_;
};

// A 16-bit mono WAV file with the canonical header, whose sizes are put in
// at close.
class WAVFileWriter : public FileWriter {
 public:
  WAVFileWriter(const py::object& path, const py::object& rate, bool overwrite)
      : FileWriter(path, overwrite), rate_(RateArgument(rate)) {
    // Both sizes at their largest until close, as for a pipe.
    uint8_t header[WAVHeaderSize];
    FillWAVHeader(header, static_cast<uint32_t>(MaxDataBytes), rate_);
    int error = 0;
    file_->Write(header, sizeof header, error);
  }
  uint32_t rate() const { return rate_; }

 protected:
  bool Append(const uint8_t* samples, size_t count, int& error) override {
    if (bytes_ + uint64_t{count} * 2 > MaxDataBytes) {
      error = EFBIG;
      return false;
    }
    bytes_ += uint64_t{count} * 2;
    frames_ += count;
    return file_->Write(samples, count * 2, error);
  }
  ConvertStatus Finish(int& error) override {
    uint8_t header[WAVHeaderSize];
    FillWAVHeader(header, static_cast<uint32_t>(bytes_), rate_);
    // A FIFO written in place keeps the header with the largest sizes.
    file_->Rewrite(0, header, sizeof header, error);
    error = 0;
    return ConvertStatus::Done;
  }

 private:
  uint32_t rate_;
  uint64_t bytes_ = 0;
};

// Iterating over a reader gives blocks of this many samples.
constexpr size_t DefaultBlockFrames = 65536;

// Little-endian int16 bytes as a new array.
py::array ArrayOfBytes(const std::vector<uint8_t>& bytes) {
  // Copies the bytes into memory that numpy owns, so the readers' vectors can go. The test for an
  // empty vector avoids a memcpy from a null pointer at the end of a file.
  py::array samples = NewSampleArray(bytes.size() / 2);
  if (!bytes.empty()) std::memcpy(samples.mutable_data(), bytes.data(), bytes.size() & ~size_t{1});
  return samples;
}

// An ADPCM68 stream file, decoded a block at a time.
class StreamFileReader {
 public:
  explicit StreamFileReader(const py::object& path) : path_(path) {
    const py::bytes fileSystemPath = FileSystemPath(path);
    file_ = std::fopen(PyBytes_AS_STRING(fileSystemPath.ptr()), "rb");
    if (!file_) RaiseOSError(errno, path);
    // Two samples a byte: the length a stream file has as it is opened.
    if (std::fseek(file_, 0, SEEK_END) == 0) {
      const long size = std::ftell(file_);
      if (size > 0) frames_ = 2 * static_cast<uint64_t>(size);
    }
    std::rewind(file_);
  }
  uint64_t frames() const { return frames_; }
  ~StreamFileReader() { Close(); }
  StreamFileReader(const StreamFileReader&) = delete;
  StreamFileReader& operator=(const StreamFileReader&) = delete;

  py::array Read(const py::object& frames) {
    if (!file_) throw py::value_error("I/O operation on closed file");
    const uint64_t wanted = frames.is_none() ? UINT64_MAX : NonNegativeInteger(frames, "frames");
    std::vector<uint8_t> out;  // little-endian samples
    int error = 0;
    bool closed;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      closed = file_ == nullptr;  // closed meanwhile by another thread
      uint8_t bytes[16384];
      int16_t decoded[2 * sizeof bytes];
      auto append = [&out](int16_t sample) {
        out.push_back(static_cast<uint8_t>(sample));
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
      };
      if (!closed && wanted && held_) {
        append(heldSample_);
        held_ = false;
      }
      while (!closed && out.size() / 2 < wanted) {
        const uint64_t missing = wanted - out.size() / 2;
        const size_t asked =
            static_cast<size_t>(std::min<uint64_t>(sizeof bytes, missing / 2 + missing % 2));
        const size_t got = std::fread(bytes, 1, asked, file_);
        if (got < asked && std::ferror(file_)) {
          error = errno ? errno : EIO;
          break;
        }
        decoder_.Decode(bytes, got, decoded);
        const size_t samples = 2 * got;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(samples, missing));
        for (size_t i = 0; i < take; ++i) append(decoded[i]);
        if (take < samples) {
          heldSample_ = decoded[take];
          held_ = true;
        }
        if (got < asked) break;
      }
    }
    if (closed) throw py::value_error("I/O operation on closed file");
    if (error) RaiseOSError(error, path_);
    return ArrayOfBytes(out);
  }

  py::array Next() {
    py::array block = Read(py::int_(DefaultBlockFrames));
    if (block.size() == 0) throw py::stop_iteration();
    return block;
  }

  void Close() {
    // Waits for a read under way in another thread, which does not need the GIL to let go of the
    // mutex. Setting file_ to null makes a second call, such as the destructor's after an explicit
    // close, do nothing.
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }
  bool closed() const { return file_ == nullptr; }

 private:
  py::object path_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  codec::StreamDecoder decoder_;
  int16_t heldSample_ = 0;  // the second sample of a byte a read stopped inside
  bool held_ = false;
  uint64_t frames_ = 0;
};

// A 16-bit mono PCM WAV file, read a buffer of its data chunk at a time
// (whole only where the library reads it whole: a file whose chunks its
// first buffer cannot settle).
class WAVFileReader {
 public:
  explicit WAVFileReader(const py::object& path) : path_(path) {
    const py::bytes fileSystemPath = FileSystemPath(path);
    const char* name = PyBytes_AS_STRING(fileSystemPath.ptr());
    ConvertResult result;
    {
      py::gil_scoped_release unlocked;
      // A header written for a pipe runs to the end of the file, as read_wav reads it.
      result.status =
          reader_.Open(ConvertSource::File(name), ReadBufferBytes, result.systemError, true);
      if (result.status == ConvertStatus::Done && !reader_.buffered()) {
        whole_ = std::make_unique<FileBuffer>();
        result.status = reader_.ReadWhole(*whole_, result.systemError);
        if (result.status == ConvertStatus::Done)
          reader_.layout() = ParseWAV(whole_->data(), whole_->size(), nullptr, true);
      }
      result.wav = reader_.layout();
      if (result.status == ConvertStatus::Done && result.wav.status != WAVStatus::Accepted)
        result.status = ConvertStatus::Rejected;
    }
    if (result.status == ConvertStatus::Rejected) RaiseFormatError(DescribeFailure(result), path);
    if (result.status != ConvertStatus::Done) RaiseConversionError(result, path, path);
    rate_ = result.wav.sampleRate;
    frames_ = result.wav.dataLength / 2;
    if (whole_) {
      wholeData_ = whole_->data() + result.wav.dataOffset;
      wholeLeft_ = static_cast<size_t>(result.wav.dataLength & ~uint64_t{1});
    }
    open_ = true;
  }

  py::array Read(const py::object& frames) {
    if (!open_) throw py::value_error("I/O operation on closed file");
    const uint64_t wanted = frames.is_none() ? UINT64_MAX : NonNegativeInteger(frames, "frames");
    std::vector<uint8_t> out;
    ConvertResult result;
    bool closed;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      closed = !open_;  // closed meanwhile by another thread
      while (!closed && out.size() / 2 < wanted) {
        if (pending_.size() == used_) {
          pending_.clear();
          used_ = 0;
          const uint8_t* data = nullptr;
          size_t size = 0;
          if (whole_) {
            size = static_cast<size_t>(std::min<uint64_t>(wholeLeft_, ReadBufferBytes));
            data = wholeData_;
            wholeData_ += size;
            wholeLeft_ -= size;
          } else {
            result.status = reader_.Next(2, data, size, result.systemError);
            if (result.status != ConvertStatus::Done) {
              result.wav = reader_.layout();
              break;
            }
          }
          if (size < 2) break;
          pending_.assign(data, data + (size & ~size_t{1}));
        }
        const size_t take = static_cast<size_t>(
            std::min<uint64_t>(pending_.size() - used_, 2 * (wanted - out.size() / 2)));
        out.insert(out.end(), pending_.begin() + static_cast<std::ptrdiff_t>(used_),
                   pending_.begin() + static_cast<std::ptrdiff_t>(used_ + take));
        used_ += take;
      }
    }
    if (closed) throw py::value_error("I/O operation on closed file");
    if (result.status == ConvertStatus::Rejected) RaiseFormatError(DescribeFailure(result), path_);
    if (result.status != ConvertStatus::Done) RaiseConversionError(result, path_, path_);
    return ArrayOfBytes(out);
  }

  py::array Next() {
    py::array block = Read(py::int_(DefaultBlockFrames));
    if (block.size() == 0) throw py::stop_iteration();
    return block;
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    pending_ = {};
    whole_.reset();
  }
  bool closed() const { return !open_; }
  uint32_t rate() const { return rate_; }
  uint64_t frames() const { return frames_; }

 private:
  // 1 MiB holds 524288 samples, so a full buffer serves eight iteration blocks of 65536.
  static constexpr size_t ReadBufferBytes = size_t{1} << 20;

  py::object path_;
  std::mutex mutex_;
  WAVDataReader reader_;
  std::unique_ptr<FileBuffer> whole_;
  const uint8_t* wholeData_ = nullptr;
  uint64_t wholeLeft_ = 0;
  std::vector<uint8_t> pending_;  // the data of the buffer being handed out
  size_t used_ = 0;
  uint32_t rate_ = 0;
  uint64_t frames_ = 0;
  std::atomic<bool> open_{false};
};

// ---------------------------------------------------------------- streaming

// The coders keep state between calls; a lock keeps two threads from
// feeding one object at once while the GIL is released.
class Encoder {
 public:
  py::bytes Feed(const py::object& samples) {
    SampleView view(samples);
    // The largest output possible, reached when a sample was already waiting or the count is even.
    // An odd count with none waiting gives one byte less: 3 samples have room for 2 bytes and fill
    // 1.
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
    // Shrinks the object to what was written. _PyBytes_Resize requires that nobody else holds a
    // reference, so this comes before the object is wrapped and returned. On failure it frees the
    // object and sets a Python error, which leaves nothing to release here.
    if (written != room && _PyBytes_Resize(&result, static_cast<py::ssize_t>(written)) != 0)
      throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(result);
  }

  bool Pending() {
    // Waits with the GIL held, which cannot deadlock because Feed and Reset let go of the mutex
    // before they take the GIL back.
    std::lock_guard<std::mutex> lock(mutex_);
    return encoder_.HasPendingSample();
  }

  void Reset() {
    // The GIL is given up before waiting for the mutex, so other Python threads go on while a long
    // Feed finishes.
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex_);
    encoder_.Reset();
  }

 private:
  size_t EncodeLittleEndian(const uint8_t* samples, size_t count, uint8_t* out) {
    // Uses the caller's memory directly when it has the host's byte order and alignment, and
    // otherwise builds aligned host-order samples first. Called with mutex_ held, since it moves
    // the encoder's state on.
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
    StreamView view(stream);
    // StreamDecoder writes int16_t values in host order, so the array has the native dtype, unlike
    // Decode, whose coder writes little-endian bytes into a "<i2" array. Each stream byte gives
    // two samples, so no code is left over between calls.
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

namespace {

// The file classes as context managers: a normal exit closes the file, an
// exception drops a writer's output.
template <typename Class>
void AddReaderProtocol(Class& type) {
  using Reader = typename Class::type;
  // Works for a class that has Next, Read, Close and closed. __exit__ returns false so that an
  // exception raised in the with block goes on to the caller.
  type.def(
          "__enter__", [](py::object self) { return self; }, "__enter__(self)\n--\n\n")
      .def(
          "__exit__",
          [](Reader& self, const py::object&, const py::object&, const py::object&) {
            self.Close();
            return false;
          },
          "__exit__(self, kind, value, traceback)\n--\n\n")
      .def(
          "__iter__", [](py::object self) { return self; }, "__iter__(self)\n--\n\n")
      .def("__next__", &Reader::Next, "__next__(self)\n--\n\n")
      .def("read", &Reader::Read, py::arg("frames") = py::none(),
           "read(self, frames=None)\n--\n\nThe next `frames` samples as an int16 array (fewer "
           "at the end, none past it);\nNone reads the rest.")
      .def("close", &Reader::Close, "close(self)\n--\n\nClose the file.")
      .def_property_readonly("closed", &Reader::closed);
}

template <typename Class>
void AddWriterProtocol(Class& type) {
  using Writer = typename Class::type;
  // __exit__ looks at the exception type it is given: None means the block ended normally and the
  // file is finished, anything else drops it. An error raised by Close itself reaches the caller,
  // so a with block that ends quietly has its file in place.
  type.def(
          "__enter__", [](py::object self) { return self; }, "__enter__(self)\n--\n\n")
      .def(
          "__exit__",
          [](Writer& self, const py::object& kind, const py::object&, const py::object&) {
            if (kind.is_none())
              self.Close();
            else
              self.Discard();
            return false;
          },
          "__exit__(self, kind, value, traceback)\n--\n\n")
      .def("write", &Writer::Write, py::arg("samples"),
           "write(self, samples)\n--\n\nAppend int16 samples (as for adpcm68.encode).")
      .def("close", &Writer::Close,
           "close(self)\n--\n\nFinish the file and put it in place under its name.")
      .def("discard", &Writer::Discard,
           "discard(self)\n--\n\nDrop what was written: no file is left.")
      .def_property_readonly("closed", &Writer::closed)
      .def_property_readonly("frames", &Writer::frames, "Samples written so far.");
}

}  // namespace

PYBIND11_MODULE(_adpcm68, module) {
  using namespace adpcm68::python;
  using py::arg;
  module.doc() = "The ADPCM68 codec and its file conversions (the compiled part of adpcm68).";
  // Each docstring opens with its own signature in the form inspect.signature
  // reads (name(parameters), then a line "--").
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
  module.attr("__version__") = ADPCM68_VERSION_STRING;
  // The highest `quality` encode and encode_file take.
  module.attr("MAX_QUALITY") = adpcm68::codec::MaxQuality;
  // The highest rate a decoded file's header states (decode_file, write_wav, WavWriter).
  module.attr("MAX_RATE") = adpcm68::MaxRate;
  // The longest stream that decodes to a WAV file its 32-bit header can describe.
  module.attr("MAX_STREAM_BYTES") = adpcm68::MaxStreamBytes;
  // How many bytes of a target's name its hidden temporary's name keeps.
  module.attr("TEMPORARY_STEM") = adpcm68::TemporaryStem;

  module.def("encode", &Encode, arg("samples"), py::kw_only(), arg("quality") = py::int_(0),
             arg("threads") = 0u,
             R"(encode(samples, *, quality=0, threads=0)
--

Encode mono 16-bit samples to an ADPCM68 stream (bytes) of len(samples) // 2 bytes.

`samples` is any one-dimensional buffer of int16 values (a numpy.int16
array, array.array('h'), a memoryview cast to 'h'). A contiguous buffer is
read in place; a strided one (e.g. a[::2] or a column of a 2-D array) is
copied first. An odd last sample is dropped, as WAV2ADPCM68 drops it: a
stream holds whole bytes. `quality` 0 gives WAV2ADPCM68's bytes; 1 to 4
(MAX_QUALITY) search for a stream that decodes closer to the samples, as
the tool's encode --quality does, each level slower than the one below (the
gains and costs are measured in docs/quality.md).
`threads` bounds the coding threads (0: one per core); the bytes are the
same for any value. Raises TypeError for another element type and
ValueError for more than one dimension.)");

  module.def("decode", &Decode, arg("stream"), arg("count") = py::none(), py::kw_only(),
             arg("threads") = 0u,
             R"(decode(stream, count=None, *, threads=0)
--

Decode an ADPCM68 stream to a new int16 numpy array.

`stream` is bytes-like: bytes, bytearray, memoryview or a numpy.uint8
array; an array of wider elements raises TypeError rather than being read
as its bytes. Each byte holds two samples, so the whole stream gives
2 * len(stream); `count` (an int) asks for the first `count` of them (an
odd count ends halfway through the last byte it uses). The array is the
decoder's output buffer, returned without a copy.)");

  module.def("encode_file", &EncodeFile, arg("src"), arg("dst"), py::kw_only(),
             arg("overwrite") = true, arg("quality") = py::int_(0), arg("threads") = 0u,
             arg("convert") = false,
             R"(encode_file(src, dst, *, overwrite=True, quality=0, threads=0, convert=False)
--

Convert a 16-bit mono PCM WAV file (any rate) to an ADPCM68 stream file,
as WAV2ADPCM68 does. A refused file raises FormatError with the reader's
reason and leaves no target; a file that cannot be read or written raises
OSError with errno and the file's name (FileExistsError when `overwrite`
is false and `dst` exists). Paths are str, bytes or os.PathLike. `quality`
as for encode(). convert=True takes any PCM WAV file that the tool's
encode --convert takes and gives its bytes, a buffer at a time.)");

  // `rate` is bound as a plain object, so a float or a value out of range reaches RateArgument and
  // gets its error text, not pybind11's complaint about argument types.
  module.def("decode_file", &DecodeFile, arg("src"), arg("dst"), arg("rate") = 44100u,
             py::kw_only(), arg("overwrite") = true, arg("threads") = 0u,
             R"(decode_file(src, dst, rate=44100, *, overwrite=True, threads=0)
--

Convert an ADPCM68 stream file to a 16-bit mono WAV file whose header
states `rate`, from 1 to MAX_RATE Hz as the tool's --rate (a stream stores
none; ADPCM682WAV always says 44100). Errors as for encode_file; a stream
whose WAV file would exceed 4 GiB raises FormatError.)");

  module.def("read_wav", &ReadWAV, arg("path"), arg("convert") = false,
             R"(read_wav(path, convert=False)
--

Read a WAV file with the library's own reader: returns (samples, rate),
a writable int16 numpy array and the sample rate its header states.

Without `convert` the file must be 16-bit mono PCM, and any other raises
FormatError with the tool's reason. With convert=True any integer or
float PCM WAV file that the tool's encode --convert takes is mixed down to
mono, resampled to 44100 Hz and dithered to 16 bits exactly as the tool
does (the rate returned is then 44100). An unreadable file raises OSError.
A header written for a pipe is read to the end of the file, as the tool
reads it: data size 0xFFFFFFFF, or 0 under a RIFF size of 0 or 0xFFFFFFFF,
arecord's 2 GiB (data size 0x80000000 under RIFF size 0x80000024) and
SoX's 0x7FFFF000 under 0x7FFFF024.)");

  module.def("_read_sound", &ReadSound, arg("source"), arg("convert") = false,
             arg("header") = false,
             "_read_sound(source, convert=False, header=False)\n--\n\nThe reading behind "
             "adpcm68.read() and adpcm68.info().");

  module.def("_convert_files", &ConvertFiles, arg("jobs"), arg("rate") = 44100u,
             arg("quality") = py::int_(0), arg("convert") = false,
             "_convert_files(jobs, rate=44100, quality=0, convert=False)\n--\n\nA batch "
             "task's files, their outputs named together once all are whole.");

  module.def("_write_flac", &WriteFLAC, arg("samples"), arg("rate") = 44100u,
             arg("path") = py::none(), py::kw_only(), arg("overwrite") = true,
             "_write_flac(samples, rate=44100, path=None, *, overwrite=True)\n--\n\n"
             "int16 samples as a 16-bit mono FLAC file, or its bytes.");

  module.def("_write_bytes", &WriteBytes, arg("path"), arg("data"), py::kw_only(),
             arg("overwrite") = true,
             "_write_bytes(path, data, *, overwrite=True)\n--\n\nBytes as a whole file.");

  module.def("write_wav", &WriteWAV, arg("path"), arg("samples"), arg("rate") = 44100u,
             py::kw_only(), arg("overwrite") = true,
             R"(write_wav(path, samples, rate=44100, *, overwrite=True)
--

Write int16 samples (as for encode) as a 16-bit mono PCM WAV file with the
canonical 44-byte header stating `rate` (1 to MAX_RATE Hz). The file bears
its name only once it is whole; FileExistsError when `overwrite` is false
and `path` exists.)");

  py::class_<Encoder>(module, "Encoder", R"(Encoder()
--

A stream encoder fed in pieces of any length, e.g. while recording. The
bytes of all pieces together equal encode() of the samples joined. As a
context manager it starts a new stream on exit.)")
      .def(py::init<>(), "__init__(self)\n--\n\n")
      .def("encode", &Encoder::Feed, arg("samples"),
           R"(encode(self, samples)
--

Encode the next piece (int16 samples as for adpcm68.encode) and return the
whole bytes it completes. An odd sample waits for the next piece.)")
      .def_property_readonly("pending", &Encoder::Pending,
                             "True when one sample waits for a partner; at the end of a stream "
                             "it is dropped, as encode() drops it.")
      .def("reset", &Encoder::Reset,
           "reset(self)\n--\n\nStart a new stream, dropping any waiting sample.")
      .def(
          "__enter__", [](py::object self) { return self; }, "__enter__(self)\n--\n\n")
      .def(
          "__exit__",
          [](Encoder& self, const py::object&, const py::object&, const py::object&) {
            // Run after an exception too, so an encoder that is used again does not start with the
            // old predictor or a waiting sample.
            self.Reset();
            return false;
          },
          "__exit__(self, kind, value, traceback)\n--\n\n");

  py::class_<Decoder>(module, "Decoder", R"(Decoder()
--

A stream decoder fed in pieces of any length; the samples of all pieces
together equal decode() of the bytes joined. As a context manager it
starts a new stream on exit.)")
      .def(py::init<>(), "__init__(self)\n--\n\n")
      .def("decode", &Decoder::Feed, arg("stream"),
           R"(decode(self, stream)
--

Decode the next piece of a stream (bytes-like, as for adpcm68.decode): two
samples a byte.)")
      .def("reset", &Decoder::Reset, "reset(self)\n--\n\nStart a new stream.")
      .def(
          "__enter__", [](py::object self) { return self; }, "__enter__(self)\n--\n\n")
      .def(
          "__exit__",
          [](Decoder& self, const py::object&, const py::object&, const py::object&) {
            self.Reset();
            return false;
          },
          "__exit__(self, kind, value, traceback)\n--\n\n");

  py::class_<StreamFileReader> streamReader(module, "StreamReader", R"(StreamReader(path)
--

An ADPCM68 stream file read a block at a time, in the memory of one block:
read(frames) returns the next samples, iteration gives blocks of 65536. A
context manager that closes the file on exit.)");
  streamReader.def(py::init<const py::object&>(), arg("path"), "__init__(self, path)\n--\n\n");
  streamReader.def_property_readonly("frames", &StreamFileReader::frames,
                                     "Samples in the file: two a byte.");
  AddReaderProtocol(streamReader);

  py::class_<WAVFileReader> wavReader(module, "WavReader", R"(WavReader(path)
--

A 16-bit mono PCM WAV file read a block at a time (`rate` is its header's);
a file of another format raises FormatError as read_wav does. The library
reads a buffer of the data at a time, the whole file only where its first
megabyte cannot settle its chunks. A context manager that closes the file.)");
  wavReader.def(py::init<const py::object&>(), arg("path"), "__init__(self, path)\n--\n\n")
      .def_property_readonly("rate", &WAVFileReader::rate)
      .def_property_readonly("frames", &WAVFileReader::frames, "Samples in the data chunk.");
  AddReaderProtocol(wavReader);

  py::class_<FileWriter>(module, "_FileWriter");
  py::class_<StreamFileWriter, FileWriter> streamWriter(module, "StreamWriter",
                                                        R"(StreamWriter(path, *, overwrite=True)
--

An ADPCM68 stream file written a block at a time: each write() is coded and
written before it returns. The file bears its name only once close() (or
a with block ending normally) has finished it; an exception in the with
block, or discard(), leaves no file. An odd last sample is dropped.)");
  streamWriter.def(py::init<const py::object&, bool>(), arg("path"), py::kw_only(),
                   arg("overwrite") = true, "__init__(self, path, *, overwrite=True)\n--\n\n");
  AddWriterProtocol(streamWriter);

  py::class_<WAVFileWriter, FileWriter> wavWriter(module, "WavWriter",
                                                  R"(WavWriter(path, rate=44100, *, overwrite=True)
--

A 16-bit mono PCM WAV file written a block at a time, its header's sizes
put in at close. Whole or not at all, as StreamWriter.)");
  wavWriter
      .def(py::init<const py::object&, const py::object&, bool>(), arg("path"),
           arg("rate") = 44100u, py::kw_only(), arg("overwrite") = true,
           "__init__(self, path, rate=44100, *, overwrite=True)\n--\n\n")
      .def_property_readonly("rate", &WAVFileWriter::rate);
  AddWriterProtocol(wavWriter);
}

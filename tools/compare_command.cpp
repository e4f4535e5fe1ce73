// SPDX-License-Identifier: MIT
#include "compare_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "compare_plot.h"
#include "console.h"
#include "files/files.h"
#include "interruption.h"
#include "sample_reading.h"

namespace adpcm68::tool {

namespace {

const char* const CompareHelp =
    "usage: adpcm68 compare [OPTIONS] REFERENCE.wav TEST.wav\n"
    "\n"
    "How far TEST is from REFERENCE, sample by sample: both must be 16-bit mono\n"
    "PCM WAV files of the same rate and length (if not, says how they differ),\n"
    "or with --convert any files encode --convert takes. A stream holds two\n"
    "samples a byte, so the round trip of an odd count of samples drops the\n"
    "last: a file one sample shorter than an odd-length other is compared over\n"
    "the common length, and the output says so.\n"
    "\n"
    "  SNR            reference power over error power, in dB (inf: identical)\n"
    "  segmental SNR  the mean of the SNRs of 20 ms frames, each held to\n"
    "                 -10..100 dB; frames where the reference is silent are left out\n"
    "  peak error     the largest difference of one sample, and where it is\n"
    "\n"
    "  --convert      take any integer or float PCM WAV file, any rate and\n"
    "                 channels: mixed to mono, resampled to 44100 Hz and dithered\n"
    "                 to 16 bits as encode --convert does\n"
    "  --plot OUT.png draw both waveforms, the error over time and both spectra\n"
    "                 (OUT.png is checked before anything is read)\n"
    "  -f, --force    overwrite an existing OUT.png\n"
    "  --             end of options\n"
    "\n"
    "examples:\n"
    "  adpcm68 compare voice.wav voice-decoded.wav\n"
    "  adpcm68 compare --plot diff.png music.wav music-decoded.wav\n"
    "  adpcm68 compare --convert take-48k-stereo.wav take-decoded.wav\n";

// The help text spells out this length and the two limits below, so they must change together. At
// 8000 Hz a frame is 160 samples.
constexpr double FrameSeconds = 0.020;
constexpr double FloorDB = -10;
// Without a ceiling, one error-free frame, whose SNR is infinite, would make the whole mean
// infinite.
constexpr double CeilingDB = 100;

struct CompareArguments {
  std::vector<std::string> files;
  std::string plot;
  bool force = false;
  bool convert = false;
};

// A refusal that points to --convert points to compare's own.
std::string PointToCompare(std::string reason) {
  const std::string encodes = "(encode --convert takes it)";
  const size_t at = reason.find(encodes);
  if (at != std::string::npos) reason.replace(at, encodes.size(), "(compare --convert takes it)");
  return reason;
}

bool Load(const std::string& path, bool convert, MonoSamples& sound) {
  std::string reason;
  if (ReadMonoSamples(path, convert, sound, reason)) return true;
  Complain(path, PointToCompare(reason));
  return false;
}

struct Figures {
  double snr = 0;
  double segmental = 0;
  size_t frames = 0;  // frames the segmental SNR counts
  size_t frameLength = 0;
  int32_t peak = 0;
  // The first sample with the largest error; it stays 0 when there is no error, so it means
  // something only if `identical` is false.
  size_t peakAt = 0;
  bool identical = true;
};

// Takes sums of squares over the same samples, so their count cancels out: 400 over 4 is 20 dB.
// The noise is tested first, so 0/0 is never computed.
double Decibels(double signal, double noise) {
  if (noise == 0) return INFINITY;  // identical, silence included
  return signal == 0 ? -INFINITY : 10 * std::log10(signal / noise);
}

// Needs `test` to be at least as long as `reference`. One pass gathers the totals and the peak, a
// second the frames.
Figures Measure(const std::vector<int16_t>& reference, const std::vector<int16_t>& test,
                uint32_t rate) {
  Figures figures;
  double signal = 0, noise = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    const double r = reference[i];
    // A difference can reach 65535 either way, which needs more than 16 bits, and its square more
    // than 32, hence the double below.
    const int32_t error = static_cast<int32_t>(test[i]) - reference[i];
    signal += r * r;
    noise += double(error) * error;
    if (std::abs(error) > figures.peak) {
      figures.peak = std::abs(error);
      figures.peakAt = i;
    }
  }
  figures.identical = noise == 0;
  figures.snr = Decibels(signal, noise);
  // The lower bound of 1 keeps the loop below moving: at 20 Hz the product is 0.4, which rounds to
  // 0.
  figures.frameLength = std::max<size_t>(1, static_cast<size_t>(std::lround(rate * FrameSeconds)));
  double sum = 0;
  // The last frame may be short, yet it weighs as much as a full one: 400 samples at 8000 Hz make
  // frames of 160, 160 and 80.
  for (size_t start = 0; start < reference.size(); start += figures.frameLength) {
    const size_t end = std::min(reference.size(), start + figures.frameLength);
    double frameSignal = 0, frameNoise = 0;
    for (size_t i = start; i < end; ++i) {
      const double error = double(test[i]) - reference[i];
      frameSignal += double(reference[i]) * reference[i];
      frameNoise += error * error;
    }
    // Errors under a silent reference are left out of the mean here but still count in the overall
    // SNR.
    if (frameSignal == 0) continue;
    sum += std::min(CeilingDB, std::max(FloorDB, Decibels(frameSignal, frameNoise)));
    ++figures.frames;
  }
  // Identical files are singled out first, since their frames would otherwise average to the
  // ceiling of 100 dB. With no frame counted the result is NAN, which DB puts into words.
  figures.segmental = figures.identical ? INFINITY : figures.frames ? sum / figures.frames : NAN;
  return figures;
}

std::string DB(double value) {
  if (std::isnan(value)) return "none (the reference is silent)";
  if (std::isinf(value)) return value > 0 ? "inf dB" : "-inf dB";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f dB", value);
  return text;
}

// Which of the two lost its odd last sample to a stream's round trip (one
// sample shorter than the other, whose count is odd), or null.
const char* DroppedLast(const MonoSamples& reference, const MonoSamples& test) {
  const size_t a = reference.samples.size(), b = test.samples.size();
  if (reference.rate != test.rate) return nullptr;
  if (a == b + 1 && a % 2 == 1) return "reference";
  if (b == a + 1 && b % 2 == 1) return "test";
  return nullptr;
}

// Rates and lengths, and what differs between them; empty when neither.
std::string Difference(const MonoSamples& reference, const MonoSamples& test) {
  std::string difference;
  if (reference.rate != test.rate)
    difference = "rates differ: " + std::to_string(reference.rate) + " Hz and " +
                 std::to_string(test.rate) + " Hz";
  if (reference.samples.size() != test.samples.size() && !DroppedLast(reference, test)) {
    if (!difference.empty()) difference += "; ";
    const size_t a = reference.samples.size(), b = test.samples.size();
    difference += "lengths differ: " + std::to_string(a) + " and " + std::to_string(b) +
                  " samples (" + DescribeDuration(a, reference.rate) + " and " +
                  DescribeDuration(b, test.rate) + "; the test is " +
                  std::to_string(a > b ? a - b : b - a) + (a > b ? " shorter)" : " longer)");
  }
  return difference;
}

int Parse(int argc, char** argv, CompareArguments& arguments) {
  const std::vector<Option> options{
      {"force", 'f', false, ""},
      {"plot", 0, true, "a file name"},
      {"convert", 0, false, ""},
  };
  const int parsed = ParseOptions(
      argc, argv, "compare", CompareHelp, options,
      [&](size_t index, const std::string&, const char* value) -> int {
        if (index == 0) arguments.force = true;
        if (index == 1) {
          if (!*value) return UsageError("--plot needs a file name", "compare");
          arguments.plot = value;
        }
        if (index == 2) arguments.convert = true;
        return -1;
      },
      arguments.files);
  if (parsed >= 0) return parsed;
  if (arguments.files.size() != 2)
    return UsageError("needs two WAV files: REFERENCE and TEST", "compare");
  return -1;
}

// The picture's target, opened before anything is read or printed: one
// that is there without -f, or cannot be made, ends the command at once.
bool OpenPlot(const CompareArguments& arguments, OutputFile& plot) {
  const std::string unavailable = PlotUnavailable();
  if (!unavailable.empty()) {
    Complain(arguments.plot, unavailable);
    return false;
  }
  ConvertResult result;
  result.status = plot.Open(arguments.plot.c_str(), !arguments.force, result.systemError);
  if (result.status == ConvertStatus::Done) return true;
  Complain(arguments.plot, DescribeFailure(result));
  return false;
}

bool WritePlot(const CompareArguments& arguments, const PlotInput& input, OutputFile& plot) {
  std::vector<uint8_t> png;
  std::string error;
  if (!DrawComparisonPlot(input, png, error)) {
    Complain(arguments.plot, error);
    return false;
  }
  ConvertResult result;
  plot.Write(png.data(), png.size(), result.systemError);
  result.status = plot.Commit(result.systemError);
  if (result.status == ConvertStatus::Done) return true;
  Complain(arguments.plot, DescribeFailure(result));
  return false;
}

}  // namespace

int RunCompare(int argc, char** argv) {
  CompareArguments arguments;
  const int parsed = Parse(argc, argv, arguments);
  if (parsed >= 0) return parsed;
  const std::vector<std::string>& files = arguments.files;
  // Until the picture bears its name, a stop request removes it.
  std::unique_ptr<CleanExitOnSignal> cleanExit;
  OutputFile plot;
  if (!arguments.plot.empty()) {
    cleanExit.reset(new CleanExitOnSignal);
    if (!OpenPlot(arguments, plot)) return ExitFailed;
  }
  MonoSamples reference, test;
  if (!Load(files[0], arguments.convert, reference) || !Load(files[1], arguments.convert, test))
    return ExitFailed;
  const std::string difference = Difference(reference, test);
  if (!difference.empty()) {
    Complain(files[1], difference + " from " + files[0]);
    return ExitFailed;
  }
  const char* dropped = DroppedLast(reference, test);
  const size_t referenceSamples = reference.samples.size();
  const size_t longest = std::max(reference.samples.size(), test.samples.size());
  const size_t common = std::min(reference.samples.size(), test.samples.size());
  reference.samples.resize(common);
  test.samples.resize(common);
  const Figures figures = Measure(reference.samples, test.samples, reference.rate);
  Print(stdout, "reference      %s: %zu samples at %u Hz (%s)\n", QuoteName(files[0]).c_str(),
        referenceSamples, reference.rate,
        DescribeDuration(referenceSamples, reference.rate).c_str());
  Print(stdout, "test           %s\n", QuoteName(files[1]).c_str());
  for (const auto& [name, sound] : {std::pair{&files[0], &reference}, std::pair{&files[1], &test}})
    if (!sound->converted.empty())
      Print(stdout, "converted      %s: %s\n", QuoteName(*name).c_str(), sound->converted.c_str());
  if (dropped)
    Print(stdout,
          "compared       %zu samples: the last of the %s's %zu was dropped (a stream "
          "holds two samples a byte)\n",
          common, dropped, longest);
  Print(stdout, "SNR            %s%s\n", DB(figures.snr).c_str(),
        figures.identical ? " (the samples are identical)" : "");
  Print(stdout, "segmental SNR  %s (%zu frames of %zu samples)\n", DB(figures.segmental).c_str(),
        figures.frames, figures.frameLength);
  if (figures.identical) {
    Print(stdout, "peak error     0\n");
  } else {
    Print(stdout, "peak error     %d at sample %zu (%s): reference %d, test %d\n", figures.peak,
          figures.peakAt, DescribeDuration(figures.peakAt, reference.rate).c_str(),
          reference.samples[figures.peakAt], test.samples[figures.peakAt]);
  }
  if (arguments.plot.empty()) return ExitSuccess;

  PlotInput input;
  input.referenceName = files[0];
  input.testName = files[1];
  input.sampleRate = reference.rate;
  input.reference = &reference.samples;
  input.test = &test.samples;
  input.summary = "SNR " + DB(figures.snr) + "   segmental SNR " + DB(figures.segmental) +
                  "   peak error " + std::to_string(figures.peak) +
                  (figures.identical ? std::string()
                                     : " at " + DescribeDuration(figures.peakAt, reference.rate));
  return WritePlot(arguments, input, plot) ? ExitSuccess : ExitFailed;
}

}  // namespace adpcm68::tool

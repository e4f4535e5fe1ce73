#include "compare_command.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "compare_plot.h"
#include "console.h"
#include "files/files.h"

namespace adpcm68::tool {

namespace {

const char* const CompareHelp =
    "usage: adpcm68 compare [OPTIONS] REFERENCE.wav TEST.wav\n"
    "\n"
    "How far TEST is from REFERENCE, sample by sample: both must be 16-bit mono\n"
    "PCM WAV files of the same rate and length (if not, says how they differ).\n"
    "\n"
    "  SNR            reference power over error power, in dB (inf: identical)\n"
    "  segmental SNR  the mean of the SNRs of 20 ms frames, each held to\n"
    "                 -10..100 dB; frames where the reference is silent are left out\n"
    "  peak error     the largest difference of one sample, and where it is\n"
    "\n"
    "  --plot OUT.png draw both waveforms, the error over time and both spectra\n"
    "  -f, --force    overwrite an existing OUT.png\n"
    "  --             end of options\n"
    "\n"
    "examples:\n"
    "  adpcm68 compare voice.wav voice-decoded.wav\n"
    "  adpcm68 compare --plot diff.png music.wav music-decoded.wav\n";

constexpr double FrameSeconds = 0.020;
constexpr double FloorDB = -10;
constexpr double CeilingDB = 100;

struct Sound {
  std::string name;
  uint32_t rate = 0;
  std::vector<int16_t> samples;
};

bool Load(const std::string& path, Sound& sound) {
  sound.name = path;
  FileBuffer file;
  ConvertResult result;
  result.status = ReadWholeFile(path.c_str(), file, result.systemError);
  if (result.status != ConvertStatus::Done) {
    Complain(path, DescribeFailure(result));
    return false;
  }
  const WAVLayout layout = ParseWAV(file.data(), file.size());
  if (layout.status != WAVStatus::Accepted) {
    Complain(path, DescribeWAVProblem(layout));
    return false;
  }
  sound.rate = layout.sampleRate;
  sound.samples.resize(static_cast<size_t>(layout.dataLength / 2));
  const uint8_t* data = file.data() + layout.dataOffset;
  for (size_t i = 0; i < sound.samples.size(); ++i)
    sound.samples[i] =
        static_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8));
  return true;
}

struct Figures {
  double snr = 0;
  double segmental = 0;
  size_t frames = 0;  // frames the segmental SNR counts
  size_t frameLength = 0;
  int32_t peak = 0;
  size_t peakAt = 0;
  bool identical = true;
};

double Decibels(double signal, double noise) {
  if (noise == 0) return INFINITY;  // identical, silence included
  return signal == 0 ? -INFINITY : 10 * std::log10(signal / noise);
}

Figures Measure(const std::vector<int16_t>& reference, const std::vector<int16_t>& test,
                uint32_t rate) {
  Figures figures;
  double signal = 0, noise = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    const double r = reference[i];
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
  figures.frameLength = std::max<size_t>(1, static_cast<size_t>(std::lround(rate * FrameSeconds)));
  double sum = 0;
  for (size_t start = 0; start < reference.size(); start += figures.frameLength) {
    const size_t end = std::min(reference.size(), start + figures.frameLength);
    double frameSignal = 0, frameNoise = 0;
    for (size_t i = start; i < end; ++i) {
      const double error = double(test[i]) - reference[i];
      frameSignal += double(reference[i]) * reference[i];
      frameNoise += error * error;
    }
    if (frameSignal == 0) continue;
    sum += std::min(CeilingDB, std::max(FloorDB, Decibels(frameSignal, frameNoise)));
    ++figures.frames;
  }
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

// Rates and lengths, and what differs between them; empty when neither.
std::string Difference(const Sound& reference, const Sound& test) {
  std::string difference;
  if (reference.rate != test.rate)
    difference = "rates differ: " + std::to_string(reference.rate) + " Hz and " +
                 std::to_string(test.rate) + " Hz";
  if (reference.samples.size() != test.samples.size()) {
    if (!difference.empty()) difference += "; ";
    const size_t a = reference.samples.size(), b = test.samples.size();
    difference += "lengths differ: " + std::to_string(a) + " and " + std::to_string(b) +
                  " samples (" + DescribeDuration(a, reference.rate) + " and " +
                  DescribeDuration(b, test.rate) + "; the test is " +
                  std::to_string(a > b ? a - b : b - a) + (a > b ? " shorter)" : " longer)");
  }
  return difference;
}

int Parse(int argc, char** argv, std::vector<std::string>& files, std::string& plot, bool& force) {
  const std::vector<Option> options{
      {"force", 'f', false, ""},
      {"plot", 0, true, "a file name"},
  };
  const int parsed = ParseOptions(
      argc, argv, "compare", CompareHelp, options,
      [&](size_t index, const std::string&, const char* value) -> int {
        if (index == 0) force = true;
        if (index == 1) {
          if (!*value) return UsageError("--plot needs a file name", "compare");
          plot = value;
        }
        return -1;
      },
      files);
  if (parsed >= 0) return parsed;
  if (files.size() != 2) return UsageError("needs two WAV files: REFERENCE and TEST", "compare");
  return -1;
}

}  // namespace

int RunCompare(int argc, char** argv) {
  std::vector<std::string> files;
  std::string plot;
  bool force = false;
  const int parsed = Parse(argc, argv, files, plot, force);
  if (parsed >= 0) return parsed;
  Sound reference, test;
  if (!Load(files[0], reference) || !Load(files[1], test)) return ExitFailed;
  const std::string difference = Difference(reference, test);
  if (!difference.empty()) {
    Complain(files[1], difference + " from " + files[0]);
    return ExitFailed;
  }
  const Figures figures = Measure(reference.samples, test.samples, reference.rate);
  Print(stdout, "reference      %s: %zu samples at %u Hz (%s)\n", QuoteName(files[0]).c_str(),
        reference.samples.size(), reference.rate,
        DescribeDuration(reference.samples.size(), reference.rate).c_str());
  Print(stdout, "test           %s\n", QuoteName(files[1]).c_str());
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
  if (plot.empty()) return ExitSuccess;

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
  std::string error;
  if (!WriteComparisonPlot(input, plot, force, error)) {
    Complain(plot, error);
    return ExitFailed;
  }
  return ExitSuccess;
}

}  // namespace adpcm68::tool

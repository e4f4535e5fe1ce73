// SPDX-License-Identifier: MIT
// The comparison picture, drawn with cairo: three panels stacked, sharing
// one layout: both waveforms over time, the error over time, and the
// average spectra of both files and of the error.
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "compare_plot.h"
#include "files/files.h"

namespace adpcm68::tool {

namespace {

// In pixels. The three panels and two gaps end at 110 + 3 * 255 + 2 * 80 = 1035, which leaves 65
// for the tick and axis labels under the last one.
constexpr double Width = 1400;
constexpr double Height = 1100;
// Must hold the tick numbers and the turned axis label, which DrawAxes places 68 pixels left of
// the panel.
constexpr double Left = 95;
constexpr double Right = 30;
constexpr double PanelGap = 80;
constexpr double Top = 110;
constexpr double PanelHeight = 255;

struct Colour {
  double r, g, b;
};
const Colour ReferenceColour{0.12, 0.38, 0.75};
const Colour TestColour{0.95, 0.50, 0.05};
const Colour ErrorColour{0.80, 0.10, 0.15};
const Colour InkColour{0.15, 0.15, 0.15};
const Colour GridColour{0.86, 0.86, 0.86};

void SetColour(cairo_t* cr, const Colour& c, double alpha = 1) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// A rectangle of the picture and the data range it shows.
struct Panel {
  double x, y, w, h;
  // x0 to x1 runs left to right and y0 to y1 bottom to top. Neither range may be empty, since X
  // and Y divide by its span.
  double x0, x1, y0, y1;
  // With a logarithmic axis x0 must be above zero.
  bool logX = false;

  // Maps data to pixels without clipping. On a logarithmic axis from 100 to 10000, 1000 falls in
  // the middle.
  double X(double value) const {
    const double t = logX ? (std::log10(value) - std::log10(x0)) / (std::log10(x1) - std::log10(x0))
                          : (value - x0) / (x1 - x0);
    return x + t * w;
  }
  // Cairo's y grows downwards, so the value is measured up from the bottom edge.
  double Y(double value) const { return y + h - (value - y0) / (y1 - y0) * h; }
};

// `alignX` 0 starts the text at x, 0.5 centres it and 1 ends it there; `alignY` 0 puts the
// baseline on y, and larger values move the text down by that share of its height.
void Text(cairo_t* cr, double x, double y, const std::string& text, double size, double alignX = 0,
          double alignY = 0, bool bold = false) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, x - extents.x_advance * alignX - extents.x_bearing * (1 - alignX),
                y + extents.height * alignY);
  cairo_show_text(cr, text.c_str());
}

// Tick spacing of 1, 2 or 5 times a power of ten, about `count` ticks.
double NiceStep(double span, int count) {
  // The step is rounded up, so there are never more than `count` steps: a span of 3 with a count
  // of 10 gives 0.3, hence 0.5. The span must be above zero for the logarithm.
  const double raw = span / count;
  const double power = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (raw <= m * power) return m * power;
  // Reached when the raw step is over 5 times the power: 8192 becomes 10000.
  return 10 * power;
}

std::string Number(double value, double step) {
  char text[32];
  // As many decimals as the step needs: 0.5 takes one and 0.05 two. The small subtraction keeps
  // rounding in the logarithm from adding a decimal at exact powers of ten.
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  // Repeated addition can leave a tick slightly off zero, which would otherwise print as "-0.0".
  std::snprintf(text, sizeof text, "%.*f", decimals, std::abs(value) < step / 1e6 ? 0.0 : value);
  return text;
}

std::string FrequencyLabel(double hz) {
  char text[16];
  if (hz >= 1000)
    std::snprintf(text, sizeof text, "%gk", hz / 1000);
  else
    std::snprintf(text, sizeof text, "%g", hz);
  return text;
}

// Frame, grid, ticks and labels of a panel.
void DrawAxes(cairo_t* cr, const Panel& p, const std::string& title, const std::string& xLabel,
              const std::string& yLabel) {
  cairo_set_line_width(cr, 1);
  SetColour(cr, GridColour);
  const double yStep = NiceStep(p.y1 - p.y0, 8);
  // Starts at the first multiple of the step inside the range (from -37 with a step of 10, at
  // -30). The small allowance keeps a last tick that rounding has pushed just past y1.
  for (double v = std::ceil(p.y0 / yStep) * yStep; v <= p.y1 + yStep * 1e-9; v += yStep) {
    // The half pixel centres a line of width 1 on one row; on a whole coordinate it would blur
    // over two.
    cairo_move_to(cr, p.x, std::round(p.Y(v)) + 0.5);
    cairo_line_to(cr, p.x + p.w, std::round(p.Y(v)) + 0.5);
  }
  std::vector<std::pair<double, std::string>> xTicks;
  if (p.logX) {
    // From 20 to 4000 Hz this gives ticks at 20, 50, 100, 200, 500, 1000 and 2000.
    for (double decade = 1; decade <= p.x1; decade *= 10)
      for (double m : {1.0, 2.0, 5.0})
        if (decade * m >= p.x0 && decade * m <= p.x1)
          xTicks.emplace_back(decade * m, FrequencyLabel(decade * m));
  } else {
    const double xStep = NiceStep(p.x1 - p.x0, 10);
    for (double v = std::ceil(p.x0 / xStep) * xStep; v <= p.x1 + xStep * 1e-9; v += xStep)
      xTicks.emplace_back(v, Number(v, xStep));
  }
  for (const auto& tick : xTicks) {
    cairo_move_to(cr, std::round(p.X(tick.first)) + 0.5, p.y);
    cairo_line_to(cr, std::round(p.X(tick.first)) + 0.5, p.y + p.h);
  }
  // Strokes the horizontal and vertical lines together, so it has to come before the colour
  // changes.
  cairo_stroke(cr);

  SetColour(cr, InkColour);
  cairo_rectangle(cr, p.x + 0.5, p.y + 0.5, p.w, p.h);
  cairo_stroke(cr);
  for (double v = std::ceil(p.y0 / yStep) * yStep; v <= p.y1 + yStep * 1e-9; v += yStep)
    Text(cr, p.x - 8, p.Y(v), Number(v, yStep), 13, 1, 0.5);
  for (const auto& tick : xTicks) Text(cr, p.X(tick.first), p.y + p.h + 18, tick.second, 13, 0.5);
  Text(cr, p.x, p.y - 12, title, 16, 0, 0, true);
  Text(cr, p.x + p.w / 2, p.y + p.h + 40, xLabel, 14, 0.5);
  // Save and restore confine the move and the quarter turn to this label, which reads from bottom
  // to top.
  cairo_save(cr);
  cairo_translate(cr, p.x - 68, p.y + p.h / 2);
  cairo_rotate(cr, -M_PI / 2);
  Text(cr, 0, 0, yLabel, 14, 0.5);
  cairo_restore(cr);
}

// Colour keys in a panel's top right corner.
void DrawLegend(cairo_t* cr, const Panel& p,
                const std::vector<std::pair<Colour, std::string>>& entries) {
  double y = p.y + 16;
  for (const auto& [colour, label] : entries) {
    // An almost opaque white backing keeps the key readable over the curves.
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    cairo_rectangle(cr, p.x + p.w - 330, y - 11, 322, 20);
    cairo_fill(cr);
    SetColour(cr, colour);
    cairo_rectangle(cr, p.x + p.w - 322, y - 5, 22, 8);
    cairo_fill(cr);
    SetColour(cr, InkColour);
    // Long labels keep their end, where a path has its file name: three dots and the last 41 bytes
    // make 44 again.
    std::string shown = label.size() > 44 ? "..." + label.substr(label.size() - 41) : label;
    Text(cr, p.x + p.w - 292, y, shown, 13, 0, 0.4);
    y += 22;
  }
}

// One value per pixel column: the least and greatest of the samples under it.
template <typename Value>
void DrawEnvelope(cairo_t* cr, const Panel& p, size_t count, uint32_t rate, Value value,
                  const Colour& colour, double alpha) {
  SetColour(cr, colour, alpha);
  const int columns = static_cast<int>(p.w);
  // Below about two samples per column a line through the samples shows more than bars would. An
  // empty input also ends here, so the code below has at least one sample in each column.
  if (count <= static_cast<size_t>(columns) * 2) {
    cairo_set_line_width(cr, 1.5);
    for (size_t i = 0; i < count; ++i) {
      const double x = p.X(static_cast<double>(i) / rate), y = p.Y(value(i));
      i ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
    }
    cairo_stroke(cr);
    return;
  }
  for (int c = 0; c < columns; ++c) {
    // The ranges follow on from each other and miss no sample: with 3000 samples and 1275 columns,
    // column 1 covers samples 2 and 3, and column 2 starts at 4.
    const size_t from = count * c / columns, to = std::max(from + 1, count * (c + 1) / columns);
    double low = value(from), high = low;
    for (size_t i = from + 1; i < to; ++i) {
      const double v = value(i);
      low = std::min(low, v);
      high = std::max(high, v);
    }
    const double top = p.Y(high), bottom = p.Y(low);
    // At least one pixel high, so that a constant stretch, such as silence, still shows as a line.
    cairo_rectangle(cr, p.x + c, top, 1, std::max(1.0, bottom - top));
  }
  cairo_fill(cr);
}

// Works in place and needs a length that is a power of two. The result is not scaled; Spectrum
// does that.
void FFT(std::vector<std::complex<double>>& data) {
  const size_t n = data.size();
  // Puts the data in bit-reversed order, with j counting from the top bit down: for 8 values,
  // index 1 trades places with 4 and 3 with 6. Testing i < j swaps each pair once, not back again.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  // Each round joins neighbouring transforms of half the length into one, until a single one spans
  // the data.
  for (size_t length = 2; length <= n; length <<= 1) {
    const std::complex<double> turn = std::polar(1.0, -2 * M_PI / static_cast<double>(length));
    for (size_t i = 0; i < n; i += length) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < length / 2; ++k, w *= turn) {
        const std::complex<double> a = data[i + k], b = data[i + k + length / 2] * w;
        data[i + k] = a + b;
        data[i + k + length / 2] = a - b;
      }
    }
  }
}

// Must stay a power of two for FFT. It also sets the spacing of the bins: at 8000 Hz they lie
// about 1.95 Hz apart.
constexpr size_t SpectrumSize = 4096;

// Average power spectrum in dB relative to a full-scale sine, from up to
// 400 Hann-windowed frames spread over the whole file.
template <typename Value>
std::vector<double> Spectrum(size_t count, Value value) {
  // The input is real, so the upper half of the transform mirrors the lower, and bins 0 to half
  // the size are enough.
  std::vector<double> power(SpectrumSize / 2 + 1, 0);
  std::vector<double> window(SpectrumSize);
  double windowSum = 0;
  for (size_t i = 0; i < SpectrumSize; ++i) {
    // Fades each frame out at its ends, so that cutting it from the sound does not smear energy
    // over distant bins.
    window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / SpectrumSize);
    windowSum += window[i];
  }
  // Input shorter than a frame gets one frame, filled up with zeros. Otherwise there is about one
  // per half frame: 40960 samples give 20.
  const size_t frames =
      count < SpectrumSize ? 1 : std::min<size_t>(400, count / (SpectrumSize / 2));
  std::vector<std::complex<double>> data(SpectrumSize);
  for (size_t f = 0; f < frames; ++f) {
    // Spreads the starts evenly from sample 0 to the last full frame; a single frame would divide
    // by zero here.
    const size_t start = frames > 1 ? (count - SpectrumSize) * f / (frames - 1) : 0;
    for (size_t i = 0; i < SpectrumSize; ++i)
      data[i] = start + i < count ? value(start + i) / 32768.0 * window[i] : 0.0;
    FFT(data);
    // Adds powers rather than complex values, so frames with different phases cannot cancel each
    // other.
    for (size_t k = 0; k < power.size(); ++k) power[k] += std::norm(data[k]);
  }
  // A full-scale sine on a bin reaches a magnitude of windowSum / 2, so 4 / windowSum² brings its
  // power to 1, or 0 dB.
  const double scale = 4.0 / (windowSum * windowSum) / frames;
  // The lower limit stands for -160 dB and keeps silence from taking the logarithm of zero.
  for (double& p : power) p = 10 * std::log10(std::max(p * scale, 1e-16));
  return power;
}

void DrawSpectrum(cairo_t* cr, const Panel& p, const std::vector<double>& spectrum, uint32_t rate,
                  const Colour& colour, double lineWidth) {
  SetColour(cr, colour);
  cairo_set_line_width(cr, lineWidth);
  bool started = false;
  // Bin 0 is 0 Hz, which has no place on a logarithmic axis.
  for (size_t k = 1; k < spectrum.size(); ++k) {
    const double hz = static_cast<double>(k) * rate / SpectrumSize;
    if (hz < p.x0) continue;
    // Levels outside the panel run along its edge instead of being drawn over its neighbours.
    const double y = p.Y(std::clamp(spectrum[k], p.y0, p.y1));
    started ? cairo_line_to(cr, p.X(hz), y) : cairo_move_to(cr, p.X(hz), y);
    started = true;
  }
  cairo_stroke(cr);
}

// Cairo hands over the PNG in pieces; each is appended to the vector that `closure` points to.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(closure);
  bytes->insert(bytes->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// Both vectors must be as long as the reference, whose size is used for all the curves.
void Draw(cairo_t* cr, const PlotInput& input) {
  const std::vector<int16_t>& reference = *input.reference;
  const std::vector<int16_t>& test = *input.test;
  const size_t count = reference.size();
  const uint32_t rate = input.sampleRate;
  // At least one sample long, so that the time axis has a width even for empty input.
  const double seconds = std::max(1.0 / rate, static_cast<double>(count) / rate);

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  SetColour(cr, InkColour);
  Text(cr, Left, 40, "adpcm68 compare: " + input.testName + " against " + input.referenceName, 20,
       0, 0, true);
  Text(cr, Left, 70, input.summary, 15);

  const double panelWidth = Width - Left - Right;
  // Starting at 1 gives the value axis a height when both files are silent.
  int32_t amplitude = 1, peak = 0;
  size_t peakAt = 0;
  for (size_t i = 0; i < count; ++i) {
    amplitude = std::max({amplitude, std::abs(int32_t{reference[i]}), std::abs(int32_t{test[i]})});
    const int32_t error = std::abs(int32_t{test[i]} - reference[i]);
    // The strict test keeps the first of equal peaks, so the mark agrees with the position Measure
    // reports.
    if (error > peak) peak = error, peakAt = i;
  }

  // Leaves 8% of room up to the limit of 16 bits: 10000 gives 10800, but 32000 gives 32768 instead
  // of 34560.
  const double waveRange = std::min(32768.0, amplitude * 1.08);
  Panel wave{Left, Top, panelWidth, PanelHeight, 0, seconds, -waveRange, waveRange};
  DrawAxes(cr, wave, "Waveforms, overlaid (brown where they agree)", "time (s)", "sample value");
  DrawEnvelope(
      cr, wave, count, rate, [&](size_t i) { return double(reference[i]); }, ReferenceColour, 0.75);
  DrawEnvelope(
      cr, wave, count, rate, [&](size_t i) { return double(test[i]); }, TestColour, 0.5);
  DrawLegend(cr, wave,
             {{ReferenceColour, "reference: " + input.referenceName},
              {TestColour, "test: " + input.testName}});

  // With no error at all the axis still runs from -1 to 1; a peak of 200 gives 230.
  const double errorRange = std::max(1.0, peak * 1.15);
  Panel error{
      Left,      Top + PanelHeight + PanelGap, panelWidth, PanelHeight, 0, seconds, -errorRange,
      errorRange};
  DrawAxes(cr, error, "Error (test - reference)", "time (s)", "difference");
  DrawEnvelope(
      cr, error, count, rate, [&](size_t i) { return double(test[i]) - reference[i]; }, ErrorColour,
      0.9);
  if (peak > 0) {
    const double x = error.X(static_cast<double>(peakAt) / rate);
    const double y = error.Y(double(test[peakAt]) - reference[peakAt]);
    SetColour(cr, InkColour);
    cairo_set_line_width(cr, 1.5);
    cairo_arc(cr, x, y, 6, 0, 2 * M_PI);
    cairo_stroke(cr);
    char label[96];
    std::snprintf(label, sizeof label, "peak %d at %.4f s (sample %zu)", peak,
                  static_cast<double>(peakAt) / rate, peakAt);
    // In the last 30% of the width the label goes to the left of the mark, so that it does not run
    // off the panel.
    const bool leftSide = x > error.x + error.w * 0.7;
    // The 15% of headroom puts a positive peak about 17 pixels below the top edge, so its label
    // goes under the mark; a negative peak has room above.
    Text(cr, x + (leftSide ? -12 : 12), y < error.y + 20 ? y + 14 : y - 6, label, 13,
         leftSide ? 1 : 0);
  }

  const std::vector<double> referenceSpectrum =
      Spectrum(count, [&](size_t i) { return double(reference[i]); });
  const std::vector<double> testSpectrum =
      Spectrum(count, [&](size_t i) { return double(test[i]); });
  const std::vector<double> errorSpectrum =
      Spectrum(count, [&](size_t i) { return double(test[i]) - reference[i]; });
  // Lower than the -160 dB Spectrum can return, so the first bin replaces it.
  double top = -200;
  for (size_t k = 1; k < referenceSpectrum.size(); ++k)
    top = std::max({top, referenceSpectrum[k], testSpectrum[k]});
  // Rounds up to a multiple of 10 with at least 5 dB to spare: a highest level of -12.3 gives 0,
  // and -3 gives 10.
  top = std::ceil((top + 5) / 10) * 10;
  // The axis cannot start at zero, nor usefully below the first bin, which passes 20 Hz at high
  // rates: 23.4 Hz at 96000 Hz.
  const double lowest = std::max(20.0, static_cast<double>(rate) / SpectrumSize);
  Panel spectrum{Left,       Top + 2 * (PanelHeight + PanelGap),
                 panelWidth, PanelHeight,
                 lowest,     rate / 2.0,
                 top - 130,  top};
  // Has to be set before DrawAxes, which picks its ticks and their places by it.
  spectrum.logX = true;
  DrawAxes(cr, spectrum, "Average spectra", "frequency (Hz)", "level (dB full scale)");
  // Drawn first and thicker, so that it still shows on both sides of the test curve where they
  // coincide.
  DrawSpectrum(cr, spectrum, referenceSpectrum, rate, ReferenceColour, 2);
  DrawSpectrum(cr, spectrum, testSpectrum, rate, TestColour, 1.3);
  DrawSpectrum(cr, spectrum, errorSpectrum, rate, ErrorColour, 1.3);
  DrawLegend(cr, spectrum,
             {{ReferenceColour, "reference"},
              {TestColour, "test"},
              {ErrorColour, "error (test - reference)"}});
}

}  // namespace

std::string PlotUnavailable() { return ""; }

bool DrawComparisonPlot(const PlotInput& input, std::vector<uint8_t>& png, std::string& error) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(Width),
                                                        static_cast<int>(Height));
  cairo_t* cr = cairo_create(surface);
  Draw(cr, input);
  png.clear();
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status == CAIRO_STATUS_SUCCESS)
    status = cairo_surface_write_to_png_stream(surface, AppendBytes, &png);
  cairo_surface_destroy(surface);
  // The font caches cairo and fontconfig keep for the process, freed now
  // that the one picture is drawn.
  cairo_debug_reset_static_data();
  FcFini();
  if (status != CAIRO_STATUS_SUCCESS) {
    error = std::string("cannot draw the picture: ") + cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace adpcm68::tool

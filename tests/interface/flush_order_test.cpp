// SPDX-License-Identifier: MIT
// No output takes its name before its bytes are on the device: the tool and
// the exports run with a preloaded library (flush_order_preload.cpp) that
// records, in order, each temporary created, each flush and each naming,
// and every naming must follow a flush of that file (or of its whole file
// system) made after the file was created.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "tool_runner.h"

namespace adpcm68 {
namespace {

using test::Bytes;

struct Event {
  std::string what;  // open, fsync, syncfs or place
  std::string file;  // DEV:INO, or DEV for syncfs
};

std::vector<Event> ReadLog(const std::string& path) {
  const Bytes bytes = test::ReadFile(path);
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  std::vector<Event> events;
  Event event;
  while (lines >> event.what >> event.file) events.push_back(event);
  return events;
}

std::string DeviceOf(const std::string& file) { return file.substr(0, file.find(':')); }

// The namings that come before their file is on the device: empty when
// every one follows an fsync of its file, or a syncfs of its file system,
// made since the file was created.
std::vector<std::string> NamedBeforeFlushed(const std::vector<Event>& events) {
  std::vector<std::string> early;
  std::map<std::string, size_t> createdAt;
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& event = events[i];
    if (event.what == "open") createdAt[event.file] = i;
    if (event.what != "place") continue;
    const auto created = createdAt.find(event.file);
    const size_t from = created == createdAt.end() ? 0 : created->second;
    bool flushed = false;
    for (size_t j = from; j < i && !flushed; ++j)
      flushed = (events[j].what == "fsync" && events[j].file == event.file) ||
                (events[j].what == "syncfs" && events[j].file == DeviceOf(event.file));
    if (!flushed) early.push_back(event.file + " (event " + std::to_string(i) + ")");
  }
  return early;
}

size_t Count(const std::vector<Event>& events, const char* what) {
  size_t count = 0;
  for (const Event& event : events) count += event.what == what;
  return count;
}

TEST(FlushOrder, EveryOutputIsOnTheDeviceBeforeItTakesItsName) {
  test::TempDir dir;
  const Bytes wav = test::SimpleWAV(test::RandomSamples(30000, 5));
  test::WriteFile(dir.File("in.wav"), wav);
  std::filesystem::create_directories(dir.path() / "in");
  std::string inputs;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "in/s" + std::to_string(i) + ".adpcm68";
    test::WriteFile(dir.File(name), Bytes(2000, static_cast<uint8_t>(i)));
    inputs += " " + name;
  }
  const std::string tool = test::ToolCommand();
  const std::string host =
      std::string(ADPCM68_EXPORT_HOST) + " " + test::ShellQuote(ADPCM68_SHARED_LIBRARY);
  const std::string unnamedRefused =
      test::ShellQuote(ADPCM68_SCARCE_PRELOAD) + " ADPCM68_TEST_NO_TMPFILE=1";
  struct Case {
    const char* what;
    std::string preloads;  // after the recorder, and the settings they read
    std::string command;
    size_t outputs;
  };
  const Case cases[] = {
      {"one new output", "", tool + " encode in.wav -o out/new.adpcm68", 1},
      {"one output over another", "", tool + " encode -f in.wav -o out/new.adpcm68", 1},
      {"a batch", "", tool + " decode --output-dir out" + inputs, 12},
      {"a batch over its earlier outputs", "", tool + " decode -f --output-dir out" + inputs, 12},
      {"the export", "", host + " encode in.wav out/export.adpcm68", 1},
      {"one output, named temporaries", unnamedRefused,
       tool + " encode -f in.wav -o out/named.adpcm68", 1},
      {"a batch, named temporaries", unnamedRefused, tool + " decode -f --output-dir out" + inputs,
       12},
      {"the export, named temporaries", unnamedRefused, host + " encode in.wav out/export.adpcm68",
       1},
  };
  std::filesystem::create_directories(dir.path() / "out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = dir.File("flush.log");
    std::filesystem::remove(log);
    std::string preload = test::ShellQuote(ADPCM68_FLUSH_ORDER_PRELOAD);
    std::string settings;
    if (!c.preloads.empty()) {
      const size_t space = c.preloads.find(' ');
      preload += ":" + c.preloads.substr(0, space);
      settings = c.preloads.substr(space);
    }
    // The preloads come before a sanitizer's runtime, which ASan would refuse.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions =
        std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
    const test::ToolRun run = test::RunShell(
        "env LD_PRELOAD=" + preload + " ASAN_OPTIONS=" + test::ShellQuote(asanOptions) +
            " ADPCM68_TEST_FLUSH_LOG=" + test::ShellQuote(log) + settings + " " + c.command,
        dir.path().string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<Event> events = ReadLog(log);
    EXPECT_GE(Count(events, "place"), c.outputs);
    EXPECT_EQ(NamedBeforeFlushed(events), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace adpcm68

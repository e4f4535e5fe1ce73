// SPDX-License-Identifier: MIT
// What a folder's watcher sees of an output being placed: on Linux, where
// the output is written unnamed, nothing but its final name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/wavfile/wavfile.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

// The names created in or moved into a folder since the watch began.
class FolderWatch {
 public:
  // Without IN_NONBLOCK the last read in NamesSeen would wait for further events instead of ending
  // its loop.
  explicit FolderWatch(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Creation and renaming are both watched, so a named temporary shows up whichever way the
    // final name is given.
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~FolderWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool Watching() const { return fd_ >= 0; }

  // Reading takes events off the queue, so each name is reported by one call only.
  std::vector<std::string> NamesSeen() {
    std::vector<std::string> names;
    // Room for 16 events with the longest names, aligned because the bytes are read in place as
    // inotify_event.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len) names.emplace_back(event->name);
        // len counts the padding after the name too, so this lands on the next event.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_;
};

// Finds out by trying, as support depends on the file system. The probe has no name and is gone
// once closed.
bool WritesUnnamed(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TEST(FileReplacementOnLinux, AnOutputAllowedToReplaceTakesOnlyItsNameWhereNoneIsThere) {
  test::TempDir dir;
  if (!WritesUnnamed(dir.path())) GTEST_SKIP() << "this file system makes no unnamed files";
  const test::Bytes stream(5000, 0x11);
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "allowed to replace");
    const std::string path = dir.File(exclusive ? "kept" : "replaced");
    // Starts before Open so that a temporary made there would be seen. Each pass uses a fresh
    // watch and another file name, as the first output stays in the folder.
    FolderWatch watch(dir.path());
    ASSERT_TRUE(watch.Watching());
    OutputFile output;
    int error = 0;
    ASSERT_EQ(output.Open(path.c_str(), exclusive, error), ConvertStatus::Done);
    ASSERT_TRUE(output.Write(stream.data(), stream.size(), error));
    ASSERT_EQ(output.Commit(error), ConvertStatus::Done);
    EXPECT_EQ(test::ReadFile(path), stream);
    EXPECT_EQ(watch.NamesSeen(), std::vector<std::string>{exclusive ? "kept" : "replaced"});
  }
}

}  // namespace
}  // namespace adpcm68

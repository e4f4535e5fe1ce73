// SPDX-License-Identifier: MIT
// How outputs replace what their name holds on POSIX systems: symbolic
// links, permission bits, devices and FIFOs, and the temporary files a
// process ending on a signal removes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "files/wavfile/wavfile.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

const Bytes RampWAV = test::SimpleWAV({100, 200, 300, 400, 500, 600, 700, 800});
const Bytes RampStream{0x77, 0x77, 0x61, 0x11};
// A hold no test outlasts: groups are then due only once full.
constexpr uint32_t HourMilliseconds = 3600000;

using test::Names;

// stat follows links, so this is the mode of the file a link leads to. The mask keeps the set-ID
// and sticky bits as well as the permissions. If stat fails, the test is marked failed and the
// zeroed struct gives mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Sets the umask for a scope and puts the old one back, also when a failed ASSERT returns early.
// The umask is shared by all threads and by later tests, so a leaked one would change the modes of
// files they create.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(umask(mask)) {}
  ~ScopedUmask() { umask(saved_); }

 private:
  mode_t saved_;
};

TEST(OutputFile, WritesThroughLinksAndKeepsThem) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link -> text; @: absolute
    std::string file;                                        // the file finally written
  };
  // The first link of each case is the name handed to the converter; the rest are hops behind it.
  // In "chain", out leads to hop and hop to real/file. A relative text is resolved from the link's
  // own folder, hence the ../ in sub/out.
  const Case cases[] = {
      {"absolute", {{"out", "@real/file"}}, "real/file"},
      {"relative", {{"out", "real/file"}}, "real/file"},
      {"relative from a subfolder", {{"sub/out", "../real/file"}}, "real/file"},
      {"chain", {{"out", "hop"}, {"hop", "real/file"}}, "real/file"},
      {"dangling", {{"out", "real/new"}}, "real/new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::create_directories(dir.path() / "real");
    fs::create_directories(dir.path() / "sub");
    test::WriteFile(dir.File("in.wav"), RampWAV);
    // The old file is 500 bytes and the new stream 4, so a tail left from the old contents would
    // fail the comparison. The dangling case gets no file: there the write has to create the one
    // the link names.
    if (c.file == "real/file") test::WriteFile(dir.File("real/file"), Bytes(500, 0xEE));
    for (const auto& [link, says] : c.links)
      fs::create_symlink(says[0] == '@' ? dir.File(says.substr(1)) : says, dir.File(link));
    const std::string named = dir.File(c.links.front().first);
    ASSERT_EQ(
        EncodeWAV(ConvertSource::File(dir.File("in.wav").c_str()), ConvertSink::File(named.c_str()))
            .status,
        ConvertStatus::Done);
    // Both the kind and the text are checked: replacing a link by a regular file, or by a link
    // with another text, would fail here.
    for (const auto& [link, says] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir.File(link))) << link;
      EXPECT_EQ(fs::read_symlink(dir.File(link)).string(),
                says[0] == '@' ? dir.File(says.substr(1)) : says);
    }
    EXPECT_EQ(test::ReadFile(dir.File(c.file)), RampStream);
    // The folder of the final file must hold that file alone, which rules out a temporary left
    // beside it.
    EXPECT_EQ(Names(dir.path() / "real"), std::vector<std::string>{fs::path(c.file).filename()});
  }
}

TEST(OutputFile, ReplacedFilesKeepTheirModeAndNewOnesFollowTheUmask) {
  test::TempDir dir;
  test::WriteFile(dir.File("in.wav"), RampWAV);
  for (const mode_t mode : {0640, 0604, 0755, 0600}) {
    SCOPED_TRACE(mode);
    const std::string target = dir.File("existing");
    test::WriteFile(target, Bytes{1});
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    // This umask would cut 0640 down to 0600 in a newly created file, so the mode below survives
    // only if it is carried over from the replaced file. It is set after chmod and undone at the
    // end of each round.
    ScopedUmask mask(077);
    ASSERT_EQ(EncodeWAV(ConvertSource::File(dir.File("in.wav").c_str()),
                        ConvertSink::File(target.c_str()))
                  .status,
              ConvertStatus::Done);
    EXPECT_EQ(ModeOf(target), mode);
    EXPECT_EQ(test::ReadFile(target), RampStream);
  }
  for (const mode_t mask : {022, 077, 002, 0}) {
    SCOPED_TRACE(mask);
    // The mask is written in decimal, so 022 gives "new18" and 077 gives "new63". The names
    // differ, and each round therefore creates a file instead of replacing the last one.
    const std::string target = dir.File("new" + std::to_string(mask));
    ScopedUmask scoped(mask);
    ASSERT_EQ(EncodeWAV(ConvertSource::File(dir.File("in.wav").c_str()),
                        ConvertSink::File(target.c_str()))
                  .status,
              ConvertStatus::Done);
    // With mask 022 this expects 0644, with 077 it expects 0600, and with 0 the full 0666.
    EXPECT_EQ(ModeOf(target), 0666 & ~mask);
  }
}

// The new contents are in an unnamed file (O_TMPFILE) on the file system of
// the file a link names: nothing appears in either folder until the file is
// whole, so no other user can open it, and it then takes its mode.
TEST(OutputFile, TemporaryIsUnnamedUntilWholeOnTheFileALinkNames) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "real");
  fs::create_directories(dir.path() / "links");
  test::WriteFile(dir.File("real/file"), Bytes{1});
  ASSERT_EQ(chmod(dir.File("real/file").c_str(), 0640), 0);
  fs::create_symlink("../real/file", dir.File("links/out"));
  // With no umask, a mode too open or too narrow cannot be blamed on the mask: the new file must
  // come out as exactly 0666 and the replaced one as its own 0640.
  ScopedUmask mask(0);
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "replacing");
    // The replacing round goes through the link in one folder to the file in the other; the
    // exclusive round creates a name that does not exist yet.
    const std::string name = exclusive ? "links/new" : "links/out";
    OutputFile output;
    int error = 0;
    ASSERT_EQ(output.Open(dir.File(name).c_str(), exclusive, error), ConvertStatus::Done);
    ASSERT_TRUE(output.Write(RampStream.data(), RampStream.size(), error));
    // Looked at after the write and before Commit, when a named temporary would show in one of the
    // two listings. In the second round links/new must still be absent too.
    EXPECT_EQ(Names(dir.path() / "real"), std::vector<std::string>{"file"});
    EXPECT_EQ(Names(dir.path() / "links"), std::vector<std::string>{"out"});
    ASSERT_EQ(output.Commit(error), ConvertStatus::Done);
  }
  EXPECT_EQ(Names(dir.path() / "real"), std::vector<std::string>{"file"});
  EXPECT_EQ(Names(dir.path() / "links"), (std::vector<std::string>{"new", "out"}));
  EXPECT_EQ(test::ReadFile(dir.File("real/file")), RampStream);
  EXPECT_EQ(test::ReadFile(dir.File("links/new")), RampStream);
  EXPECT_EQ(ModeOf(dir.File("real/file")), 0640u);
  EXPECT_EQ(ModeOf(dir.File("links/new")), 0666u);
}

// A process killed outright (no handler runs) while it writes leaves no file
// behind: only the old target, unchanged.
TEST(OutputFile, AProcessKilledWhileWritingLeavesNothing) {
  test::TempDir dir;
  test::WriteFile(dir.File("old"), Bytes{9});
  // The pipe tells the parent when to strike. The child sends its byte after both outputs are open
  // and have taken 300000 bytes each, so the kill falls between writing and Commit.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int error = 0;
    OutputFile replacing, creating;
    const Bytes data(300000, 0x44);
    if (replacing.Open(dir.File("old").c_str(), false, error) == ConvertStatus::Done &&
        creating.Open(dir.File("new").c_str(), true, error) == ConvertStatus::Done &&
        replacing.Write(data.data(), data.size(), error) &&
        creating.Write(data.data(), data.size(), error))
      (void)!write(ready[1], "r", 1);
    // The child stays here with both outputs open; returning would run their destructors and tidy
    // up in the ordinary way, which is not the case under test.
    for (;;) pause();
  }
  // The parent drops its own writing end, since read would otherwise not see the end of the pipe
  // if the child died before sending.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  // Waiting comes before the listing: once the child has been reaped its descriptors are closed,
  // and an unnamed file goes with the last of them.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"old"});
  EXPECT_EQ(test::ReadFile(dir.File("old")), Bytes{9});
}

// A POSIX ACL as the kernel stores it in system.posix_acl_access: the
// owner rw, user `uid` r, the group nothing, mask r, others nothing.
std::string AccessACL(uint32_t uid) {
  std::string acl;
  // Appends the low bytes of a value, lowest first, whatever the byte order of the machine: put(2,
  // 4) gives 02 00 00 00.
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>(value >> (8 * i));
  };
  put(2, 4);  // version
  // Each entry is a tag, permission bits and an ID, 2 + 2 + 4 bytes, in rising order of tag. Only
  // the named user has a real ID; the others carry the undefined one, all bits set. With the
  // version the attribute is 4 + 5 * 8 = 44 bytes.
  const uint32_t entries[][3] = {{0x01, 6, 0xFFFFFFFF},
                                 {0x02, 4, uid},
                                 {0x04, 0, 0xFFFFFFFF},
                                 {0x10, 4, 0xFFFFFFFF},
                                 {0x20, 0, 0xFFFFFFFF}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return acl;
}

// Gives an empty string when the attribute is missing, cannot be read or exceeds 256 bytes, so an
// empty result does not tell these apart. The length is passed on because the value has no
// terminator and an ACL contains zero bytes.
std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? std::string() : std::string(value, static_cast<size_t>(size));
}

// A replaced file keeps its extended attributes and its ACL, as cp -a and
// editors keep them.
TEST(OutputFile, ReplacedFilesKeepTheirExtendedAttributesAndACL) {
  test::TempDir dir;
  test::WriteFile(dir.File("in.wav"), RampWAV);
  const std::string target = dir.File("kept");
  test::WriteFile(target, Bytes{1});
  const std::string acl = AccessACL(65534);
  // Both attributes are set before the conversion, and a file system that refuses either one skips
  // the test instead of failing it. The 6 leaves out the terminator of "take 3", so the value read
  // back compares equal.
  if (setxattr(target.c_str(), "user.comment", "take 3", 6, 0) != 0 ||
      setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "this file system takes no user attributes or ACLs: " << std::strerror(errno);
  // Read after the ACL is in place, because setting an ACL alters the mode: the group bits then
  // show the ACL's mask.
  const mode_t mode = ModeOf(target);
  ASSERT_EQ(
      EncodeWAV(ConvertSource::File(dir.File("in.wav").c_str()), ConvertSink::File(target.c_str()))
          .status,
      ConvertStatus::Done);
  EXPECT_EQ(test::ReadFile(target), RampStream);
  EXPECT_EQ(Attribute(target, "user.comment"), "take 3");
  EXPECT_EQ(Attribute(target, "system.posix_acl_access"), acl);
  EXPECT_EQ(ModeOf(target), mode);
  // A new file gets none.
  const std::string fresh = dir.File("fresh");
  ASSERT_EQ(
      EncodeWAV(ConvertSource::File(dir.File("in.wav").c_str()), ConvertSink::File(fresh.c_str()))
          .status,
      ConvertStatus::Done);
  EXPECT_EQ(Attribute(fresh, "user.comment"), "");
}

TEST(OutputFile, DevicesAndFIFOsAreWrittenInPlaceAndNeverRemoved) {
  test::TempDir dir;
  test::WriteFile(dir.File("in.wav"), RampWAV);
  test::WriteFile(dir.File("in.adpcm68"), Bytes(3000, 0x3C));
  EXPECT_EQ(
      EncodeWAV(ConvertSource::File(dir.File("in.wav").c_str()), ConvertSink::File("/dev/null"))
          .status,
      ConvertStatus::Done);
  // /dev/full accepts being opened and fails writes with ENOSPC, so the error has to come back as
  // a failed write, not as a failed open.
  EXPECT_EQ(DecodeADPCM68(ConvertSource::File(dir.File("in.adpcm68").c_str()),
                          ConvertSink::File("/dev/full"))
                .status,
            ConvertStatus::TargetWriteFailed);
  // Had an output been renamed over a device, or a failed one deleted, the name would no longer be
  // a character device.
  for (const char* device : {"/dev/null", "/dev/full"}) {
    EXPECT_TRUE(fs::is_character_file(device)) << device;
  }

  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Bytes received;
  // The reader starts first: opening a FIFO for writing blocks until someone opens it for reading,
  // so a converter alone in this thread would hang.
  std::thread reader([&] { received = test::ReadFile(fifo); });
  EXPECT_EQ(
      EncodeWAV(ConvertSource::File(dir.File("in.wav").c_str()), ConvertSink::File(fifo.c_str()))
          .status,
      ConvertStatus::Done);
  // Joining makes received complete and safe to read here; the reader stops when the converter has
  // closed its end.
  reader.join();
  EXPECT_EQ(received, RampStream);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"fifo", "in.adpcm68", "in.wav"}));
}

// Outputs of many MiB go out in pieces as they are written: every byte lands
// where it belongs, whichever way the writes are cut, a header rewritten at
// the end included, in a file and through a FIFO alike.
TEST(OutputFile, LongOutputsArriveWholeInFilesAndFIFOs) {
  // The low 20 bits of 21 MiB are zero, so the OR adds 12345 and the length is 22032441, no
  // multiple of a buffer size. The fill below varies with the position, so that a piece landing in
  // the wrong place shows.
  Bytes data(size_t{21} << 20 | 12345);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  const Bytes header{'R', 'I', 'F', 'F', 1, 2, 3, 4};
  Bytes expected = data;
  std::copy(header.begin(), header.end(), expected.begin());
  // Where each write ends.
  const std::vector<size_t> cuts[] = {
      {data.size()}, {7, (size_t{8} << 20) + 1, (size_t{8} << 20) + 4, data.size()}};
  for (const bool fifo : {false, true}) {
    for (const std::vector<size_t>& cut : cuts) {
      SCOPED_TRACE(std::string(fifo ? "FIFO, " : "file, ") + std::to_string(cut.size()) +
                   " writes");
      test::TempDir dir;
      const std::string target = dir.File("out");
      Bytes received;
      std::thread reader;
      if (fifo) {
        ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
        reader = std::thread([&] { received = test::ReadFile(target); });
      }
      OutputFile output;
      int error = 0;
      ASSERT_EQ(output.Open(target.c_str(), false, error), ConvertStatus::Done);
      size_t done = 0;
      // The list with four cuts sends 7, 8388602, 3 and 13643829 bytes: a tiny write, one that
      // ends a byte past 8 MiB, a tiny one just after it, and a long rest.
      for (const size_t end : cut) {
        EXPECT_TRUE(output.Write(data.data() + done, end - done, error));
        done = end;
      }
      // A FIFO cannot go back: what it was sent stands.
      EXPECT_EQ(output.Rewrite(0, header.data(), header.size(), error), !fifo);
      EXPECT_EQ(output.Commit(error), ConvertStatus::Done);
      // The reader sees the end of the FIFO only when the output is closed, so the join has to
      // follow Commit. A regular file is simply read afterwards.
      if (fifo) reader.join();
      if (!fifo) received = test::ReadFile(target);
      // The FIFO delivers the data with its first 8 bytes as first sent; the file has them
      // replaced by the header.
      EXPECT_TRUE(received == (fifo ? data : expected));
      EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out"});
    }
  }
}

TEST(OutputFile, AbandoningRemovesEveryTemporaryAndStopsLaterOutputs) {
  test::TempDir dir;
  test::WriteFile(dir.File("old"), Bytes{9});
  // Abandonment lasts for the process, so it happens in a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int error = 0;
    OutputFile first, second;
    const Bytes data(70000, 0x44);
    // One output has data and the other is merely open, so abandonment meets both states. Results
    // are gathered in ok, because a failed EXPECT in the child would not reach the parent.
    bool ok = first.Open(dir.File("old").c_str(), false, error) == ConvertStatus::Done &&
              second.Open(dir.File("new").c_str(), false, error) == ConvertStatus::Done &&
              first.Write(data.data(), data.size(), error);
    AbandonOutputFiles();
    ok = ok && Names(dir.path()) == std::vector<std::string>{"old"};
    // Commit is evaluated before error is read. An output opened earlier must now refuse its name
    // with ECANCELED, and the lines below ask the same refusal of new outputs and of
    // WriteWholeFile.
    ok = ok && first.Commit(error) != ConvertStatus::Done && error == ECANCELED;
    OutputFile third;
    ok = ok && third.Open(dir.File("third").c_str(), false, error) != ConvertStatus::Done;
    ok = ok &&
         WriteWholeFile(dir.File("x").c_str(), data.data(), 1, false, error) != ConvertStatus::Done;
    // _exit skips the destructors and the test framework's own ending, which belong to the parent;
    // dir in particular is still needed there.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"old"});
  EXPECT_EQ(test::ReadFile(dir.File("old")), Bytes{9});
}

// A link in a sticky folder that anyone may write to (/tmp) is followed
// only where the caller or the folder's owner owns it, as the kernel's
// protected_symlinks rule has it: a link another user planted there leaves
// the file it names, or the place a dangling one points to, untouched.
// Other users' files need root to make, so without it only the links that
// are followed are tried.
TEST(OutputFile, ALinkPlantedInASharedStickyFolderIsNotFollowed) {
  const uid_t me = geteuid();
  constexpr uid_t FolderOwner = 4001, Planter = 4002;
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool dangling;
    bool followed;
  };
  const Case cases[] = {
      {"another's link in a shared sticky folder", 01777, FolderOwner, Planter, false, false},
      {"another's dangling link there", 01777, FolderOwner, Planter, true, false},
      {"a link of the folder's owner there", 01777, FolderOwner, FolderOwner, false, true},
      {"one's own link there", 01777, FolderOwner, me, false, true},
      {"another's link in a sticky folder not all may write", 01775, FolderOwner, Planter, false,
       true},
      {"another's link in a shared folder that is not sticky", 0777, FolderOwner, Planter, false,
       true},
      {"one's own link in one's own shared sticky folder", 01777, me, me, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool others = c.folderOwner != me || c.linkOwner != me;
    if (others && me != 0) continue;
    test::TempDir dir;
    fs::create_directories(dir.path() / "home");
    fs::create_directories(dir.path() / "shared");
    const std::string victim = dir.File("home/victim");
    if (!c.dangling) test::WriteFile(victim, Bytes{1, 2, 3});
    const std::string link = dir.File("shared/out.adpcm68");
    fs::create_symlink(victim, link);
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chown(dir.File("shared").c_str(), c.folderOwner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(dir.File("shared").c_str(), c.folderMode), 0);
    OutputFile output;
    int error = 0;
    const ConvertStatus opened = output.Open(link.c_str(), false, error);
    if (c.followed) {
      ASSERT_EQ(opened, ConvertStatus::Done);
      ASSERT_TRUE(output.Write(RampStream.data(), RampStream.size(), error));
      ASSERT_EQ(output.Commit(error), ConvertStatus::Done);
      EXPECT_EQ(test::ReadFile(victim), RampStream);
    } else {
      EXPECT_EQ(opened, ConvertStatus::TargetLinkRefused);
      EXPECT_EQ(error, EACCES);
      EXPECT_EQ(test::Exists(victim), !c.dangling);
      if (!c.dangling) {
        EXPECT_EQ(test::ReadFile(victim), (Bytes{1, 2, 3}));
      }
    }
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

// Outputs handed to a batch bear no name until their group is flushed;
// then each is whole, a link stays a link and a replaced file keeps its
// mode. A batch that holds as many as it may commits a further one at once.
TEST(OutputBatch, OutputsAreNamedOnlyOnceTheirGroupIsFlushed) {
  test::TempDir dir;
  test::WriteFile(dir.File("old"), Bytes{9});
  ASSERT_EQ(chmod(dir.File("old").c_str(), 0640), 0);
  test::WriteFile(dir.File("real"), Bytes{8});
  fs::create_symlink("real", dir.File("link"));
  struct Case {
    const char* name;
    bool exclusive;
  };
  const Case cases[] = {{"new", true}, {"old", false}, {"link", false}, {"a", true},
                        {"b", false},  {"c", true},    {"d", false}};
  std::vector<std::string> named = {"link", "old", "real"};
  std::vector<std::string> held;
  OutputBatch batch(3, HourMilliseconds);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    OutputFile output;
    int error = 0;
    const Bytes data(1000 + i, static_cast<uint8_t>(i + 1));
    ASSERT_EQ(output.Open(dir.File(cases[i].name).c_str(), cases[i].exclusive, error),
              ConvertStatus::Done);
    ASSERT_TRUE(output.Write(data.data(), data.size(), error));
    ASSERT_EQ(output.Commit(error, &batch), ConvertStatus::Done);
    held.push_back(cases[i].name);
    EXPECT_EQ(Names(dir.path()), named);
    EXPECT_TRUE(batch.CommitGroup().empty());
    if (held.size() == 3) {
      named.insert(named.end(), held.begin(), held.end());
      std::sort(named.begin(), named.end());
      named.erase(std::unique(named.begin(), named.end()), named.end());
      held.clear();
    }
    EXPECT_EQ(Names(dir.path()), named);
  }
  EXPECT_TRUE(batch.CommitAll().empty());
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(test::ReadFile(dir.File(cases[i].name)), Bytes(1000 + i, static_cast<uint8_t>(i + 1)))
        << cases[i].name;
  EXPECT_TRUE(fs::is_symlink(dir.File("link")));
  EXPECT_EQ(test::ReadFile(dir.File("real")), Bytes(1002, 3));
  EXPECT_EQ(ModeOf(dir.File("old")), 0640u);

  // Group 1 holds at most 4: the fifth is committed by its own Commit.
  test::TempDir full;
  OutputBatch small(1, HourMilliseconds);
  for (int i = 0; i < 5; ++i) {
    OutputFile output;
    int error = 0;
    ASSERT_EQ(output.Open(full.File(std::to_string(i)).c_str(), true, error), ConvertStatus::Done);
    ASSERT_TRUE(output.Write(RampStream.data(), RampStream.size(), error));
    ASSERT_EQ(output.Commit(error, &small), ConvertStatus::Done);
  }
  EXPECT_EQ(full.Names(), std::vector<std::string>{"4"});
  EXPECT_TRUE(small.CommitAll().empty());
  EXPECT_EQ(full.Names(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

// A group is due once full or once its first output has waited the
// longest hold; a batch that must leave every descriptor free holds
// nothing, and each output is named by its own Commit.
TEST(OutputBatch, AGroupIsDueOnceItWaitedTheLongestHoldAndHoldsOnlyWhatDescriptorsAllow) {
  struct Case {
    const char* what;
    uint32_t holdMilliseconds;
    size_t descriptorsLeftFree;
    bool namedAtCommit;
    bool namedByCommitGroup;
  };
  const Case cases[] = {
      {"held an hour", HourMilliseconds, 0, false, false},
      {"held no time", 0, 0, false, true},
      {"no descriptor to spare", HourMilliseconds, SIZE_MAX, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    OutputBatch batch(64, c.holdMilliseconds);
    batch.LeaveDescriptorsFree(c.descriptorsLeftFree);
    OutputFile output;
    int error = 0;
    ASSERT_EQ(output.Open(dir.File("x").c_str(), true, error), ConvertStatus::Done);
    ASSERT_TRUE(output.Write(RampStream.data(), RampStream.size(), error));
    ASSERT_EQ(output.Commit(error, &batch), ConvertStatus::Done);
    EXPECT_EQ(dir.Names().size(), c.namedAtCommit ? 1u : 0u);
    EXPECT_TRUE(batch.CommitGroup().empty());
    EXPECT_EQ(dir.Names().size(), c.namedByCommitGroup ? 1u : 0u);
    EXPECT_TRUE(batch.CommitAll().empty());
    EXPECT_EQ(test::ReadFile(dir.File("x")), RampStream);
  }
}

// A held output whose exclusive name was taken meanwhile fails by its name
// and leaves the taker's file; the others are committed. Abandoned (as on a
// signal) or dropped with the batch, held outputs leave nothing.
TEST(OutputBatch, HeldOutputsThatCannotBeNamedLeaveNothing) {
  enum class End { NameTaken, Abandoned, Dropped };
  for (const End end : {End::NameTaken, End::Abandoned, End::Dropped}) {
    SCOPED_TRACE(static_cast<int>(end));
    test::TempDir dir;
    // Abandonment lasts for the process, so each case runs in a child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = true;
      {
        // The inner scope ends the batch before _exit, which would skip its destructor. In the
        // Dropped case that destructor is the whole test.
        OutputBatch batch;
        for (const char* name : {"x", "y"}) {
          OutputFile output;
          int error = 0;
          ok = ok && output.Open(dir.File(name).c_str(), true, error) == ConvertStatus::Done &&
               output.Write(RampStream.data(), RampStream.size(), error) &&
               output.Commit(error, &batch) == ConvertStatus::Done;
        }
        ok = ok && Names(dir.path()).empty();
        std::vector<BatchFailure> failures;
        if (end == End::NameTaken) {
          // The name was free when the output was opened and held, and is taken only now, so the
          // clash can first be seen when the batch names its outputs.
          test::WriteFile(dir.File("y"), Bytes{7});
          failures = batch.CommitAll();
          ok = ok && failures.size() == 1 && failures[0].name == dir.File("y") &&
               failures[0].status == ConvertStatus::TargetExists &&
               failures[0].systemError == EEXIST;
        } else if (end == End::Abandoned) {
          AbandonOutputFiles();
          failures = batch.CommitAll();
          // Abandonment does not empty the batch silently: both held outputs are reported, each as
          // cancelled.
          ok = ok && failures.size() == 2;
          for (const BatchFailure& failure : failures) ok = ok && failure.systemError == ECANCELED;
        }
      }
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (end == End::NameTaken) {
      EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"x", "y"}));
      EXPECT_EQ(test::ReadFile(dir.File("x")), RampStream);
      EXPECT_EQ(test::ReadFile(dir.File("y")), Bytes{7});
    } else {
      EXPECT_EQ(Names(dir.path()), std::vector<std::string>{});
    }
  }
}

TEST(OutputFile, SourcesThatAreNeitherFilesNorPipesAreRefusedBeforeReading) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "folder.wav");
  // The folder is refused with EISDIR. The devices give no system error, because they open well
  // enough and are refused for what they are; reading /dev/zero would not come to an end.
  const std::pair<std::string, int> cases[] = {
      {dir.File("folder.wav"), EISDIR}, {"/dev/zero", 0}, {"/dev/null", 0}};
  for (const auto& [source, systemError] : cases) {
    SCOPED_TRACE(source);
    ConvertResult result =
        EncodeWAV(ConvertSource::File(source.c_str()), ConvertSink::File(dir.File("out").c_str()));
    EXPECT_EQ(result.status, ConvertStatus::SourceNotAFile);
    EXPECT_EQ(result.systemError, systemError);
    result = DecodeADPCM68(ConvertSource::File(source.c_str()),
                           ConvertSink::File(dir.File("out").c_str()));
    EXPECT_EQ(result.status, ConvertStatus::SourceNotAFile);
  }
  EXPECT_FALSE(test::Exists(dir.File("out")));

  // A FIFO is read to its end, however many times its buffer has to grow.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The small input is 16 bytes of samples, the large one 3000000, which must give 750000 bytes of
  // output. The same WAV converted from a regular file serves as the reference.
  for (const size_t samples : {size_t{8}, size_t{1500000}}) {
    SCOPED_TRACE(samples);
    const Bytes wav = test::SimpleWAV(test::RandomSamples(samples, 7));
    test::WriteFile(dir.File("plain.wav"), wav);
    ASSERT_EQ(EncodeWAV(ConvertSource::File(dir.File("plain.wav").c_str()),
                        ConvertSink::File(dir.File("expected").c_str()))
                  .status,
              ConvertStatus::Done);
    // The writer needs its own thread: its open waits for the converter to open the FIFO, and a
    // large input waits again whenever the pipe is full.
    std::thread writer([&] { test::WriteFile(fifo, wav); });
    EXPECT_EQ(
        EncodeWAV(ConvertSource::File(fifo.c_str()), ConvertSink::File(dir.File("out").c_str()))
            .status,
        ConvertStatus::Done);
    writer.join();
    EXPECT_EQ(test::ReadFile(dir.File("out")), test::ReadFile(dir.File("expected")));
    EXPECT_EQ(test::ReadFile(dir.File("out")).size(), samples / 2);
  }
}

}  // namespace
}  // namespace adpcm68

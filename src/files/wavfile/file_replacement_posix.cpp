// POSIX file replacement: mkstemp-style exclusive creation, write-back
// started with sync_file_range while writing, fsync, rename(2) and, for a
// target that must not be replaced, renameat2 with RENAME_NOREPLACE or
// link(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "file_replacement.h"

namespace adpcm68 {

namespace {

constexpr int MaxLinkHops = 40;  // as the kernel's own limit
constexpr size_t MaxTemporaryStem = 64;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadLink(const std::string& path, std::string& contents) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = readlink(path.c_str(), &buffer[0], buffer.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) < buffer.size()) {
      contents.assign(buffer, 0, static_cast<size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// A name unlikely to be taken; creation with O_EXCL settles any clash.
std::string TemporaryName(const std::string& target) {
  static std::atomic<unsigned long> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%lx%lx%lx.tmp", static_cast<unsigned long>(getpid()),
                counter++, static_cast<unsigned long>(now.tv_nsec));
  std::string stem = NameOf(target).substr(0, MaxTemporaryStem);
  std::string folder = FolderOf(target);
  return (folder == "/" ? std::string("/") : folder + "/") + "." + stem + suffix;
}

}  // namespace

FileKind KindOfOpenFile(std::FILE* file) {
  struct stat status {};
  if (fstat(fileno(file), &status) != 0) return FileKind::Other;
  if (S_ISREG(status.st_mode)) return FileKind::Regular;
  if (S_ISFIFO(status.st_mode)) return FileKind::Pipe;
  if (S_ISDIR(status.st_mode)) return FileKind::Directory;
  return FileKind::Other;
}

bool WritesOnlyAtEnd(std::FILE* file) {
  const int flags = fcntl(fileno(file), F_GETFL);
  return flags >= 0 && (flags & O_APPEND);
}

bool ResolveOutputTarget(const char* path, OutputTarget& target, int& systemError) {
  target = OutputTarget{};
  target.path = path;
  struct stat status {};
  if (lstat(path, &status) != 0) {
    systemError = errno;
    return errno == ENOENT;
  }
  target.named = true;
  for (int hops = 0; S_ISLNK(status.st_mode); ++hops) {
    std::string link;
    if (hops == MaxLinkHops || !ReadLink(target.path, link)) {
      systemError = hops == MaxLinkHops ? ELOOP : errno;
      return false;
    }
    target.path = link[0] == '/' ? link : FolderOf(target.path) + "/" + link;
    if (lstat(target.path.c_str(), &status) != 0) {
      systemError = errno;
      return errno == ENOENT;  // a dangling link: its file is created
    }
  }
  target.exists = true;
  target.regular = S_ISREG(status.st_mode);
  target.mode = status.st_mode & 07777;
  target.owner = status.st_uid;
  target.group = status.st_gid;
  return true;
}

std::FILE* CreateTemporaryBeside(OutputTarget& target, std::string& temporaryPath,
                                 int& systemError) {
  int descriptor = -1;
  for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
    temporaryPath = TemporaryName(target.path);
    // Created as any new file would be, to learn what the umask and the
    // folder grant; closed to others before a byte is written.
    descriptor = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno != EEXIST) break;
  }
  if (descriptor < 0) {
    systemError = errno;
    return nullptr;
  }
  struct stat status {};
  std::FILE* file = nullptr;
  if (fstat(descriptor, &status) == 0 && fchmod(descriptor, 0600) == 0)
    file = fdopen(descriptor, "wb");
  if (!file) {
    systemError = errno;
    close(descriptor);
    unlink(temporaryPath.c_str());
    return nullptr;
  }
  if (!target.exists) target.mode = status.st_mode & 0777;
  return file;
}

bool FlushToDisk(std::FILE* file, int& systemError) {
  if (std::fflush(file) != 0 || fsync(fileno(file)) != 0) {
    systemError = errno;
    return false;
  }
  return true;
}

bool StartWriteBack(std::FILE* file, uint64_t offset, uint64_t size, int& systemError) {
  if (std::fflush(file) != 0) {
    systemError = errno;
    return false;
  }
  // Advice only: a file system that cannot do it leaves the work to fsync.
  const int started = sync_file_range(fileno(file), static_cast<off_t>(offset),
                                      static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
  (void)started;
  return true;
}

bool TakeTargetAttributes(std::FILE* file, const OutputTarget& target, int& systemError) {
  const int descriptor = fileno(file);
  struct stat status {};
  if (target.owner >= 0 && fstat(descriptor, &status) == 0 &&
      (status.st_uid != static_cast<uid_t>(target.owner) ||
       status.st_gid != static_cast<gid_t>(target.group))) {
    // Only a privileged process may give a file away; others keep theirs.
    const int given =
        fchown(descriptor, static_cast<uid_t>(target.owner), static_cast<gid_t>(target.group));
    (void)given;
  }
  if (fchmod(descriptor, static_cast<mode_t>(target.mode)) != 0) {
    systemError = errno;
    return false;
  }
  return true;
}

bool MoveIntoPlace(const std::string& temporaryPath, const std::string& target, bool exclusive,
                   int& systemError) {
  const char* from = temporaryPath.c_str();
  const char* to = target.c_str();
  if (!exclusive) {
    if (rename(from, to) == 0) return true;
    systemError = errno;
    return false;
  }
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    systemError = errno;
    return false;
  }
  // A file system without the flag: a hard link is just as exclusive.
  if (link(from, to) != 0) {
    systemError = errno;
    return false;
  }
  unlink(from);
  return true;
}

void SyncFolderOf(const std::string& path) {
  const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  fsync(folder);
  close(folder);
}

void RemoveTemporary(const std::string& temporaryPath) { unlink(temporaryPath.c_str()); }

}  // namespace adpcm68

// SPDX-License-Identifier: MIT
// POSIX file replacement: an unnamed file (O_TMPFILE) linked into place
// with linkat(2) once whole, or where the file system refuses one, a named
// file made with exclusive creation; both private from their creation.
// Write-back started with sync_file_range while writing, fsync, rename(2)
// and, for a target that must not be replaced, a link or renameat2 with
// RENAME_NOREPLACE.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "file_replacement.h"
#include "output_file.h"

namespace adpcm68 {

namespace {

constexpr int MaxLinkHops = 40;  // as the kernel's own limit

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
  std::snprintf(suffix, sizeof suffix, ".%lx%lx%lx%s", static_cast<unsigned long>(getpid()),
                counter++, static_cast<unsigned long>(now.tv_nsec), TemporarySuffix);
  std::string stem = NameOf(target).substr(0, TemporaryStem);
  std::string folder = FolderOf(target);
  return (folder == "/" ? std::string("/") : folder + "/") + "." + stem + suffix;
}

// The process's umask, read where the system tells it without changing it
// (Linux 4.7 on); where it does not, 077, which keeps a new file private.
mode_t CurrentUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return 077;
  char line[256];
  unsigned mask = 077;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
  std::fclose(status);
  return static_cast<mode_t>(mask & 0777);
}

// Links an unnamed file to `name`; fails with EEXIST where the name is taken.
bool LinkUnnamed(int descriptor, const std::string& name) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
  if (linkat(AT_FDCWD, path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  return linkat(descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Reads a list or a value that may grow between the call that sizes it and
// the one that fills it; false where there is none or it cannot be had.
template <typename Read>
bool ReadAttributeBytes(std::string& bytes, Read read) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return false;
    try {
      bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return false;
    }
    const ssize_t got = read(size ? &bytes[0] : nullptr, bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// Gives the temporary the replaced file's extended attributes: user.*, its
// POSIX ACL (system.posix_acl_access) and, where allowed, security labels,
// as cp -a does. Best effort: a name the file system or the process may not
// set is left out.
void CopyExtendedAttributes(const std::string& from, int descriptor) {
  std::string names;
  const char* path = from.c_str();
  if (!ReadAttributeBytes(names,
                          [&](char* out, size_t size) { return listxattr(path, out, size); }))
    return;
  std::string value;
  for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    if (ReadAttributeBytes(
            value, [&](char* out, size_t size) { return getxattr(path, name, out, size); })) {
      const int copied = fsetxattr(descriptor, name, value.data(), value.size(), 0);
      (void)copied;
    }
  }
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

namespace {

// Whether the link at `path`, whose own status is `link`, may be followed:
// not where its folder is sticky and writable by all (a shared folder such
// as /tmp) and the link is owned by neither this process nor the folder's
// owner. False, with errno, where the folder cannot be looked at.
bool MayFollowLink(const std::string& path, const struct stat& link) {
  struct stat folder {};
  if (stat(FolderOf(path).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  if (!shared || link.st_uid == geteuid() || link.st_uid == folder.st_uid) return true;
  errno = EACCES;
  return false;
}

}  // namespace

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
    if (!MayFollowLink(target.path, status)) {
      systemError = errno;
      target.linkRefused = errno == EACCES;
      return false;
    }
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
  const std::string folder = FolderOf(target.path);
  temporaryPath.clear();
  // Unnamed, so that no other process can open it and a process killed
  // before the link leaves nothing; linked later through /proc/self/fd.
  int descriptor = -1;
  if (access("/proc/self/fd", X_OK) == 0)
    descriptor = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (descriptor >= 0 && !target.exists) {
    // What a new file would get from the umask and the folder's default
    // ACL, learnt from an empty unnamed file that is never linked.
    const int probe = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    struct stat status {};
    if (probe < 0 || fstat(probe, &status) != 0) {
      systemError = errno;
      if (probe >= 0) close(probe);
      close(descriptor);
      return nullptr;
    }
    close(probe);
    target.mode = status.st_mode & 0777;
  }
  if (descriptor < 0) {
    // A file system without unnamed files: a named one, private from the
    // first instant.
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
      temporaryPath = TemporaryName(target.path);
      descriptor = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (descriptor < 0 && errno != EEXIST) break;
    }
    if (descriptor < 0) {
      systemError = errno;
      temporaryPath.clear();
      return nullptr;
    }
    if (!target.exists) target.mode = 0666 & ~CurrentUmask();
  }
  std::FILE* file = fdopen(descriptor, "wb");
  if (!file) {
    systemError = errno;
    close(descriptor);
    if (!temporaryPath.empty()) unlink(temporaryPath.c_str());
    temporaryPath.clear();
    return nullptr;
  }
  return file;
}

bool FlushToDisk(std::FILE* file, int& systemError) {
  if (std::fflush(file) != 0 || fsync(fileno(file)) != 0) {
    systemError = errno;
    return false;
  }
  return true;
}

// syncfs reports the write errors of a file system's files only from
// Linux 5.8 on; before, it says nothing of them.
bool SyncfsReportsErrors() {
  utsname system{};
  unsigned major = 0, minor = 0;
  if (uname(&system) != 0 || std::strcmp(system.sysname, "Linux") != 0 ||
      std::sscanf(system.release, "%u.%u", &major, &minor) != 2)
    return false;
  return major > 5 || (major == 5 && minor >= 8);
}

bool FlushFileSystemsOf(const std::vector<std::FILE*>& files) {
  static const bool reports = SyncfsReportsErrors();
  std::vector<dev_t> flushed;
  bool whole = reports;
  for (std::FILE* file : files) {
    struct stat status {};
    if (std::fflush(file) != 0 || fstat(fileno(file), &status) != 0) {
      whole = false;
      continue;
    }
    if (std::find(flushed.begin(), flushed.end(), status.st_dev) != flushed.end()) continue;
    flushed.push_back(status.st_dev);
    // An error since the descriptor was opened, perhaps another file's:
    // each file's own fsync then tells which failed.
    if (syncfs(fileno(file)) != 0) whole = false;
  }
  return whole;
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
  if (target.exists) CopyExtendedAttributes(target.path, descriptor);
  if (fchmod(descriptor, static_cast<mode_t>(target.mode)) != 0) {
    systemError = errno;
    return false;
  }
  return true;
}

bool MoveIntoPlace(std::FILE* file, const std::string& temporaryPath, const std::string& target,
                   bool exclusive, int& systemError) {
  if (temporaryPath.empty()) {
    // Unnamed: linked straight to the target where none may be replaced,
    // or where nothing bears its name yet, so that no other name is seen on
    // the way; else to a fresh name renamed over it, since a link replaces
    // nothing.
    bool placed = false;
    if (exclusive) {
      placed = LinkUnnamed(fileno(file), target);
      if (!placed) systemError = errno;
    } else if (LinkUnnamed(fileno(file), target)) {
      placed = true;
    } else {
      std::string named;
      bool linked = false;
      for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
        named = TemporaryName(target);
        linked = LinkUnnamed(fileno(file), named);
        if (!linked && errno != EEXIST) break;
      }
      if (!linked) {
        systemError = errno;
      } else if (rename(named.c_str(), target.c_str()) == 0) {
        placed = true;
      } else {
        systemError = errno;
        unlink(named.c_str());
      }
    }
    std::fclose(file);
    return placed;
  }
  if (std::fclose(file) != 0) {
    systemError = errno;
    return false;
  }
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

size_t FreeDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  // The open ones, counted where the system lists them; else each number
  // below the limit is asked about, up to a bound.
  size_t open = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(folder)) open += entry->d_name[0] != '.';
    closedir(folder);
    open -= open > 0;  // the listing's own
  } else {
    const rlim_t asked = std::min<rlim_t>(limit.rlim_cur, 65536);
    for (rlim_t descriptor = 0; descriptor < asked; ++descriptor)
      open += fcntl(static_cast<int>(descriptor), F_GETFD) != -1;
  }
  const size_t most = static_cast<size_t>(std::min<rlim_t>(limit.rlim_cur, SIZE_MAX));
  return most > open ? most - open : 0;
}

void SyncFolderOf(const std::string& path) {
  const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  fsync(folder);
  close(folder);
}

void SyncFoldersOf(const std::vector<std::string>& paths) {
  std::vector<std::string> folders;
  for (const std::string& path : paths) {
    std::string folder = FolderOf(path);
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
    SyncFolderOf(path);
    folders.push_back(std::move(folder));
  }
}

bool HoldFileSizeSignal() {
  sigset_t signals, previous;
  sigemptyset(&signals);
  sigaddset(&signals, SIGXFSZ);
  if (pthread_sigmask(SIG_BLOCK, &signals, &previous) != 0) return false;
  return !sigismember(&previous, SIGXFSZ);
}

void ReleaseFileSizeSignal(bool held) {
  if (!held) return;
  const int error = errno;  // the write's, for its caller
  sigset_t signals, pending;
  sigemptyset(&signals);
  sigaddset(&signals, SIGXFSZ);
  // A write past the limit left the signal pending on this thread: taken
  // here, so that it ends nothing once unblocked.
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) {
    const timespec now{0, 0};
    while (sigtimedwait(&signals, nullptr, &now) == SIGXFSZ) {
    }
  }
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  errno = error;
}

int ClaimForRecording(std::FILE* file) {
  const int descriptor = fileno(file);
  if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? EBUSY : errno;
  struct stat status {};
  if (fstat(descriptor, &status) != 0) return errno;
  if (S_ISREG(status.st_mode) && ftruncate(descriptor, 0) != 0) return errno;
  return 0;
}

bool IsBeingRecorded(const char* path) {
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool locked = flock(descriptor, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(descriptor);  // and with it the shared lock, if taken
  return locked;
}

void RemoveTemporary(const std::string& temporaryPath) {
  if (!temporaryPath.empty()) unlink(temporaryPath.c_str());
}

}  // namespace adpcm68

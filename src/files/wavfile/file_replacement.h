// SPDX-License-Identifier: MIT
// What OutputFile needs of the platform to replace a file only once its new
// contents are whole and on disk. One implementation per platform.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace adpcm68 {

enum class FileKind : uint8_t { Regular, Pipe, Directory, Other };

// What an open file is.
FileKind KindOfOpenFile(std::FILE* file);

// True when every write to the open file goes to its end, wherever its
// position is (opened for appending, as a shell's >> does).
bool WritesOnlyAtEnd(std::FILE* file);

// Sources are regular files and pipes. Anything else is refused: a folder
// with EISDIR, a device with no system error.
inline bool IsReadableSourceKind(FileKind kind, int& systemError) {
  if (kind == FileKind::Regular || kind == FileKind::Pipe) return true;
  systemError = kind == FileKind::Directory ? EISDIR : 0;
  return false;
}

// Where an output goes once symbolic links are followed, and what is there.
struct OutputTarget {
  std::string path;     // the file to write: links followed
  bool named = false;   // the name given exists (a dangling link counts)
  bool exists = false;  // `path` exists
  bool regular = true;  // false: a device, FIFO or folder, written in place
  unsigned mode = 0;    // permission bits the finished file gets
  int64_t owner = -1;   // the replaced file's owner and group, -1 if none
  int64_t group = -1;
  bool linkRefused = false;  // a link on the way may not be followed
};

// Follows the links of `path` to the file to write. As the kernel's
// protected_symlinks rule would, a link in a sticky world-writable folder
// (/tmp) is followed only where the caller or the folder's owner owns it;
// any other is refused (linkRefused, EACCES), so that a link planted there
// by one user cannot point another's output at a file of theirs.
bool ResolveOutputTarget(const char* path, OutputTarget& target, int& systemError);

// Creates a file that no other name shares, readable and writable by its
// owner only from its creation, on the file system of target.path: unnamed
// where the platform and file system can (temporaryPath empty), so that no
// other process can open it and an ending process leaves nothing, else a
// hidden name in the target's folder. For a target that does not exist
// yet, sets target.mode to the bits a newly created file would get.
std::FILE* CreateTemporaryBeside(OutputTarget& target, std::string& temporaryPath,
                                 int& systemError);

// Writes out buffered bytes and waits until the storage device holds them.
bool FlushToDisk(std::FILE* file, int& systemError);

// Has the device take the written bytes of every file given, each file
// system they are on flushed once (syncfs). True where that is done and the
// system would have reported a write error of any of them; else each file
// is to be flushed on its own with FlushToDisk, which reports its errors.
bool FlushFileSystemsOf(const std::vector<std::FILE*>& files);

// Hands buffered bytes to the system and has it start writing bytes
// [offset, offset + size) to the device without waiting, so that the flush
// at the end finds little left to do. False only if the buffered bytes could
// not be written; where the system cannot start a write early, it is left
// to the flush.
bool StartWriteBack(std::FILE* file, uint64_t offset, uint64_t size, int& systemError);

// Gives the temporary the permission bits and, where allowed, the owner and
// the extended attributes (ACLs included) of the file it will replace.
bool TakeTargetAttributes(std::FILE* file, const OutputTarget& target, int& systemError);

// Closes the temporary `file` and gives it the name `target`; with
// `exclusive`, fails with EEXIST rather than replace a file that is there.
// A named temporary that could not be moved is left for RemoveTemporary.
bool MoveIntoPlace(std::FILE* file, const std::string& temporaryPath, const std::string& target,
                   bool exclusive, int& systemError);

// Makes a rename in the folder of `path` durable; best effort.
void SyncFolderOf(const std::string& path);
// The same for each folder of `paths`, once each.
void SyncFoldersOf(const std::vector<std::string>& paths);

// The recorder's claim on its file from Start to Stop, taken on a file
// opened without being emptied (OpenWidePathUntruncated), and then the file
// emptied: an exclusive advisory lock (flock) on POSIX; on Windows the share
// mode that opening took. Returns 0 once the file is claimed and empty,
// EBUSY where another recorder holds it (which then keeps every byte), else
// the system's reason it could not be emptied. A device or a FIFO is
// claimed and left as it is.
int ClaimForRecording(std::FILE* file);

// Whether a recorder is writing the file at `path`: its lock is held (on
// Windows, another handle writes it). False where that cannot be told.
bool IsBeingRecorded(const char* path);

// Removes a named temporary; nothing for an unnamed one (an empty path).
void RemoveTemporary(const std::string& temporaryPath);

// A write past the process's file size limit raises SIGXFSZ on the thread
// that wrote, which ends the process unless caught. Held off the calling
// thread, the write fails with EFBIG instead. HoldFileSizeSignal is true
// where it blocked the signal itself; ReleaseFileSizeSignal(true) takes a
// signal that became pending meanwhile and unblocks it. A no-op where the
// platform has no such signal.
bool HoldFileSizeSignal();
void ReleaseFileSizeSignal(bool held);

// The file size signal held off for the life of the object, around any
// call that may write to a file.
class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld() : held_(HoldFileSizeSignal()) {}
  ~FileSizeSignalHeld() { ReleaseFileSizeSignal(held_); }
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

 private:
  bool held_;
};

}  // namespace adpcm68

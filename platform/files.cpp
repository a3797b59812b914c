/*
 * Implements the Windows file calls declared in platform/files.h on POSIX: special folders built
 * from environment variables, directory creation, byte copies, attribute queries, temporary names
 * and inotify-based change notifications. Failures are reported the Windows way. The thread's last
 * error is set, mostly through Fail or SetLastErrorFromErrno, and the call returns FALSE, 0,
 * INVALID_HANDLE_VALUE or a failure HRESULT. A change notification is a vtx::sync object behind a
 * handle, so it can be waited on like other handles. It stays signalled until
 * FindNextChangeNotification drains its queued events. The buffer form of vtx::ReadWholeFile wraps
 * the native form, which takes an allocator callback, and adds the requested NUL padding.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/heap.h"
#include "platform/native/productpaths.h"
#include "platform/native/syscalls.h"
#include "platform/sync.h"

namespace {

// Stores the code and returns it wrapped, so GetLastError and the returned HRESULT agree.
// Fail(ERROR_FILE_NOT_FOUND) gives 0x80070002.
HRESULT Fail(DWORD win32) {
  SetLastError(win32);
  return HRESULT_FROM_WIN32(win32);
}

// Copies only when the string and its NUL fit: a 259-character string needs a size of 260. On
// failure nothing is written, and the caller reports the error.
bool CopyOut(const std::string& s, char* out, size_t size) {
  if (s.size() + 1 > size) return false;
  memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

// False both for a path that cannot be stat'ed and for one that exists but is not a directory.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return vtx::sys::Stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An inotify instance watching one folder; readable while changes wait to be taken.
class ChangeNotification : public vtx::sync::Object {
 public:
  // From here on the notification owns the inotify descriptor through its ScopedFd.
  explicit ChangeNotification(vtx::ScopedFd fd) : fd_(std::move(fd)) {}
  // Exposes the descriptor so that event loops outside vtx::sync can poll it.
  int PollFd() const override { return fd_.Get(); }
  // A zero-time-out poll: the handle is signalled exactly while unread events are queued.
  // Acquiring does not consume them, so every wait succeeds until Drain empties the queue.
  DWORD TryAcquire() override {
    pollfd p{fd_.Get(), POLLIN, 0};
    return vtx::sys::Poll(&p, 1, 0) > 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
  void Drain() {
    // The events are only thrown away, never parsed; the buffer is aligned for inotify_event
    // records all the same.
    alignas(inotify_event) char buf[8192];
    // The descriptor was opened with IN_NONBLOCK, so once the queue is empty the read fails with
    // EAGAIN and the loop ends instead of blocking. A read error also ends it.
    while (vtx::sys::Read(fd_.Get(), buf, sizeof buf) > 0) {
    }
  }

 private:
  vtx::ScopedFd fd_;
};

}  // namespace

// Window, token and flags are ignored. Only the low byte of `folder` picks the folder, and the
// high bits carry CSIDL_FLAG_CREATE. `path` is emptied right after the null check, so it holds ""
// on every later failure.
HRESULT SHGetFolderPathA(void*, int folder, HANDLE, DWORD, char* path) {
  if (!path) return E_INVALIDARG;
  *path = 0;
  // Common application data is the system's ($VANTREX_APPDATA); the user's folders follow the
  // XDG base directories.
  const char* env = nullptr;
  // A suffix appended to $HOME when the folder's own variable is unset or empty.
  const char* homeRelative = nullptr;
  // A fixed path, set only for the common application-data folder.
  const char* fallback = nullptr;
  // For example, CSIDL_APPDATA | CSIDL_FLAG_CREATE is 0x801A. Masking gives 0x1A, and the create
  // bit is tested later.
  switch (folder & 0xFF) {
    case CSIDL_COMMON_APPDATA: env = vtx::env::kAppData; fallback = vtx::env::kDefaultAppData; break;
    case CSIDL_APPDATA: env = "XDG_CONFIG_HOME"; homeRelative = "/.config"; break;
    case CSIDL_LOCAL_APPDATA: env = "XDG_DATA_HOME"; homeRelative = "/.local/share"; break;
    // The personal folder has neither a suffix nor a fallback, so without HOME it fails.
    case CSIDL_PERSONAL: env = "HOME"; break;
    default: return Fail(ERROR_FILE_NOT_FOUND);
  }
  const char* value = vtx::sys::Getenv(env);
  // HOME is read for every folder but used only for a homeRelative suffix.
  const char* home = vtx::sys::Getenv("HOME");
  std::string dir;
  // Priority is the non-empty variable, then $HOME plus the suffix, then the fallback. With
  // XDG_CONFIG_HOME unset and HOME=/home/u, CSIDL_APPDATA gives /home/u/.config.
  if (value && *value) dir = value;
  else if (homeRelative && home && *home) dir = std::string(home) + homeRelative;
  else if (fallback) dir = fallback;
  else return Fail(ERROR_FILE_NOT_FOUND);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Trailing slashes were stripped above, keeping a lone "/", so "/home/u/" is checked as
  // "/home/u". A regular file of that name counts as missing: it leads to a create attempt or to
  // ERROR_FILE_NOT_FOUND.
  if (!IsDirectory(dir)) {
    if (!(folder & CSIDL_FLAG_CREATE)) return Fail(ERROR_FILE_NOT_FOUND);
    // MakeDirectories' failure HRESULT is passed on unchanged.
    HRESULT hr = vtx::MakeDirectories(dir.c_str());
    if (FAILED(hr)) return hr;
  }
  // The length is checked only after any creation, so a folder may be made and the call still fail
  // because its path exceeds MAX_PATH - 1 characters.
  if (!CopyOut(dir, path, MAX_PATH)) return Fail(ERROR_FILENAME_EXCED_RANGE);
  return S_OK;
}

// `buffer` must hold MAX_PATH characters. The HRESULT is reduced to TRUE or FALSE, and the cause
// is lost except where the failure path set the last error.
BOOL GetSpecialFolderPath(int folder, char* buffer) {
  if (!buffer) return FALSE;
  return SUCCEEDED(SHGetFolderPathA(nullptr, folder, nullptr, 0, buffer)) ? TRUE : FALSE;
}

// A path that exists, as a file or a directory, returns S_OK without touching anything. Only the
// part before the last '/' is created: "a/b/c.txt" creates a/b. "name" and "/name" return S_OK
// with nothing created, and so does an empty path, which has no slash.
HRESULT MakeSureDirectoryPathExists(const char* path) {
  if (!path) return E_POINTER;
  struct stat st{};
  if (*path && vtx::sys::Stat(path, &st) == 0) return S_OK;
  // The length test comes after the existence test, so an existing path of 260 characters or more
  // still succeeds.
  if (strlen(path) >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);
  const char* slash = strrchr(path, '/');
  if (!slash || slash == path) return S_OK;
  return vtx::MakeDirectories(std::string(path, slash).c_str());
}

// Mode 0777 is reduced by the process umask. An empty path is refused before mkdir is called.
BOOL CreateDirectoryA(const char* path, void*) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (vtx::sys::Mkdir(path, 0777) != 0) {
    vtx::SetLastErrorFromErrno();
    // errno still holds mkdir's value here, because SetLastErrorFromErrno only reads it.
    if (errno == EEXIST) SetLastError(ERROR_ALREADY_EXISTS);
    // ENOENT would map to ERROR_FILE_NOT_FOUND. Here it means that a parent is missing, so the
    // path code is reported instead.
    if (errno == ENOENT) SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

// Opens the source, checks that it is a regular file, creates the target, copies in 64 KiB chunks
// and closes the target. Any failure after the target was opened removes the target.
BOOL CopyFileA(const char* from, const char* to, BOOL failIfExists) {
  if (!from || !to) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  vtx::ScopedFd in = vtx::OpenFile(from, O_RDONLY);
  // OpenFile's failure has already set the last error that is reported.
  if (!in) return FALSE;
  struct stat st;
  if (vtx::sys::Fstat(in.Get(), &st) != 0) {
    vtx::SetLastErrorFromErrno();
    return FALSE;
  }
  // Directories, devices and pipes are refused before the target is opened, so nothing is created
  // for them.
  if (!S_ISREG(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // O_EXCL makes creation fail when the target exists. Otherwise O_TRUNC overwrites it. The
  // source's permission bits apply only when the file is newly created; an existing target keeps
  // its mode.
  int flags = O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : O_TRUNC);
  vtx::ScopedFd out = vtx::OpenFile(to, flags, st.st_mode & 0777);
  if (!out) {
    // EEXIST came back as ERROR_ALREADY_EXISTS (183). The copy reports ERROR_FILE_EXISTS (80), as
    // its declaration promises.
    if (GetLastError() == ERROR_ALREADY_EXISTS) SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }
  HRESULT hr = S_OK;
  char chunk[65536];
  // `got` starts at the chunk size so that the first read always runs. A read shorter than the
  // chunk is taken as the end. A 131072-byte file takes three reads, and the last one gets 0 bytes
  // and writes nothing.
  for (size_t got = sizeof chunk; SUCCEEDED(hr) && got == sizeof chunk;) {
    hr = vtx::ReadFully(in.Get(), chunk, sizeof chunk, &got);
    if (SUCCEEDED(hr)) hr = vtx::WriteFully(out.Get(), chunk, got);
  }
  // The close result counts only when the copy itself succeeded, so the first error is the one
  // reported.
  HRESULT closed = out.Close();
  if (SUCCEEDED(hr)) hr = closed;
  if (FAILED(hr)) {
    // The last error is saved around the unlink, so the copy's failure is reported rather than
    // anything the removal leaves.
    DWORD e = GetLastError();
    vtx::sys::Unlink(to);  // a half copy must not stand in for the file
    SetLastError(e);
    return FALSE;
  }
  return TRUE;
}

// A null path gives ERROR_INVALID_PARAMETER. Otherwise unlink's errno is mapped; a missing file
// gives ERROR_FILE_NOT_FOUND.
BOOL DeleteFileA(const char* path) {
  if (!path || vtx::sys::Unlink(path) != 0) {
    if (path) vtx::SetLastErrorFromErrno();
    else SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// Returns one of three values, never a combination. A directory is never reported read-only. For
// other files, write access is judged by access(W_OK) for this process, not by the mode bits
// alone.
DWORD GetFileAttributesA(const char* path) {
  struct stat st;
  if (!path || vtx::sys::Stat(path, &st) != 0) {
    if (path) vtx::SetLastErrorFromErrno();
    else SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return vtx::sys::Access(path, W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

// With a folder of "/tmp/", a size of 5 returns 6 (the size needed) and writes nothing, while a
// size of 6 copies it and returns 5. A null buffer also returns the size needed.
DWORD GetTempPathA(DWORD size, char* buffer) {
  std::string t = vtx::TempFolder();
  if (!buffer || t.size() + 1 > size) return static_cast<DWORD>(t.size() + 1);
  memcpy(buffer, t.c_str(), t.size() + 1);
  return static_cast<DWORD>(t.size());
}

// A nonzero `unique`, which on Windows names a file from a number without creating it, is refused.
// The prefix is cut to 3 characters. Success returns 1, not a unique number.
UINT GetTempFileNameA(const char* folder, const char* prefix, UINT unique, char* result) {
  if (!folder || !result || unique != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string pre = prefix ? std::string(prefix).substr(0, 3) : std::string();
  std::string path;
  // WriteTempFile creates the file, with no content. After success the file exists on disk.
  if (FAILED(vtx::WriteTempFile(folder, pre.c_str(), ".tmp", "", 0, &path))) return 0;
  if (!CopyOut(path, result, MAX_PATH)) {
    // A file whose path cannot be handed back is removed, so that no unnamed stray file is left
    // behind.
    vtx::sys::Unlink(path.c_str());
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  return 1;
}

// Only one folder is watched. Filter bits other than the two mapped below are ignored.
HANDLE FindFirstChangeNotificationA(const char* folder, BOOL watchSubtree, DWORD filter) {
  if (!folder || !*folder || watchSubtree) {
    SetLastError(watchSubtree ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  uint32_t mask = 0;
  // LAST_WRITE | FILE_NAME (0x11) watches the union of both masks. A filter with neither bit
  // leaves the mask at 0 and is refused.
  if (filter & FILE_NOTIFY_CHANGE_LAST_WRITE) mask |= IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO;
  if (filter & FILE_NOTIFY_CHANGE_FILE_NAME) mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  if (!mask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Non-blocking is required by Drain's read loop. CLOEXEC keeps the descriptor out of child
  // processes.
  vtx::ScopedFd fd(vtx::sys::InotifyInit1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) {
    vtx::SetLastErrorFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  // IN_ONLYDIR makes the kernel refuse a non-directory with ENOTDIR, which is reported as
  // ERROR_DIRECTORY (267).
  if (vtx::sys::InotifyAddWatch(fd.Get(), folder, mask | IN_ONLYDIR) < 0) {
    SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : vtx::Win32FromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  // The handle table takes shared ownership. FromHandle later returns this same object.
  return vtx::sync::MakeHandle(std::make_shared<ChangeNotification>(std::move(fd)));
}

// The cast rejects handles of other sync objects, and of closed handles, as invalid. Drain takes
// every event queued so far; a change after it signals the handle again.
BOOL FindNextChangeNotification(HANDLE handle) {
  auto change = std::dynamic_pointer_cast<ChangeNotification>(vtx::sync::FromHandle(handle));
  if (!change) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  change->Drain();
  return TRUE;
}

// The type is checked before closing, so passing another kind of handle fails and leaves that
// handle open.
BOOL FindCloseChangeNotification(HANDLE handle) {
  if (!std::dynamic_pointer_cast<ChangeNotification>(vtx::sync::FromHandle(handle))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(handle);
}

namespace vtx {

// The outputs are cleared before the file is opened, so callers see null and 0 on every failure
// after the argument check.
HRESULT ReadWholeFile(const char* path, uint64_t limit, size_t zeros, char** block, size_t* size) {
  if (!path || !block || !size) return E_INVALIDARG;
  *block = nullptr;
  *size = 0;
  ScopedFd fd = OpenFile(path, O_RDONLY);
  // OpenFile's last error is turned into the returned HRESULT.
  if (!fd) return HRESULT_FROM_WIN32(GetLastError());
  return ReadWholeFile(fd, limit, zeros, block, size);
}

// Adapts the native reader, which asks for its buffer through a callback, to a single GlobalAlloc
// block with `zeros` extra bytes.
HRESULT ReadWholeFile(const ScopedFd& fd, uint64_t limit, size_t zeros, char** block, size_t* size) {
  if (!fd || !block || !size) return E_INVALIDARG;
  *block = nullptr;
  *size = 0;
  char* data = nullptr;
  size_t length = 0;
  // Records the size that the native reader asked for and returns the new block, or null when
  // GlobalAlloc fails.
  auto allocate = [&](size_t bytes) {
    length = bytes;
    return data = static_cast<char*>(GlobalAlloc(0, bytes + zeros));
  };
  size_t got = 0;
  HRESULT hr = ReadWholeFile(fd, limit, allocate, &got);
  if (FAILED(hr)) {
    // The block is freed on failure even when the allocation succeeded and only the read failed,
    // so no block leaks.
    if (data) GlobalFree(data);
    return hr;
  }
  // Clears from the end of the data read: the bytes lost if the file shrank, plus the padding.
  // Allocated for 100 bytes with `zeros` 1 and 90 bytes read, it clears 11 bytes at offset 90.
  // This relies on `got` never exceeding `length`.
  std::memset(data + got, 0, length - got + zeros);
  *block = data;
  *size = got;
  return S_OK;
}

}  // namespace vtx

#include "engine/notify/displayfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "engine/foundation/regvalue.h"
#include "engine/foundation/servercommands.h"
#include "platform/native/productpaths.h"
#include "platform/native/syscalls.h"

namespace vtx::notify {

const char kDisplaySeparator[] = "\r\n\r\n---\r\n\r\n";

namespace {
// A writer holds the lock for one read and one replace of a bounded file.
constexpr DWORD kLockWaitMs = 4500;
}  // namespace

DisplayFileLock::DisplayFileLock(const std::string& path) {
  // Like the other lock files: never through a link, and shared by the product's group.
  fd_ = vtx::sys::Open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd_ < 0) {
    result_ = HRESULT_FROM_WIN32(vtx::Win32FromErrno(errno));
    return;
  }
  struct stat st;
  // Made with another account's rights (the messenger writes as the product's account), it is
  // that account's to share.
  uid_t fileUser = static_cast<uid_t>(vtx::sys::Setfsuid(static_cast<uid_t>(-1)));
  if (vtx::sys::Fstat(fd_, &st) == 0 && st.st_uid == fileUser) vtx::ShareWithProductGroup(fd_, 0660);
  result_ = vtx::LockWithin(fd_, kLockWaitMs);
  held_ = SUCCEEDED(result_);
}

DisplayFileLock::~DisplayFileLock() {
  if (fd_ >= 0) vtx::sys::Close(fd_);
}

HRESULT ReadDisplayFile(const char* path, size_t cap, std::string* text, vtx::FileStamp* stamp) {
  // One byte more than the cap tells whether the file goes on.
  HRESULT hr = vtx::ReadRegularFile(path, cap + 1, text, stamp, vtx::Links::kRefuse);
  if (FAILED(hr) || text->size() <= cap) return hr;
  text->resize(cap);
  size_t cut = text->rfind(kDisplaySeparator);
  if (cut != std::string::npos && cut > 0) text->resize(cut);
  return hr;
}

ShownDisplayText DescribeShownText(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  return {static_cast<DWORD>(text.size()), hash};
}

bool DeleteDisplayFileIfShown(const std::string& path, const ShownDisplayText& shown) {
  DisplayFileLock lock(path);
  if (shown.length > kDisplayViewCap || !lock.held()) return false;
  // Writers replace the file under the lock: what is read here stays until the unlink.
  vtx::ScopedFd fd = vtx::OpenFile(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (!fd || vtx::sys::Fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) != shown.length)
    return false;
  // One byte more than was shown tells a file that goes on.
  std::string data(size_t{shown.length} + 1, '\0');
  size_t got = 0;
  if (FAILED(vtx::ReadFully(fd.Get(), data.data(), data.size(), &got, 0)) || got != shown.length) return false;
  data.resize(got);
  return DescribeShownText(data) == shown && vtx::sys::Unlink(path.c_str()) == 0;
}

HRESULT RegisterDisplayMessages() {
  RegStringValueA value;
  if (SUCCEEDED(value.Load(HKEY_LOCAL_MACHINE, g_szAppKey, "DisplayMessages")) && value.GetString() &&
      *value.GetString())
    return S_FALSE;
  value = vtx::service::DefaultDisplayMessagesPath().c_str();
  return value.Save(HKEY_LOCAL_MACHINE, g_szAppKey, "DisplayMessages");
}

}  // namespace vtx::notify

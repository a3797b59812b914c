// The display-messages file: the on-screen messages that the messenger keeps for the manager,
// newest first, entries apart by kDisplaySeparator. Every write puts a whole new file in place by
// rename; writers and deleters take the lock file "<file>.lock" (the file itself is replaced, so
// it cannot carry the lock).
#pragma once
#include <cstddef>
#include <string>

#include "platform/files.h"
#include "platform/types.h"

namespace vtx::notify {

extern const char kDisplaySeparator[];  // "\r\n\r\n---\r\n\r\n"

// The lock of the display-messages file at `path`, waited for up to 4.5 s.
class DisplayFileLock {
 public:
  explicit DisplayFileLock(const std::string& path);
  ~DisplayFileLock();
  DisplayFileLock(const DisplayFileLock&) = delete;
  DisplayFileLock& operator=(const DisplayFileLock&) = delete;
  bool held() const { return held_; }
  // S_OK when held; why not: the lock file could not be opened, or 0x80070020 when another held
  // it all that time.
  HRESULT result() const { return result_; }

 private:
  int fd_ = -1;
  bool held_ = false;
  HRESULT result_ = E_FAIL;
};

// The file as a viewer shows it: at most `cap` bytes; a longer file is cut at the last separator
// before the cap, so that whole entries, the newest ones, remain. Never waits on a FIFO or a
// device (only a regular file is read), and never reads through a link: the file is always written
// whole in place, so a link there was put by someone else (0x80070005). The errors of
// vtx::ReadRegularFile.
HRESULT ReadDisplayFile(const char* path, size_t cap, std::string* text, vtx::FileStamp* stamp);

// The most of the file that a viewer shows; a longer file keeps its newest entries there.
constexpr size_t kDisplayViewCap = 4u << 20;

// What a viewer showed: the length of the text and a digest of its bytes (FNV-1a, 32 bits). It
// travels in the delete request to the messenger (wParam the length, lParam the digest).
struct ShownDisplayText {
  DWORD length = 0;
  DWORD digest = 0;
  bool operator==(const ShownDisplayText&) const = default;
};
ShownDisplayText DescribeShownText(const std::string& text);

// Deletes the file under its lock, only while it holds exactly the text that `shown` describes:
// a message written since then, or a part that was never shown, keeps it (as does any length above
// kDisplayViewCap). Never through a link. True when the file was deleted.
bool DeleteDisplayFileIfShown(const std::string& path, const ShownDisplayText& shown);

// Registers the default display-messages file ("DisplayMessages.txt" in the product's data folder)
// as "DisplayMessages" unless the store names one already (S_FALSE then).
HRESULT RegisterDisplayMessages();

}  // namespace vtx::notify

/*
 * Formats, reads and checks the record that names which process holds the configuration lock, and
 * takes the lock file on a manager's behalf. Take creates the locks folder and retries every 20 ms
 * while the file reports a lock violation and time remains. It then writes this process's pid and
 * start time, and lets go of the file if that write fails. TakeLeftBehind takes the file and
 * writes back what it already held. ReadConfigLockHolder only reads the file and treats a missing
 * file as naming nobody.
 */
#include "engine/foundation/configlock.h"

#include <charconv>

#include "platform/native/syscalls.h"
#include "platform/process.h"
#include "platform/sync.h"

namespace vtx {

namespace {

constexpr DWORD kRetryMs = 20;

// A decimal number at `p`, at least one digit; moves `p` past it.
template <class T>
bool Number(const char*& p, const char* end, T* value) {
  // from_chars skips no blanks and accepts no '+', so " 12" and "+12" fail, as does a number out
  // of the type's range.
  auto [next, ec] = std::from_chars(p, end, *value);
  if (ec != std::errc() || next == p) return false;
  p = next;
  return true;
}

}  // namespace

std::string ConfigLockHolderPath() { return vtx::sync::RuntimeDir() + "/locks/vtxmanager.lock"; }

std::string FormatConfigLockHolder(const ConfigLockHolder& holder) {
  std::string text = std::to_string(holder.pid);
  // A start time of 0 is left out: pid 412 with start 9000 gives "412 9000\n", and pid 412 alone
  // gives "412\n".
  if (holder.startTime) {
    text += ' ';
    text += std::to_string(holder.startTime);
  }
  text += '\n';
  return text;
}

bool ParseConfigLockHolder(const std::string& text, ConfigLockHolder* holder) {
  const char* p = text.data();
  const char* end = p + text.size();
  ConfigLockHolder h;
  // A pid of 0 or less is refused because 0 means nobody; `holder` is written only once the whole
  // text has parsed.
  if (!Number(p, end, &h.pid) || h.pid <= 0) return false;
  if (p < end && *p == ' ') {
    ++p;
    if (!Number(p, end, &h.startTime)) return false;
  }
  // Only one trailing '\n' is allowed, so a "\r\n" ending or extra text fails the parse.
  if (p < end && *p == '\n') ++p;
  if (p != end) return false;
  *holder = h;
  return true;
}

bool ConfigLockHolderRuns(const ConfigLockHolder& holder) {
  uint64_t started = 0;
  if (holder.pid <= 0 || !ProcessStartTime(static_cast<pid_t>(holder.pid), &started)) return false;
  // With no recorded start time the pid alone decides; otherwise a reused pid with a different
  // start time does not count as the holder.
  return holder.startTime == 0 || holder.startTime == started;
}

HRESULT ReadConfigLockHolder(ConfigLockHolder* holder) {
  *holder = ConfigLockHolder{};
  std::string text;
  HRESULT hr = ReadWholeFile(ConfigLockHolderPath().c_str(), &text);
  // A missing file or folder names nobody, and `holder` stays zeroed.
  if (hr == E_NOTFOUND_FILE || hr == E_NOTFOUND_PATH) return S_OK;
  if (FAILED(hr)) return hr;
  // A text that is not a holder's names nobody.
  ParseConfigLockHolder(text, holder);
  return S_OK;
}

HRESULT ConfigLockHolderFile::Take(DWORD waitMs) {
  HRESULT hr = vtx::sync::MakeRuntimeDir("locks");
  if (FAILED(hr)) return hr;
  const uint64_t deadline = vtx::sync::DeadlineAfter(waitMs);
  for (;;) {
    hr = file_.Take(ConfigLockHolderPath());
    // Any other result, success included, ends the loop, as does a deadline with no time left.
    if (hr != HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION) || vtx::sync::MsUntil(deadline) == 0) break;
    Sleep(kRetryMs);
  }
  if (FAILED(hr)) return hr;
  ConfigLockHolder self;
  self.pid = sys::Getpid();
  ProcessStartTime(static_cast<pid_t>(self.pid), &self.startTime);
  hr = file_.Write(FormatConfigLockHolder(self));
  if (FAILED(hr)) file_.Release();
  return hr;
}

HRESULT ConfigLockHolderFile::TakeLeftBehind(ConfigLockHolder* left) {
  *left = ConfigLockHolder{};
  std::string previous;
  HRESULT hr = file_.Take(ConfigLockHolderPath(), nullptr, &previous);
  if (FAILED(hr)) return hr;
  // Empty earlier contents name nobody, so the file is cleared and S_FALSE is returned.
  if (previous.empty()) {
    file_.Clear();
    return S_FALSE;
  }
  ParseConfigLockHolder(previous, left);
  // Until the server's lock went back, the file goes on naming the holder that took it.
  hr = file_.Write(previous);
  if (FAILED(hr)) file_.Release();
  return hr;
}

}  // namespace vtx

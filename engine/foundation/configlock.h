// The file that names the manager holding the server's configuration lock. While a manager holds
// the server's lock, it keeps this file locked and naming it as "<pid> <start time>" (the start
// time in clock ticks after boot, so that a process that later gets the same pid does not pass
// for the holder); it empties the file once the server's lock went back. A manager that was
// killed leaves its name behind, and the next one gives the server's lock back.
#pragma once
#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "platform/native/files.h"
#include "platform/types.h"

namespace vtx {

// <runtime folder>/locks/vtxmanager.lock.
std::string ConfigLockHolderPath();

struct ConfigLockHolder {
  long pid = 0;            // 0: nobody
  uint64_t startTime = 0;  // 0: not recorded
};

// The file's contents for a holder, and back: "<pid> <start time>", or a pid alone; false for
// anything else, an empty text included.
std::string FormatConfigLockHolder(const ConfigLockHolder& holder);
bool ParseConfigLockHolder(const std::string& text, ConfigLockHolder* holder);
// Whether the holder named still runs: its pid runs and, where it was recorded, started then.
bool ConfigLockHolderRuns(const ConfigLockHolder& holder);
// Whom the file names now: S_OK with pid 0 when it is missing or names nobody, the read's failure
// otherwise. A reader takes no lock, so it never holds up a manager.
HRESULT ReadConfigLockHolder(ConfigLockHolder* holder);

// A manager's side of the file.
class ConfigLockHolderFile {
 public:
  // Names this process as the holder, waiting up to `waitMs` for a manager that is giving back a
  // killed one's lock.
  HRESULT Take(DWORD waitMs);
  // Takes the file when no manager has it. S_OK when it still names a holder that let go without
  // giving the server's lock back (`left`, pid 0 when the name cannot be read): the name stays
  // until Clear. S_FALSE when it names nobody; 0x80070021 when a manager has it.
  HRESULT TakeLeftBehind(ConfigLockHolder* left);
  // The server's lock went back: the file names nobody.
  void Clear() { file_.Clear(); }
  // Lets go of the file; whom it names stays.
  void Release() { file_.Release(); }
  bool Held() const { return file_.Held(); }

 private:
  LockFile file_;
};

}  // namespace vtx

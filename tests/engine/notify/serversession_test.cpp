/*
 * Tests the helpers that drive a configuration session through a ServerCall callable, using
 * ScriptedServer, which answers each command from per-case fields and records it as a string.
 * ConfigurationFileAsCaller first asks the server to import or export the file itself. Only when
 * the server answers E_ACCESSDENIED does it lock with wParam 1, run the caller's own work, and
 * unlock. That unlock's wParam is 1 (reload) only after a successful import.
 * InConfigurationSession reports through its step argument which of lock, work or unlock decided
 * the result.
 */
#include "engine/notify/serversession.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/resultcodes.h"
#include "engine/foundation/servercommands.h"
#include "platform/errors.h"
#include "platform/messages.h"

namespace {

using vtx::notify::SessionStep;

// A server that answers each command from a script and keeps what it was sent.
struct ScriptedServer {
  // A failure here is returned before anything is recorded, so sent stays empty for that call.
  HRESULT transport = S_OK;  // for every command
  HRESULT lockReply = S_OK;
  HRESULT fileReply = S_OK;
  // The unlock's transport result alone; its reply word is left at 0.
  HRESULT unlockTransport = S_OK;
  std::vector<std::string> sent;  // "lock 1", "unlock 0", "import <path>", ...

  vtx::notify::ServerCall Call() {
    return [this](UINT msg, WPARAM wParam, LPARAM lParam, DWORD* reply) -> HRESULT {
      if (FAILED(transport)) return transport;
      *reply = 0;
      if (msg == WM_VX_LOCKCONFIG) {
        sent.push_back("lock " + std::to_string(wParam));
        *reply = static_cast<DWORD>(lockReply);
      } else if (msg == WM_VX_UNLOCKCONFIG) {
        sent.push_back("unlock " + std::to_string(wParam));
        return unlockTransport;
      } else if (msg == WM_COPYDATA) {
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        const char* data = static_cast<const char*>(cds->lpData);
        DWORD flag = 0;
        // The first four bytes hold the flag; the path follows as a NUL-terminated string.
        std::memcpy(&flag, data, 4);
        std::string path(data + 4);
        // SettingsFileData: the flag, the path and its NUL, three spare bytes.
        EXPECT_EQ(cds->cbData, path.size() + 8);
        EXPECT_EQ(flag, 1u);
        // Only dwData tells the two apart; any value other than WM_VX_IMPORTSETTINGS is recorded
        // as an export.
        sent.push_back(std::string(cds->dwData == WM_VX_IMPORTSETTINGS ? "import " : "export ") + path);
        *reply = static_cast<DWORD>(fileReply);
      }
      return S_OK;
    };
  }
};

TEST(ServerSession, ConfigurationFileByTheServerOrInItsSession) {
  struct Case {
    const char* name;
    bool import;
    // own is what the caller's work returns, result the expected return of the whole call.
    HRESULT fileReply, lockReply, own, result;
    std::vector<std::string> sent;
    int ownRuns;
  } cases[] = {
      {"the server opens the file", true, S_OK, S_OK, S_OK, S_OK, {"import /f"}, 0},
      {"the server's other refusal stands", true, VX_E_LOCKED, S_OK, S_OK, VX_E_LOCKED, {"import /f"}, 0},
      {"a server without the caller's rights: an import here, with a reload", true, E_ACCESSDENIED, S_OK, S_OK, S_OK,
       {"import /f", "lock 1", "unlock 1"}, 1},
      {"an export here, without a reload", false, E_ACCESSDENIED, S_OK, S_OK, S_OK,
       {"export /f", "lock 1", "unlock 0"}, 1},
      {"a failed import here: unlocked without a reload", true, E_ACCESSDENIED, S_OK, 0x8007000D, 0x8007000D,
       {"import /f", "lock 1", "unlock 0"}, 1},
      {"a refused lock: nothing done here", true, E_ACCESSDENIED, VX_E_UPDATING_SERVER, S_OK, VX_E_UPDATING_SERVER,
       {"import /f", "lock 1"}, 0},
  };
  for (const Case& c : cases) {
    ScriptedServer server;
    server.fileReply = c.fileReply;
    server.lockReply = c.lockReply;
    int ownRuns = 0;
    // The lambda stands for the work done in the caller's own session; ownRuns counts how often it
    // ran.
    HRESULT hr = vtx::notify::ConfigurationFileAsCaller(server.Call(), c.import, "/f", [&] {
      ++ownRuns;
      return c.own;
    });
    EXPECT_EQ(hr, c.result) << c.name;
    EXPECT_EQ(server.sent, c.sent) << c.name;
    EXPECT_EQ(ownRuns, c.ownRuns) << c.name;
  }
}

TEST(ServerSession, FailuresAreNamedByTheirStep) {
  ScriptedServer server;
  SessionStep step = SessionStep::Work;
  auto work = [] { return S_OK; };

  server.transport = E_SERVER_UNAVAILABLE;
  EXPECT_EQ(vtx::notify::InConfigurationSession(server.Call(), 0, true, work, &step), E_SERVER_UNAVAILABLE);
  // Lock is the first command sent, so a transport failure there is named by the Lock step.
  EXPECT_EQ(step, SessionStep::Lock);

  server.transport = S_OK;
  server.unlockTransport = E_TIMEOUT;
  EXPECT_EQ(vtx::notify::InConfigurationSession(server.Call(), 0, true, work, &step), E_TIMEOUT);
  EXPECT_EQ(step, SessionStep::Unlock);
  // The second argument became the lock's wParam 0; with the work succeeding, the true flag became
  // the unlock's 1.
  EXPECT_EQ(server.sent, (std::vector<std::string>{"lock 0", "unlock 1"}));

  // The work's own failure comes first, whatever the unlock did.
  EXPECT_EQ(vtx::notify::InConfigurationSession(server.Call(), 0, true, [] { return E_FAIL; }, &step), E_FAIL);
  // unlockTransport is still E_TIMEOUT here, yet the work's E_FAIL is what comes back.
  EXPECT_EQ(step, SessionStep::Work);

  // Both an empty and a null path are refused with E_INVALIDARG.
  EXPECT_EQ(vtx::notify::SendConfigurationFile(server.Call(), true, ""), E_INVALIDARG);
  EXPECT_EQ(vtx::notify::SendConfigurationFile(server.Call(), true, nullptr), E_INVALIDARG);
}

}  // namespace

// What the runs on the update thread share: the engine's part in a run (IRunEngine), the thread as
// a fetch sees it, and the texts the runs' notices are built of. The rates update's engine
// (updaterun.h) is an IRunEngine; the currency-definitions run needs no more of it than this.
#pragma once
#include <string>

#include "engine/update/fetchsettings.h"
#include "engine/update/fetchsource.h"
#include "engine/update/updatethread.h"
#include "platform/resources.h"

class IRunEngine {
 public:
  // An informational text (the data sources' own message).
  virtual void NotifyInfo(CUpdateThread& thread, HWND owner, const char* text, HMODULE resourceLibrary) = 0;
  // Sets the agent for a request to `address` (null: the connection as a whole).
  virtual void MakeUserAgent(CUpdateThread& thread, CINetConnection& connection, const char* address) = 0;
  // Writes to the event log whatever the channels say.
  virtual void LogEvent(const char* text, UINT type) = 0;

 protected:
  ~IRunEngine() = default;
};

// The update thread as a fetch sees it: the thread's settings copy, its resource library and run
// log, the engine's user agent, and pauses that end when the thread is asked to stop.
class CUpdateFetchThread : public CFetchThread {
 public:
  CUpdateFetchThread(CUpdateThread& thread, IRunEngine& engine, CSettings& settings);

  CFetchSettings& GetSettings() override { return m_fetch; }
  HMODULE GetResourceLibrary() override { return m_thread.GetResourceLibrary(); }
  CStringList<char>& GetRunLog(FetchLogList which) override;
  void MakeUserAgent(CINetConnection& connection, const char* address) override;
  bool Sleep(DWORD ms) override;

  CSettingsFetch& GetFetchSettings() { return m_fetch; }

 private:
  CUpdateThread& m_thread;
  IRunEngine& m_engine;
  CSettingsFetch m_fetch;
};

namespace vtx::update {
// TAB-separated items joined for a sentence (strings 96 and 97).
std::string Joined(const std::string& items, HMODULE module);
// "0x" and the code in hexadecimal.
std::string Hex(HRESULT hr);
// The system's text of a code without its closing line end, else the code in hexadecimal.
std::string SystemText(HRESULT hr);
}  // namespace vtx::update

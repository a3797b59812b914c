// The rates update over the configured data sources, and the engine through which the update
// thread runs it.
#pragma once
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/update/fetchsettings.h"
#include "engine/update/fetchsource.h"
#include "engine/update/runengine.h"
#include "engine/update/runnotify.h"
#include "engine/update/updatesettings.h"
#include "engine/update/updatethread.h"
#include "platform/errors.h"
#include "platform/resources.h"


// The run's result when no source set a rate and nothing else accepts it.
constexpr HRESULT kNoRatesSet = HRESULT_FROM_WIN32(ERROR_NO_DATA_DETECTED);

class CUpdateEngine : public IUpdateEngine, public IRunEngine {
 public:
  // Fetches the data sources of thread.GetSettings() (a CUpdateSettings) in the order of
  // "MultiServerMode", checks the new rates and reports; on success the copy holds the new data.
  HRESULT UpdateRun(CUpdateThread& thread) override;
  // The currency-definitions update run from the maker's update text (RunDefinitionsCheck).
  HRESULT CheckDefinitions(CUpdateThread& thread, const char* unknownCodes) override;
  // Where that run starts: DefinitionsAddress() unless set.
  void SetDefinitionsAddress(const char* address) { m_definitionsAddress = address ? address : ""; }
  // Through every channel the thread's settings switch on.
  void Notify(CUpdateThread& thread, HWND owner, const char* text, const char* caption, UINT type,
              HMODULE resourceLibrary) override;
  void ArchiveRun(CUpdateThread& thread) override;

  void NotifyInfo(CUpdateThread& thread, HWND owner, const char* text, HMODULE resourceLibrary) override;
  void MakeUserAgent(CUpdateThread& thread, CINetConnection& connection, const char* address) override;
  void LogEvent(const char* text, UINT type) override;

  CRunNotifier& Notifier() { return m_notifier; }

 private:
  CRunNotifier m_notifier;
  std::string m_definitionsAddress;
};

// The engine the server runs its updates with.
std::unique_ptr<IUpdateEngine> MakeUpdateEngine();

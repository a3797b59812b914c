/*
 * Fits the engine's own classes behind the server's seam interfaces, mostly by forwarding each
 * call to a global engine function or to a held engine object. EngineSettings wraps a CSettings,
 * owned or borrowed, together with the CUpdateSettings view built on it. The scheduler and
 * notification methods downcast any Settings they get to EngineSettings and pass that view on to
 * the update timer or thread, so every Settings handed to them must be an EngineSettings.
 * ProgramSeams builds all these objects and installs process-wide hooks in its constructor. A
 * caller-named test messages file is checked by IsTestMessagesFileAllowed before it is stored.
 */
#include "server/engine.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "engine/currency/configfile.h"
#include "engine/foundation/regupgrade.h"
#include "engine/foundation/regvalue.h"
#include "engine/notify/notifychannels.h"
#include "engine/notify/reachserver.h"
#include "platform/codepage.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/native/syscalls.h"
#include "platform/resources.h"
#include "platform/ui.h"
#include "server/app.h"

namespace vtx::server {

namespace {
// The source is registered and deregistered again for each event reported, so no handle is kept
// between reports.
const char kEventSource[] = "Hulvane Vantrex";

// Installed as the message box handler by ProgramSeams; the untyped window is cast back to an HWND
// for MessageBoxA.
int TerminalMessageBox(void* window, const char* text, const char* caption, UINT type) {
  return ::MessageBoxA(static_cast<HWND>(window), text, caption, type);
}

// An unchecked static_cast: a Settings that is not an EngineSettings gives undefined behaviour
// here, and every scheduler and notification method below depends on it.
CUpdateSettings& UpdateView(Settings& settings) { return static_cast<EngineSettings&>(settings).Update(); }
}  // namespace

// ---- resources and events ----

HMODULE CatalogueResources::LoadResourceLibrary(const char* appKeyPath) { return ::LoadResourceLibrary(appKeyPath); }

// A null module is skipped, so the null handle from a failed load can be passed back without a
// check.
void CatalogueResources::FreeResourceLibrary(HMODULE module) {
  if (module) FreeLibrary(module);
}

int CatalogueResources::LoadString(HMODULE module, UINT id, char* buffer, int bufferSize) {
  return LoadStringA(module, id, buffer, bufferSize);
}

// Asking needs both a terminal to read the answer from and one to show the question on;
// redirecting either stdin or stderr gives false.
bool CatalogueResources::CanAsk() { return vtx::sys::Isatty(STDIN_FILENO) && vtx::sys::Isatty(STDERR_FILENO); }

int CatalogueResources::FormatMessageBox(HWND owner, UINT textId, UINT captionId, UINT type, HMODULE module,
                                         const char* insert) {
  // With no insert, the overload without an insert is called rather than passing null as the
  // insert.
  return insert ? ::FormatMessageBox(owner, textId, captionId, type, module, insert)
                : ::FormatMessageBox(owner, textId, captionId, type, module);
}

int CatalogueResources::MessageBoxHResultOK(HWND owner, UINT textId, UINT captionId, HMODULE module, HRESULT hr) {
  return ::MessageBoxHResultOK(owner, textId, captionId, module, hr);
}

void SystemEventLog::ReportServerEvent(DWORD eventId, WORD type, const void* data, DWORD dataSize) {
  // If the log is unavailable or the source cannot be registered, the event is dropped without any
  // error.
  if (!log_.IsAvailable()) return;
  HANDLE source = log_.m_pRegisterEventSourceA(nullptr, kEventSource);
  if (!source) return;
  // Category 0, no user SID and no strings: only the raw data is attached. The const_cast is there
  // because the call takes a non-const pointer.
  log_.m_pReportEventA(source, type, 0, eventId, nullptr, 0, dataSize, nullptr, const_cast<void*>(data));
  log_.m_pDeregisterEventSource(source);
}

// ---- settings ----

EngineSettings::EngineSettings()
    : owned_(std::make_unique<CSettings>()), settings_(owned_.get()), update_(*settings_) {}

// Borrows the caller's CSettings, which must outlive this object, and leaves owned_ empty. The
// default constructor depends on owned_ being declared before settings_ and update_.
EngineSettings::EngineSettings(CSettings& settings) : settings_(&settings), update_(settings) {}

bool EngineSettings::Create(HMODULE resourceLibrary) { return settings_->Create(resourceLibrary); }

HRESULT EngineSettings::Load() {
  // The result of the load is discarded, so this always reports S_OK.
  settings_->Load(false);
  return S_OK;
}

HRESULT EngineSettings::Save() { return settings_->Save(); }

HRESULT EngineSettings::SaveINI() { return settings_->SaveINI(); }

HRESULT EngineSettings::CopyFrom(const Settings& from) {
  // Same rule as UpdateView: `from` must be an EngineSettings. A failed copy is reported as
  // E_OUTOFMEMORY.
  const auto& other = static_cast<const EngineSettings&>(from);
  return settings_->CopyFrom(*other.settings_) ? S_OK : E_OUTOFMEMORY;
}

bool EngineSettings::MessagesViaEmail() const {
  // With no settings data, the answer is false.
  return settings_->GetData() && settings_->GetData()->MessagesViaEmail != 0;
}

bool EngineSettings::IsMessageEmailProfileSmtp() const {
  const CSettingsData* d = settings_->GetData();
  // Compared case-insensitively, so "<smtp>" also matches; a null data pointer or profile buffer
  // gives false.
  return d && d->MessagesEmailProfile.GetBuffer() && _stricmp(d->MessagesEmailProfile.GetBuffer(), "<SMTP>") == 0;
}

// For example, with log folder L, a wanted path of L/run.log has its last slash at strlen(L), so
// it passes if "run.log" is a plain name. L/sub/run.log fails because its last slash falls after
// L/sub.
bool IsTestMessagesFileAllowed(const char* configured, const char* requested) {
  if (!requested || !*requested) return true;  // nothing is written
  std::string wanted = vtx::notify::MessageFilePath(requested, true);
  // Both names are normalized the same way, so the configured file is allowed even when it lies
  // outside the log folder.
  if (configured && *configured && wanted == vtx::notify::MessageFilePath(configured, true)) return true;
  char logs[MAX_PATH];
  size_t slash = wanted.rfind('/');
  // A name with no directory part, or a log path that cannot be read, is refused.
  if (slash == std::string::npos || !GetLogPath(logs)) return false;
  // The length check stops a longer folder such as "Lx" from matching L as a mere prefix.
  return std::strlen(logs) == slash && wanted.compare(0, slash, logs) == 0 &&
         vtx::IsPlainFileName(wanted.c_str() + slash + 1);
}

// Even when the file is refused, the other channels and strings are still applied; only the file
// channel is turned off.
HRESULT EngineSettings::SetNotificationTest(const NotificationTest& test) {
  CSettingsData* d = settings_->GetData();
  if (!d) return E_OUTOFMEMORY;
  // A caller of the pipe names the file: the server writes only where its administrator would.
  bool fileAllowed = IsTestMessagesFileAllowed(d->MessagesFile.c_str(), test.strings[4]);
  d->MessagesToLog = test.messagesToLog != 0;
  d->MessagesToFile = test.messagesToFile != 0 && fileAllowed;
  d->MessagesViaEmail = test.messagesViaEmail != 0;
  d->MessagesOnScreen = test.messagesOnScreen != 0;
  // The order matches test.strings: index 4 is the messages file checked above.
  CStringA* strings[5] = {&d->MessagesEmailProfile, &d->MessagesEmailRecipients, &d->MessagesEmailSender,
                          &d->MessagesEmailSmtpServer, &d->MessagesFile};
  for (int i = 0; i < 5; ++i) {
    const char* text = test.strings[i];
    // A refused file name leaves the stored MessagesFile as it was.
    if (i == 4 && !fileAllowed) continue;
    *strings[i] = text && *text ? text : nullptr;
  }
  // E_ACCESSDENIED only when file output was requested and refused; a refused name with file
  // output off still returns S_OK.
  return fileAllowed || !test.messagesToFile ? S_OK : E_ACCESSDENIED;
}

HRESULT EngineSettings::ExecuteCustomAction(HWND window, std::string& errorText) {
  char* text = nullptr;
  // The engine returns the error text in a global allocation. It is copied and then freed here; a
  // null text becomes an empty string.
  HRESULT hr = update_.ExecuteCustomAction(window, &text);
  errorText = text ? text : "";
  if (text) GlobalFree(text);
  return hr;
}

// ---- the application key ----

std::unique_ptr<Settings> EngineStore::NewSettings() { return std::make_unique<EngineSettings>(); }

HRESULT EngineStore::CanSaveSettings() { return ::CanSaveSettings(); }

BOOL EngineStore::AddUnitHits(const std::vector<HitCount>& counts) {
  std::vector<UnitHitCount> rows;
  rows.reserve(counts.size());
  // Rows point into the strings held by counts, which stay alive for the whole call below.
  for (const HitCount& c : counts) rows.push_back({c.code.c_str(), c.count});
  return ::AddUnitHits(rows.data(), static_cast<uint32_t>(rows.size()));
}

HRESULT EngineStore::ImportConfiguration(const char* path, DWORD addExtension, const vtx::Account* as) {
  return ::ImportConfiguration(path, addExtension != 0, as);
}

HRESULT EngineStore::ExportConfiguration(const char* path, DWORD addExtension, const vtx::Account* as) {
  return ::ExportConfiguration(path, addExtension != 0, as);
}

bool EngineStore::ReadAppString(const char* name, std::string& value) {
  RegStringValueA text;
  // On failure, or when no string is loaded, `value` is left untouched.
  if (FAILED(text.Load(HKEY_LOCAL_MACHINE, g_szAppKey, name)) || !text.GetString()) return false;
  value = text.GetString();
  return true;
}

void EngineStore::UpgradeRegistryAtStartup() { ::UpgradeRegistryAtStartup(); }

void EngineStore::MakeLogFolder() {
  // A folder that cannot be made is reported by the first write into it.
  char logs[MAX_PATH];
  // Only the call's effect matters: the path and its result are discarded.
  GetLogPath(logs);
}

// ---- the update thread ----

void EngineScheduler::Set(HMODULE resourceLibrary, UINT timerId, bool serviceFlag) {
  timer_.Set(resourceLibrary, timerId, serviceFlag);
}

void EngineScheduler::Schedule(Settings& settings, HWND hwnd) { timer_.Schedule(UpdateView(settings), hwnd); }

void EngineScheduler::Kill(HWND hwnd) { timer_.Kill(hwnd); }

int EngineScheduler::KillAndTestIdle(HWND hwnd) { return timer_.KillAndTestIdle(hwnd); }

HRESULT EngineScheduler::StartUpdate(Settings& settings, HWND hwnd, HICON icon) {
  return timer_.StartUpdate(UpdateView(settings), hwnd, icon);
}

void EngineScheduler::SetLastAttempt(bool succeeded) { timer_.SetLastAttempt(succeeded); }

void EngineScheduler::ArmLastChangeTimer(Settings& settings, HWND hwnd) {
  timer_.ArmLastChangeTimer(UpdateView(settings), hwnd);
}

void EngineScheduler::CheckLastChange(Settings& settings, HWND hwnd) {
  timer_.CheckLastChange(UpdateView(settings), hwnd);
}

void EngineScheduler::ArmLastChangeEachTimer(Settings& settings, HWND hwnd) {
  timer_.ArmLastChangeEachTimer(UpdateView(settings), hwnd);
}

void EngineScheduler::CheckLastChangeEach(Settings& settings, HWND hwnd) {
  timer_.CheckLastChangeEach(UpdateView(settings), hwnd);
}

Settings* EngineScheduler::ReportedSettings(WPARAM wParam) {
  // wParam carries the settings pointer the thread reported. Only the thread's own copy maps to
  // reported_, which wraps that same CSettings; any other pointer gives nullptr.
  return reinterpret_cast<IUpdateSettings*>(wParam) == &timer_.GetThread().GetCopy() ? &reported_ : nullptr;
}

void EngineScheduler::OnUpdateIdle(Settings& settings, HWND hwnd) { timer_.OnUpdateIdle(UpdateView(settings), hwnd); }

HRESULT EngineNotifications::ShowNotification(Settings& settings, bool serviceFlag, HWND owner, const char* text,
                                              const char* caption, UINT type, HMODULE resourceLibrary) {
  return thread_.ShowNotification(UpdateView(settings), serviceFlag, owner, text, caption, type, resourceLibrary);
}

HRESULT EngineNotifications::ShowNotificationId(Settings& settings, bool serviceFlag, HWND owner, UINT textId,
                                                UINT captionId, UINT type, HMODULE resourceLibrary,
                                                DWORD_PTR insert1, DWORD_PTR insert2, DWORD_PTR insert3) {
  return thread_.ShowNotificationId(UpdateView(settings), serviceFlag, owner, textId, captionId, type,
                                    resourceLibrary, insert1, insert2, insert3);
}

HRESULT EngineNotifications::NotifyError(Settings& settings, bool serviceFlag, HWND owner, UINT textId,
                                         UINT captionId, HMODULE resourceLibrary, HRESULT hr) {
  return thread_.NotifyError(UpdateView(settings), serviceFlag, owner, textId, captionId, resourceLibrary, hr);
}

// ---- reaching the server, the application pipe ----

BOOL VxvLink::CanSendVXVMessages() { return ::CanSendVXVMessages(); }

HRESULT VxvLink::SendVXVMessage(UINT msg, WPARAM wParam, LPARAM lParam, DWORD* result) {
  return ::SendVXVMessage(msg, wParam, lParam, result);
}

HRESULT VxvLink::SendVXVMessageTimeout(UINT msg, WPARAM wParam, LPARAM lParam, DWORD timeoutMs, DWORD* result) {
  return ::SendVXVMessageTimeout(msg, wParam, lParam, timeoutMs, result);
}

namespace {
struct PipeTarget {
  HWND hwnd;
  WNDPROC proc;
};
// Turns the pipe server's callback form into a window procedure call; the LRESULT is narrowed to a
// DWORD.
DWORD PipeToProc(DWORD_PTR context, DWORD msg, WPARAM wParam, LPARAM lParam) {
  auto* t = reinterpret_cast<PipeTarget*>(context);
  return static_cast<DWORD>(t->proc(t->hwnd, msg, wParam, lParam));
}
}  // namespace

HRESULT AppPipe::ServeRequest(HWND hwnd, WNDPROC proc) {
  PipeTarget target{hwnd, proc};
  // The target lives in this frame, so the context pointer is good only until this call returns.
  return server_.ServeRequest(reinterpret_cast<DWORD_PTR>(&target), PipeToProc);
}

// Relies on ProgramSeams declaring engine before scheduler and scheduler before notifications,
// since each is built from the one before.
ProgramSeams::ProgramSeams() : scheduler(engine), notifications(scheduler.Thread()) {
  // Both point at members of this struct, so the notifier's use of them is bounded by the lifetime
  // of ProgramSeams.
  engine.Notifier().m_pMessageWindow = &messageWindow;
  engine.Notifier().m_pNoticeQueue = &noticeQueue;
  // Built on the main thread: its waits for the settings lock answer pings meanwhile.
  SetSettingsLockWaitHook(ServeWhileSettingsLockWaits);
  // A box of the server is answered on the terminal when there is one, else at once.
  vtx::SetMessageBoxHandler(TerminalMessageBox);
  // Custom actions with an account are started by the messenger.
  vtx::settings::PipeExecute = ::PipeExecute;
}

}  // namespace vtx::server

/*
 * Runs a program as a systemd service and as its own installer. WinMain either carries out one
 * command-line verb (install, remove, start or stop the units that Units lists) or calls
 * ServiceMain, which builds a hidden control window, calls OnStart, runs the loop in Run and then
 * calls OnRunEnded. SIGTERM/SIGINT reach ControlProc as WM_ENDSESSION and SIGHUP as kWmReload. Run
 * waits on the service pipe's event, on the handles of one-shot watches and on window messages
 * together. The watchdog timer calls OnWatchdogTick, which uses CheckPeer and PipePing to ask a
 * peer over its pipe. stopRequested_, state_ and the static running_ tie these steps together.
 */
#include "serviceframe/frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/currency/settings.h"
#include "engine/foundation/regupgrade.h"
#include "engine/foundation/regvalue.h"
#include "engine/foundation/resultcodes.h"
#include "engine/foundation/timetext.h"
#include "engine/notify/displayfile.h"
#include "engine/notify/notifychannels.h"
#include "engine/notify/servicepipe.h"
#include "platform/codepage.h"
#include "platform/native/syscalls.h"
#include "platform/process.h"
#include "platform/systime.h"

namespace vtx::svc {

namespace {

// Registered once per process: CreateControlWindow reuses the class when GetClassInfoA already
// finds it.
constexpr char kControlClass[] = "HulvaneVantrexServiceControl";
// What SIGHUP posts to the control window.
constexpr UINT kWmReload = WM_USER + 1;
// Used when "ApplicationMonitor" cannot be read: the watchdog then ticks once an hour.
constexpr DWORD kDefaultMonitorSeconds = 3600;

// FindVerb accepts a verb only when it is the whole rest of the joined line after a '-' or '/'. So
// "-RegServer x" matches nothing, while "x -RegServer" matches RegServer.
constexpr const char* kVerbs[] = {"RegServerStartService", "UnregServer", "RegServer", "StartService",
                                  "StopService"};

// A CStringA whose c_str() is null gives an empty string instead of undefined behaviour.
std::string Text(const CStringA& s) { return s.c_str() ? s.c_str() : ""; }

}  // namespace

// ---------------------------------------------------------------------------------------------

AlarmChannels ReadAlarmChannels() {
  // Without loadable settings the AlarmChannels come back exactly as default-constructed.
  AlarmChannels c;
  CSettings settings;
  if (!settings.Create(nullptr)) return c;
  const CSettingsData& d = *settings.GetData();
  c.screen = d.MessagesOnScreen != 0;
  c.log = d.MessagesToLog != 0;
  c.file = d.MessagesToFile != 0;
  c.email = d.MessagesViaEmail != 0;
  c.profile = Text(d.MessagesEmailProfile);
  c.recipients = Text(d.MessagesEmailRecipients);
  c.sender = Text(d.MessagesEmailSender);
  c.smtpServer = Text(d.MessagesEmailSmtpServer);
  c.messagesFile = Text(d.MessagesFile);
  return c;
}

DWORD ReadApplicationMonitor() {
  RegDwordValue value;
  // A stored 0 is kept as 0, and ArmWatchdog then sets no timer at all.
  if (FAILED(value.Load(HKEY_LOCAL_MACHINE, g_szAppKey, "ApplicationMonitor"))) return kDefaultMonitorSeconds;
  return value;
}

// ---------------------------------------------------------------------------------------------

HRESULT PipePing::Send(const char* pipeName, DWORD msg, DWORD timeoutMs) {
  // Any earlier connection is dropped first, so one PipePing holds at most one question at a time.
  Cancel();
  deadline_ = vtx::sync::DeadlineAfter(timeoutMs);
  // A server that does not even take the connection within a second is as silent as one that
  // never answers.
  uint64_t connectBy = std::min(deadline_, vtx::sync::DeadlineAfter(1000));
  int fd = -1;
  DWORD e = vtx::pipes::Connect(pipeName, connectBy, &fd);
  // The request is 12 bytes: the message code little-endian in the first four, zeros after. For
  // example, msg 0x0401 gives 01 04 00 00 00 00 00 00 00 00 00 00.
  BYTE request[12] = {};
  for (int i = 0; i < 4; ++i) request[i] = static_cast<BYTE>(msg >> (8 * i));
  if (e == ERROR_SUCCESS) e = vtx::pipes::WriteAll(fd, request, sizeof request, connectBy);
  // The handle lets Run's wait see the answer arrive. Any failure up to here closes the descriptor
  // and leaves fd_ untouched.
  if (e == ERROR_SUCCESS && !(handle_ = vtx::sync::CreateFdHandle(fd))) e = ERROR_NOT_ENOUGH_MEMORY;
  if (e != ERROR_SUCCESS) {
    if (fd >= 0) vtx::sys::Close(fd);
    return HRESULT_FROM_WIN32(e);
  }
  // fd_ is set only on full success, so Finish on a failed Send returns E_UNEXPECTED.
  fd_ = fd;
  return S_OK;
}

HRESULT PipePing::Finish(DWORD* reply) {
  if (fd_ < 0) return E_UNEXPECTED;
  BYTE answer[4];
  // The handle is signalled: the answer is there, or the connection has ended.
  DWORD e = vtx::pipes::ReadAll(fd_, answer, sizeof answer, vtx::sync::DeadlineAfter(100), nullptr);
  // The connection is closed whether the read worked or not, so each question uses a fresh
  // connection.
  Cancel();
  if (e != ERROR_SUCCESS) return HRESULT_FROM_WIN32(e);
  if (reply)
    *reply = static_cast<DWORD>(answer[0]) | static_cast<DWORD>(answer[1]) << 8 | static_cast<DWORD>(answer[2]) << 16 |
             static_cast<DWORD>(answer[3]) << 24;
  return S_OK;
}

void PipePing::Cancel() {
  if (handle_) CloseHandle(handle_);
  handle_ = nullptr;
  if (fd_ >= 0) vtx::sys::Close(fd_);
  fd_ = -1;
}

// ---------------------------------------------------------------------------------------------

ServiceModule::ServiceModule(const char* program, const char* serviceName, const char* description,
                             const char* eventSource, const char* pipeName)
    : program_(program), serviceName_(serviceName), description_(description), eventSource_(eventSource),
      pipeName_(pipeName) {}

ServiceModule::~ServiceModule() { DestroyControlWindow(); }

// Arguments are joined with single spaces, and every '-' or '/' in the line is tried as a verb's
// start. Returns the canonical spelling from kVerbs, or "" when none matches.
std::string ServiceModule::FindVerb(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& a : arguments) line += (line.empty() ? "" : " ") + a;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '-' && line[i] != '/') continue;
    const char* rest = line.c_str() + i + 1;
    for (const char* verb : kVerbs)
      if (_stricmp(rest, verb) == 0) return verb;
  }
  return "";
}

void ServiceModule::PrintUsage() const {
  // Trailing dots are trimmed because the format adds its own: "Provides ... updates." is printed
  // with one dot.
  std::string description = description_;
  while (!description.empty() && description.back() == '.') description.pop_back();
  std::printf(
      "usage: %s [-RegServer | -RegServerStartService | -StartService | -StopService | -UnregServer]\n"
      "%s.\n"
      "Without a switch it runs in the foreground (as systemd starts it) until SIGTERM, serving\n"
      "%s; SIGHUP reads its configuration again.\n"
      "  -RegServer              write and enable its systemd unit\n"
      "  -RegServerStartService  the same, then start the unit\n"
      "  -StartService           start the unit (systemctl start)\n"
      "  -StopService            stop the unit (systemctl stop)\n"
      "  -UnregServer            stop and remove the unit\n"
      "Switches may begin with '/' as well as '-' and are compared without case.\n",
      program_.c_str(), description.c_str(), vtx::pipes::SocketPath(pipeName_.c_str()).c_str());
}

int ServiceModule::WinMain(const std::vector<std::string>& arguments) {
  // A help switch anywhere wins over every other argument.
  for (const std::string& a : arguments)
    if (a == "--help" || a == "-h" || a == "-?" || a == "/?") {
      PrintUsage();
      return 0;
    }
  std::string verb = FindVerb(arguments);
  // Anything but one verb alone is a mistake, not a request to run the service.
  if (!arguments.empty() && (verb.empty() || arguments.size() > 1)) {
    std::string named;
    for (const std::string& a : arguments)
      if (a.size() < 2 || (a[0] != '-' && a[0] != '/') || _stricmp(a.c_str() + 1, verb.c_str()) != 0)
        named += (named.empty() ? "" : " ") + a;
    Say("unknown argument: " + named + " (" + program_ + " --help shows the usage)");
    return 2;
  }
  // A daemon, from the terminal as under systemd: a hang-up is a reload, never its end.
  if (verb.empty())
    vtx::messages::KeepRunningOnHangUp();
  else
    vtx::messages::ReleaseHangUps();
  // Runs before both the daemon path and every verb, so install and start see the upgraded keys
  // too.
  UpgradeRegistryAtStartup();
  // Without a verb the process becomes the service itself and stays inside ServiceMain until
  // stopped.
  if (verb.empty()) return ExitStatusFromCode(ServiceMain());
  HRESULT hr;
  if (verb == "RegServerStartService") {
    hr = Install();
    if (SUCCEEDED(hr)) hr = StartService();
  } else if (verb == "UnregServer") {
    hr = Uninstall();
  } else if (verb == "RegServer") {
    hr = Install();
  } else if (verb == "StartService") {
    hr = StartService();
  } else {
    hr = StopService();
  }
  return FAILED(hr) ? 1 : 0;
}

std::string ServiceModule::ProgramPath() {
  char path[4096];
  // readlink writes no NUL, so one byte is kept free for it. A failure or empty result gives "".
  ssize_t n = vtx::sys::Readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = 0;
  return path;
}

std::string ServiceModule::ProgramFolder() {
  std::string p = ProgramPath();
  size_t slash = p.rfind('/');
  // A path with no slash, including the empty one from a failed readlink, gives ".".
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// The service's own unit is always first: StopService and subclasses use front() as that unit.
std::vector<vtx::service::UnitConfig> ServiceModule::Units() const {
  vtx::service::UnitConfig unit;
  unit.unit = vtx::service::UnitName(serviceName_.c_str());
  unit.description = description_;
  unit.program = ProgramPath();
  // A service that ends by a failure (a crash, a kill) is started again by systemd; its own
  // programs it never restarts.
  unit.restart = "on-failure";
  return {unit};
}

// The current system time as text, for the status lines that CheckPeer writes.
std::string ServiceModule::NowText() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  char text[32] = "";
  TimeToString(now, text);
  return text;
}

void ServiceModule::CheckPeer(const char* peerName, bool reachable, const char* pipeName, DWORD msg, DWORD limitMs) {
  std::string peer = peerName;
  auto silent = [this, peer] {
    std::string status = peer + " did not answer at " + NowText();
    SetServiceStatus(SERVICE_RUNNING, status.c_str());
    OnPeerSilent();
  };
  // Pending means the last tick's question is still open. Its watch is removed before Cancel so
  // that no callback fires for a closed handle.
  if (peerPing_.Pending()) {
    // Still no answer to the last tick's question: that tick's silence is told now.
    if (peerWatch_) Unwatch(peerWatch_);
    peerWatch_ = 0;
    peerPing_.Cancel();
    silent();
  }
  // The answer has three quarters of the interval: every tick asks anew and every silent one is
  // told.
  DWORD interval = WatchdogMs();
  // Example: a 3600 s interval gives 2,700,000 ms, capped by a limitMs of 300,000, so the wait is
  // 300,000 ms. The max with 1 keeps a zero interval from giving a zero wait.
  DWORD wait = std::min(limitMs, std::max<DWORD>(interval - interval / 4, 1));
  if (!reachable || FAILED(peerPing_.Send(pipeName, msg, wait))) {
    silent();
    return;
  }
  // The watch fires with true when the handle signals and with false when the ping's deadline
  // passes first.
  peerWatch_ = Watch(peerPing_.Handle(), peerPing_.Deadline(), [this, peer, silent](bool answered) {
    peerWatch_ = 0;
    DWORD reply = 0;
    // A deadline with no answer is treated the same as a failed read: the peer is reported silent.
    HRESULT hr = answered ? peerPing_.Finish(&reply) : E_TIMEOUT;
    peerPing_.Cancel();
    // Any answer counts: the peer is alive.
    if (FAILED(hr)) return silent();
    std::string status = peer + " answered at " + NowText();
    SetServiceStatus(SERVICE_RUNNING, status.c_str());
  });
}

// Every message goes to stderr, prefixed with the program's name, which systemd's journal
// collects.
void ServiceModule::Say(const std::string& text) const { std::fprintf(stderr, "%s: %s\n", program_.c_str(), text.c_str()); }

// Steps run in order and stop at the first failure; units installed before that failure stay
// installed. OnInstalled runs only after every unit succeeded.
HRESULT ServiceModule::Install() {
  // The screen notices need a display-messages file; one chosen before stays.
  if (HRESULT hr = vtx::notify::RegisterDisplayMessages(); FAILED(hr)) {
    const char* why = vtx::SystemErrorText(hr);
    Say(std::string("cannot register the display-messages file in the store: ") + (why ? why : "error"));
    return hr;
  }
  // The services' account and the rights on the store, before the units name that account.
  std::string prepared;
  HRESULT ready = vtx::service::PrepareProductHost(&prepared);
  if (!prepared.empty()) Say(prepared);
  if (FAILED(ready)) return ready;
  for (const vtx::service::UnitConfig& unit : Units()) {
    std::string message;
    HRESULT hr = vtx::service::InstallUnit(unit, &message);
    if (!message.empty()) Say(message);
    if (FAILED(hr)) return hr;
  }
  std::string message;
  HRESULT hr = OnInstalled(&message);
  if (!message.empty()) Say(message);
  return hr;
}

HRESULT ServiceModule::Uninstall() {
  std::vector<vtx::service::UnitConfig> units = Units();
  HRESULT result = S_OK;
  // Units are removed in reverse order, dependants first. Removal goes on after a failure, and the
  // first error is the one returned.
  for (auto u = units.rbegin(); u != units.rend(); ++u) {
    std::string message;
    HRESULT hr = vtx::service::RemoveUnit(u->unit, &message);
    if (!message.empty()) Say(message);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  // OnUninstalled runs only when every unit was removed.
  if (SUCCEEDED(result)) OnUninstalled();
  // Without systemd nothing stopped a copy started by hand: say so rather than leave it unseen.
  if (SUCCEEDED(result) && !vtx::service::SystemdRunning() && CPipeMessageClient::PipeExists(pipeName_.c_str())) {
    pid_t pid = vtx::pipes::ServerProcess(pipeName_.c_str());
    Say("systemd is not running here, so the " + program_ + " that serves " +
        vtx::pipes::SocketPath(pipeName_.c_str()) + " still runs: end it with kill " +
        (pid > 0 ? std::to_string(pid) : "<its process id>"));
  }
  return result;
}

HRESULT ServiceModule::StartService() {
  std::string message;
  // The service's own unit, and after it the others that it installs (the web service).
  std::vector<std::string> names;
  // All units are named, so systemd starts the web unit along with the service's own.
  for (const vtx::service::UnitConfig& unit : Units()) names.push_back(unit.unit);
  HRESULT hr = vtx::service::StartUnits(names, &message);
  if (!message.empty()) Say(message);
  // Without systemd the service runs by hand, in the foreground of a shell or from an init script.
  if (FAILED(hr) && !vtx::service::SystemdRunning())
    Say("start it by hand instead, as the account it serves: " + ProgramPath() +
        " (it runs in the foreground until SIGTERM; add & or use nohup to leave it running)");
  return hr;
}

HRESULT ServiceModule::StopService() {
  std::string message;
  // Only the service's own unit is stopped.
  HRESULT hr = vtx::service::StopUnit(Units().front().unit, &message);
  if (!message.empty()) Say(message);
  return hr;
}

// State and text become a systemd notification. With no text, the standard state values (stopped 1
// to running 4) index kNames: SERVICE_STOP_PENDING gives "STOPPING=1\nSTATUS=Stopping".
void ServiceModule::SetServiceStatus(DWORD state, const char* statusText) {
  state_ = state;
  std::string notice;
  switch (state) {
    case SERVICE_RUNNING: notice = "READY=1\n"; break;
    case SERVICE_STOP_PENDING: notice = "STOPPING=1\n"; break;
    default: break;
  }
  static const char* const kNames[] = {"", "Stopped", "Starting", "Stopping", "Running"};
  notice += "STATUS=";
  notice += statusText ? statusText : (state <= SERVICE_RUNNING ? kNames[state] : "");
  vtx::service::Notify(notice.c_str());
}

const char* ServiceAccountRequestName(const COPYDATASTRUCT* cds) {
  // Accepts only a VXSVC_ISSERVICEACCOUNT block with data.
  if (!cds || cds->dwData != VXSVC_ISSERVICEACCOUNT || !cds->lpData || cds->cbData == 0) return nullptr;
  const auto* name = static_cast<const char*>(cds->lpData);
  // The name must end with a NUL inside cbData and must not be empty; otherwise null is returned,
  // so no read runs past the block.
  return std::memchr(name, 0, cds->cbData) && *name ? name : nullptr;
}

bool ServiceModule::RunsAsAccount(const char* account) const {
  uid_t self = vtx::sys::Geteuid();
  // A null account asks whether this process runs as root (effective uid 0).
  if (!account) return self == 0;
  uid_t uid;
  // A named account must exist and its uid must equal the effective uid.
  return vtx::service::AccountUid(account, &uid) && uid == self;
}

void ServiceModule::LogEvent(DWORD eventId, WORD type) {
  // Without an event log the call does nothing. Each event registers and deregisters its source,
  // so no source handle is kept.
  if (!eventLog_.IsAvailable()) return;
  HANDLE source = eventLog_.m_pRegisterEventSourceA(nullptr, eventSource_.c_str());
  if (!source) return;
  eventLog_.m_pReportEventA(source, type, 0, eventId, nullptr, 0, 0, nullptr, nullptr);
  eventLog_.m_pDeregisterEventSource(source);
}

LRESULT ServiceModule::ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // SIGTERM and SIGINT arrive as the end of the session: the stop control. SIGHUP: a reload.
  auto* self = reinterpret_cast<ServiceModule*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (msg == WM_ENDSESSION && wParam) {
    if (self) self->Handler();
    return 0;
  }
  if (msg == kWmReload) {
    if (self) self->Reload();
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

bool ServiceModule::CreateControlWindow() {
  WNDCLASSA wc{};
  if (!GetClassInfoA(nullptr, kControlClass, &wc)) {
    wc = WNDCLASSA{};
    wc.lpfnWndProc = ControlProc;
    wc.lpszClassName = kControlClass;
    if (!RegisterClassA(&wc)) return false;
  }
  controlWindow_ = CreateWindowExA(0, kControlClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!controlWindow_) return false;
  // `this` is stored before the signals are routed, so the first signal that arrives already finds
  // its module.
  SetWindowLongPtrA(controlWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return vtx::messages::RouteEndSessionSignals(controlWindow_, kWmReload);
}

void ServiceModule::DestroyControlWindow() {
  if (!controlWindow_) return;
  vtx::messages::RouteEndSessionSignals(nullptr);
  DestroyWindow(controlWindow_);
  controlWindow_ = nullptr;
}

void ServiceModule::Reload() {
  // A reload during or after a stop is ignored.
  if (stopRequested_ || state_ == SERVICE_STOPPED) return;
  // The watchdog's interval as stored now (once the run has armed it); then the program's own.
  if (running_ == this) ArmWatchdog();
  OnReload();
}

void ServiceModule::Handler() {
  // Only the first stop request counts. WM_QUIT ends Run's loop, and ServiceMain skips Run
  // entirely when the stop came during OnStart.
  if (stopRequested_ || state_ == SERVICE_STOPPED) return;
  stopRequested_ = true;
  SetServiceStatus(SERVICE_STOP_PENDING);
  PostQuitMessage(0);
}

// Dispatches window messages for up to ms while waiting on `handle`. Returns false as soon as a
// stop is requested, so callers such as WaitForServer can end as a stop does.
bool ServiceModule::PumpFor(DWORD ms, HANDLE handle) {
  uint64_t deadline = vtx::sync::DeadlineAfter(ms);
  while (!stopRequested_) {
    uint64_t now = vtx::sync::NowMs();
    if (now >= deadline) break;
    DWORD left = static_cast<DWORD>(std::min<uint64_t>(deadline - now, 0x7FFFFFFF));
    DWORD r = MsgWaitForMultipleObjects(handle ? 1 : 0, &handle, FALSE, left, QS_ALLINPUT);
    if (handle && r == WAIT_OBJECT_0) break;
    if (r == WAIT_TIMEOUT) break;
    if (r == WAIT_FAILED) {
      // A failed wait sleeps at most 50 ms before trying again, so the loop does not spin.
      Sleep(std::min<DWORD>(left, 50));
      continue;
    }
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
      if (m.message != WM_QUIT) DispatchMessageA(&m);
  }
  return !stopRequested_;
}

ServiceModule::WatchId ServiceModule::Watch(HANDLE handle, uint64_t deadlineMs, std::function<void(bool)> done) {
  // Ids only count upward, so Unwatch on an id that has already fired finds nothing and does
  // nothing.
  WatchId id = nextWatch_++;
  watches_.push_back(WatchEntry{id, handle, deadlineMs, std::move(done)});
  return id;
}

void ServiceModule::Unwatch(WatchId id) {
  std::erase_if(watches_, [id](const WatchEntry& w) { return w.id == id; });
}

void ServiceModule::FireWatches(HANDLE signalled) {
  uint64_t now = vtx::sync::NowMs();
  // Due callbacks are collected first and called after the list is updated, so a callback may
  // Watch or Unwatch without breaking this loop.
  std::vector<std::pair<std::function<void(bool)>, bool>> due;
  for (auto it = watches_.begin(); it != watches_.end();) {
    bool hit = signalled && it->handle == signalled;
    // A watch fires at most once: on its handle (true) or on its deadline (false), and it is then
    // removed.
    if (hit || it->deadline <= now) {
      due.emplace_back(std::move(it->done), hit);
      it = watches_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [done, hit] : due) done(hit);
}

void ServiceModule::TimerProc(HWND, UINT, UINT_PTR, DWORD) {
  // The timer belongs to the run loop's thread, whose module is the one running.
  if (ServiceModule* self = running_) self->OnWatchdogTick();
}

DWORD ServiceModule::PipeHandler(DWORD_PTR context, DWORD msg, WPARAM wParam, LPARAM lParam) {
  return reinterpret_cast<ServiceModule*>(context)->OnRequest(msg, wParam, lParam);
}

void ServiceModule::ArmWatchdog() {
  DWORD seconds = ReadApplicationMonitor();
  // An unchanged interval with a live timer is left alone, so a reload does not shift when the
  // next tick comes.
  if (timer_ && seconds == interval_) return;
  if (timer_) KillTimer(nullptr, timer_);
  timer_ = 0;
  interval_ = seconds;
  if (seconds) timer_ = SetTimer(nullptr, 0, WatchdogMs(), TimerProc);
}

DWORD ServiceModule::WatchdogMs() const {
  // A timer waits at most 2^31 - 1 ms; a longer interval ticks at that.
  uint64_t ms = static_cast<uint64_t>(interval_) * 1000u;
  return static_cast<DWORD>(std::min<uint64_t>(ms, 0x7FFFFFFF));
}

ServiceModule* ServiceModule::running_ = nullptr;

DWORD ServiceModule::Run() {
  runThreadId_ = GetCurrentThreadId();
  // The pipe first: a service reported ready answers its pipe, and a second instance, which finds
  // it taken, ends.
  HRESULT piped = pipe_.Create(pipeName_.c_str());
  if (FAILED(piped)) {
    const char* why = vtx::SystemErrorText(piped);
    Say("cannot serve the pipe " + vtx::pipes::SocketPath(pipeName_.c_str()) + ": " + (why ? why : "error") +
        (piped == HRESULT_FROM_WIN32(ERROR_PIPE_BUSY) ? " (another " + program_ + " serves it)" : ""));
    // ERROR_PIPE_BUSY is passed on as itself, so the exit shows that another copy already serves
    // the pipe.
    return piped == HRESULT_FROM_WIN32(ERROR_PIPE_BUSY) ? ERROR_PIPE_BUSY : ERROR_INVALID_FUNCTION;
  }
  // Set only once the pipe is up, so TimerProc and Reload reach this module only while Run loops.
  running_ = this;
  SetServiceStatus(SERVICE_RUNNING);
  LogEvent(2, EVENTLOG_INFORMATION_TYPE);
  ArmWatchdog();

  while (!stopRequested_) {
    std::vector<HANDLE> handles;
    HANDLE pipeEvent = pipe_.GetEvent();
    if (pipeEvent) handles.push_back(pipeEvent);
    uint64_t deadline = vtx::sync::kNoDeadline;
    for (const WatchEntry& w : watches_) {
      // At most MAXIMUM_WAIT_OBJECTS handles are waited on; a watch beyond that still fires, but
      // only on its deadline.
      if (w.handle && handles.size() < MAXIMUM_WAIT_OBJECTS) handles.push_back(w.handle);
      deadline = std::min(deadline, w.deadline);
    }
    DWORD ms = INFINITE;
    if (deadline != vtx::sync::kNoDeadline) {
      uint64_t now = vtx::sync::NowMs();
      // The cap stays one below INFINITE, so a far deadline never turns into an endless wait.
      ms = deadline <= now ? 0 : static_cast<DWORD>(std::min<uint64_t>(deadline - now, 0x7FFFFFFE));
    }
    DWORD count = static_cast<DWORD>(handles.size());
    DWORD r = MsgWaitForMultipleObjects(count, handles.data(), FALSE, ms, QS_ALLINPUT);
    if (r < count) {
      // Index 0 is the pipe only when the pipe has an event; otherwise every index is a watch
      // handle.
      if (pipeEvent && r == 0)
        pipe_.ServeRequest(reinterpret_cast<DWORD_PTR>(this), PipeHandler);
      else
        FireWatches(handles[r]);
    } else if (r == count) {
      MSG m;
      bool quit = false;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
          quit = true;
          break;
        }
        DispatchMessageA(&m);
        // A changed interval takes effect after the tick that reads it.
        if (m.message == WM_TIMER && !m.hwnd && m.wParam == timer_) ArmWatchdog();
      }
      if (quit) break;
    } else if (r == WAIT_FAILED) {
      Sleep(50);  // a broken handle must not spin the loop
    }
    // Runs on every pass, so expired deadlines fire even when nothing was signalled.
    FireWatches(nullptr);
  }

  if (timer_) KillTimer(nullptr, timer_);
  timer_ = 0;
  // Any open ping is closed before the pipe, and running_ is cleared last, so no late tick reaches
  // a module that has stopped.
  peerPing_.Cancel();
  pipe_.Close();
  running_ = nullptr;
  return 0;
}

DWORD ServiceModule::ServiceMain() {
  SetServiceStatus(SERVICE_START_PENDING);
  if (!CreateControlWindow()) {
    LogEvent(0xC0000004, EVENTLOG_ERROR_TYPE);
    Say("the stop control could not be installed");
    SetServiceStatus(SERVICE_STOPPED);
    return ERROR_INVALID_FUNCTION;
  }
  SetServiceStatus(SERVICE_START_PENDING);
  DWORD exitCode = OnStart();
  // A failed start ends here with no run and no OnRunEnded; OnStart is expected to clean up after
  // itself.
  if (exitCode != 0) {
    SetServiceStatus(SERVICE_STOPPED);
    DestroyControlWindow();
    return exitCode;
  }
  // A stop that arrived during OnStart skips the loop, but OnRunEnded still runs so the peer is
  // stopped.
  DWORD runCode = stopRequested_ ? 0 : Run();
  OnRunEnded();
  SetServiceStatus(SERVICE_STOPPED);
  if (runCode == 0) LogEvent(3, EVENTLOG_INFORMATION_TYPE);
  DestroyControlWindow();
  return runCode;
}

}  // namespace vtx::svc

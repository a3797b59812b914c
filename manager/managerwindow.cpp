/*
 * Runs the manager program. ManagerMain checks the switches and the display, builds the
 * QApplication with Qt message boxes and dialogs, then creates one CManagerWindow. Create loads
 * the catalogue and makes the hidden window under a creation lock; when no other manager is found,
 * it also serves the user's manager socket. A second instance instead passes a close or open
 * request to the first one and exits. Socket requests and tray clicks become window messages for
 * OnMessage, which opens the configuration or posts WM_VXMGR_QUIT. Quit ends the configuration
 * session and Qt's loop, and Destroy then tears everything down once, in a fixed order.
 */
#include "manager/managerwindow.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/regupgrade.h"
#include "engine/foundation/regvalue.h"
#include "engine/foundation/resourcelib.h"
#include "manager/configsession.h"
#include "manager/managerdefs.h"
#include "manager/messagedialogs.h"
#include "manager/offgui.h"
#include "manager/qtparts.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/native/syscalls.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/ui.h"

namespace vtx::manager {

namespace {

// The step of every wait and retry here: WaitForManagerWindow's looks and the pause between
// CloseOtherManager's requests.
constexpr DWORD kLookStepMs = 500;
constexpr int kCloseTries = 6;
// The tray tip is cut to at most this many UTF-16 units before conversion, so an 80-unit text
// keeps its first 63.
constexpr int kTipMax = 63;
constexpr DWORD kQuitWaitMs = 5000;
// A display that takes the connection answers at once, even over a slow remote link.
constexpr DWORD kDisplayStartLimitMs = 20000;

// False when the value cannot be loaded from the application key; the caller then keeps its own
// default.
bool ReadAppDword(const char* name, DWORD* value) {
  RegDwordValue v;
  if (FAILED(v.Load(HKEY_LOCAL_MACHINE, kAppKey, name))) return false;
  *value = v;
  return true;
}

void SleepMs(DWORD ms) { Sleep(ms); }

// Installed by the constructor as the handler for every box, so each one reaches the platform's
// MessageBoxA with the manager's window, text, caption and type.
int BoxThroughPlatform(void* window, const char* text, const char* caption, UINT type) {
  return MessageBoxA(static_cast<HWND>(window), text, caption, type);
}

}  // namespace

std::string NoResourcesText(bool oneLine) {
  // As installed, an account outside the product's group cannot open the store at all (it reads
  // as empty, without a catalogue): it is told which store, and who may open it.
  HKEY key = nullptr;
  // The store counts as closed when the platform says so or when reading the application key is
  // refused. Any other failure, such as a missing key, gives the generic kNoResources text.
  bool closed = vtx::RegistryStoreClosed() ||
                RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAppKey, 0, KEY_READ, &key) == ERROR_ACCESS_DENIED;
  // The key is set only when the open succeeded, so only then is there a handle to close.
  if (key) RegCloseKey(key);
  if (!closed) return kNoResources;
  const std::string group = vtx::ProductAccountName();
  const std::string store = vtx::RegistryStorePath();
  const std::string command = "usermod -a -G " + group + " <account>";
  if (oneLine)
    return "Your account may not open the Vantrex settings store " + store + ": only root and the members of the group \"" +
           group + "\" may (an administrator adds an account with \"" + command + "\", in effect from its next login).";
  // The path and the command on lines of their own, never broken.
  return "Your account may not open the Vantrex settings store\n" + store + "\n\nOnly root and the members of the group \"" +
         group + "\" may open it. An administrator adds an account to the group with\n" + command +
         "\nIt takes effect at the account's next login.";
}

Switches ParseSwitches(int argc, const char* const* argv) {
  Switches s;
  for (int i = 1; i < argc; ++i) {
    // Null entries are skipped, and a switch given twice just sets its flag again.
    if (!argv[i]) continue;
    if (std::strcmp(argv[i], "/s") == 0) s.silent = true;
    if (std::strcmp(argv[i], "/q") == 0) s.quit = true;
    if (std::strcmp(argv[i], "/w") == 0) s.wait = true;
  }
  return s;
}

// Worked example: for ms=1200 it looks, sleeps 500 (700 left), looks, sleeps 500 (200 left),
// looks, sleeps 200 and looks a last time. For ms=1000 the loop stops at 500 left, since the test
// is strictly greater, and that 500 is slept in one piece.
bool WaitForManagerWindow(DWORD ms, const std::function<bool()>& look, const std::function<void(DWORD)>& sleep) {
  if (look()) return true;
  DWORD left = ms;
  while (left > kLookStepMs) {
    sleep(kLookStepMs);
    left -= kLookStepMs;
    if (look()) return true;
  }
  // The loop only subtracts while more than 500 remain, so left is 0 here only when ms was 0; then
  // the first look is the only one.
  if (left == 0) return false;
  sleep(left);
  return look();
}

bool WaitForManagerWindow(DWORD ms) {
  return WaitForManagerWindow(ms, [] { return FindOtherManager().Valid(); }, SleepMs);
}

// Aliveness is checked before and after each request, so it returns as soon as the other manager
// is gone. After six requests it gives up silently, having waited about 3 s at most.
void CloseOtherManager(const OtherManager& other, const std::function<void(DWORD)>& sleep) {
  for (int i = 0; i < kCloseTries; ++i) {
    if (!IsAlive(other)) return;
    SendToOther(other, WM_VXMGR_CLOSE, nullptr);
    if (!IsAlive(other)) return;
    sleep(kLookStepMs);
  }
}

void ActivateOtherManager(const OtherManager& other) {
  if (other.Valid()) SendToOther(other, WM_VXMGR_OPENCONFIGURATION, nullptr);
}

// WM_CREATE carries the CManagerWindow that Create passes to CreateWindowExA, and stores it in the
// window's user data. Messages before that, or without it, go to DefWindowProcA.
LRESULT ManagerWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return 0;
  }
  auto* self = reinterpret_cast<CManagerWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcA(hwnd, msg, wParam, lParam);
  return self->OnMessage(msg, wParam, lParam);
}

// Each part left empty is replaced by the product's own. The launcher is only borrowed:
// parts_.launcher is a raw pointer, and SystemLauncher() is used when it is null.
CManagerWindow::CManagerWindow(ManagerParts parts) : parts_(std::move(parts)) {
  // Every box of the manager, formatted from the catalogue or not, goes through platform/ui.
  SetMessageBoxHandler(BoxThroughPlatform);
  launcher_ = parts_.launcher ? parts_.launcher : &SystemLauncher();
  session_ = parts_.session ? std::move(parts_.session) : MakeConfigSession(*launcher_);
  displayLog_ = parts_.displayLog ? std::move(parts_.displayLog) : MakeDisplayLog();
  tray_ = parts_.tray ? std::move(parts_.tray) : MakeTrayView();
}

CManagerWindow::~CManagerWindow() { Destroy(); }

bool CManagerWindow::Create(DWORD mode) {
  resources_ = LoadResourceLibrary(kAppKey);
  if (!resources_) {
    std::fprintf(stderr, "vtxmanager: %s\n", NoResourcesText(true).c_str());
    MessageBoxA(nullptr, NoResourcesText(false).c_str(), kCaption, MB_ICONHAND);
    return false;
  }
  trayMenu_ = std::make_unique<TrayMenuController>(resources_, *launcher_, [this] { OpenConfiguration(nullptr, nullptr); });

  WNDCLASSA wc{};
  // The class is registered only if it does not exist yet. classRegistered_ stays 0 otherwise, so
  // Destroy unregisters only a class this instance registered.
  if (!GetClassInfoA(nullptr, kManagerClass, &wc)) {
    wc.lpfnWndProc = ManagerWindowProc;
    wc.cbWndExtra = 4;
    wc.hCursor = const_cast<char*>(IDC_ARROW);
    wc.lpszClassName = kManagerClass;
    classRegistered_ = RegisterClassA(&wc);
  }
  {
    // Of two managers started at once, exactly one finds the other.
    CreationLock lock;
    // If the lock is not held, window_ stays null and Create fails with the no-window box below.
    if (lock.Held()) {
      other_ = FindOtherManager();
      window_ = CreateWindowExA(0, kManagerClass, nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, this);
      std::string socket = ManagerSocketPath();
      // The socket is served only when the window exists, no other manager was found and the
      // socket path is known.
      if (window_ && !other_.Valid() && !socket.empty()) {
        HRESULT hr = server_.Create(socket.c_str());
        if (hr == HRESULT_FROM_WIN32(ERROR_PIPE_BUSY)) {
          other_.socket = socket;  // a manager that does not take the lock
        } else if (FAILED(hr)) {
          DestroyWindow(window_);
          window_ = nullptr;
        }
      }
    }
  }
  if (!window_) {
    MessageBoxA(nullptr, kNoWindow, kCaption, MB_ICONHAND);
    return false;
  }
  // Fd() is valid only when the socket is served. Each readable event serves one request, with
  // this object passed as context to OnSocketRequest.
  if (server_.Fd() >= 0) {
    serverNotifier_ = std::make_unique<QSocketNotifier>(server_.Fd(), QSocketNotifier::Read);
    QObject::connect(serverNotifier_.get(), &QSocketNotifier::activated,
                     [this] { server_.ServeRequest(reinterpret_cast<DWORD_PTR>(this), OnSocketRequest); });
  }
  queueNotifier_ = MakeQueuePump([this] { Quit(); });

  if (mode & kModeTrayIcon) {
    std::string tip;
    const char16_t* text = nullptr;
    // With a buffer length of 0, LoadStringW returns a read-only pointer to the resource text and
    // its length, without a terminating null, so the string is built from the pointer and n.
    int n = LoadStringW(resources_, kStrTrayTip, reinterpret_cast<LPWSTR>(&text), 0);
    if (n > 0 && text) tip = WideToUtf8(std::u16string(text, static_cast<size_t>(std::min(n, kTipMax))));
    // Add returns false when the desktop has no notification area; Destroy then does not call
    // Remove.
    trayIconShown_ = tray_->Add(window_, tip);
  }
  if (mode & kModeSilent) {
    RegStringValueW path;
    // The display log is watched only when the DisplayMessages string exists and is not empty.
    if (SUCCEEDED(path.Load(HKEY_LOCAL_MACHINE, kAppKey, "DisplayMessages")) && path.GetString() &&
        *path.GetString()) {
      displayLogPath_ = WideToUtf8(path.GetString());
      displayLog_->Watch(displayLogPath_, window_, resources_);
    }
  }
  return true;
}

void CManagerWindow::OpenConfiguration(HWND owner, LRESULT* result) {
  // An already running session is only raised, and that counts as success.
  if (session_->RaiseWindow()) {
    if (result) *result = 1;
    return;
  }
  HRESULT hr = session_->Start(resources_, owner, window_, WM_VXMGR_CONTROLWINDOWCLOSED);
  // The result is 1 only when Start succeeded and the session also reports that it runs.
  if (result) *result = SUCCEEDED(hr) && session_->IsRunning() ? 1 : 0;
}

void CManagerWindow::RunMessageLoop(bool quitWhenConfigurationEnds) {
  // The flag is stored even when no loop runs: the loop is skipped once quitting or without a
  // window.
  quitWhenConfigurationEnds_ = quitWhenConfigurationEnds;
  if (quitting_ || !window_) return;
  QCoreApplication::exec();
}

void CManagerWindow::Quit() {
  // Quit can arrive from several sources: the queue pump, aboutToQuit and a direct call. The
  // quitting_ flag makes every call after the first do nothing.
  if (quitting_) return;
  quitting_ = true;
  // Cleared so that the configuration window closing during the quit does not post another quit.
  quitWhenConfigurationEnds_ = false;
  startCalls_.Abandon();
  // The server's lock goes back before the loop may end.
  session_->EndForQuit();
  QCoreApplication::exit(0);
}

void CManagerWindow::RecoverConfigurationLock() {
  // Skipped once quitting, so no recovery starts while the loop is ending.
  if (!quitting_) vtx::manager::RecoverConfigurationLock(nullptr, resources_, startCalls_);
}

void CManagerWindow::ShowTrayMenu() {
  if (!trayMenu_ || !trayMenu_->Build()) return;
  tray_->ShowMenu(trayMenu_->Items(), [this](UINT id) {
    if (trayMenu_) trayMenu_->Command(id);
  });
}

void CManagerWindow::OnTrayNotify(WPARAM id, LPARAM mouse) {
  // Only icon id 0 is handled: a left click opens the configuration, a right click shows the menu.
  if (id != 0) return;
  if (mouse == WM_LBUTTONUP) OpenConfiguration(nullptr, nullptr);
  if (mouse == WM_RBUTTONUP) ShowTrayMenu();
}

DWORD CManagerWindow::OnSocketRequest(DWORD_PTR context, DWORD msg, WPARAM, LPARAM) {
  auto* self = reinterpret_cast<CManagerWindow*>(context);
  // Only the user's own processes, and they may only ask to open the configuration or to close.
  uid_t uid;
  gid_t gid;
  // The caller's effective user id, taken from the socket, must equal this process's, else the
  // request is refused with 0.
  if (!self->server_.Caller(&uid, &gid) || uid != vtx::sys::Geteuid()) return 0;
  if (msg != WM_VXMGR_OPENCONFIGURATION && msg != WM_VXMGR_CLOSE) return 0;
  // The test hook sees only requests that passed both checks.
  if (self->parts_.onRequest) self->parts_.onRequest(msg);
  if (!self->window_) return 0;
  // The request is handled synchronously as a window message, and its result goes back to the
  // caller. For example, WM_VXMGR_OPENCONFIGURATION answers 1 when a configuration session runs.
  return static_cast<DWORD>(SendMessageA(self->window_, msg, 0, 0));
}

LRESULT CManagerWindow::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ENDSESSION:
      // A nonzero wParam means the session really ends; otherwise nothing happens.
      if (wParam) PostMessageA(window_, WM_VXMGR_QUIT, 0, 0);
      return 0;
    case WM_VXMGR_OPENCONFIGURATION: {
      LRESULT result = 0;
      OpenConfiguration(nullptr, &result);
      return result;
    }
    case WM_VXMGR_CLOSE:
      PostMessageA(window_, WM_VXMGR_QUIT, 0, 0);
      return 0;
    case WM_VXMGR_CONTROLWINDOWCLOSED:
      // Only a manager started without /s quits when its configuration window closes, because
      // ManagerMain runs its loop with true.
      if (quitWhenConfigurationEnds_) PostMessageA(window_, WM_VXMGR_QUIT, 0, 0);
      return 0;
    case WM_VXMGR_MESSAGEWINDOWCLOSED:
      displayLog_->OnMessageWindowClosed(wParam);
      return 0;
    case WM_VXMGR_TRAYNOTIFY:
      OnTrayNotify(wParam, lParam);
      return 0;
  }
  return DefWindowProcA(window_, msg, wParam, lParam);
}

void CManagerWindow::Destroy() {
  // Destroy is called explicitly by ManagerMain and again by the destructor; the flag makes the
  // second call do nothing.
  if (destroyed_) return;
  destroyed_ = true;
  // In this order: the watch, the tray icon, the window, the catalogue, the class.
  displayLog_->Close();
  if (trayIconShown_) tray_->Remove();
  trayIconShown_ = false;
  queueNotifier_.reset();
  serverNotifier_.reset();
  server_.Close();
  if (window_) {
    // The end-session routing set in ManagerMain is taken back before the window it names goes
    // away.
    vtx::messages::RouteEndSessionSignals(nullptr);
    DestroyWindow(window_);
    window_ = nullptr;
  }
  trayMenu_.reset();
  if (resources_) FreeLibrary(resources_);
  resources_ = nullptr;
  if (classRegistered_) UnregisterClassA(kManagerClass, nullptr);
  classRegistered_ = 0;
  displayLogPath_.clear();
}

namespace {

bool HaveDisplay() {
  // Any one of the three variables set to a non-empty value counts as a display.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* v = vtx::sys::Getenv(name);
    if (v && *v) return true;
  }
  return false;
}

}  // namespace

int ManagerMain(int argc, char** argv, ManagerParts parts) {
  Switches sw = ParseSwitches(argc, argv);
  if (!HaveDisplay()) {
    std::fprintf(stderr, "vtxmanager: no display: DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are all unset\n");
    return 255;
  }
  DisplayStartGuard displayStart("vtxmanager", kDisplayStartLimitMs);
  QApplication app(argc, argv);
  // The guard is told that the QApplication was built.
  displayStart.Started();
  // The loop must outlive the configuration window and the message dialogs; it ends only through
  // the quit path.
  QApplication::setQuitOnLastWindowClosed(false);
  if (parts.boxes) {
    vtx::ui::SetMessageBoxBackend(parts.boxes);
  } else {
    InstallQtMessageBoxes();
  }
  // Installs Qt's clipboard for the rest of main and removes it on every return path, including
  // the early returns.
  struct ClipboardScope {
    ClipboardScope() { InstallQtClipboard(true); }
    ~ClipboardScope() { InstallQtClipboard(false); }
  } clipboard;
  QtMessageDialogsScope messageDialogs;
  DesktopQuitFilter desktopQuit;

  // /w waits up to 10 s for another manager and ignores the result. If none exists after Create,
  // the program exits at the check below.
  if (sw.wait) WaitForManagerWindow(10000);
  UpgradeRegistryAtStartup();
  DWORD icon = 1;
  // With no stored value, the tray icon is on.
  if (!ReadAppDword("NotificationAreaIcon", &icon)) icon = 1;
  // Without /s the mode is 0, with neither a tray icon nor a watch. With /s it is 3 (tray icon and
  // watch) when icon is nonzero, and 2 (watch only) when it is 0.
  DWORD mode = !sw.silent ? 0 : icon ? 3 : 2;

  CManagerWindow manager(std::move(parts));
  if (!manager.Create(mode)) {
    manager.Destroy();
    return 255;
  }
  // Another manager exists: /q asks it to close, a plain start asks it to open its configuration,
  // and /s alone does nothing. In each case this instance exits with 0.
  if (manager.Other().Valid()) {
    if (sw.quit) {
      CloseOtherManager(manager.Other(), SleepMs);
    } else if (!sw.silent) {
      ActivateOtherManager(manager.Other());
    }
    manager.Destroy();
    return 0;
  }
  // With no other manager, /q and /w have nothing left to do.
  if (sw.quit || sw.wait) {
    manager.Destroy();
    return 0;
  }
  vtx::messages::RouteEndSessionSignals(manager.Window());
  desktopQuit.Route(manager.Window());
  // Whatever else ends Qt's loop, the quit path runs before the loop unwinds.
  QMetaObject::Connection ending = QObject::connect(&app, &QCoreApplication::aboutToQuit, [&manager] { manager.Quit(); });
  // A manager killed while it held the server's configuration lock cannot give it back itself.
  manager.RecoverConfigurationLock();
  // A plain start opens the configuration and quits when it closes; a silent one runs until
  // something asks it to quit.
  if (!sw.silent) {
    manager.OpenConfiguration(nullptr, nullptr);
    manager.RunMessageLoop(true);
  } else {
    manager.RunMessageLoop(false);
  }
  // The lambda holds a reference to manager, so it is disconnected before the manager is
  // destroyed.
  QObject::disconnect(ending);
  manager.Destroy();
  // A test update's worker still finishing its run.
  WaitForReleases(kQuitWaitMs);
  return 0;
}

}  // namespace vtx::manager

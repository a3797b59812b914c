/*
 * Joins the platform layer to Qt. QtBoxBackend shows message boxes on the GUI thread, blocking the
 * asking thread with a queued call. The tray view posts its clicks to the manager window, and the
 * clipboard serves only the GUI thread. DisplayStartGuard shares a Watch with a timer thread and a
 * Qt message handler, found through g_startWatch and guarded by its mutex, so that a display that
 * fails or stays silent ends the program with one line. MakeQueuePump drains the platform queue
 * whenever its descriptor is readable, and DesktopQuitFilter turns Qt's Quit into WM_ENDSESSION.
 * The guard is meant to span the toolkit's start; the backends check qApp before using it.
 */
#include "manager/qtparts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QSocketNotifier>
#include <QSpacerItem>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "engine/foundation/resourcelib.h"
#include "engine/currency/settings.h"
#include "engine/notify/notifychannels.h"
#include "manager/configsession.h"
#include "manager/dialogkit.h"
#include "manager/displaylog.h"
#include "manager/managerdefs.h"
#include "manager/managerwindow.h"
#include "platform/clipboard.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/native/syscalls.h"
#include "platform/ui.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this wrapper outside vtx::manager; it
// makes the ":/vtxmanager/" paths resolve.
static void InitManagerResources() { Q_INIT_RESOURCE(manager); }

namespace vtx::manager {

namespace {

QMessageBox::StandardButton QtButton(int id) {
  switch (id) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
  }
  // An id outside these cases becomes Ok.
  return QMessageBox::Ok;
}

QMessageBox::Icon QtIcon(UINT type) {
  // Only the icon bits of the style count: MB_ICONWARNING | MB_YESNO gives Warning, and a style
  // with no icon bits gives NoIcon.
  switch (type & 0xF0) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
  }
  return QMessageBox::NoIcon;
}

int QtBoxBackend(HWND, const char* text, const char* caption, UINT type) {
  // Without a Qt application no box can show, and the style's default answer comes back at once.
  if (!qApp) return DefaultMessageBoxAnswer(type);
  if (QThread::currentThread() == qApp->thread()) return ShowQtMessageBox(text, caption, type);
  // Boxes live on the GUI thread; the asking thread waits for the answer as it would for a box.
  std::string t = text ? text : "", c = caption ? caption : "";
  int answer = DefaultMessageBoxAnswer(type);
  // BlockingQueuedConnection returns only after the lambda has run, which is what allows capturing
  // by reference; answer starts as the style's default.
  QMetaObject::invokeMethod(
      qApp, [&] { answer = ShowQtMessageBox(t.c_str(), c.c_str(), type); }, Qt::BlockingQueuedConnection);
  return answer;
}

class QtTrayView : public ITrayView {
 public:
  bool Add(HWND managerWindow, const std::string& tip) override {
    // Without a tray, no icon is made and false tells the caller.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    icon_ = std::make_unique<QSystemTrayIcon>(ManagerIcon());
    icon_->setToolTip(QString::fromStdString(tip));
    // Trigger and Context arrive at the manager window as a left or right button-up in lParam; any
    // other activation reason posts nothing.
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [managerWindow](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::Trigger) PostMessageA(managerWindow, WM_VXMGR_TRAYNOTIFY, 0, WM_LBUTTONUP);
      if (r == QSystemTrayIcon::Context) PostMessageA(managerWindow, WM_VXMGR_TRAYNOTIFY, 0, WM_RBUTTONUP);
    });
    icon_->show();
    return true;
  }
  void Remove() override {
    menu_.reset();
    icon_.reset();
  }
  void ShowMenu(const std::vector<MenuItem>& items, std::function<void(UINT)> command) override {
    // A menu still open is closed before its replacement is built.
    if (menu_ && menu_->isVisible()) menu_->close();
    menu_ = std::make_unique<QMenu>();
    FillMenu(menu_.get(), items, command);
    menu_->popup(QCursor::pos());
    menu_->activateWindow();
  }

 private:
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<QMenu> menu_;
};

class QtClipboard : public vtx::clipboard::Backend {
 public:
  bool ReadText(std::u16string* text) override {
    if (!OnGuiThread()) return false;
    QString t = QGuiApplication::clipboard()->text();
    *text = t.toStdU16String();
    // An empty clipboard answers false, though text is set to empty.
    return !t.isEmpty();
  }
  bool WriteText(const std::u16string& text) override {
    if (!OnGuiThread()) return false;
    QGuiApplication::clipboard()->setText(QString::fromStdU16String(text));
    return true;
  }

 private:
  static bool OnGuiThread() { return qApp && QThread::currentThread() == qApp->thread(); }
};

}  // namespace

// m guards started and held; the timer thread, the message handler and Started all touch them.
struct DisplayStartGuard::Watch {
  struct Held {
    QtMsgType type;
    std::string category;
    QString text;
  };
  std::string program;
  std::string display;  // the variables that name it, as `NAME="value"`
  QtMessageHandler previous = nullptr;
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  std::vector<Held> held;
  std::thread timer;
};

namespace {

// Atomic because Qt's messages can come from any thread; null outside a guard's lifetime.
std::atomic<DisplayStartGuard::Watch*> g_startWatch{nullptr};

std::string DisplayVariables() {
  std::string out;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* v = vtx::sys::Getenv(name);
    // Unset or empty variables are left out: DISPLAY=":0" alone gives `DISPLAY=":0"`.
    if (!v || !*v) continue;
    if (!out.empty()) out += ", ";
    out += std::string(name) + "=\"" + v + "\"";
  }
  return out;
}

// The first line of a text, without trailing blanks.
std::string FirstLine(const QString& text) {
  QString line = text.section('\n', 0, 0).trimmed();
  return line.toStdString();
}

// The one line, and the end; whoever comes second (the timer or Qt's fatal message) waits here
// for the end that the first makes.
[[noreturn]] void EndStart(const DisplayStartGuard::Watch& w, const std::string& what) {
  // This lock is never released: a second caller blocks here until Exit ends the process, so only
  // one line is printed.
  static std::mutex ending;
  ending.lock();
  std::fprintf(stderr, "%s: no display: %s %s\n", w.program.c_str(), w.display.c_str(), what.c_str());
  std::fflush(stderr);
  vtx::sys::Exit(255);
}

void HoldStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  DisplayStartGuard::Watch* w = g_startWatch.load();
  // Outside a guard's lifetime each message goes straight to stderr.
  if (!w) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    return;
  }
  std::unique_lock<std::mutex> lock(w->m);
  if (type == QtFatalMsg) {
    // Qt's first complaint says what went wrong; its fatal text only that no platform started.
    std::string why = FirstLine(text);
    for (const auto& h : w->held) {
      // rfind with position 0 is a prefix test: only categories beginning with "qt.qpa" count.
      if ((h.type == QtWarningMsg || h.type == QtCriticalMsg) && h.category.rfind("qt.qpa", 0) == 0) {
        why = FirstLine(h.text);
        break;
      }
    }
    // Released first because EndStart never returns.
    lock.unlock();
    EndStart(*w, "cannot be opened (" + why + ")");
  }
  // At most 100 messages are held; later ones are dropped.
  if (w->held.size() < 100) w->held.push_back({type, context.category ? context.category : "", text});
}

}  // namespace

DisplayStartGuard::DisplayStartGuard(const char* program, DWORD limitMs) : watch_(std::make_unique<Watch>()) {
  watch_->program = program;
  watch_->display = DisplayVariables();
  // Set before the handler is installed, so the first message already finds the Watch.
  g_startWatch.store(watch_.get());
  watch_->previous = qInstallMessageHandler(HoldStartMessage);
  Watch* w = watch_.get();
  watch_->timer = std::thread([w, limitMs] {
    std::unique_lock<std::mutex> lock(w->m);
    // True when Started came within the limit; the message counts whole seconds by integer
    // division, so 15000 ms reads "15 s" and 1500 ms reads "1 s".
    if (w->cv.wait_for(lock, std::chrono::milliseconds(limitMs), [w] { return w->started; })) return;
    lock.unlock();
    EndStart(*w, "did not answer within " + std::to_string(limitMs / 1000) + " s");
  });
}

// The destructor always joins the timer thread, also when Started was never called.
DisplayStartGuard::~DisplayStartGuard() { Started(); }

void DisplayStartGuard::Started() {
  // After the first call watch_ is gone, so further calls do nothing.
  if (!watch_) return;
  {
    std::lock_guard<std::mutex> lock(watch_->m);
    watch_->started = true;
  }
  watch_->cv.notify_all();
  watch_->timer.join();
  // The previous handler is back before the replay, so the held messages reach it through
  // qt_message_output in their original order.
  qInstallMessageHandler(watch_->previous);
  g_startWatch.store(nullptr);
  for (const Watch::Held& h : watch_->held) {
    QMessageLogContext context(nullptr, 0, nullptr, h.category.c_str());
    qt_message_output(h.type, context, h.text);
  }
  watch_.reset();
}

QIcon ManagerIcon() {
  InitManagerResources();
  QIcon icon;
  // Each size's picture is registered with its size, so Qt can pick the best fit.
  for (int size : {16, 22, 32, 48, 64}) icon.addFile(QString(":/vtxmanager/vantrex-%1.png").arg(size), QSize(size, size));
  return icon;
}

std::unique_ptr<QSocketNotifier> MakeQueuePump(std::function<void()> quit) {
  auto pump = std::make_unique<QSocketNotifier>(vtx::messages::QueueFd(), QSocketNotifier::Read);
  QObject::connect(pump.get(), &QSocketNotifier::activated, [quit] {
    MSG m;
    // Each activation drains every message now queued, so the descriptor stops being readable.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD)) {
      // WM_VXMGR_QUIT with a window calls quit and returns, leaving later messages for the next
      // activation; WM_QUIT is dropped.
      if (m.message == WM_VXMGR_QUIT && m.hwnd) {
        quit();
        return;
      }
      if (m.message != WM_QUIT) DispatchMessageA(&m);
    }
  });
  return pump;
}

void InstallQtClipboard(bool install) {
  // Static so the pointer handed over stays valid for the rest of the process.
  static QtClipboard clipboard;
  vtx::clipboard::SetBackend(install ? &clipboard : nullptr);
}

void InstallQtMessageBoxes() { vtx::ui::SetMessageBoxBackend(QtBoxBackend); }

namespace {

// A box as wide as its text would cut a longer caption in its title bar: the box is made wide
// enough for the caption, the title bar's icon and buttons, in a bold title font.
void FitCaption(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  // When the box's layout is not a grid, the box keeps its own width.
  if (!grid) return;
  QFont title = box.font();
  title.setBold(true);
  QFontMetrics metrics(title);
  // The title's width plus six line heights for the icon and buttons: a 200 px caption at 16 px
  // per line needs 296 px.
  int width = metrics.horizontalAdvance(box.windowTitle()) + 6 * metrics.height();
  // The spacer takes a new row across all columns, so no column can make the box narrower.
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                grid->columnCount());
}

}  // namespace

std::unique_ptr<QMessageBox> MakeQtMessageBox(const char* text, const char* caption, UINT type) {
  auto box = std::make_unique<QMessageBox>(QtIcon(type), FromAnsi(caption), FromAnsi(text));
  FitCaption(*box);
  std::vector<int> ids = vtx::ui::ButtonsOf(type);
  std::vector<QPushButton*> buttons;
  for (int id : ids) buttons.push_back(box->addButton(QtButton(id)));
  // DefaultButtonIndex must give a position within the style's buttons.
  box->setDefaultButton(buttons[vtx::ui::DefaultButtonIndex(type)]);
  // Escape answers as the box's own close does: Cancel, else No.
  for (int id : {IDNO, IDCANCEL})
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) box->setEscapeButton(buttons[i]);
  return box;
}

int ShowQtMessageBox(const char* text, const char* caption, UINT type) {
  std::unique_ptr<QMessageBox> box = MakeQtMessageBox(text, caption, type);
  // A box for MB_SETFOREGROUND is shown, raised and activated before exec.
  if (type & MB_SETFOREGROUND) {
    box->show();
    box->raise();
    box->activateWindow();
  }
  box->exec();
  std::vector<int> ids = vtx::ui::ButtonsOf(type);
  // The clicked standard button is mapped back to the style's id.
  if (QAbstractButton* clicked = box->clickedButton())
    for (int id : ids)
      if (box->standardButton(clicked) == QtButton(id)) return id;
  // Closed without a button (or the loop ended): Cancel, else No, else the lone OK.
  for (int id : {IDCANCEL, IDNO})
    for (int b : ids)
      if (b == id) return id;
  // OK alone answers IDOK; Yes/No answers IDNO; Abort/Retry/Ignore has neither Cancel nor No and
  // answers IDCANCEL.
  return ids.size() == 1 ? ids[0] : IDCANCEL;
}

void FillMenu(QMenu* menu, const std::vector<MenuItem>& items, const std::function<void(UINT)>& command) {
  menu->clear();
  for (const MenuItem& item : items) {
    if (item.separator) {
      menu->addSeparator();
      continue;
    }
    QString text = QString::fromStdString(item.text);
    // Doubling & keeps it as a character instead of a shortcut marker.
    if (item.literal) text.replace('&', "&&");
    QAction* action;
    if (item.hasSubmenu) {
      QMenu* sub = menu->addMenu(text);
      FillMenu(sub, item.submenu, command);
      // A submenu's own action runs no command; only its enabled and default state are set.
      action = sub->menuAction();
    } else {
      action = menu->addAction(text);
      UINT id = item.id;
      QObject::connect(action, &QAction::triggered, [command, id] { command(id); });
    }
    action->setEnabled(!item.grayed);
    if (item.isDefault) menu->setDefaultAction(action);
  }
}

std::unique_ptr<ITrayView> MakeTrayView() { return std::make_unique<QtTrayView>(); }
std::unique_ptr<IConfigSession> MakeConfigSession(ILauncher& launcher) {
  // Custom actions with an account are started by the messenger.
  vtx::settings::PipeExecute = ::PipeExecute;
  SessionOptions options;
  options.launcher = &launcher;
  return std::make_unique<CConfigSession>(std::move(options));
}
std::unique_ptr<IDisplayLog> MakeDisplayLog() { return std::make_unique<CDisplayLog>(); }

DesktopQuitFilter::DesktopQuitFilter() {
  if (qApp) qApp->installEventFilter(this);
}

DesktopQuitFilter::~DesktopQuitFilter() {
  if (qApp) qApp->removeEventFilter(this);
}

bool DesktopQuitFilter::eventFilter(QObject* watched, QEvent* event) {
  // With a window routed, the Quit event is swallowed and the window gets WM_ENDSESSION; without
  // one, Qt handles it as usual.
  if (watched == qApp && event->type() == QEvent::Quit && window_) {
    PostMessageA(window_, WM_ENDSESSION, 1, 0);
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vtx::manager

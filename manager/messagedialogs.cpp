/*
 * Shows the product's message windows as Qt dialogs. MessageDialog is a read-only text pane above
 * a centred OK button, placed by fixed margins on each resize. Its undrawn_ flag is set when the
 * text changes while the dialog is visible and cleared at the pane's next paint; until then, OK
 * ignores presses. QtMessageDialogs keeps the open modeless dialogs by id for Open, SetText and
 * Close, and runs ShowModal. Close and ShowModal forward calls from other threads to the GUI
 * thread, while Open refuses them. QtMessageDialogsScope installs one as the message-dialog
 * backend and restores the previous backend when destroyed.
 */
#include "manager/messagedialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSizeGrip>
#include <QThread>

#include "engine/notify/messagewindow.h"
#include "manager/controlids.h"
#include "manager/dialogkit.h"
#include "manager/qtparts.h"
#include "platform/errors.h"

namespace vtx::manager {

namespace {

// The text fills the dialog less these margins; the OK button sits centred in the strip below.
constexpr int kMarginWidth = 22;
// For example, a dialog 340 high gives a text pane 290 high, starting 11 from the top and left.
constexpr int kMarginHeight = 50;
constexpr int kButtonStrip = 39;

// Carriage returns are removed, so CRLF text shows single line breaks.
QString ShownText(const char* text) {
  QString s = FromAnsi(text);
  s.remove(QLatin1Char('\r'));
  return s;
}

}  // namespace

MessageDialog::MessageDialog(const vtx::ui::MessageDialogSpec& spec) : QDialog(nullptr) {
  Qt::WindowFlags flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (spec.flags & vtx::ui::kMessageDialogTopmost) flags |= Qt::WindowStaysOnTopHint;
  setWindowFlags(flags);
  setWindowTitle(FromAnsi(spec.title.c_str()));
  if (spec.iconId == kMessageWindowIcon) setWindowIcon(ManagerIcon());

  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  SetVtxId(text_, spec.flags & vtx::ui::kMessageDialogRichEdit ? messagedialog::kRichEdit : messagedialog::kPlainEdit);
  // The pane takes the button colour as its background.
  QPalette palette = text_->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Button));
  text_->setPalette(palette);

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons_->setCenterButtons(true);
  ok_ = buttons_->button(QDialogButtonBox::Ok);
  SetVtxId(ok_, IDC_OK);
  // An acceptance that arrives before the new text was painted, such as Enter, is dropped. The
  // eventFilter blocks the other ways of pressing OK.
  connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
    if (!undrawn_) done(IDOK);
  });
  text_->viewport()->installEventFilter(this);
  ok_->installEventFilter(this);

  setSizeGripEnabled(true);
  if (QSizeGrip* grip = findChild<QSizeGrip*>()) SetVtxId(grip, messagedialog::kSizeGrip);
  // Starts at 520 by 340, centred on the primary screen's available area.
  resize(520, 340);
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  SetText(spec.text.c_str(), true);
}

void MessageDialog::SetText(const char* text, bool replace) {
  // Only a visible dialog can show stale text, so only then must OK wait for a repaint.
  if (isVisible()) undrawn_ = true;
  QScrollBar* bar = text_->verticalScrollBar();
  if (replace) {
    text_->setPlainText(ShownText(text));
    // Replaced text is shown from its top.
    bar->setValue(0);
    return;
  }
  // An added text keeps the reader's position: a view at 40 of 100 stays at 40, and a view at the
  // end follows the new end. Painting is off meanwhile, so the jump to the top caused by
  // setPlainText never shows.
  int first = bar->value();
  bool atEnd = first >= bar->maximum();
  text_->setUpdatesEnabled(false);
  text_->setPlainText(ShownText(text));
  bar->setValue(first);
  if (atEnd) bar->setValue(bar->maximum());
  text_->setUpdatesEnabled(true);
}

void MessageDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  int w = width(), h = height();
  text_->setGeometry(kMarginWidth / 2, kMarginWidth / 2, w - kMarginWidth, h - kMarginHeight);
  int bh = buttons_->sizeHint().height();
  // The button is centred vertically in the bottom strip. For example, h=340 and a button 30 high
  // give y = 301 + 4 = 305.
  buttons_->setGeometry(kMarginWidth / 2, h - kButtonStrip + std::max(0, (kButtonStrip - bh) / 2), w - kMarginWidth, bh);
}

bool MessageDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == text_->viewport() && event->type() == QEvent::Paint) undrawn_ = false;
  // A press of OK on a text not drawn yet is dropped: the button's own repaint on the press would
  // draw the text just before the release confirmed it. (Enter clicks without a press.)
  if (watched == ok_ && undrawn_) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: return true;
      case QEvent::KeyPress: {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Select) return true;
        break;
      }
      default: break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

QtMessageDialogs::QtMessageDialogs() = default;

QtMessageDialogs::~QtMessageDialogs() {
  for (auto& [id, dialog] : open_) delete dialog;
}

// thread() is the thread that owns this object, which is the GUI thread when the object is created
// there.
bool QtMessageDialogs::OnGuiThread() const { return QThread::currentThread() == thread(); }

HRESULT QtMessageDialogs::Post(std::function<void()> task) {
  // The task runs later on this object's thread, so Post returns S_OK before it has run.
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
  return S_OK;
}

HRESULT QtMessageDialogs::Open(const vtx::ui::MessageDialogSpec& spec, std::function<void(int)> ended,
                               vtx::ui::MessageDialogId* id) {
  if (!id) return E_POINTER;
  *id = 0;
  if (!OnGuiThread()) return E_UNEXPECTED;
  auto* dialog = new MessageDialog(spec);
  vtx::ui::MessageDialogId mine = next_++;
  open_[mine] = dialog;
  // When a dialog ends, its entry is erased and deleted later, before ended runs, so ended never
  // finds it open.
  connect(dialog, &QDialog::finished, this, [this, mine, ended = std::move(ended)](int result) {
    auto it = open_.find(mine);
    if (it == open_.end()) return;
    it->second->deleteLater();
    open_.erase(it);
    if (ended) ended(result);
  });
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  *id = mine;
  return S_OK;
}

void QtMessageDialogs::SetText(vtx::ui::MessageDialogId id, const char* text, bool replace) {
  if (MessageDialog* dialog = Find(id)) dialog->SetText(text, replace);
}

void QtMessageDialogs::Close(vtx::ui::MessageDialogId id) {
  if (!OnGuiThread()) {
    QMetaObject::invokeMethod(this, [this, id] { Close(id); }, Qt::QueuedConnection);
    return;
  }
  auto it = open_.find(id);
  if (it == open_.end()) return;
  MessageDialog* dialog = it->second;
  open_.erase(it);
  // Disconnected first, so a dialog closed here never calls its ended callback.
  dialog->disconnect(this);
  dialog->hide();
  dialog->deleteLater();
}

HRESULT QtMessageDialogs::ShowModal(const vtx::ui::MessageDialogSpec& spec, int* result) {
  if (!result) return E_POINTER;
  if (!OnGuiThread()) {
    HRESULT hr = E_FAIL;
    // The caller blocks until the GUI thread has shown the dialog and it has ended. This is why hr
    // and result can be captured by reference; hr stays E_FAIL if the call never runs.
    QMetaObject::invokeMethod(this, [&] { hr = ShowModal(spec, result); }, Qt::BlockingQueuedConnection);
    return hr;
  }
  MessageDialog dialog(spec);
  dialog.setWindowModality(Qt::ApplicationModal);
  *result = dialog.exec();
  return S_OK;
}

MessageDialog* QtMessageDialogs::Find(vtx::ui::MessageDialogId id) const {
  auto it = open_.find(id);
  return it == open_.end() ? nullptr : it->second;
}

// The backend that was installed before is kept, so the destructor can put it back.
QtMessageDialogsScope::QtMessageDialogsScope()
    : dialogs_(std::make_unique<QtMessageDialogs>()), previous_(vtx::ui::SetMessageDialogBackend(dialogs_.get())) {}

QtMessageDialogsScope::~QtMessageDialogsScope() { vtx::ui::SetMessageDialogBackend(previous_); }

}  // namespace vtx::manager

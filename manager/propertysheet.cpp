/*
 * Implements a tabbed dialog whose pages start as empty containers that the owner fills through
 * callbacks. The constructor wires OK to accept, Cancel to reject, Apply to onApply(false) and tab
 * switches to View. Start must come after the pages are added: before it View ignores every page.
 * Start then runs onBuild over all pages, fits the window and opens a page, whose first view fires
 * onFirstView. The vectors viewed_ and changed_ grow with AddPage and are indexed by tab, and
 * changed_ drives the Apply button; applying_ keeps OK and Apply from entering onApply while it
 * already runs.
 */
#include "manager/propertysheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vtx::manager {

PropertySheet::PropertySheet(QWidget* owner, bool withApply) : QDialog(owner) {
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  // Without scroll buttons every tab stays in view, so the window has to be wide enough for the
  // whole tab bar.
  tabs_->setUsesScrollButtons(false);
  tabs_->setMinimumHeight(360);
  layout->addWidget(tabs_);
  buttons_ = new QDialogButtonBox(this);
  ok_ = buttons_->addButton(QDialogButtonBox::Ok);
  cancel_ = buttons_->addButton(QDialogButtonBox::Cancel);
  if (withApply) {
    apply_ = buttons_->addButton(QDialogButtonBox::Apply);
    apply_->setEnabled(false);
    connect(apply_, &QPushButton::clicked, this, [this] {
      // A click that arrives while onApply runs, for instance from an event loop inside it, is
      // dropped; without onApply, Apply does nothing.
      if (applying_ || !onApply) return;
      applying_ = true;
      onApply(false);
      applying_ = false;
    });
  }
  layout->addWidget(buttons_);
  connect(ok_, &QPushButton::clicked, this, &PropertySheet::accept);
  connect(cancel_, &QPushButton::clicked, this, &PropertySheet::reject);
  // The first addTab also emits currentChanged with index 0; View ignores it because started_ is
  // still false.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { View(index); });
}

PropertySheet::~PropertySheet() = default;

int PropertySheet::AddPage(const QString& title) {
  auto* page = new QWidget;
  int index = tabs_->addTab(page, title);
  // Both vectors stay in step with the tabs only while pages are added here and never removed.
  viewed_.push_back(false);
  changed_.push_back(false);
  return index;
}

int PropertySheet::PageCount() const { return tabs_->count(); }
QWidget* PropertySheet::Page(int index) const { return tabs_->widget(index); }
bool PropertySheet::Viewed(int index) const {
  return index >= 0 && index < static_cast<int>(viewed_.size()) && viewed_[index];
}
int PropertySheet::CurrentPage() const { return tabs_->currentIndex(); }

void PropertySheet::SetCurrentPage(int index) {
  if (index < 0 || index >= PageCount()) return;
  // setCurrentIndex on the current tab emits nothing, so View is called directly; Start(0) with
  // tab 0 already current still gets its first view.
  if (tabs_->currentIndex() == index) {
    View(index);
  } else {
    tabs_->setCurrentIndex(index);
  }
}

void PropertySheet::Start(int index) {
  started_ = true;
  if (onBuild) {
    for (int i = 0; i < PageCount(); ++i) onBuild(i);
    FitPages();
  }
  SetCurrentPage(index);
}

void PropertySheet::View(int index) {
  // A viewed page never gets onFirstView again.
  if (!started_ || index < 0 || index >= static_cast<int>(viewed_.size()) || viewed_[index]) return;
  viewed_[index] = true;
  if (onFirstView) onFirstView(index);
  // The new fields of a visible page show from the event loop; only then do they count.
  FitPages();
  // The immediate call counts what is laid out already; the zero-delay timer counts the fields
  // that appear once the event loop has run.
  QTimer::singleShot(0, this, [this] { FitPages(); });
}

void PropertySheet::FitPages() {
  // A page built or filled later may need more room than the window has: it grows rather than
  // squeeze the page's fields, within the screen.
  if (layout()) layout()->activate();
  // The window only grows, never shrinks, and stops at the screen: a 900x700 hint on a 1280x680
  // work area becomes 900x680.
  QSize want = sizeHint().expandedTo(size());
  if (QScreen* s = screen()) want = want.boundedTo(s->availableGeometry().size());
  if (want != size()) resize(want);
}

void PropertySheet::SetPageChanged(int index, bool changed) {
  if (index < 0 || index >= static_cast<int>(changed_.size())) return;
  changed_[index] = changed;
  // Apply follows all marks together: clearing one page leaves it enabled while another is still
  // marked.
  if (apply_) apply_->setEnabled(AnyPageChanged());
}

bool PropertySheet::PageChanged(int index) const {
  return index >= 0 && index < static_cast<int>(changed_.size()) && changed_[index];
}

bool PropertySheet::AnyPageChanged() const { return std::find(changed_.begin(), changed_.end(), true) != changed_.end(); }

void PropertySheet::SetInputEnabled(bool enabled) {
  // Disabling the tab widget also disables every page inside it.
  tabs_->setEnabled(enabled);
  buttons_->setEnabled(enabled);
}

void PropertySheet::accept() {
  // A second OK, or OK while Apply's onApply runs, is ignored.
  if (applying_) return;
  if (onApply) {
    applying_ = true;
    bool ok = onApply(true);
    applying_ = false;
    // A false answer leaves the sheet open with its pages as they are.
    if (!ok) return;
  }
  QDialog::accept();
}

void PropertySheet::reject() {
  // Also while the buttons are disabled: closing the window is a Cancel whatever runs.
  if (onCancel) onCancel();
  QDialog::reject();
}

}  // namespace vtx::manager

/*
 * Runs the configuration window as a modal pass over a private copy of the settings and hands the
 * result back to the caller. Run builds a PropertySheet from the page objects and starts an update
 * worker for test updates. It also creates a hidden control window that receives the worker's
 * reports. It then loops until the window closes, and Close tears all of it down. Pages are built,
 * initialised and applied lazily through the sheet's onBuild, onFirstView and onApply callbacks.
 * Edits are wired to Command, and lists attached by pages share sorting, Delete, double-click and
 * column-width handling. Apply saves the settings together with staged registry values, and a
 * Cancel after Apply hands back the snapshot that Apply took.
 */
#include "manager/configsheet.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>

#include "engine/foundation/regvalue.h"
#include "engine/foundation/resourcelib.h"
#include "engine/foundation/servercommands.h"
#include "engine/notify/messagewindow.h"
#include "engine/update/updaterun.h"
#include "engine/update/updatesettings.h"
#include "engine/update/updatethread.h"
#include "manager/configtexts.h"
#include "manager/controlids.h"
#include "manager/dialogtexts.h"
#include "manager/listcolumns.h"
#include "manager/managerdefs.h"
#include "manager/offgui.h"
#include "manager/propertysheet.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/ui.h"

namespace vtx::manager {

namespace {

// Id of the control window's timer that switches the title while a test update runs. The title
// limits are the lengths passed to LoadText.
constexpr UINT_PTR kTitleTimer = 2;
constexpr UINT kTitleTimerMs = 500;
constexpr int kTitleMax = 80;
constexpr int kTestTitleMax = 200;

// Turns narrow text into a QString through FromAnsi.
QString Ansi(const std::string& text) { return FromAnsi(text.c_str()); }

// The lists with the common behaviour: their page, commands, sorting and columns.
struct ListKind {
  int listId;
  // Run by the Delete key when nonzero. openCommand is run on a double click, firstSortColumn is
  // used until a header is clicked, and giveToName is passed on to ApplyColumnWidths.
  int removeCommand;  // 0: none
  int openCommand;
  bool sortable;
  int firstSortColumn;
  bool giveToName;
  // In column order: the string id of the header and the name under which the column's width is
  // stored.
  std::vector<std::pair<UINT, const char*>> columns;  // header string, width value
};

// AttachList leaves the first header without text and formats the second with the base unit.
constexpr UINT kImageOnlyHeader = 148;
constexpr UINT kBaseCodeHeader = 199;

// Built once on first use; four list kinds.
const std::vector<ListKind>& ListKinds() {
  static const std::vector<ListKind> kinds = {
      {currencylistpage::kCurrencyList,
       currencylistpage::kRemove,
       currencylistpage::kProperties,
       true,
       0,
       true,
       {{27, "SettingsCurrencyColumn1"},
        {151, "SettingsCurrencyColumn2"},
        {kBaseCodeHeader, "SettingsCurrencyColumn3"},
        {365, "SettingsCurrencyColumn4"},
        {321, "SettingsCurrencyColumn5"},
        {kImageOnlyHeader, "SettingsCurrencyColumn6"}}},
      {databasepage::kDatabaseList,
       databasepage::kRemove,
       databasepage::kProperties,
       true,
       0,
       true,
       {{284, "SettingsAllCurrenciesColumn1"},
        {285, "SettingsAllCurrenciesColumn2"},
        {286, "SettingsAllCurrenciesColumn3"},
        {287, "SettingsAllCurrenciesColumn4"},
        {458, "SettingsAllCurrenciesColumn5"}}},
      {localespage::kLocaleList,
       0,
       localespage::kProperties,
       true,
       1,
       false,
       {{238, "SettingsLocaleListColumn1"}, {237, "SettingsLocaleListColumn2"}}},
      {sourcespage::kSourceList,
       sourcespage::kRemoveSource,
       sourcespage::kEditSource,
       false,
       0,
       false,
       {{336, "SettingsServerListColumn1"}, {337, "SettingsServerListColumn2"}}},
  };
  return kinds;
}

// Null for an id not in the table, and AttachList then ignores the list.
const ListKind* FindKind(int listId) {
  for (const ListKind& s : ListKinds())
    if (s.listId == listId) return &s;
  return nullptr;
}

// Sees a widget's events for the frame.
class EventHook : public QObject {
 public:
  // Parented to the watched widget, so it goes with it; when the hook returns true the event is
  // swallowed.
  EventHook(QObject* parent, std::function<bool(QEvent*)> hook) : QObject(parent), hook_(std::move(hook)) {}
  bool eventFilter(QObject*, QEvent* event) override { return hook_(event); }

 private:
  std::function<bool(QEvent*)> hook_;
};

// WM_CREATE keeps the sheet pointer passed as the create parameter in GWLP_USERDATA. Later
// messages go to OnControlMessage, and before that pointer is set, application messages return 0.
LRESULT ControlWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return 0;
  }
  auto* sheet = reinterpret_cast<ConfigurationSheet*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (sheet) return sheet->OnControlMessage(msg, wParam, lParam);
  return msg >= WM_APP ? 0 : DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Registers the class once per process; GetClassInfoA with a null instance finds an earlier
// registration. On failure Run creates no control window, and TestUpdate then does nothing.
bool RegisterControlWindowClass() {
  WNDCLASSA wc{};
  if (GetClassInfoA(nullptr, kControlWindowClass, &wc)) return true;
  wc.lpfnWndProc = ControlWindowProc;
  wc.hCursor = const_cast<char*>(IDC_ARROW);
  wc.lpszClassName = kControlWindowClass;
  return RegisterClassA(&wc) != 0;
}

}  // namespace

// Control id to help topic for each page index. Only the first eight entries are filled, later
// entries stay empty, and an index out of range gets the static empty map.
const HelpMap& PageHelpMap(int index) {
  static const std::vector<HelpMap> maps = [] {
    std::vector<HelpMap> m(kPageCount);
    {
      using namespace currencylistpage;
      m[0] = {{kCurrencyList, 38},
              {kAdd, 39},
              {kRemove, 41},
              {kProperties, 40},
              {kResetEuroArea, 43},
              {kTestUpdate, 176},
              {kChooseBase, 200},
              {kClearWarnings, 323},
              {kResetHits, 322},
              {kRatesInfo, 346},
              {kUpdateRule, 315},
              {kUpdateRuleLabel, 315},
              {kConflictingEmuLabel, 316},
              {kConflictingEmu, 316},
              {kUnknownCurrenciesLabel, 317},
              {kUnknownCurrencies, 317}};
    }
    {
      using namespace databasepage;
      m[1] = {{kDatabaseList, 288},    {kNew, 289},           {kProperties, 290},
              {kRemove, 291},          {kResetDatabase, 305}, {kResetSelected, 304},
              {kTestDefinitions, 477}, {kDefinitions, 476},   {kDefinitionsLabel, 476}};
    }
    {
      using namespace localespage;
      m[2] = {{kDefaultLocale, 255}, {kLocaleList, 251}, {kProperties, 252}, {kMakeDefault, 253}, {kCopyLocale, 254}};
    }
    {
      using namespace sourcespage;
      m[3] = {{kAutoUpdate, 54},       {kAtLeast, 55},          {kAtLeastLabel, 55},   {kAtLeastUnits, 55},
              {kAtMost, 56},           {kAtMostLabel, 56},      {kAtMostUnits, 56},    {kAddSource, 325},
              {kEditSource, 326},      {kRemoveSource, 327},    {kAttemptsLabel, 330}, {kAttempts, 330},
              {kAttemptsUpDown, 330},  {kRetryPauseLabel, 331}, {kRetryPause, 331},    {kRetryPauseUpDown, 331},
              {kSourceList, 324},      {kMoveUp, 328},          {kMoveDown, 329},      {kSourceOrder, 332},
              {kSourceOrderLabel, 332}};
    }
    {
      using namespace adminpage;
      m[4] = {{kBrowseCustomAction, 354},   {kCustomAction, 353},           {kCustomActionLabel, 353},
              {kRunCustomAction, 355},      {kRunCustomActionLabel, 355},   {kAllowAdminCom, 351},
              {kAllowAdminWebService, 352}, {kCustomActionRunAs, 375},      {kClientValidationLabel, 405},
              {kClientValidation, 405},     {kBrowseClientValidation, 407}, {kClientValidationRunAs, 406}};
    }
    {
      using namespace connectionpage;
      m[5] = {{kDialUp, 62},         {kLan, 63},   {kProxyPort, 67},      {kProxyPortLabel, 67}, {kNoProxyForLan, 68},
              {kDialUpSettings, 64}, {kProxy, 65}, {kProxyHostLabel, 66}, {kProxyHost, 66},      {kProxyAccount, 139},
              {kLanSettings, 227}};
    }
    {
      using namespace warningspage;
      m[6] = {{kMonitorLabel, 358},
              {kMonitor, 358},
              {kMonitorUpDown, 358},
              {kMaxFluctuation, 359},
              {kMaxFluctuationUpDown, 359},
              {kMaxFluctuationLabel, 359},
              {kLastChange, 361},
              {kLastChangeUpDown, 361},
              {kLastChangeLabel, 361},
              {kWarningPause, 362},
              {kWarningPauseLabel, 362},
              {kWarningPauseUpDown, 362},
              {kFluctuationErrorLabel, 360},
              {kFluctuationError, 360},
              {kNoWeekendWarnings, 363},
              {kCrossCheckMaxLabel, 366},
              {kCrossCheckMax, 366},
              {kCrossCheckMaxUpDown, 366},
              {kCrossCheckErrorLabel, 367},
              {kCrossCheckError, 367},
              {kLastChangeEachLabel, 368},
              {kLastChangeEach, 368},
              {kLastChangeEachUpDown, 368},
              {kPartialDataWarnings, 369}};
    }
    {
      using namespace notificationspage;
      m[7] = {{kToLog, 159},
              {kViaEmail, 160},
              {kOnScreen, 161},
              {kProfile, 163},
              {kProfileLabel, 163},
              {kRecipients, 164},
              {kRecipientsLabel, 164},
              {kTestNotification, 162},
              {kToFile, 216},
              {kFileLabel, 217},
              {kFile, 217},
              {kBrowseFile, 218},
              {kMessageOnlyOnce, 53},
              {kCheckNames, 171},
              {kMailSettings, 229}};
    }
    return m;
  }();
  static const HelpMap none;
  return index >= 0 && index < static_cast<int>(maps.size()) ? maps[index] : none;
}

// The window is set by Initialise, so PageWindow stays null for a page never viewed, and Command,
// Apply, TestUpdate and Close skip that page.
struct ConfigurationSheet::Page {
  QWidget* window = nullptr;  // set once initialised
};

// Owned by lists_. The QPointer goes null when the widget is deleted, and fitted is set once
// widths were applied, which Close requires before it stores them.
struct ConfigurationSheet::AttachedList {
  int page;
  const ListKind* kind;
  QPointer<QTreeWidget> list;
  Compare compare;
  bool fitted = false;
};

// The manager's update worker for test updates, with its own handle of the catalogue. Its end
// waits for a run under way, so it is let go off the GUI thread.
struct ConfigurationSheet::Worker {
  HMODULE resources = nullptr;
  CMessageWindow messageWindow;  // the screen channel of the test update, outliving the engine
  std::unique_ptr<IUpdateEngine> engine;
  std::unique_ptr<CUpdateThread> thread;
  // Stops and waits for a run under way before the thread goes, the thread before the engine it
  // was given, and the engine before the library its thread started with. messageWindow, a member,
  // is destroyed after these.
  ~Worker() {
    if (thread) thread->Stop(INFINITE);
    thread.reset();
    engine.reset();
    if (resources) FreeLibrary(resources);
  }
};

// Only keeps the string module and options; nothing is created until Run.
ConfigurationSheet::ConfigurationSheet(HMODULE resources, Options options)
    : resources_(resources), options_(std::move(options)) {}

ConfigurationSheet::~ConfigurationSheet() { Close(); }

// Fails at once when a window is already open. It fails after cleanup when the settings cannot be
// copied, no engine is made, the worker cannot start, or the page factory does not yield exactly
// kPageCount pages. It returns true only when some Apply or OK accepted and the result was copied
// back into settings.
bool ConfigurationSheet::Run(QWidget* owner, const QIcon& icon, CSettings& settings, int startPage,
                             QPointer<PropertySheet>* slot) {
  if (window_) return false;
  if (!settings_.CopyFrom(settings)) return false;
  worker_ = std::make_shared<Worker>();
  // The worker's own handle of the catalogue, freed by its destructor.
  worker_->resources = LoadResourceLibrary(kAppKey);
  worker_->engine = options_.engine ? options_.engine() : MakeUpdateEngine();
  if (!worker_->engine) {
    Close();
    return false;
  }
  // Only the concrete engine gets the screen channel; other engines from the factory run without
  // it.
  if (auto* engine = dynamic_cast<CUpdateEngine*>(worker_->engine.get()))
    engine->Notifier().m_pMessageWindow = &worker_->messageWindow;
  worker_->thread = std::make_unique<CUpdateThread>(std::make_unique<CUpdateSettings>(), *worker_->engine);
  if (FAILED(worker_->thread->Start(worker_->resources, false))) {
    Close();
    return false;
  }
  // An empty page factory gives no pages, so the size check below fails the run.
  pages_ = options_.pages ? options_.pages() : std::vector<std::unique_ptr<IConfigPage>>{};
  if (pages_.size() != kPageCount) {
    Close();
    return false;
  }
  // One Page per index, all without a window until first viewed.
  pageState_.assign(kPageCount, Page{});

  window_ = new PropertySheet(owner, true);
  window_->setWindowIcon(icon);
  SetTitle(kStrConfigurationTitle, kTitleMax);
  window_->OkButton()->setText(CatalogueText(resources_, kStrOk));
  window_->CancelButton()->setText(CatalogueText(resources_, kStrCancel));
  window_->ApplyButton()->setText(CatalogueText(resources_, kStrApply));
  for (auto& page : pages_) window_->AddPage(CatalogueText(resources_, page->TitleId()));
  kits_.clear();
  kits_.resize(kPageCount);
  // The window calls Build when a page is first created, Initialise on its first view and Apply on
  // OK or Apply.
  window_->onBuild = [this](int index) { Build(index); };
  window_->onFirstView = [this](int index) { Initialise(index, false); };
  window_->onApply = [this](bool ok) { return Apply(ok); };

  // Per-run state is reset so the same sheet can run again.
  accepted_ = false;
  afterSave_.clear();
  staged_.clear();
  applied_values_.clear();
  accepted_values_.clear();
  savedByApply_ = false;
  testUpdateStarted_ = false;
  applied_.reset();

  // Never shown; it only takes the worker's posted reports and the title timer, and gets this
  // sheet as its create parameter.
  if (RegisterControlWindowClass())
    controlWindow_ = CreateWindowExA(0, kControlWindowClass, "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, this);
  // A start page out of range falls back to the first, e.g. 12 gives 0.
  window_->Start(startPage >= 0 && startPage < kPageCount ? startPage : 0);
  // Lets the caller reach the window while it runs; cleared before Close deletes it.
  if (slot) *slot = window_;
  window_->show();
  window_->raise();
  window_->activateWindow();

  // The while loop enters the event loop again when it returned while the window is still visible.
  QEventLoop loop;
  QObject::connect(window_, &QDialog::finished, &loop, &QEventLoop::quit);
  // The loop also ends when the program's loops are told to end (the quit path).
  while (window_->isVisible())
    if (loop.exec() < 0) break;
  // A window left open by an ended loop is rejected, so the result below reads as Cancel.
  if (window_->isVisible()) window_->done(QDialog::Rejected);
  // Read before Close deletes the window.
  bool ok = window_->result() == QDialog::Accepted;
  if (slot) *slot = nullptr;
  Close();

  // accepted_ is set only by Apply, so a Cancel without any earlier Apply leaves the caller's
  // settings untouched.
  if (!accepted_) return false;
  // A Cancel after Apply gives back what Apply saved, not the edits made since.
  const CSettings& result = ok || !applied_ ? settings_ : *applied_;
  // On Cancel the values staged since the last Apply are dropped in favour of those it saved.
  if (!ok) accepted_values_ = applied_values_;
  return settings.CopyFrom(result);
}

// Can be called again and again, from the failure paths of Run, after the loop and from the
// destructor. Column widths are stored first, while the widgets still exist, and only for fitted
// lists on initialised pages.
void ConfigurationSheet::Close() {
  for (auto& l : lists_)
    if (l->list && l->fitted && PageWindow(l->page)) {
      std::vector<std::string> names;
      for (auto& c : l->kind->columns) names.push_back(c.second);
      StoreColumnWidths(l->list, names);
    }
  if (controlWindow_) {
    KillTimer(controlWindow_, kTitleTimer);
    DestroyWindow(controlWindow_);
    controlWindow_ = nullptr;
  }
  // A late report of the worker finds no control window and returns at once.
  ReleaseOffGuiThread(std::move(worker_));
  worker_.reset();
  testing_ = false;
  lists_.clear();
  kits_.clear();
  // The kits and lists are dropped before the window whose widgets they refer to, and the pages'
  // widgets go with the window.
  delete window_.data();
  window_ = nullptr;
  pageState_.clear();
  pages_.clear();
}

// Text that loads empty keeps the current title and titleId_, except for the configuration title,
// which is always set.
void ConfigurationSheet::SetTitle(UINT id, int limit) {
  std::string text = LoadText(resources_, id, limit);
  if (text.empty() && id != kStrConfigurationTitle) return;
  titleId_ = id;
  if (window_) window_->setWindowTitle(Ansi(text));
}

QWidget* ConfigurationSheet::PageWindow(int index) const {
  if (index < 0 || index >= static_cast<int>(pageState_.size())) return nullptr;
  return pageState_[index].window;
}

// False while no window is open.
bool ConfigurationSheet::PageChanged(int index) const { return window_ && window_->PageChanged(index); }

// Ignored while a page is being filled by Initialise, so only user edits mark a page; a page
// already marked is left as it is.
void ConfigurationSheet::MarkPageChanged(int index) {
  if (initialising_ || !window_ || window_->PageChanged(index)) return;
  window_->SetPageChanged(index, true);
}

// Null for an index out of range or a page not yet built.
CFormKit* ConfigurationSheet::Kit(int index) const {
  return index >= 0 && index < static_cast<int>(kits_.size()) ? kits_[index].get() : nullptr;
}

// Creates the page's kit and help map, then lets the page build its widgets, then wires every
// child with an id. Widgets created later are not wired.
void ConfigurationSheet::Build(int index) {
  QWidget* page = window_->Page(index);
  kits_[index] = std::make_unique<CFormKit>(page, resources_);
  CFormKit& kit = *kits_[index];
  kit.SetHelpMap(PageHelpMap(index));
  // The currency list's topic names the base currency.
  kit.SetHelpText([this](int, int help) {
    if (help != static_cast<int>(kStrCurrencyListHelp)) return CatalogueText(resources_, static_cast<UINT>(help));
    const char* base = settings_.GetData() ? settings_.GetData()->BaseUnit : "";
    return Ansi(FormatString(resources_, kStrCurrencyListHelp, {FormatInsert(base)}));
  });
  pages_[index]->BuildPage(*this, page, kit, index);
  WireEdits(index, page);
}

// Refill is used after a test update. The page's window is recorded only afterwards, so commands
// raised while filling are dropped. Each list on the page is then sorted, and the page gets a
// selection notice so that controls depending on the selection match it.
void ConfigurationSheet::Initialise(int index, bool refill) {
  QWidget* page = window_->Page(index);
  initialising_ = true;
  if (refill) {
    pages_[index]->RefillPage(*this, page, index);
  } else {
    pages_[index]->InitPage(*this, page, index);
  }
  initialising_ = false;
  pageState_[index].window = page;
  for (auto& l : lists_) {
    if (l->page != index || !l->list) continue;
    if (l->kind->sortable) SortList(l->kind->listId);
    pages_[index]->OnPageNotify(*this, page, {l->kind->listId, LVN_ITEMCHANGED}, index);
  }
}

// False when the page has not been initialised.
bool ConfigurationSheet::Command(int index, int controlId, UINT code) {
  QWidget* page = PageWindow(index);
  if (!page) return false;
  return pages_[index]->OnPageCommand(*this, page, controlId, code, index);
}

// Only widgets whose VtxId is positive are wired, and only to user edits (textEdited, activated,
// clicked), so text set by code does not mark the page. Line edits, combos and checkable buttons
// mark the page changed and run the command, while push buttons only run the command.
void ConfigurationSheet::WireEdits(int index, QWidget* page) {
  for (QWidget* w : page->findChildren<QWidget*>()) {
    int id = VtxId(w);
    if (id <= 0) continue;
    auto edited = [this, index, id](UINT code) {
      MarkPageChanged(index);
      Command(index, id, code);
    };
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      QObject::connect(edit, &QLineEdit::textEdited, edit, [edited] { edited(EN_CHANGE); });
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      QObject::connect(combo, &QComboBox::activated, combo, [edited] { edited(CBN_SELCHANGE); });
      if (combo->lineEdit())
        QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo, [edited] { edited(CBN_EDITCHANGE); });
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      QObject::connect(button, &QAbstractButton::clicked, button, [this, index, id, button, edited] {
        if (button->isCheckable()) {
          edited(BN_CLICKED);
        } else {
          Command(index, id, BN_CLICKED);
        }
      });
    }
  }
}

// Null when no attachment with a live widget has this id.
ConfigurationSheet::AttachedList* ConfigurationSheet::FindList(int listId) {
  for (auto& l : lists_)
    if (l->kind->listId == listId && l->list) return l.get();
  return nullptr;
}

// The stored state when a header was clicked, else the kind's first sort column ascending.
// sortStates_ is not cleared by Run or Close.
ConfigurationSheet::SortState ConfigurationSheet::Sort(int listId) const {
  for (auto& [id, state] : sortStates_)
    if (id == listId) return state;
  const ListKind* kind = FindKind(listId);
  return SortState{kind ? kind->firstSortColumn : 0, false};
}

// Unknown ids and null lists are ignored. The headers come from the kind, with the base-code
// header formatted with the base unit.
void ConfigurationSheet::AttachList(int index, QTreeWidget* list, int listId, Compare compare) {
  const ListKind* kind = FindKind(listId);
  if (!kind || !list) return;
  QStringList headers;
  for (auto& [headerId, name] : kind->columns) {
    std::string text;
    if (headerId == kBaseCodeHeader) {
      const char* base = settings_.GetData() ? settings_.GetData()->BaseUnit : "";
      text = FormatString(resources_, headerId, {FormatInsert(base)});
    } else if (headerId != kImageOnlyHeader) {
      text = LoadText(resources_, headerId);
    }
    headers << Ansi(text);
  }
  list->setColumnCount(static_cast<int>(kind->columns.size()));
  list->setHeaderLabels(headers);
  list->setRootIsDecorated(false);
  list->header()->setSectionsClickable(kind->sortable);
  list->header()->setStretchLastSection(false);

  auto attached = std::make_unique<AttachedList>(AttachedList{index, kind, list, std::move(compare)});
  AttachedList* a = attached.get();
  lists_.push_back(std::move(attached));

  // Forwarded only once the page is initialised.
  QObject::connect(list, &QTreeWidget::itemSelectionChanged, list, [this, index, listId] {
    if (QWidget* page = PageWindow(index))
      pages_[index]->OnPageNotify(*this, page, {listId, LVN_ITEMCHANGED}, index);
  });
  QObject::connect(list, &QTreeWidget::itemDoubleClicked, list, [this, index, kind] {
    if (kind->openCommand) Command(index, kind->openCommand);
  });
  // The same column flips the direction and another column starts ascending, e.g. column 0
  // ascending, a click on 0 gives descending, then a click on 2 gives column 2 ascending.
  QObject::connect(list->header(), &QHeaderView::sectionClicked, list, [this, kind](int column) {
    if (!kind->sortable) return;
    SortState state = Sort(kind->listId);
    state.descending = state.column == column ? !state.descending : false;
    state.column = column;
    auto it = std::find_if(sortStates_.begin(), sortStates_.end(), [&](auto& s) { return s.first == kind->listId; });
    if (it == sortStates_.end()) {
      sortStates_.push_back({kind->listId, state});
    } else {
      it->second = state;
    }
    SortList(kind->listId);
  });
  // Delete is consumed only when the kind has a remove command; any other key passes on.
  list->installEventFilter(new EventHook(list, [this, index, kind, a](QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete &&
        kind->removeCommand) {
      Command(index, kind->removeCommand);
      return true;
    }
    // The widths are fitted to the list's size once it is shown and its page laid out (the page's
    // layout takes effect after the show).
    if (event->type() == QEvent::Show && !a->fitted && a->list) {
      a->fitted = true;
      // Deferred to the next pass of the event loop, after the page's layout has taken effect.
      QTimer::singleShot(0, a->list, [a, kind] {
        std::vector<std::string> names;
        for (auto& c : kind->columns) names.push_back(c.second);
        if (a->list) ApplyColumnWidths(a->list, names, kind->giveToName);
      });
    }
    return false;
  }));
}

// Takes every item out, sorts them and puts them back with the list's signals blocked, so the page
// gets no selection notices, then restores the current item and the selection. The default order
// compares the column's text case-insensitively. Descending swaps the arguments, and the stable
// sort keeps equal items in their previous order.
void ConfigurationSheet::SortList(int listId) {
  AttachedList* a = FindList(listId);
  if (!a) return;
  QTreeWidget* list = a->list;
  SortState state = Sort(listId);
  Compare compare = a->compare ? a->compare : [](const QTreeWidgetItem* x, const QTreeWidgetItem* y, int column) {
    return QString::compare(x->text(column), y->text(column), Qt::CaseInsensitive);
  };
  QTreeWidgetItem* current = list->currentItem();
  QList<QTreeWidgetItem*> selected = list->selectedItems();
  QList<QTreeWidgetItem*> items;
  {
    const QSignalBlocker quiet(list);
    while (list->topLevelItemCount()) items << list->takeTopLevelItem(0);
    std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* x, QTreeWidgetItem* y) {
      return state.descending ? compare(y, x, state.column) < 0 : compare(x, y, state.column) < 0;
    });
    list->addTopLevelItems(items);
    if (current) list->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* item : selected) item->setSelected(true);
  }
}

// Pages are validated in order and unviewed pages are skipped; each page's changed flag is cleared
// as it passes. For Apply, the save happens at the page that clears the last flag. E.g. with pages
// 1 and 3 changed, at page 1 page 3 still shows changed, so the save comes at page 3. When no page
// changed nothing is saved and nothing is accepted. OK saves nothing here and only marks the edits
// accepted.
bool ConfigurationSheet::Apply(bool ok) {
  // OK accepts only once every page has taken its values over: a page that refuses keeps the
  // window open, and a Cancel then must not hand back what the pages before it took over.
  bool okApplied = false;
  for (int i = 0; i < kPageCount; ++i) {
    QWidget* page = PageWindow(i);
    if (!page) continue;
    if (FAILED(pages_[i]->ValidatePage(*this, page, i))) {
      // The page has said why; the sheet stays on it.
      window_->SetCurrentPage(i);
      return false;
    }
    bool anyChanged = window_->AnyPageChanged();
    window_->SetPageChanged(i, false);
    if (ok) {
      okApplied = true;
      continue;
    }
    // Apply: the last page to apply saves, once.
    if (!anyChanged || window_->AnyPageChanged()) continue;
    // Set before saving because SaveSettings writes accepted_values_.
    accepted_values_ = staged_;
    HRESULT hr = SaveSettings(settings_);
    applied_values_ = staged_;
    if (SUCCEEDED(hr)) {
      savedByApply_ = true;
      RunAfterSave();
    }
    // A failed save is reported, yet the pass still counts as accepted and a snapshot is taken.
    if (FAILED(hr)) MessageBoxHResultOK(nullptr, kStrOperationFailed, kStrSaveFailedCaption, resources_, hr);
    accepted_ = true;
    // The snapshot Run hands back on a later Cancel; when the copy fails, the earlier snapshot
    // stays.
    auto copy = std::make_unique<CSettings>();
    if (copy->CopyFrom(settings_)) applied_ = std::move(copy);
  }
  if (okApplied) {
    accepted_ = true;
    accepted_values_ = staged_;
  }
  return true;
}

// Names compare case-insensitively; a second staging overwrites the value and keeps the first
// position.
void ConfigurationSheet::StageValue(const char* name, DWORD value) {
  for (auto& [n, v] : staged_)
    if (_stricmp(n.c_str(), name) == 0) {
      v = value;
      return;
    }
  staged_.emplace_back(name, value);
}

// value may be null just to test whether a name is staged.
bool ConfigurationSheet::StagedValue(const char* name, DWORD* value) const {
  for (auto& [n, v] : staged_)
    if (_stricmp(n.c_str(), name) == 0) {
      if (value) *value = v;
      return true;
    }
  return false;
}

// The settings are saved first, then each accepted value as a DWORD under the application key of
// HKEY_LOCAL_MACHINE. Writing stops at the first failure and returns it; with no values the result
// is that of the settings.
HRESULT ConfigurationSheet::SaveSettings(CSettings& settings) const {
  HRESULT hr = settings.Save();
  for (auto& [name, value] : accepted_values_) {
    if (FAILED(hr)) break;
    hr = RegDwordValue(value).Save(HKEY_LOCAL_MACHINE, kAppKey, name.c_str());
  }
  return hr;
}

// Nothing happens without a control window, worker or window, or while a test runs. Every
// initialised page must validate first. The worker gets a view of the current edits and reports to
// the control window, and a failed post leaves all state as it was.
void ConfigurationSheet::TestUpdate(bool definitionsOnly) {
  if (!controlWindow_ || !worker_ || !window_ || testing_) return;
  for (int i = 0; i < kPageCount; ++i) {
    QWidget* page = PageWindow(i);
    if (page && FAILED(pages_[i]->ValidatePage(*this, page, i))) {
      window_->SetCurrentPage(i);
      return;
    }
  }
  CUpdateSettings view(settings_);
  if (FAILED(worker_->thread->PostUpdate(view, controlWindow_, nullptr, definitionsOnly))) return;
  SetTestRunning(true);
  SetTitle(kStrTestUpdateTitle, kTestTitleMax);
  // The timer switches the title back and forth while the worker is busy.
  SetTimer(controlWindow_, kTitleTimer, kTitleTimerMs, nullptr);
  testUpdateStarted_ = true;
}

void ConfigurationSheet::SetTestRunning(bool running) {
  testing_ = running;
  // Every page, the ones first opened meanwhile too, and the tabs and buttons.
  if (window_) window_->SetInputEnabled(!running);
}

// The done messages carry in wParam the worker's settings that the test produced.
LRESULT ConfigurationSheet::OnControlMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TIMER:
      if (wParam == kTitleTimer && worker_ && worker_->thread->IsBusy())
        SetTitle(titleId_ == kStrConfigurationTitle ? kStrTestUpdateTitle : kStrConfigurationTitle,
                 titleId_ == kStrConfigurationTitle ? kTestTitleMax : kTitleMax);
      return 0;
    case WM_VX_UPDATEDONE:
    case WM_VX_DEFINITIONSDONE:
      OnTestDone(wParam);
      return 0;
    case WM_VX_UPDATEFAILED:
      // The worker has reported the failure itself.
      OnTestEnd();
      return 0;
    case WM_VX_UPDATEIDLE:
      // Notices held back while the worker handed its result over.
      if (worker_) worker_->thread->SendDeferredNotices(CUpdateSettings(settings_));
      return 0;
  }
  // Unhandled application messages return 0; the rest go to the default procedure.
  if (msg >= WM_APP) return 0;
  return DefWindowProcA(controlWindow_, msg, wParam, lParam);
}

// testUpdateChangedRates_ is only ever set here, when the worker has a custom action due.
void ConfigurationSheet::OnTestEnd() {
  KillTimer(controlWindow_, kTitleTimer);
  SetTitle(kStrConfigurationTitle, kTitleMax);
  SetTestRunning(false);
  if (worker_ && worker_->thread->IsCustomActionDue()) testUpdateChangedRates_ = true;
}

// When the report is not a CUpdateSettings or cannot be copied, an out-of-memory error is reported
// and no page is refilled. Otherwise the first four pages that were viewed are refilled, and page
// 0 is marked changed after its refill, which MarkPageChanged would otherwise ignore, so the next
// Apply or OK saves the new data.
void ConfigurationSheet::OnTestDone(WPARAM reported) {
  // Enabled again first: the pages' rules then decide about their own controls.
  OnTestEnd();
  auto* from = dynamic_cast<CUpdateSettings*>(reinterpret_cast<IUpdateSettings*>(reported));
  if (!from || !settings_.CopyFrom(from->Get())) {
    worker_->thread->NotifyError(CUpdateSettings(settings_), false, controlWindow_, kStrOperationFailed,
                                 kStrTestUpdateErrorCaption, worker_->resources, E_OUTOFMEMORY);
    return;
  }
  for (int i = 0; i <= 3; ++i)
    if (PageWindow(i)) Initialise(i, true);
  if (PageWindow(0)) MarkPageChanged(0);
  // After the worker has been let go: it does not wait for the user's answer.
  QTimer::singleShot(0, window_, [this] { WarnWhenListTooShort(); });
}

// Warns only when just existing currencies are updated and the active list is empty or holds one
// currency that is not EUR. E.g. one USD warns, one EUR does not, and two of any kind do not.
void ConfigurationSheet::WarnWhenListTooShort() {
  CSettingsData* d = settings_.GetData();
  if (!d || !d->OnlyUpdateExisting) return;
  CRatesData& rates = settings_.GetRates();
  uint32_t count = rates.Active.GetCount();
  if (count == 0 || (count == 1 && std::strcmp(rates[0]->szCode, "EUR") != 0))
    FormatMessageBox(nullptr, kStrListTooShort, kStrProduct, MB_ICONWARNING | MB_SETFOREGROUND, resources_);
}

// Swapped out first, so actions added while these run wait for the next save.
void ConfigurationSheet::RunAfterSave() {
  std::vector<std::function<void()>> actions;
  actions.swap(afterSave_);
  for (auto& action : actions) action();
}

// Runs the sheet as ConfigurationSheet::Run does.
bool RunConfigurationSheet(ConfigurationSheet& sheet, QWidget* owner, const QIcon& icon, CSettings& settings,
                           int startPage, QPointer<PropertySheet>* slot) {
  return sheet.Run(owner, icon, settings, startPage, slot);
}

}  // namespace vtx::manager

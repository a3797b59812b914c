// Pages 3 to 8 of the configuration window on the offscreen platform: what they show, what they
// store on apply and what they refuse; the duration and number fields; the browse check; the
// warning-limit rule; the watchdog interval; the test notification against a socat peer and,
// once, against the real vtxserver with SMTP (aiosmtpd) and the file channel; the links.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/currency/datasource.h"
#include "engine/foundation/regvalue.h"
#include "engine/foundation/resourcelib.h"
#include "engine/foundation/servercommands.h"
#include "manager/configsession.h"
#include "manager/configsheet.h"
#include "manager/datasourcedialog.h"
#include "manager/duration.h"
#include "manager/filepicker.h"
#include "manager/offgui.h"
#include "manager/propertysheet.h"
#include "manager/qtparts.h"
#include "manager/richtext.h"
#include "manager/serverpages.h"
#include "platform/native/productpaths.h"
#include "tests/manager/fakepages.h"
#include "tests/manager/fakes.h"
#include "tests/manager/fixture.h"
#include "tests/manager/input.h"
#include "tests/manager/serverpeer.h"
#include "tests/manager/sheetrun.h"
#include "tests/manager/waiting.h"
#include "tests/support/net.h"
#include "tests/support/rawpipe.h"

using namespace vtx::manager;
using vtxtest::ManagerEnvironment;
using vtxtest::ScriptedBoxes;
using vtxtest::ScriptedEngine;
using vtxtest::ArrowPoint;
using vtxtest::MouseAt;
using vtxtest::WaitFor;

namespace {

// Message-box type that every refusal in this file must carry; each refused apply compares the
// recorded box's type against it.
constexpr UINT kRefused = 0x10010;

// Loads resource string id from lib and converts it from ANSI to UTF-8, so it compares directly
// with the texts ScriptedBoxes records and with QString values.
std::string Text(HMODULE lib, UINT id) { return vtx::AnsiToUtf8(LoadText(lib, id).c_str()); }

// Reads a DWORD under the application key of HKEY_LOCAL_MACHINE. If loading fails it returns
// missing, so an absent value cannot pass for an expected one such as 600 or 7200.
DWORD StoreDword(const char* name, DWORD missing = 0xDEADBEEF) {
  RegDwordValue v;
  return SUCCEEDED(v.Load(HKEY_LOCAL_MACHINE, g_szAppKey, name)) ? static_cast<DWORD>(v) : missing;
}

// Maps a null CStringA to an empty string, so an unset field compares equal to the "" used in the
// data tables.
std::string Str(const CStringA& s) { return s.c_str() ? s.c_str() : ""; }

// Builds a source on the heap and hands the pointer to the settings' list; filter may stay null.
// Sources are added in call order, which the order tests rely on.
void AddSource(CSettings& settings, const char* url, const char* filter = nullptr) {
  auto* s = new CDataSource;
  s->SetURL(url);
  s->SetFilter(filter);
  settings.GetData()->Sources.Add(s);
}

// The file dialogs answer from the test.
struct ScriptedPicker : IFilePicker {
  // Returned unchanged by every ask, so an unset answer comes back as std::nullopt.
  std::optional<QString> answer;
  // Hold the arguments of the latest ask only; folder receives the start folder for opening and
  // the proposed path for saving.
  QString folder, filter;
  int asked = 0;
  // Records where browsing starts and with which filter, then gives the scripted answer.
  std::optional<QString> OpenFile(QWidget*, const QString& f, const QString& flt) override {
    ++asked;
    folder = f;
    filter = flt;
    return answer;
  }
  // For saving, the proposed path includes the file name. notificationsEnabling therefore expects
  // a full path ending in the typed name in folder.
  std::optional<QString> SaveFile(QWidget*, const QString& path, const QString& flt) override {
    ++asked;
    folder = path;
    filter = flt;
    return answer;
  }
};

// One run of the window with the product's pages on a private store; the script runs once the
// window is open and must close it.
struct PagesRun : vtxtest::WindowRun {
  // The setup copies the source tree's filter resources into the private environment and records
  // their folder as the "Filters" app string, so page 3 can show a filter's display name instead
  // of its file name. Each entry in answers feeds ScriptedBoxes, one per box shown, in order.
  explicit PagesRun(std::deque<int> answers = {})
      : WindowRun({}, [](ManagerEnvironment& env) {
          std::string filters = env / "filters";
          std::filesystem::copy(vtxtest::SourcePath("resources/filters"), filters);
          vtxtest::PutAppString("Filters", filters);
        }),
        boxes(std::move(answers)) {
    // Sets this run's limit to 30000 ms.
    limitMs = 30000;
  }
  // Declared after the base but filled from answers in the initializer list, before any script
  // runs.
  ScriptedBoxes boxes;

  // Fetched again after Run rather than held: after OK the window can hand back a new settings
  // block.
  CSettingsData& Data() { return *settings.GetData(); }
  // Finds a control by page number and control id through that page's kit.
  QWidget* Control(int page, int id) { return sheet->Kit(page)->Control(id); }
  template <class W>
  W* Control(int page, int id) {
    return qobject_cast<W*>(Control(page, id));
  }
  // The up-down id names the whole duration box. dynamic_cast is used because CDurationSpinBox is
  // reached through that id.
  CDurationSpinBox* Duration(int page, int upDownId) {
    return dynamic_cast<CDurationSpinBox*>(Control(page, upDownId));
  }
};

// Focus events need an active window, which the offscreen platform does not make by itself.
void Activate(QWidget* w) {
  // QVERIFY returns only from this helper on failure. The calling test goes on but is already
  // marked failed.
  QApplication::setActiveWindow(w->window());
  QVERIFY(QTest::qWaitForWindowActive(w->window()));
}

// Leaves the focused field, as a click elsewhere does.
void Leave(QWidget* elsewhere) {
  // QTRY_VERIFY polls because focus moves through queued events. Losing focus is what makes a
  // duration field apply the warning-limit rule.
  elsewhere->setFocus();
  QTRY_VERIFY(elsewhere->hasFocus());
}

// Select-all makes the keys replace the old text. Empty text is sent as Delete because keyClicks
// with an empty string sends nothing and would leave the old value.
void Type(QLineEdit* edit, const QString& text) {
  Activate(edit);
  edit->setFocus();
  edit->selectAll();
  if (text.isEmpty()) {
    QTest::keyClick(edit, Qt::Key_Delete);
  } else {
    QTest::keyClicks(edit, text);
  }
}

// Texts of one column over the top-level rows, in display order.
QStringList Column(QTreeWidget* list, int column) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
  return out;
}

// Clearing first leaves only the given row selected, so the move, edit and remove buttons react to
// that row alone.
void Select(QTreeWidget* list, int row) {
  list->clearSelection();
  list->setCurrentItem(list->topLevelItem(row));
}

// Acts on the next modal dialog once it is open.
void WhenModal(const std::function<void(QWidget*)>& act) {
  // A modal dialog's exec blocks inside the click that opened it, so the action has to come from a
  // timer firing in the dialog's nested loop. Arm it before that click.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    QWidget* modal = QApplication::activeModalWidget();
    // Polls every 20 ms until a visible modal widget exists; until then nothing happens.
    if (!modal || !modal->isVisible()) return;
    // Stopping before act keeps act's own event processing from running it a second time.
    timer->stop();
    timer->deleteLater();
    act(modal);
  });
  timer->start(20);
}

// The data-source dialog, once it opens, gets the address typed and OK.
void TypeAddressWhenAsked(const std::string& url) {
  WhenModal([url](QWidget* modal) {
    // On a wrong dialog type the QVERIFY returns from this lambda only, and the test is marked
    // failed.
    auto* d = dynamic_cast<CDataSourceDialog*>(modal);
    QVERIFY(d);
    QLineEdit* address = d->AddressBox()->lineEdit();
    // Replaces whatever address the dialog shows. OK then closes it, and the click that opened it
    // returns.
    address->selectAll();
    QTest::keyClicks(address, QString::fromStdString(url));
    d->OkButton()->click();
  });
}

// Each value becomes four bytes of the pipe record. The offsets 8 and 20 used in
// testNotificationRecord depend on that width.
std::string U32(uint32_t v) { return vtxtest::U32(v); }

}  // namespace

// QTEST_MAIN runs each private slot as a test. A slot ending in _data supplies rows, and its
// partner runs once per row.
class ServerPagesTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- Page 3 ----

  // Up and down reorder the sources and the store keeps the new order; at most above at least
  // becomes at least, also while the schedule is off and its fields disabled.
  void sourcesOrderAndSchedule() {
    // Three sources a, b, c in that order. The schedule is off, with at least 3600 s and at most
    // 7200 s.
    PagesRun run;
    CSettingsData& d = run.Data();
    d.Sources.Empty();
    for (const char* url : {"https://a.example/", "https://b.example/", "https://c.example/"}) AddSource(run.settings, url);
    d.AutoUpdate = 0;
    d.UpdateAtLeast = 3600;
    d.UpdateAtMost = 7200;
    QStringList before, after;
    QString shownAtMost;
    bool fieldsDisabled = false, upAtTop = true, downAtBottom = true;
    run.Run(3, [&](PropertySheet& w) {
      auto* list = run.Control<QTreeWidget>(3, sourcespage::kSourceList);
      // With AutoUpdate 0 both schedule fields start disabled.
      fieldsDisabled = !run.Control(3, sourcespage::kAtLeastUpDown)->isEnabled() &&
                       !run.Control(3, sourcespage::kAtMostUpDown)->isEnabled();
      before = Column(list, 0);
      // Up must be disabled on the first row and Down on the last row (index 2).
      Select(list, 0);
      upAtTop = run.Control(3, sourcespage::kMoveUp)->isEnabled();
      Select(list, 2);
      downAtBottom = run.Control(3, sourcespage::kMoveDown)->isEnabled();
      // Row 2 (c) is still selected, so Up gives a, c, b. Then row 0 (a) with Down gives c, a, b,
      // which is what after must read.
      QTest::mouseClick(run.Control<QPushButton>(3, sourcespage::kMoveUp), Qt::LeftButton);  // c up
      Select(list, 0);
      QTest::mouseClick(run.Control<QPushButton>(3, sourcespage::kMoveDown), Qt::LeftButton);  // a down
      after = Column(list, 0);
      // Apply stores without closing, so the at-most field can then be read as the rule left it.
      w.ApplyButton()->click();
      shownAtMost = QString::fromStdString(run.Duration(3, sourcespage::kAtMostUpDown)->Text());
      // Cancel after Apply: the applied values stay in the store and are read below.
      w.reject();
    });
    QVERIFY(fieldsDisabled);
    QVERIFY(!upAtTop);
    QVERIFY(!downAtBottom);
    QCOMPARE(before, (QStringList{"https://a.example/", "https://b.example/", "https://c.example/"}));
    QCOMPARE(after, (QStringList{"https://c.example/", "https://a.example/", "https://b.example/"}));
    CDataSourceList stored;
    // Loads the stored list with every optional argument null; only the URL order is compared.
    QCOMPARE(stored.Load(HKEY_LOCAL_MACHINE, g_szAppKey, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    QStringList order;
    for (CDataSource* s : stored) order << s->GetURL();
    QCOMPARE(order, after);
    QCOMPARE(StoreDword("UpdateAtLeast"), DWORD(3600));
    // At most (7200) was above at least (3600), so the rule stored at least, 3600, for both, even
    // though the fields were disabled. The field shows the same value as "01:00:00".
    QCOMPARE(StoreDword("UpdateAtMost"), DWORD(3600));
    QCOMPARE(shownAtMost, QString("01:00:00"));
  }

  // Removing the only source (Delete on the list) and pressing OK is refused with 108; the window
  // stays on the page.
  void noSourceIsRefused() {
    // One IDOK answers the single refusal box.
    PagesRun run({IDOK});
    run.Data().Sources.Empty();
    AddSource(run.settings, "https://only.example/");
    bool stayed = false, marked = false, editDisabled = false;
    // Opening at page 0 and moving to page 3 lets the test leave page 3 again and check that OK
    // brings it back.
    bool accepted = run.Run(0, [&](PropertySheet& w) {
      w.SetCurrentPage(3);
      auto* list = run.Control<QTreeWidget>(3, sourcespage::kSourceList);
      Select(list, 0);
      list->setFocus();
      // Delete on the focused list removes the selected and only row.
      QTest::keyClick(list, Qt::Key_Delete);
      marked = w.PageChanged(3);
      // With no rows left, Edit and Remove must both be disabled.
      editDisabled = !run.Control(3, sourcespage::kEditSource)->isEnabled() &&
                     !run.Control(3, sourcespage::kRemoveSource)->isEnabled();
      // OK from page 0 runs the checks, and the empty list refuses. The window must then be
      // visible again on page 3.
      w.SetCurrentPage(0);
      w.OkButton()->click();
      stayed = w.isVisible() && w.CurrentPage() == 3;
      w.reject();
    });
    // Run returns false because the window never accepted.
    QVERIFY(!accepted);
    QVERIFY(marked);
    QVERIFY(editDisabled);
    QVERIFY(stayed);
    // Exactly one box: string 108 with the refusal type.
    QCOMPARE(ScriptedBoxes::Shown().size(), size_t{1});
    QCOMPARE(ScriptedBoxes::Shown()[0].text, Text(run.lib, 108));
    QCOMPARE(ScriptedBoxes::Shown()[0].type, kRefused);
  }

  // Add appends, selects and re-enables the order box; Edit (double click) redoes the row.
  void addAndEditThroughTheDialog() {
    PagesRun run;
    run.Data().Sources.Empty();
    // The filter file's display name, found in the copied filters folder, is what column 1 must
    // show.
    AddSource(run.settings, "https://first.example/rates.xml", "eurfeed.ini");
    QStringList rows, filters;
    bool orderBefore = true, orderAfter = false, marked = false;
    // Start values are chosen so the checks fail if the script never runs; for example needed 1 is
    // above shown 0.
    int selected = -1, shown = 0, needed = 1;
    // An address of 23 + 120 + 9 characters checks that the column widens to fit the text.
    const QString longAddress = "https://second.example/" + QString(120, 'x') + "/feed.xml";
    run.Run(3, [&](PropertySheet& w) {
      auto* list = run.Control<QTreeWidget>(3, sourcespage::kSourceList);
      // With one source the order box is disabled; after Add makes two, it must be enabled.
      orderBefore = run.Control(3, sourcespage::kSourceOrder)->isEnabled();
      // Armed before the click because the click blocks while the dialog is modal.
      TypeAddressWhenAsked(longAddress.toStdString());
      QTest::mouseClick(run.Control<QPushButton>(3, sourcespage::kAddSource), Qt::LeftButton);
      // The new address shows whole.
      shown = list->columnWidth(0);
      // The pixel width of the whole address must fit strictly inside the column.
      needed = list->fontMetrics().horizontalAdvance(longAddress);
      orderAfter = run.Control(3, sourcespage::kSourceOrder)->isEnabled();
      marked = w.PageChanged(3);
      // Add appends at index 1 and makes the new row current.
      selected = list->indexOfTopLevelItem(list->currentItem());
      // Second answer for the edit dialog opened by the double click below.
      TypeAddressWhenAsked("https://first.example/other.xml");
      QRect firstRow = list->visualItemRect(list->topLevelItem(0));
      // Twenty pixels in from the left edge lands on the first row's text. The single click first
      // makes row 0 current, so the double click edits that row.
      QPoint first(firstRow.left() + 20, firstRow.center().y());
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first);
      QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first);
      rows = Column(list, 0);
      filters = Column(list, 1);
      w.OkButton()->click();
    });
    QVERIFY(!orderBefore);
    QVERIFY(orderAfter);
    QVERIFY(marked);
    QCOMPARE(selected, 1);
    QVERIFY2(shown > needed, qPrintable(QString("%1 px for %2").arg(shown).arg(needed)));
    // The edit replaced row 0's address in place, and the long address stays at row 1.
    QCOMPARE(rows, (QStringList{"https://first.example/other.xml", longAddress}));
    QCOMPARE(filters.front(), QString("European Central Bank"));
    // OK wrote the two rows into the block, with the edited address first.
    QCOMPARE(run.Data().Sources.GetCount(), 2u);
    QCOMPARE(std::string(run.Data().Sources[0]->GetURL()), std::string("https://first.example/other.xml"));
  }

  // The arrows of every number and duration field mark their page changed.
  void arrowsMarkThePage_data() {
    // Each row gives a page and the up-down id of one number or duration field.
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("upDown");
    QTest::newRow("attempts") << 3 << int{sourcespage::kAttemptsUpDown};
    QTest::newRow("at least") << 3 << int{sourcespage::kAtLeastUpDown};
    QTest::newRow("largest change") << 6 << int{warningspage::kMaxFluctuationUpDown};
    QTest::newRow("watchdog") << 6 << int{warningspage::kMonitorUpDown};
  }
  void arrowsMarkThePage() {
    QFETCH(int, page);
    QFETCH(int, upDown);
    PagesRun run;
    // AutoUpdate 1 keeps page 3's number fields enabled so the arrow click reaches them.
    run.Data().AutoUpdate = 1;
    run.Data().UpdateAttempts = 3;
    bool before = true, after = false;
    run.Run(page, [&](PropertySheet& w) {
      auto* box = run.Control<QAbstractSpinBox>(page, upDown);
      before = w.PageChanged(page);
      // Clicks at the point ArrowPoint picks on the box for true.
      QTest::mouseClick(box, Qt::LeftButton, {}, ArrowPoint(box, true));
      // The page must be marked changed and Apply enabled by the arrow alone.
      after = w.PageChanged(page) && w.ApplyButton()->isEnabled();
      w.reject();
    });
    QVERIFY(!before);
    QVERIFY(after);
  }

  // ---- Page 5 ----

  void connectionApply_data() {
    // Mode stored before opening, and the combo item expected to show it.
    QTest::addColumn<int>("storedProxy");
    QTest::addColumn<int>("shownItem");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("item");  // -2: leave as shown
    QTest::addColumn<bool>("modem");
    QTest::addColumn<QString>("dialUp");
    QTest::addColumn<QString>("proxyServer");
    QTest::addColumn<int>("proxy");
    QTest::addColumn<int>("message");  // 0: accepted
    // Combo item 0 shows mode 2, item 1 mode 0 and item 2 mode 1, so choosing item 2 stores mode
    // 1. Host and port are joined with ':' into the stored server, for example "proxy:8080".
    QTest::newRow("named proxy") << 0 << 1 << "proxy" << "8080" << 2 << false << "" << "proxy:8080" << 1 << 0;
    // Stored mode 1 shows item 2. An empty port blanks the stored server, and the named proxy is
    // then refused with 109.
    QTest::newRow("no port clears, named refused") << 1 << 2 << "proxy" << "" << -2 << false << "" << "" << 1 << 109;
    QTest::newRow("no host") << 2 << 0 << "" << "8080" << 2 << false << "" << ":8080" << 1 << 109;
    // Ports 0 and 65536 fall outside 1 to 65535, and a letter is not a port. Each is refused with
    // 109 under mode 1.
    QTest::newRow("port 0") << 2 << 0 << "proxy" << "0" << 2 << false << "" << "proxy:0" << 1 << 109;
    QTest::newRow("port 65536") << 2 << 0 << "proxy" << "65536" << 2 << false << "" << "proxy:65536" << 1 << 109;
    QTest::newRow("port with a letter") << 2 << 0 << "proxy" << "80a" << 2 << false << "" << "proxy:80a" << 1 << 109;
    QTest::newRow("port 65535") << 2 << 0 << "proxy" << "65535" << 2 << false << "" << "proxy:65535" << 1 << 0;
    // Direct mode (item 1) keeps even port "x": it is stored joined as "proxy:x" and accepted.
    QTest::newRow("direct keeps a bad port") << 0 << 1 << "proxy" << "x" << -2 << false << "" << "proxy:x" << 0 << 0;
    // A mode outside 0 to 2 shows no item (-1) and is stored back unchanged as 7.
    QTest::newRow("unknown mode unchanged") << 7 << -1 << "h" << "1" << -2 << false << "" << "h:1" << 7 << 0;
    // Choosing the modem without a dial-up entry is refused with 107; with an entry it is
    // accepted.
    QTest::newRow("modem without entry") << 2 << 0 << "" << "" << -2 << true << "" << "" << 2 << 107;
    QTest::newRow("modem with entry") << 2 << 0 << "" << "" << -2 << true << "Office" << "" << 2 << 0;
  }
  void connectionApply() {
    QFETCH(int, storedProxy);
    QFETCH(int, shownItem);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(int, item);
    QFETCH(bool, modem);
    QFETCH(QString, dialUp);
    QFETCH(QString, proxyServer);
    QFETCH(int, proxy);
    QFETCH(int, message);
    PagesRun run({IDOK});
    CSettingsData& d = run.Data();
    // Each row's stored mode; the server "stored.example:3128" appears split into the host and
    // port edits.
    d.Proxy = static_cast<uint32_t>(storedProxy);
    d.ProxyServer = "stored.example:3128";
    d.DialUp = dialUp.toStdString().c_str();
    // -3 cannot equal any expected item (-1 to 2), so a script that never ran fails.
    int shown = -3;
    QString shownHost, shownPort;
    bool hostEnabled = false;
    bool accepted = run.Run(5, [&](PropertySheet& w) {
      auto* combo = run.Control<QComboBox>(5, connectionpage::kProxy);
      shown = combo->currentIndex();
      shownHost = run.Control<QLineEdit>(5, connectionpage::kProxyHost)->text();
      shownPort = run.Control<QLineEdit>(5, connectionpage::kProxyPort)->text();
      // The host edit is enabled only while mode 1 shows.
      hostEnabled = run.Control(5, connectionpage::kProxyHost)->isEnabled();
      // -2 leaves the combo as opened, so rows test the stored mode itself.
      if (item != -2) combo->setCurrentIndex(item);
      run.Control<QLineEdit>(5, connectionpage::kProxyHost)->setText(host);
      run.Control<QLineEdit>(5, connectionpage::kProxyPort)->setText(port);
      // The modem flag picks the dial-up radio, otherwise LAN.
      run.Control<QRadioButton>(5, modem ? connectionpage::kDialUp : connectionpage::kLan)->setChecked(true);
      w.OkButton()->click();
      // After a refusal the window stays open; Cancel ends the run.
      if (w.isVisible()) w.reject();
    });
    QCOMPARE(shown, shownItem);
    QCOMPARE(shownHost, QString("stored.example"));
    QCOMPARE(shownPort, QString("3128"));
    QCOMPARE(hostEnabled, storedProxy == 1);
    // A row is accepted exactly when its message is 0.
    QCOMPARE(accepted, message == 0);
    if (message) {
      QCOMPARE(ScriptedBoxes::Shown().size(), size_t{1});
      QCOMPARE(ScriptedBoxes::Shown()[0].text, Text(run.lib, static_cast<UINT>(message)));
      QCOMPARE(ScriptedBoxes::Shown()[0].type, kRefused);
      return;
    }
    QCOMPARE(ScriptedBoxes::Shown().size(), size_t{0});
    // Read again after Run because accepting may hand back a new block.
    CSettingsData& after = run.Data();  // the window handed back a new block
    QCOMPARE(QString::fromStdString(Str(after.ProxyServer)), proxyServer);
    QCOMPARE(int(after.Proxy), proxy);
    QCOMPARE(after.Modem != 0, modem);
  }

  // ---- Page 4 ----

  // The chosen file must lie right in the folder; links and ".." cannot leave it.
  void browseCheck_data() {
    // Each row names the chosen file and the command text stored for it, "" meaning refused.
    QTest::addColumn<QString>("chosen");  // relative to the test's tree
    QTest::addColumn<QString>("stored");  // "" = refused
    QTest::newRow("inside") << "Actions/act.sh" << "act.sh";
    // A name with a blank comes back wrapped in double quotes.
    QTest::newRow("with a blank") << "Actions/a b.sh" << "\"a b.sh\"";
    // ".." is resolved before the check, so sub/../act.sh counts as lying in Actions itself.
    QTest::newRow("through ..") << "Actions/sub/../act.sh" << "act.sh";
    // Only files lying directly in the folder pass. A subfolder or another folder is refused.
    QTest::newRow("subfolder") << "Actions/sub/x.sh" << "";
    QTest::newRow("another folder") << "Other/y.sh" << "";
    // The link lies in Actions but points into Other, so it is refused.
    QTest::newRow("a link out") << "Actions/out.sh" << "";
    // A name containing a double quote is refused, and so is a name that does not exist.
    QTest::newRow("a quote") << "Actions/q\"t.sh" << "";
    QTest::newRow("missing") << "Actions/none.sh" << "";
  }
  void browseCheck() {
    QFETCH(QString, chosen);
    QFETCH(QString, stored);
    vtxtest::TempDir tree;
    namespace fs = std::filesystem;
    fs::create_directories(tree / "Actions/sub");
    fs::create_directories(tree / "Other");
    for (const char* f : {"Actions/act.sh", "Actions/a b.sh", "Actions/sub/x.sh", "Other/y.sh", "Actions/q\"t.sh"})
      std::ofstream(tree / f) << "#!/bin/sh\n";
    // create_symlink takes the target first: Actions/out.sh becomes a link to Other/y.sh.
    fs::create_symlink(tree / "Other/y.sh", tree / "Actions/out.sh");
    // A refusal is nullopt, and value_or turns it into the row's "".
    std::optional<std::string> got = ProgramFromFolder(tree / chosen.toStdString(), tree / "Actions");
    QCOMPARE(QString::fromStdString(got.value_or("")), stored);
  }

  // Browse in the page: the folder of "Actions" (or Path + "/Actions" without it), the filter,
  // the name taken or refused with 439; a typed program with a path is refused on apply.
  void browseAndTypedPrograms() {
    // Two IDOK answers: one for the refused browse and one for the refused apply.
    PagesRun run({IDOK, IDOK});
    namespace fs = std::filesystem;
    std::string product = run.env / "product";
    fs::create_directories(product + "/Actions");
    fs::create_directories(product + "/Validators");
    std::ofstream(product + "/Actions/send rates.sh") << "#!/bin/sh\n";
    std::ofstream(product + "/Validators/check.sh") << "#!/bin/sh\n";
    // No "Actions" value is set, so the action folder is taken as Path + "/Actions".
    vtxtest::PutAppString("Path", product);
    ScriptedPicker picker;
    // Browsing in the page now asks this picker. It is reset to nullptr after the run because the
    // picker lives on this stack frame.
    SetFilePicker(&picker);
    QString actionShown, validationAfterRefusal, askedFolder, filter;
    bool comboEnabledBefore = true, comboEnabledAfter = false, stayed = false;
    run.Run(4, [&](PropertySheet& w) {
      // The run-action combo stays disabled while no action is set and must enable once one is.
      comboEnabledBefore = run.Control(4, adminpage::kRunCustomAction)->isEnabled();
      picker.answer = QString::fromStdString(product + "/Actions/send rates.sh");
      QTest::mouseClick(run.Control<QPushButton>(4, adminpage::kBrowseCustomAction), Qt::LeftButton);
      askedFolder = picker.folder;
      filter = picker.filter;
      // The chosen name has a blank, so the edit shows it quoted.
      actionShown = run.Control<QLineEdit>(4, adminpage::kCustomAction)->text();
      comboEnabledAfter = run.Control(4, adminpage::kRunCustomAction)->isEnabled();
      // Another folder: refused, the edit unchanged.
      run.Control<QLineEdit>(4, adminpage::kClientValidation)->setText("check.sh -v");
      picker.answer = QString::fromStdString(product + "/Actions/send rates.sh");
      QTest::mouseClick(run.Control<QPushButton>(4, adminpage::kBrowseClientValidation), Qt::LeftButton);
      validationAfterRefusal = run.Control<QLineEdit>(4, adminpage::kClientValidation)->text();
      // Typed with a path: refused on apply.
      run.Control<QLineEdit>(4, adminpage::kClientValidation)->setText("../Actions/check.sh");
      w.OkButton()->click();
      stayed = w.isVisible();
      // A quoted bare name with arguments is accepted, and OK closes the window.
      run.Control<QLineEdit>(4, adminpage::kClientValidation)->setText("\"check.sh\" -v");
      w.OkButton()->click();
    });
    SetFilePicker(nullptr);
    QCOMPARE(askedFolder, QString::fromStdString(product + "/Actions"));
    QCOMPARE(filter, QString::fromStdString(Text(run.lib, 350)));
    QCOMPARE(actionShown, QString("\"send rates.sh\""));
    QVERIFY(!comboEnabledBefore);
    QVERIFY(comboEnabledAfter);
    QCOMPARE(validationAfterRefusal, QString("check.sh -v"));
    QVERIFY(stayed);
    QCOMPARE(ScriptedBoxes::Shown().size(), size_t{2});
    // The first box inserts the full chosen path and the folder name; the second inserts the typed
    // text.
    QCOMPARE(ScriptedBoxes::Shown()[0].text,
             vtx::AnsiToUtf8(FormatString(run.lib, 439, {FormatInsert((product + "/Actions/send rates.sh").c_str()),
                                                         FormatInsert("Validators")})
                                 .c_str()));
    QCOMPARE(ScriptedBoxes::Shown()[1].text,
             vtx::AnsiToUtf8(FormatString(run.lib, 439, {FormatInsert("../Actions/check.sh"), FormatInsert("Validators")})
                                 .c_str()));
    QCOMPARE(Str(run.Data().CustomAction), std::string("\"send rates.sh\""));
    QCOMPARE(Str(run.Data().ClientValidation), std::string("\"check.sh\" -v"));
  }

  // The run-as buttons follow the messenger.
  void runAsNeedsTheMessenger() {
    // Two rounds: no peer on the messenger pipe, then a peer listening on it.
    for (bool messenger : {false, true}) {
      PagesRun run;
      vtxtest::SocatPeer peer(run.env.path());
      if (messenger)
        QCOMPARE(peer.Listen(std::string(std::getenv(vtx::env::kRuntimeDir)) + "/HulvaneVantrexMsngPipe", 12, 0), std::string());
      // Starts at the opposite of the expected result, so a script that never ran fails.
      bool enabled = !messenger;
      run.Run(4, [&](PropertySheet& w) {
        enabled = run.Control(4, adminpage::kCustomActionRunAs)->isEnabled() &&
                  run.Control(4, adminpage::kClientValidationRunAs)->isEnabled();
        w.reject();
      });
      QCOMPARE(enabled, messenger);
    }
  }

  // ---- Page 6 ----

  // The warning-limit rule: typing never rewrites a limit; leaving either limit applies it.
  void warningLimits_data() {
    // Stored per-rate limit, the stored per-currency limit, the text typed and which of the two
    // fields got it.
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("old");  // each max as stored
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("field");    // the field typed in
    QTest::addColumn<QString>("shown");  // the per-currency limit after leaving the field
    QTest::addColumn<bool>("enabled");
    // Max 10 h, each grows from 0 to 5 h, below max: leaving the field sets it to max, "10:00:00".
    QTest::newRow("each grew below max") << "10"
                                         << "0"
                                         << "5" << int{warningspage::kLastChangeEach} << "10:00:00" << true;
    // Each shrinks from 12 h to 5 h, below max: leaving the field switches it off, "00:00:00".
    QTest::newRow("each shrank below max") << "10"
                                           << "12"
                                           << "5" << int{warningspage::kLastChangeEach} << "00:00:00" << true;
    // Each typed at 12 h, at or above max 10 h, is kept as typed.
    QTest::newRow("each above max") << "10"
                                    << "0"
                                    << "12" << int{warningspage::kLastChangeEach} << "12:00:00" << true;
    // Max raised from 2 h to 10 h past each (5 h): each follows max to 10 h.
    QTest::newRow("max grew past each") << "2"
                                        << "5"
                                        << "10" << int{warningspage::kLastChange} << "10:00:00" << true;
    // Each at 0 stays 0 when max is raised.
    QTest::newRow("each off stays off") << "2"
                                        << "0"
                                        << "10" << int{warningspage::kLastChange} << "00:00:00" << true;
    // Both limits 0: the pause and the weekends box are disabled.
    QTest::newRow("both off") << "5"
                              << "0"
                              << "0" << int{warningspage::kLastChange} << "00:00:00" << false;
    // "1:2:" does not parse, so each keeps its stored 12 h.
    QTest::newRow("malformed typed") << "10"
                                     << "12"
                                     << "1:2:" << int{warningspage::kLastChangeEach} << "12:00:00" << true;
  }
  void warningLimits() {
    QFETCH(QString, max);
    QFETCH(QString, old);
    QFETCH(QString, typed);
    QFETCH(int, field);
    QFETCH(QString, shown);
    QFETCH(bool, enabled);
    PagesRun run;
    // A bare number parses as hours, so "10" is 36000 s and shows "10:00:00". Every row's texts
    // parse, so dereferencing is fine here.
    run.Data().LastChangeMaxSeconds = *ParseDuration(max.toStdString());
    run.Data().LastChangeEachMaxSeconds = *ParseDuration(old.toStdString());
    QString whileTyping, after;
    bool isEnabled = !enabled;
    run.Run(6, [&](PropertySheet& w) {
      CDurationSpinBox* box = run.Duration(6, field == warningspage::kLastChange ? warningspage::kLastChangeUpDown
                                                                                 : warningspage::kLastChangeEachUpDown);
      Type(box->Edit(), typed);
      // While focus stays in the field, the text is exactly what was typed.
      whileTyping = QString::fromStdString(box->Text());
      // Moving focus to OK is what applies the rule.
      Leave(w.OkButton());
      // The per-currency field is read in every row, whichever field was typed in.
      after = QString::fromStdString(run.Duration(6, warningspage::kLastChangeEachUpDown)->Text());
      // The pause and the weekends box are enabled only while a limit is nonzero.
      isEnabled = run.Control(6, warningspage::kWarningPauseUpDown)->isEnabled() &&
                  run.Control(6, warningspage::kNoWeekendWarnings)->isEnabled();
      w.reject();
    });
    QCOMPARE(whileTyping, typed);
    QCOMPARE(after, shown);
    QCOMPARE(isEnabled, enabled);
  }

  // A partial text is left alone while typing: "4" on the way to "48" is not rewritten.
  void partialLimitIsLeftAlone() {
    PagesRun run;
    // Max 48 h (172800 s). Each starts at 0, so "4" alone would grow below max and be raised to 48
    // h if the rule ran on every key.
    run.Data().LastChangeMaxSeconds = 48 * 3600;
    run.Data().LastChangeEachMaxSeconds = 0;
    QString partial, whole;
    run.Run(6, [&](PropertySheet& w) {
      QLineEdit* edit = run.Duration(6, warningspage::kLastChangeEachUpDown)->Edit();
      Activate(edit);
      edit->setFocus();
      edit->selectAll();
      QTest::keyClicks(edit, "4");
      partial = edit->text();
      // "48" equals max when focus leaves, so it is kept and only reformatted to "48:00:00".
      QTest::keyClicks(edit, "8");
      Leave(w.OkButton());
      whole = edit->text();
      w.reject();
    });
    QCOMPARE(partial, QString("4"));
    QCOMPARE(whole, QString("48:00:00"));
  }

  // Tab goes through the page in screen order, row by row: each rate check's choice, then its
  // limit, then the watchdog and the outdated-rates fields, then the last check box.
  void warningsTabOrder() {
    PagesRun run;
    run.Data().LastChangeMaxSeconds = 3600;  // the pause and the weekends box take the focus
    QStringList order, expected;
    run.Run(6, [&](PropertySheet& w) {
      using namespace warningspage;
      // Expected order: each check's choice then its limit, the watchdog, both outdated-rates
      // limits, the pause, the weekends box, then the last check box.
      for (int id : {kFluctuationError, kMaxFluctuationUpDown, kCrossCheckError, kCrossCheckMaxUpDown, kMonitorUpDown,
                     kLastChangeUpDown, kLastChangeEachUpDown, kWarningPauseUpDown, kNoWeekendWarnings,
                     kPartialDataWarnings})
        expected << QString::number(id);
      // Focus starts on the first field, and one Tab is sent per expected id.
      QWidget* first = run.Control(6, kFluctuationError);
      Activate(first);
      first->setFocus();
      for (int i = 0; i < expected.size(); ++i) {
        QWidget* focused = QApplication::focusWidget();
        // A spin box's edit takes the focus for it.
        while (focused && VtxId(focused) <= 0) focused = focused->parentWidget();
        // A stop inside a spin box is reported as the box itself, whose up-down id is what the
        // list expects.
        if (focused && qobject_cast<QAbstractSpinBox*>(focused->parentWidget())) focused = focused->parentWidget();
        order << (focused ? QString::number(VtxId(focused)) : "none");
        // Tab goes to the widget that really holds focus, not to the ancestor used for the id.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      }
      w.reject();
    });
    QCOMPARE(order, expected);
  }

  // "ApplicationMonitor" is written with the settings only: not by a test update, not by an OK
  // that a later page refused and a Cancel; Apply and the session's save after OK write it.
  void watchdogIntervalIsWrittenWithTheSettings_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<DWORD>("stored");
    QTest::newRow("test update, cancel") << "test" << DWORD(600);
    QTest::newRow("refused OK, cancel") << "refused" << DWORD(600);
    QTest::newRow("apply") << "apply" << DWORD(7200);
    QTest::newRow("OK") << "ok" << DWORD(7200);
  }
  void watchdogIntervalIsWrittenWithTheSettings() {
    QFETCH(QString, how);
    QFETCH(DWORD, stored);
    PagesRun run({IDOK});
    // The stored interval starts at 600 s, shown as "00:10:00".
    vtxtest::PutAppDword(kApplicationMonitor, 600);
    run.Data().MessagesToFile = 1;
    // In the "refused" row the file channel is on with no file name, so page 7 refuses the OK.
    run.Data().MessagesFile = how == "refused" ? nullptr : "/tmp/x.log";
    QString shown;
    bool accepted = run.Run(6, [&](PropertySheet& w) {
      shown = QString::fromStdString(run.Duration(6, warningspage::kMonitorUpDown)->Text());
      // "2" is two hours, so any write stores 7200.
      Type(run.Duration(6, warningspage::kMonitorUpDown)->Edit(), "2");
      // The later page is opened first so the refusal happens after page 6 has been left with the
      // new value.
      if (how == "refused") w.SetCurrentPage(7);
      if (how == "test") {
        // A test update runs on the page's values and must finish before the Cancel below. It must
        // not store the interval.
        run.sheet->TestUpdate(false);
        QVERIFY(WaitFor([&] { return !run.sheet->Testing(); }));
      }
      if (how == "apply") w.ApplyButton()->click();
      if (how == "ok" || how == "refused") w.OkButton()->click();
      if (w.isVisible()) w.reject();
    });
    QCOMPARE(shown, QString("00:10:00"));
    if (how == "ok") {
      QVERIFY(accepted);
      // Right after OK the store still holds 600. Only the session's save writes 7200, and
      // SaveSettings stands in for it here.
      QCOMPARE(StoreDword(kApplicationMonitor), DWORD(600));  // the session saves
      QCOMPARE(run.sheet->SaveSettings(run.settings), S_OK);
    }
    QCOMPARE(StoreDword(kApplicationMonitor), stored);
  }

  // ---- Page 7 ----

  void notificationsApply_data() {
    // Profile stored before opening, and the combo item expected to show it.
    QTest::addColumn<QString>("storedProfile");
    QTest::addColumn<int>("shownItem");
    QTest::addColumn<bool>("mail");
    QTest::addColumn<int>("item");  // -2: leave as shown
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<bool>("smtpSet");  // server and sender stored
    QTest::addColumn<bool>("file");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("profile");  // stored after OK
    QTest::addColumn<int>("message");
    // Item 0 is "<SMTP>" and item 1 the default transport entry. SMTP with server and sender set
    // is accepted.
    QTest::newRow("SMTP") << "<SMTP>" << 0 << true << -2 << "a@example.org" << true << false << "" << "<SMTP>" << 0;
    // SMTP mail without stored server and sender is refused with 461.
    QTest::newRow("SMTP without server") << "<SMTP>" << 0 << true << -2 << "a@example.org" << false << false << ""
                                         << "" << 461;
    // Mail on with no recipients is refused with 165.
    QTest::newRow("no recipients") << "" << 1 << true << 1 << "" << false << false << "" << "" << 165;
    QTest::newRow("the transport") << "" << 1 << true << 1 << "a@example.org" << false << false << ""
                                   << "<Windows Messaging Default>" << 0;
    QTest::newRow("default stays") << "<Windows Messaging Default>" << 1 << false << -2 << "" << false << false << ""
                                   << "<Windows Messaging Default>" << 0;
    // A profile not in the combo shows -1 and is stored back unchanged unless an item is chosen,
    // as the next row does with item 0.
    QTest::newRow("unknown profile unchanged") << "Outlook" << -1 << false << -2 << "" << false << false << ""
                                               << "Outlook" << 0;
    QTest::newRow("SMTP chosen") << "Outlook" << -1 << false << 0 << "" << false << false << "" << "<SMTP>" << 0;
    // The file channel on with no file name is refused with 219.
    QTest::newRow("file without name") << "" << 1 << false << -2 << "" << false << true << "" << "" << 219;
    QTest::newRow("file") << "" << 1 << false << -2 << "" << false << true << "/tmp/n.log"
                          << "<Windows Messaging Default>" << 0;
  }
  void notificationsApply() {
    QFETCH(QString, storedProfile);
    QFETCH(int, shownItem);
    QFETCH(bool, mail);
    QFETCH(int, item);
    QFETCH(QString, recipients);
    QFETCH(bool, smtpSet);
    QFETCH(bool, file);
    QFETCH(QString, fileName);
    QFETCH(QString, profile);
    QFETCH(int, message);
    PagesRun run({IDOK});
    CSettingsData& d = run.Data();
    // An empty stored profile leaves the field null rather than "".
    d.MessagesEmailProfile = storedProfile.isEmpty() ? nullptr : storedProfile.toStdString().c_str();
    if (smtpSet) {
      d.MessagesEmailSmtpServer = "smtp.example.org";
      d.MessagesEmailSender = "vantrex@example.org";
    }
    // -3 cannot equal any expected item, so a script that never ran fails.
    int shown = -3;
    bool accepted = run.Run(7, [&](PropertySheet& w) {
      shown = run.Control<QComboBox>(7, notificationspage::kProfile)->currentIndex();
      run.Control<QAbstractButton>(7, notificationspage::kViaEmail)->setChecked(mail);
      run.Control<QAbstractButton>(7, notificationspage::kToFile)->setChecked(file);
      // -2 leaves the shown item, so those rows store the opened profile.
      if (item != -2) run.Control<QComboBox>(7, notificationspage::kProfile)->setCurrentIndex(item);
      run.Control<QLineEdit>(7, notificationspage::kRecipients)->setText(recipients);
      run.Control<QLineEdit>(7, notificationspage::kFile)->setText(fileName);
      // After a refusal the window stays open; Cancel ends the run.
      w.OkButton()->click();
      if (w.isVisible()) w.reject();
    });
    QCOMPARE(shown, shownItem);
    QCOMPARE(accepted, message == 0);
    if (message) {
      QCOMPARE(ScriptedBoxes::Shown().size(), size_t{1});
      QCOMPARE(ScriptedBoxes::Shown()[0].text, Text(run.lib, static_cast<UINT>(message)));
      QCOMPARE(ScriptedBoxes::Shown()[0].type, kRefused);
      return;
    }
    CSettingsData& after = run.Data();  // the window handed back a new block
    QCOMPARE(QString::fromStdString(Str(after.MessagesEmailProfile)), profile);
    QCOMPARE(QString::fromStdString(Str(after.MessagesEmailRecipients)), recipients);
    QCOMPARE(QString::fromStdString(Str(after.MessagesFile)), fileName);
    QCOMPARE(after.MessagesViaEmail != 0, mail);
    QCOMPARE(after.MessagesToFile != 0, file);
  }

  // Enabling: the file fields with their box, the mail fields with theirs, mail settings for
  // SMTP only, check names never; browse for the file asks to save in the logs folder.
  void notificationsEnabling() {
    PagesRun run;
    // The application-data variable points into the private environment, so the logs folder
    // resolves under env/appdata.
    vtxtest::ScopedEnv appData(vtx::env::kAppData, run.env / "appdata");
    run.Data().MessagesToFile = 0;
    run.Data().MessagesViaEmail = 1;
    // The SMTP profile shows first, which is the only case where the mail settings button is
    // enabled.
    run.settings.SetMessageEmailProfileSmtp();
    ScriptedPicker picker;
    picker.answer = "/tmp/chosen.log";
    SetFilePicker(&picker);
    // Each flag starts at the opposite of its expected value.
    bool fileOff = true, fileOn = false, smtpSettings = false, transportSettings = true, checkNames = true;
    QString fileName;
    run.Run(7, [&](PropertySheet& w) {
      fileOff = run.Control(7, notificationspage::kFile)->isEnabled() ||
                run.Control(7, notificationspage::kBrowseFile)->isEnabled();
      // MessagesToFile was 0, so this click switches the file channel on and enables its edit and
      // browse.
      run.Control<QAbstractButton>(7, notificationspage::kToFile)->click();
      fileOn = run.Control(7, notificationspage::kFile)->isEnabled() &&
               run.Control(7, notificationspage::kBrowseFile)->isEnabled();
      smtpSettings = run.Control(7, notificationspage::kMailSettings)->isEnabled();
      checkNames = run.Control(7, notificationspage::kCheckNames)->isEnabled();
      auto* combo = run.Control<QComboBox>(7, notificationspage::kProfile);
      combo->setFocus();
      // Down moves the combo from SMTP (item 0) to the transport entry, which disables the mail
      // settings button.
      QTest::keyClick(combo, Qt::Key_Down);
      transportSettings = run.Control(7, notificationspage::kMailSettings)->isEnabled();
      checkNames = checkNames || run.Control(7, notificationspage::kCheckNames)->isEnabled();
      // A bare name typed before browsing is proposed inside the logs folder.
      run.Control<QLineEdit>(7, notificationspage::kFile)->setText("vantrex.log");
      QTest::mouseClick(run.Control<QPushButton>(7, notificationspage::kBrowseFile), Qt::LeftButton);
      fileName = run.Control<QLineEdit>(7, notificationspage::kFile)->text();
      w.reject();
    });
    // Reset because the picker lives on this stack frame.
    SetFilePicker(nullptr);
    QVERIFY(!fileOff);
    QVERIFY(fileOn);
    QVERIFY(smtpSettings);
    QVERIFY(!transportSettings);
    QVERIFY(!checkNames);
    // For saving, folder holds the whole proposed path: logs folder plus the typed name.
    QCOMPARE(picker.folder, QString::fromStdString(run.env / "appdata/Hulvane/Vantrex/Logs/vantrex.log"));
    QCOMPARE(picker.filter, QString::fromStdString(Text(run.lib, 220)));
    QCOMPARE(fileName, QString("/tmp/chosen.log"));
  }

  // The test notification: the page's unapplied values reach the server's pipe as the record,
  // with the four zero bytes; the test button is disabled while it is sent; without a server nothing is sent
  // and nothing shown; a reply after the window closed is dropped.
  void testNotificationRecord() {
    PagesRun run;
    std::string pipe = std::string(std::getenv(vtx::env::kRuntimeDir)) + "/HulvaneVantrexAppPipe";
    CSettingsData& d = run.Data();
    // Stored values; the page then switches mail and file on without applying.
    d.MessagesOnScreen = 0;
    d.MessagesToLog = 1;
    d.MessagesViaEmail = 0;
    run.settings.SetMessageEmailProfileSmtp();
    d.MessagesEmailSmtpServer = "127.0.0.1:2525";
    d.MessagesEmailSender = "vantrex@example.org";
    const std::string recipients = "ops@example.org";
    const std::string file = "/tmp/notes.log";
    // Five NUL-terminated strings in this order: profile, recipients, sender, server, file.
    const std::string strings = "<SMTP>" + std::string(1, '\0') + recipients + std::string(1, '\0') +
                                "vantrex@example.org" + std::string(1, '\0') + "127.0.0.1:2525" + std::string(1, '\0') +
                                file + std::string(1, '\0');
    // cbData covers five four-byte flags (20 bytes) plus the strings and their five terminators: 6
    // + 15 + 19 + 14 + 14 + 20 + 5 = 93.
    const uint32_t cbData = static_cast<uint32_t>(6 + recipients.size() + 19 + 14 + file.size() + 25);
    // Ten four-byte words (40 bytes), the 73 bytes of strings, then four zero bytes, 117 bytes in
    // all. The flags read 0, 1, 1, 1, 0.
    const std::string expected = U32(WM_COPYDATA) + U32(0) + U32(0) + U32(WM_VX_TESTNOTIFICATION) + U32(cbData) +
                                 U32(0) + U32(1) + U32(1) + U32(1) + U32(0) + strings + std::string(4, '\0');
    vtxtest::SocatPeer peer(run.env.path());
    // Listen takes the number of bytes to read, here the full record length.
    QCOMPARE(peer.Listen(pipe, expected.size(), 0, 1), std::string());
    bool disabledWhileSending = false, enabledAfter = false;
    run.Run(7, [&](PropertySheet& w) {
      run.Control<QAbstractButton>(7, notificationspage::kViaEmail)->click();
      run.Control<QAbstractButton>(7, notificationspage::kToFile)->click();
      run.Control<QLineEdit>(7, notificationspage::kRecipients)->setText(QString::fromStdString(recipients));
      run.Control<QLineEdit>(7, notificationspage::kFile)->setText(QString::fromStdString(file));
      QTest::mouseClick(run.Control<QPushButton>(7, notificationspage::kTestNotification), Qt::LeftButton);
      // Read right after the click: the button is disabled while the record is sent.
      disabledWhileSending = !run.Control(7, notificationspage::kTestNotification)->isEnabled();
      // The button comes back once the exchange ends.
      enabledAfter = WaitFor([&] { return run.Control(7, notificationspage::kTestNotification)->isEnabled(); });
      w.reject();
    });
    QVERIFY(disabledWhileSending);
    QVERIFY(enabledAfter);
    std::string got = peer.Received();
    QCOMPARE(got.size(), expected.size());
    // Bytes 8 to 11 and 20 to 23 are not set by the test, so they are blanked and only the fixed
    // parts are compared.
    got.replace(8, 4, 4, '\0');
    got.replace(20, 4, 4, '\0');
    // Compared as hex so a mismatch prints readable bytes.
    QCOMPARE(QByteArray::fromStdString(got).toHex(), QByteArray::fromStdString(expected).toHex());
    QCOMPARE(ScriptedBoxes::Shown().size(), size_t{0});
    // The page's values were sent but never applied, so the store holds no file name.
    QCOMPARE(vtxtest::StoreString("MessagesFile"), std::string());  // sent, not saved

    // The server goes away after the page opened: nothing is sent, nothing shown.
    PagesRun gone;
    vtxtest::SocatPeer second(gone.env.path());
    std::string pipe2 = std::string(std::getenv(vtx::env::kRuntimeDir)) + "/HulvaneVantrexAppPipe";
    QCOMPARE(second.Listen(pipe2, expected.size(), 0), std::string());
    bool wasEnabled = false, enabledAfterClick = false;
    gone.Run(7, [&](PropertySheet& w) {
      wasEnabled = gone.Control(7, notificationspage::kTestNotification)->isEnabled();
      // The peer stops and its pipe is removed after the page opened, so the click finds no
      // server.
      second.Stop();
      unlink(pipe2.c_str());
      QTest::mouseClick(gone.Control<QPushButton>(7, notificationspage::kTestNotification), Qt::LeftButton);
      // Nothing was sent, so the button is still enabled right after the click.
      enabledAfterClick = gone.Control(7, notificationspage::kTestNotification)->isEnabled();
      w.reject();
    });
    QVERIFY(wasEnabled);
    QVERIFY(enabledAfterClick);
    QVERIFY(second.Requests().empty());
    QCOMPARE(ScriptedBoxes::Shown().size(), size_t{0});
  }

  void testNotificationReplyAfterClose() {
    PagesRun run;
    std::string pipe = std::string(std::getenv(vtx::env::kRuntimeDir)) + "/HulvaneVantrexAppPipe";
    vtxtest::SocatPeer peer(run.env.path());
    // Listening on the application pipe; a reply is sent back after the window closes.
    QCOMPARE(peer.Listen(pipe, 24 + 16, 0, 2), std::string());
    run.Run(7, [&](PropertySheet& w) {
      QTest::mouseClick(run.Control<QPushButton>(7, notificationspage::kTestNotification), Qt::LeftButton);
      w.reject();
    });
    // Waits until the peer has received the request.
    QVERIFY(WaitFor([&] { return !peer.Requests().empty(); }));
    // No check follows: the test stands on the process coming through the late reply.
    QTest::qWait(3000);  // the reply comes after the window has gone
  }

  // Once end to end: the real vtxserver sends the test text by SMTP to aiosmtpd and into the
  // messages file (in the log folder), from the page's values.
  void testNotificationThroughTheServer() {
    PagesRun run;
    // The stored on-screen and log channels are off, leaving the mail and file channels.
    vtxtest::PutAppDword("MessagesOnScreen", 0);
    vtxtest::PutAppDword("MessagesToLog", 0);
    // A free port for the SMTP script, and a private folder for the mails it writes.
    int smtpPort = vtxtest::FreePort();
    std::string mails = run.env / "mails";
    mkdir(mails.c_str(), 0700);
    QProcess smtp;
    smtp.setProcessChannelMode(QProcess::ForwardedChannels);
    // The script takes the port and the folder, and writes each mail as mail-N.txt there.
    smtp.start("/usr/bin/python3", {QString::fromStdString(vtxtest::SourcePath("tests/engine/notify/smtpserver.py")),
                                    QString::number(smtpPort), QString::fromStdString(mails)});
    QVERIFY2(smtp.waitForStarted(10000), "python3-aiosmtpd (tools/packages.txt)");
    // The server process starts only once the SMTP port accepts connections.
    QVERIFY(WaitFor([&] { return vtxtest::Accepts(smtpPort); }));
    vtxtest::ServerProcess server(run.env);
    QVERIFY(server.Start());
    vtxtest::Endpoint relay;
    // The relay forwards the application pipe to the started server and records each request.
    QVERIFY(relay.Relay(g_szAppPipe, server.Pipe()));
    // A caller may name a file of the server's log folder (or the configured one), nowhere else.
    std::string file = run.env / "appdata/Hulvane/Vantrex/Logs/notifications.log";
    // Server and sender are stored on the block. Recipients, channels and the file come only from
    // the page.
    run.Data().MessagesEmailSmtpServer = ("127.0.0.1:" + std::to_string(smtpPort)).c_str();
    run.Data().MessagesEmailSender = "vantrex@example.org";
    run.Run(7, [&](PropertySheet& w) {
      run.Control<QAbstractButton>(7, notificationspage::kOnScreen)->setChecked(false);
      run.Control<QAbstractButton>(7, notificationspage::kToLog)->setChecked(false);
      run.Control<QAbstractButton>(7, notificationspage::kToFile)->setChecked(true);
      run.Control<QLineEdit>(7, notificationspage::kFile)->setText(QString::fromStdString(file));
      run.Control<QAbstractButton>(7, notificationspage::kViaEmail)->setChecked(true);
      // Item 0 is the SMTP profile.
      run.Control<QComboBox>(7, notificationspage::kProfile)->setCurrentIndex(0);
      run.Control<QLineEdit>(7, notificationspage::kRecipients)->setText("ops@example.org");
      QTest::mouseClick(run.Control<QPushButton>(7, notificationspage::kTestNotification), Qt::LeftButton);
      // Waits up to 60000 ms for the server's answer to re-enable the button.
      QVERIFY(WaitFor([&] { return run.Control(7, notificationspage::kTestNotification)->isEnabled(); }, 60000));
      w.reject();
    });
    // String 175 is the test text; it must reach both the file and the mail.
    std::string text = Text(run.lib, 175);
    QVERIFY(WaitFor([&] { return vtxtest::ReadFile(file).find(text) != std::string::npos; }));
    std::string mail;
    QVERIFY(WaitFor([&] { return !(mail = vtxtest::ReadFile(mails + "/mail-1.txt")).empty(); }));
    QVERIFY2(mail.find("rcpt: \"ops@example.org\"") != std::string::npos, mail.c_str());
    // Only the first 40 characters of the text are looked for in the mail.
    QVERIFY2(mail.find(text.substr(0, 40)) != std::string::npos, mail.c_str());
    // Exactly one request went through the relay; it carried both channels.
    QCOMPARE(relay.Requests().size(), size_t{1});
    QCOMPARE(ScriptedBoxes::Shown().size(), size_t{0});

    // A file elsewhere is refused by the server: the page says why nothing was written.
    std::string elsewhere = run.env / "elsewhere.log";
    QString note;
    bool noteBefore = true;
    run.Run(7, [&](PropertySheet& w) {
      run.Control<QAbstractButton>(7, notificationspage::kViaEmail)->setChecked(false);
      run.Control<QAbstractButton>(7, notificationspage::kToFile)->setChecked(true);
      run.Control<QLineEdit>(7, notificationspage::kFile)->setText(QString::fromStdString(elsewhere));
      QLabel* label = nullptr;
      // The note is taken to be the page's word-wrapping label.
      for (QLabel* l : w.Page(7)->findChildren<QLabel*>())
        if (l->wordWrap()) label = l;
      QVERIFY(label);
      // The note is hidden until the server answers with a refusal.
      noteBefore = label->isVisible();
      QTest::mouseClick(run.Control<QPushButton>(7, notificationspage::kTestNotification), Qt::LeftButton);
      // Both the button re-enabling and the note showing mark the refused answer.
      QVERIFY(WaitFor(
          [&] { return run.Control(7, notificationspage::kTestNotification)->isEnabled() && label->isVisible(); }));
      note = label->text();
      w.reject();
    });
    QVERIFY(!noteBefore);
    // The note must name the refused path and the log folder; the server created no such file.
    QVERIFY2(note.contains(QString::fromStdString(elsewhere)) && note.contains("log folder"), qPrintable(note));
    QVERIFY(!QFile::exists(QString::fromStdString(elsewhere)));
    // Stops the SMTP script and waits up to 5000 ms for it to finish.
    smtp.terminate();
    smtp.waitForFinished(5000);
  }

  // ---- Page 8 ----

  // The web-service link opens "WebServiceURL" when it is set, else the documentation link of
  // string 423; the support link opens the maker's page; all through the session's browser.
  void links() {
    // Two rounds: with "WebServiceURL" set, then without it.
    for (bool withUrl : {true, false}) {
      ManagerEnvironment env;
      HMODULE lib = LoadResourceLibrary(kAppKey);
      if (withUrl) vtxtest::PutAppString("WebServiceURL", "http://127.0.0.1:8080/Vantrex");
      // The pump's callback does nothing here.
      std::unique_ptr<QSocketNotifier> pump = MakeQueuePump([] {});
      vtxtest::RecordingLauncher launcher;
      auto engine = std::make_shared<ScriptedEngine>();
      ScriptedBoxes boxes;
      SessionOptions options;
      // The sheet's engine comes from the scripted factory, and each browser launch is recorded.
      options.sheet = {{}, ScriptedEngine::Factory(engine)};
      options.launcher = &launcher;
      CConfigSession session(std::move(options));
      QString shown;
      bool clicked = false;
      // Polls every 20 ms until the session's window shows. clicked makes the body run once.
      QTimer look;
      QObject::connect(&look, &QTimer::timeout, [&] {
        if (clicked || !session.Window() || !session.Window()->isVisible()) return;
        clicked = true;
        // The short wait lets page 8 lay out before its character positions are read.
        session.Window()->SetCurrentPage(8);
        QTest::qWait(100);
        CFormKit* kit = session.Sheet()->Kit(8);
        for (int id : {infopage::kWebServiceLink, infopage::kSupportLink}) {
          auto* view = dynamic_cast<CRichTextView*>(kit->Control(id));
          QVERIFY(view);
          QString text = view->toPlainText();
          if (id == infopage::kWebServiceLink) shown = text;
          // Without a URL the link sits on the word "documentation", so the click aims there;
          // otherwise at character 0.
          int at = id == infopage::kWebServiceLink && !withUrl ? static_cast<int>(text.indexOf("documentation")) : 0;
          // Move, press and release at the centre of that character, as a real click would arrive.
          QPoint point = view->CharacterRect(at).center();
          MouseAt(view->viewport(), QEvent::MouseMove, point);
          MouseAt(view->viewport(), QEvent::MouseButtonPress, point, Qt::LeftButton);
          MouseAt(view->viewport(), QEvent::MouseButtonRelease, point, Qt::LeftButton);
        }
        session.Window()->reject();
      });
      look.start(20);
      // The session starts here; the timer acts while WaitFor below processes events.
      session.Start(lib, nullptr, nullptr, 0);
      QVERIFY(WaitFor([&] { return !session.IsRunning(); }, 20000));
      QVERIFY(clicked);
      // Two launches: first the web-service target, then the support page.
      QCOMPARE(launcher.calls.size(), size_t{2});
      QCOMPARE(launcher.calls[0].target, std::string(withUrl ? "http://127.0.0.1:8080/Vantrex"
                                                             : "https://www.hulvane.com/vantrex/webservice/"));
      QCOMPARE(launcher.calls[1].target, std::string(kSupportPage));
      // With a URL the text is string 424; without one it is the fixed text naming the
      // documentation.
      QCOMPARE(shown.toStdString(), withUrl ? Text(lib, 424) : std::string("The web service of this server is not set up."
                                                                           " Read how to set it up in the Vantrex documentation."));
      // Waits for releases before the resource library is freed.
      WaitForReleases(10000);
      FreeLibrary(lib);
    }
  }

  // The window's size is settled before it shows, whichever page it opens at: taken through every
  // page, it keeps that size as each page is shown for the first time (OK, Cancel and Apply stay
  // where they are), and it holds each page's fields rather than squeeze them.
  void everyPageFits_data() {
    QTest::addColumn<int>("start");
    // Two rows: opened at the first page and at the last.
    QTest::newRow("opened at the first page") << 0;
    QTest::newRow("opened at the last page") << 8;
  }
  void everyPageFits() {
    QFETCH(int, start);
    PagesRun run;
    QStringList squeezed, resized;
    int seen = 0;
    // Run returns false because every run ends with Cancel.
    QVERIFY(!run.Run(start, [&](PropertySheet& w) {
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      QTest::qWait(50);
      // Size after the window is exposed and has had 50 ms to settle.
      const QSize opened = w.size();
      for (int page = 0; page < w.PageCount(); ++page) {
        w.SetCurrentPage(page);
        QTest::qWait(50);
        // Any page that changes the window's size on first showing is recorded.
        if (w.size() != opened)
          resized << QString("page %1: %2x%3").arg(page).arg(w.width()).arg(w.height());
        for (QWidget* field : w.Page(page)->findChildren<QWidget*>()) {
          // Only visible spin boxes, line edits and combo boxes count as fields.
          if (!field->isVisible() || !(qobject_cast<QAbstractSpinBox*>(field) || qobject_cast<QLineEdit*>(field) ||
                                       qobject_cast<QComboBox*>(field)))
            continue;
          // The edit inside a spin box or a combo box is the box's.
          if (qobject_cast<QAbstractSpinBox*>(field->parentWidget()) || qobject_cast<QComboBox*>(field->parentWidget()))
            continue;
          ++seen;
          // A field shorter than its size hint is recorded as squeezed.
          if (field->height() < field->sizeHint().height())
            squeezed << QString("page %1: %2 px of %3").arg(page).arg(field->height()).arg(field->sizeHint().height());
        }
      }
      w.reject();
    }));
    // More than 20 fields must be seen, so the checks cannot pass on an empty walk.
    QVERIFY(seen > 20);
    QVERIFY2(resized.isEmpty(), qPrintable(resized.join("; ")));
    QVERIFY2(squeezed.isEmpty(), qPrintable(squeezed.join("; ")));
  }

  // The proxy port and the warning-limit rule as plain functions.
  void rules() {
    // A leading zero is accepted. A blank, a sign, six digits, 0 and 65536 are refused.
    for (auto [text, ok] : std::vector<std::pair<const char*, bool>>{
             {"1", true}, {"65535", true}, {"08080", true}, {"0", false}, {"65536", false}, {"", false},
             {" 80", false}, {"+80", false}, {"123456", false}}) {
      QVERIFY2(IsProxyPort(text) == ok, text);
    }
    // Same first three arguments, with only the flag changed, give 0 or 100 (second and third
    // lines). A zero third argument gives 0 even with the flag set.
    QCOMPARE(WarningLimitRule(100, 0, 50, false), 100u);
    QCOMPARE(WarningLimitRule(100, 80, 50, false), 0u);
    QCOMPARE(WarningLimitRule(100, 80, 50, true), 100u);
    QCOMPARE(WarningLimitRule(100, 80, 0, true), 0u);
    QCOMPARE(WarningLimitRule(100, 80, 100, false), 100u);
  }
};

// Creates the application and runs every private slot. The .moc include is needed because Q_OBJECT
// is declared in this .cpp.
QTEST_MAIN(ServerPagesTest)
#include "serverpages_test.moc"

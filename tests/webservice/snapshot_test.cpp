// The settings snapshot that the calls of a process share: a commit, whoever made it, is taken in
// off the calls' path, no call waits for it once a snapshot exists, and a snapshot is never seen
// half replaced.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/currency/currencylocale.h"
#include "engine/currency/storedparts.h"
#include "engine/foundation/inidatabuffer.h"
#include "tests/support/paths.h"
#include "tests/support/wait.h"
#include "tests/webservice/web_fixture.h"

using namespace vtxtest;
using Hulvane::Web::Services::Vantrex;

namespace {

class Snapshot : public WebTest {
 public:
  static double UsdPerEuro() {
    return Vantrex().ConvertToNum(M("k"), M("EUR"), M("USD"), 1, false, M(nullptr), M(nullptr));
  }
};

// Commits by each kind of writer, each taken in by the calls that follow within a moment; the calls
// meanwhile answer from the snapshot before.
void CommitsAreSeen(const std::string& folder) {
  EXPECT_DOUBLE_EQ(Snapshot::UsdPerEuro(), 1.25);
  struct Writer {
    const char* who;
    std::function<void()> commit;
    double usd;  // what the calls see once it is taken in
  };
  const std::vector<Writer> writers = {
      {"the server's store of an update, in another process",
       [] {
         pid_t pid = fork();
         if (pid == 0) _exit(StoreRates(RatesWithUsd(1.5)) == S_OK ? 0 : 1);
         int status = -1;
         waitpid(pid, &status, 0);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       },
       1.5},
      {"a raw write of one stored rate",
       [] {
         HKEY key = nullptr;
         ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, VTX_APP_KEY "\\INI\\EUR", 0, KEY_ALL_ACCESS, &key));
         const char rate[] = "1.75\0";
         ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "USD", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(rate),
                                                 sizeof rate));
         RegCloseKey(key);
       },
       1.75},
      {"a raw write of the whole rates key in one transaction",
       [] {
         vtx::RegTransaction tx;
         ASSERT_EQ(StoreRates(RatesWithUsd(2.0)), S_OK);
         ASSERT_EQ(ERROR_SUCCESS, tx.Commit());
       },
       2.0},
  };
  double before = 1.25;
  for (const Writer& w : writers) {
    w.commit();
    const double first = Snapshot::UsdPerEuro();
    EXPECT_TRUE(first == before || first == w.usd) << w.who << ": " << first;
    EXPECT_TRUE(Eventually([&] { return Snapshot::UsdPerEuro() == w.usd; })) << w.who;
    before = w.usd;
  }

  // vtxsetup registers a data source: the next call's settings hold it. It asks for a product folder
  // with a server program and the source's filter definition.
  std::string program = Program("vtxsetup");
  std::string source = "file:///nowhere/rates.html", filter = "eurfeed.ini";
  mkdir(folder.c_str(), 0755);
  mkdir((folder + "/Filters").c_str(), 0755);
  std::ofstream(folder + "/Filters/" + filter) << std::ifstream(SourcePath("resources/filters/" + filter)).rdbuf();
  std::ofstream(folder + "/vtxserver") << "#!/bin/sh\n";
  chmod((folder + "/vtxserver").c_str(), 0755);
  const char* argv[] = {program.c_str(), folder.c_str(), "--source", source.c_str(), filter.c_str(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ)) << program;
  int status = -1;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto registered = [&source] {
    const CDataSourceList& sources = CVantrexSession().GetSettings().GetData()->Sources;
    return sources.GetCount() == 1 && source == sources[0]->GetURL();
  };
  EXPECT_TRUE(Eventually(registered));
}

TEST_F(Snapshot, ACommitIsTakenIn) {
  // The generation that writers publish beside the store moves with each commit.
  uint64_t before = 0, after = 0;
  ASSERT_TRUE(vtx::RegistryChangeGeneration(&before));
  CommitsAreSeen(WebDir() / "product");
  ASSERT_TRUE(vtx::RegistryChangeGeneration(&after));
  EXPECT_GE(after - before, 4u);
}

// Without the published generation (here its place is taken, so nobody can make it) the store's own
// counter decides, and a commit is taken in all the same.
TEST_F(Snapshot, ACommitIsTakenInWithoutTheSharedCounter) {
  PrivateStore store;
  ASSERT_EQ(0, mkdir((store.registry() + "-changes").c_str(), 0755));
  SeedStore();
  uint64_t generation = 0;
  EXPECT_FALSE(vtx::RegistryChangeGeneration(&generation));
  CommitsAreSeen(store / "product");
  EXPECT_FALSE(vtx::RegistryChangeGeneration(&generation));
}

TEST_F(Snapshot, UnchangedStoreIsReadOnce) {
  CSettingsSnapshot::Held first = CSettingsSnapshot::Current();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(CSettingsSnapshot::Current().get(), first.get());
  // Hit counts and reads are no change, and neither is a save of the settings as they stand (the
  // server saves them so as it locks the configuration); a write of something new is.
  ASSERT_TRUE(SetUnitHits("USD", 3));
  EXPECT_EQ(CSettingsSnapshot::Current().get(), first.get());
  uint64_t before = 0, after = 0;
  ASSERT_EQ(vtx::RegistryChangeCount(&before), ERROR_SUCCESS);
  CSettings same;
  ASSERT_TRUE(same.Create(nullptr));
  ASSERT_EQ(same.Save(), S_OK);
  ASSERT_EQ(vtx::RegistryChangeCount(&after), ERROR_SUCCESS);
  EXPECT_EQ(after, before);
  // A change that the calls never read (another writer's stamp of the save time) is read once and
  // keeps the snapshot.
  FILETIME now{1, 2};
  RegBinaryValue stamp;
  ASSERT_TRUE(stamp.Copy(&now, sizeof now));
  ASSERT_EQ(stamp.Save(HKEY_LOCAL_MACHINE, g_szAppKey, "LastSaved"), S_OK);
  ASSERT_EQ(vtx::RegistryChangeCount(&after), ERROR_SUCCESS);
  ASSERT_NE(after, before);
  EXPECT_EQ(CSettingsSnapshot::Current().get(), first.get());
  ASSERT_TRUE(CSettingsSnapshot::TakeIn());
  EXPECT_EQ(CSettingsSnapshot::Current().get(), first.get());
  EXPECT_EQ(CSettingsSnapshot::InMemory(), 1u);
  SetString("Separator", "|");
  CSettingsSnapshot::Held second = CSettingsSnapshot::Current();
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ(second->GetSeparator(), u'|');
  EXPECT_EQ(first->GetSeparator(), u';');  // a call that holds the old one keeps it whole
}

// Threads call while another commits new rates in a loop. Every rates file keeps GBP at twice USD,
// so a call that mixed two snapshots would see another ratio; a thread's calls never go back to
// older rates, and a commit once taken in is seen by every call that begins after.
TEST_F(Snapshot, NeverSeenHalfReplaced) {
  std::atomic<bool> stop{false};
  std::atomic<int> takenIn{0};  // the highest commit number stored and taken in so far
  std::atomic<long> calls{0}, wrong{0};
  auto usdOf = [](int commit) { return 1.0 + commit * 0.001; };
  ASSERT_EQ(StoreRates(RatesWithUsd(usdOf(0))), S_OK);
  TakeIn();
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t)
    callers.emplace_back([&] {
      Vantrex v;
      double seen = 0;
      while (!stop) {
        const int before = takenIn.load();
        try {
          double ratio = v.ConvertToNum(M("k"), M("USD"), M("GBP"), 1, false, M(nullptr), M(nullptr));
          double usd = v.ConvertToNum(M("k"), M("EUR"), M("USD"), 1, false, M(nullptr), M(nullptr));
          if (std::fabs(ratio - 2.0) > 1e-12 || usd < seen - 1e-9 || usd < usdOf(before) - 1e-9) ++wrong;
          seen = usd;
        } catch (const WebException& e) {
          ADD_FAILURE() << e.what();
          ++wrong;
        }
        ++calls;
      }
    });
  for (int i = 1; i <= 60; ++i) {
    ASSERT_EQ(StoreRates(RatesWithUsd(usdOf(i))), S_OK);
    TakeIn();
    takenIn = i;
    EXPECT_DOUBLE_EQ(UsdPerEuro(), usdOf(i));
  }
  stop = true;
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(calls.load(), 60);
}

// Threads call while commits follow one another with nobody taking them in: the calls that find a
// change ask for its reading between them, so once calls have begun after the last commit, the
// snapshot in place comes to hold it with no call made meanwhile.
TEST_F(Snapshot, ChangesFoundByRacingCallsAreTakenIn) {
  constexpr int kCommits = 40, kThreads = 8;
  auto usdOf = [](int commit) { return 1.0 + commit * 0.001; };
  std::atomic<bool> stop{false};
  std::atomic<int> committed{0}, after{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&] {
      while (!stop) {
        const bool last = committed.load() == kCommits;
        try {
          UsdPerEuro();
        } catch (const WebException& e) {
          ADD_FAILURE() << e.what();
        }
        if (last) ++after;
      }
    });
  for (int i = 1; i <= kCommits; ++i) {
    ASSERT_EQ(StoreRates(RatesWithUsd(usdOf(i))), S_OK);
    committed = i;
  }
  EXPECT_TRUE(Eventually([&after] { return after.load() >= kThreads; }));
  stop = true;
  for (auto& t : callers) t.join();
  auto published = [] {
    double usd = 0;
    CSettingsSnapshot::Held s = CSettingsSnapshot::Published();
    return s && s->GetSettings().ConvertUnit(1, "EUR", "USD", nullptr, 0, 0, nullptr, &usd) == S_OK ? usd : 0.0;
  };
  EXPECT_TRUE(Eventually([&] { return published() == usdOf(kCommits); })) << published();
}

// A reading takes the locale list over from the snapshot before when what the list is made from
// is as it was, and makes it anew when not: a stored currency name is seen through a change of
// rates, and once changed again.
TEST_F(Snapshot, AStoredCurrencyNameIsSeenThroughOtherChanges) {
  auto name = [] { return N(Vantrex().CurrencyName(M("k"), M("USD"), M("1033"), false)); };
  auto store = [](const char16_t* text) {
    CSettings s;
    ASSERT_TRUE(s.Create(nullptr));
    CCurrencyLocale* english = s.GetLocaleList()->GetLocale(1033);
    ASSERT_NE(english, nullptr);
    CCurrencyLocaleInfo* info = english->IFind("USD");
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->SetName(text));
    ASSERT_EQ(s.Save(), S_OK);
    TakeIn();
  };
  store(u"Greenback");
  EXPECT_EQ(name(), "Greenback");
  ASSERT_EQ(StoreRates(RatesWithUsd(1.5)), S_OK);
  TakeIn();
  EXPECT_DOUBLE_EQ(UsdPerEuro(), 1.5);
  EXPECT_EQ(name(), "Greenback");
  store(u"Buck");
  EXPECT_EQ(name(), "Buck");
}

// Everything that the calls answer from, as bytes: the plain values and texts of the block, the
// rates data, the currency database, the data sources, the euro area's records and the locale list
// with each locale's formats and currency texts.
std::string Contents(const CSettings& s) {
  std::string out;
  auto bytes = [&out](const void* p, size_t n) {
    out.append(static_cast<const char*>(p), n);
    out += '|';
  };
  auto text = [&out](const char* t) { out += t ? std::string(t) + "|" : "<null>|"; };
  auto wide = [&bytes](const char16_t* t) { t ? bytes(t, std::char_traits<char16_t>::length(t) * 2) : bytes("~", 1); };
  const CSettingsData& d = *s.GetData();
  CSettingsValues values = d;
  const size_t base = std::strlen(values.BaseUnit);
  std::memset(values.BaseUnit + base, 0, sizeof values.BaseUnit - base);
  bytes(&values, sizeof values);
  for (const CStringA* t :
       {&d.ProxyServer, &d.DialUp, &d.UserAgent, &d.DialUpUserName, &d.DialUpPassword, &d.DialUpDomain,
        &d.ServerUserName, &d.ServerPassword, &d.ProxyUserName, &d.ProxyPassword, &d.MessagesEmailProfile,
        &d.MessagesEmailRecipients, &d.MessagesEmailSmtpServer, &d.MessagesEmailSender, &d.MessagesFile,
        &d.CustomAction, &d.CustomActionUserName, &d.CustomActionPassword, &d.ClientValidation,
        &d.ClientValidationUserName, &d.ClientValidationPassword})
    text(*t);
  const CRatesData& r = *d.Rates;
  for (const char* e : r.Active) bytes(e, sizeof(CurrencyInfo));
  for (const CStringA* t : {&r.Source, &r.Copyright, &r.Message, &r.Warning, &r.Error}) text(*t);
  bytes(&r.OwnData, sizeof r.OwnData);
  for (const FILETIME* t : {&r.LastLoaded, &r.Created, &r.Expires}) bytes(t, sizeof *t);
  bytes(&r.DateNoTime, sizeof r.DateNoTime);
  for (const CurrencyData* c : d.Currencies) bytes(c, sizeof *c);
  for (const CStringList<char>* codes : {&d.Currencies.GetAddList(), &d.Currencies.GetRemoveList()})
    for (const char* code : *codes) text(code);
  for (const CDataSource* src : d.Sources)
    for (const char* t : {src->GetURL(), src->GetFilter(), src->GetUserData1(), src->GetUserData2(),
                          src->GetUserNameA(), src->GetPassword()})
      text(t);
  bytes(&d.EuroCacheFilled, sizeof d.EuroCacheFilled);
  for (const char* e : d.EuroCache) bytes(e, sizeof(CurrencyInfo));
  const CCurrencyLocaleList* list = s.GetLocaleList();
  if (!list) return out + "no locales";
  const uint32_t head[] = {list->GetDefaultLocale(), list->IsResetMode(), list->GetCount()};
  bytes(head, sizeof head);
  for (const CCurrencyLocale* l : *list) {
    const uint32_t formats[] = {l->GetLCID(),          l->GetPositiveSymFmt(),      l->GetPositiveIsoFmt(),
                                l->GetNegativeSymFmt(), l->GetNegativeIsoFmt(),      l->GetDigitsAfterDecimal(),
                                l->GetGrouping(),       l->GetCapitalizeTitles(),    l->IsCreated(),
                                l->GetInfoCount()};
    bytes(formats, sizeof formats);
    wide(l->GetThousandSeparator());
    wide(l->GetDecimalSeparator());
    text(l->GetName());
    text(l->GetDisplayName());
    for (const CCurrencyLocaleInfo* info : *l) {
      text(info->GetCurrency());
      wide(info->GetName());
      wide(info->GetSymbol());
      wide(info->GetCustom());
    }
  }
  return out;
}

// A reading after commits that named the parts they changed reads those again, with what is read
// with them, and takes the rest from the snapshot in place; a write that names none is read whole.
// Either way the snapshot holds what a reading of everything in the same store holds, for each kind
// of write, the built-in currency database (which takes the rates in) included.
TEST_F(Snapshot, APartialReadingHoldsWhatAFullReadingHolds) {
  using namespace vtx::settings;
  // A reading of everything now, completed as a reading completes it.
  auto full = [] {
    CSettings s;
    EXPECT_TRUE(s.Create(nullptr));
    if (CCurrencyLocaleList* list = s.GetLocaleList()) list->GetLocale(LOCALE_SYSTEM_DEFAULT);
    s.IsEuroCurrency("DEM");
    return Contents(s);
  };
  // The settings as the server holds them, saved as it saves them.
  CSettings server;
  ASSERT_TRUE(server.Create(nullptr));
  ASSERT_NE(server.GetLocaleList(), nullptr);
  ASSERT_EQ(0u, server.Save());
  TakeIn();
  auto rates = [](CSettings& c, double usd, const char* more = "JPY = 160\n") {
    CIniDataBuffer<char> ini;
    char text[200];
    std::snprintf(text, sizeof text, "[General]\nSource = Test bank\n[EUR]\nUSD = %.6f\n%s", usd, more);
    ASSERT_TRUE(ini.SetBuffer(text));
    ASSERT_EQ(0u, ini.Load(g_IniTable, kIniTableCount));
    c.LoadINIBegin();
    ASSERT_EQ(0u, c.LoadINI(ini, nullptr, nullptr, false));
    c.LoadINIEnd();
  };
  auto rawWrite = [](const char* name, DWORD value) {
    ASSERT_EQ(0u, RegDwordValue(value).Save(HKEY_LOCAL_MACHINE, g_szAppKey, name));
  };
  struct Write {
    const char* what;
    std::function<void(CSettings&)> write;
    uint32_t read;  // the parts that the reading reads
  };
  const std::vector<Write> writes = {
      {"an update's store of the rates",
       [&](CSettings& c) {
         rates(c, 1.31);
         ASSERT_EQ(0u, c.SaveINI());
       },
       kRatesPart},
      {"a save with a plain value changed",
       [](CSettings& c) {
         c.GetData()->UpdateAttempts = 7;
         ASSERT_EQ(0u, c.Save());
       },
       kValuesPart},
      {"a save with a value that the rates are read with",
       [](CSettings& c) {
         c.GetData()->AlwaysRetainEuro = 0;
         ASSERT_EQ(0u, c.Save());
       },
       kValuesPart | kRatesPart},
      {"a data source added",
       [](CSettings& c) {
         auto* source = new CDataSource;
         ASSERT_TRUE(source->SetURL("https://rates.example/more.txt"));
         ASSERT_TRUE(c.GetData()->Sources.Add(source));
         ASSERT_EQ(0u, c.Save());
       },
       kSourcesPart},
      {"a locale stored",
       [](CSettings& c) {
         ASSERT_TRUE(c.GetLocaleList()->GetLocale(1031)->IFind("USD")->SetName(u"US-Dollar (Test)"));
         ASSERT_EQ(0u, c.Save());
       },
       kLocalesPart},
      {"the currency database stored",
       [](CSettings& c) {
         CAllCurrencies& db = c.GetAllCurrencies();
         db[db.IFindCode("JPY")]->dSmallest = 0.5;
         ASSERT_EQ(0u, c.Save());
       },
       kCurrenciesPart | kRatesPart},
      {"rates and a plain value in one save",
       [&](CSettings& c) {
         rates(c, 1.32);
         c.GetData()->UpdateAttempts = 8;
         ASSERT_EQ(0u, c.Save());
       },
       kValuesPart | kRatesPart},
      {"two commits taken in by one reading",
       [&](CSettings& c) {
         rates(c, 1.33);
         ASSERT_EQ(0u, c.SaveINI());
         c.GetData()->Sources.Remove(0u);
         ASSERT_EQ(0u, c.Save());
       },
       kRatesPart | kSourcesPart},
      {"a raw write of a plain value, which names no part", [&](CSettings&) { rawWrite("UpdateAttempts", 9); },
       kAllStoredParts},
      {"an update's store of the rates after it",
       [&](CSettings& c) {
         c.Load(false);
         rates(c, 1.34);
         ASSERT_EQ(0u, c.SaveINI());
       },
       kRatesPart},
      {"the stored currency database deleted (the built-in one in its place)",
       [](CSettings&) { ASSERT_TRUE(vtx::currency::DeleteKey(g_szAllCurrenciesKey)); }, kAllStoredParts},
      {"an update's store of the rates, which the built-in database takes in",
       [&](CSettings& c) {
         c.Load(false);
         rates(c, 1.35, "JPY = 170\n");
         ASSERT_EQ(0u, c.SaveINI());
       },
       kRatesPart | kCurrenciesPart},
      {"one that leaves a currency out, whose rate the built-in database then holds as built in",
       [&](CSettings& c) {
         rates(c, 1.36, "GBP = 0.9\n");
         ASSERT_EQ(0u, c.SaveINI());
       },
       kRatesPart | kCurrenciesPart},
  };
  for (const Write& w : writes) {
    w.write(server);
    TakeIn();
    CSettingsSnapshot::Held now = CSettingsSnapshot::Published();
    ASSERT_TRUE(now) << w.what;
    EXPECT_EQ(now->GetReadParts(), w.read) << w.what;
    EXPECT_TRUE(Contents(now->GetSettings()) == full()) << w.what;
  }
  CSettingsSnapshot::Held last = CSettingsSnapshot::Current();
  const CSettings& settings = last->GetSettings();
  EXPECT_DOUBLE_EQ(settings.GetRates()[static_cast<uint32_t>(settings.IFind("USD"))]->dRate, 1.36);
  EXPECT_LT(settings.IFind("JPY"), 0);
  // A save of the settings as they stand is no commit: the snapshot stays. The snapshots replaced
  // go once nobody holds them. (A save in a later second than the last writes the time of the save,
  // a plain value, and so may still replace the last.)
  ASSERT_EQ(0u, server.Save());
  EXPECT_EQ(CSettingsSnapshot::Current().get(), last.get());
  last.reset();
  EXPECT_TRUE(Eventually([] { return CSettingsSnapshot::InMemory() == 1; })) << CSettingsSnapshot::InMemory();
}

// A snapshot that a call holds stays whole and in memory while other threads replace it and read
// from its settings (the sanitizer sees any use of a freed one); once let go, it goes.
TEST_F(Snapshot, AHeldSnapshotStaysWholeAndGoesOnceLetGo) {
  CSettingsSnapshot::Held first = CSettingsSnapshot::Current();
  const CSettingsSnapshot* held = first.get();
  auto usdIn = [](const CSettingsSnapshot& s) {
    const CSettings& settings = s.GetSettings();
    return settings.GetRates()[static_cast<uint32_t>(settings.GetData()->IFind("USD"))]->dRate;
  };
  const double usd = usdIn(*held);
  std::atomic<bool> stop{false};
  std::atomic<long> wrong{0};
  std::thread reader([&] {
    while (!stop)
      if (usdIn(*held) != usd) ++wrong;
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      while (!stop) EXPECT_GT(UsdPerEuro(), 0);
    });
  for (int i = 1; i <= 30; ++i) {
    ASSERT_EQ(StoreRates(RatesWithUsd(1.0 + i * 0.01)), S_OK);
    TakeIn();
    EXPECT_NE(CSettingsSnapshot::Current().get(), held);
  }
  EXPECT_GE(CSettingsSnapshot::InMemory(), 2u);
  stop = true;
  reader.join();
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  first.reset();
  EXPECT_TRUE(Eventually([] { return CSettingsSnapshot::InMemory() == 1; })) << CSettingsSnapshot::InMemory();
}

// A quick call waits for a reading only before the first snapshot: it is parked without a thread,
// woken once when that reading has ended, and answers from its snapshot (one that may not be
// parked is refused). From then on a call that finds the store changed enters at once with the
// snapshot current then, and the change is taken in by the reading it asked for, with nobody
// waiting for it.
// The settings lock, held on a thread of its own until the holder goes.
class SettingsLockHolder {
 public:
  SettingsLockHolder() {
    thread_ = std::thread([this] {
      HANDLE held = CreateMutexA(nullptr, FALSE, g_szSettingsMutex);
      if (WaitForSingleObject(held, INFINITE) == WAIT_OBJECT_0) {
        taken_ = true;
        while (!release_) Sleep(10);
        ReleaseMutex(held);
      }
      CloseHandle(held);
    });
    EXPECT_TRUE(Eventually([this] { return taken_.load(); }));
  }
  ~SettingsLockHolder() {
    release_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> taken_{false}, release_{false};
  std::thread thread_;
};

class SnapshotFirst : public Snapshot {
 protected:
  void SetUp() override { WriteStore(); }
};

TEST_F(SnapshotFirst, OnlyTheFirstCallWaitsForAReading) {
  // The first reading waits for the settings lock, held here, so the calls find no snapshot.
  auto lock = std::make_unique<SettingsLockHolder>();
  uint64_t place = 0;
  EXPECT_FALSE(CSettingsSnapshot::Enter(&place, [] { return false; }, [] { ADD_FAILURE() << "a refused call woken"; }));
  EXPECT_EQ(place, 0u);
  int parks = 0;
  auto park = [&parks] { return ++parks > 0; };
  std::atomic<int> wakes{0};
  EXPECT_FALSE(CSettingsSnapshot::Enter(&place, park, [&wakes] { ++wakes; }));
  EXPECT_EQ(parks, 1);
  EXPECT_NE(place, 0u);
  EXPECT_EQ(wakes.load(), 0);
  lock.reset();
  ASSERT_TRUE(Eventually([&wakes] { return wakes.load() > 0; }));
  ASSERT_TRUE(CSettingsSnapshot::Enter(&place, park, [] { ADD_FAILURE() << "woken twice"; }));
  const CSettingsSnapshot* first = CSettingsSnapshot::Admitted();
  ASSERT_NE(first, nullptr);
  EXPECT_DOUBLE_EQ(UsdPerEuro(), 1.25);  // the session answers from the call's snapshot
  CSettingsSnapshot::Leave();
  EXPECT_EQ(CSettingsSnapshot::Admitted(), nullptr);
  EXPECT_EQ(wakes.load(), 1);

  // The store changes (a store of rates takes the settings lock too), and the reading is held at the
  // lock: calls enter at once all the same.
  ASSERT_EQ(StoreRates(RatesWithUsd(1.5)), S_OK);
  lock = std::make_unique<SettingsLockHolder>();
  auto refused = [] {
    ADD_FAILURE() << "parked with a snapshot to answer from";
    return false;
  };
  for (int i = 0; i < 3; ++i) {
    place = 0;
    ASSERT_TRUE(CSettingsSnapshot::Enter(&place, refused, [] { ADD_FAILURE() << "woken"; }));
    EXPECT_EQ(CSettingsSnapshot::Admitted(), first);
    EXPECT_DOUBLE_EQ(UsdPerEuro(), 1.25);
    CSettingsSnapshot::Leave();
  }
  lock.reset();
  EXPECT_TRUE(Eventually([first] { return CSettingsSnapshot::Published().get() != first; }));
  place = 0;
  ASSERT_TRUE(CSettingsSnapshot::Enter(&place, refused, [] { ADD_FAILURE() << "woken"; }));
  EXPECT_NE(CSettingsSnapshot::Admitted(), first);
  EXPECT_DOUBLE_EQ(UsdPerEuro(), 1.5);
  CSettingsSnapshot::Leave();
  EXPECT_EQ(parks, 1);
}

// Before the first snapshot, a call fails with the reason the settings could not be read; the
// reading is tried again by itself, and the calls answer once the settings are there.
TEST_F(SnapshotFirst, UnreadableSettingsFailCallsUntilAReadingSucceeds) {
  ASSERT_TRUE(vtx::currency::DeleteKey(g_szAppKey));
  try {
    UsdPerEuro();
    ADD_FAILURE() << "answered without settings";
  } catch (const WebException& e) {
    EXPECT_STREQ(e.what(), "The Vantrex settings could not be loaded (0x80070002).");
  }
  WriteStore();
  EXPECT_TRUE(Eventually([] { return CSettingsSnapshot::Published().get() != nullptr; }));
  EXPECT_DOUBLE_EQ(UsdPerEuro(), 1.25);
}

}  // namespace

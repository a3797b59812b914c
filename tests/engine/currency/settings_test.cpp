/*
 * Exercises the currency settings against the store at kApp: the defaults of a new block and of an
 * empty key, fallbacks for bad or missing stored values, migration of an old value name, and the
 * layout of the scrambled credential values. It also covers full save and load round trips, the
 * store's change counter and the parts each writer names, all-or-nothing saves, deep copies, and
 * the default data source. The last tests run several threads or forked processes against the
 * settings lock and kill a saver mid-write. Each test starts from the fixture's store.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/currency/update.h"
#include "engine/foundation/regvalue.h"
#include "engine/foundation/scramble.h"
#include "platform/native/productpaths.h"
#include "platform/sync.h"
#include "tests/engine/currency/settings_fixture.h"
#include "tests/support/child.h"

namespace {

using vtxtest::FillEverything;
using vtxtest::SettingsTest;

// Every helper below reads and writes values under this key of HKEY_LOCAL_MACHINE.
const char* const kApp = "SOFTWARE\\Hulvane\\Vantrex\\4.0";

// Returns `missing` when the load fails, so a test can tell an absent value from any value it
// stores; the default sentinel is used to assert absence.
uint32_t StoredDword(const char* name, uint32_t missing = 0xDEADBEEF) {
  RegDwordValue v;
  return v.Load(HKEY_LOCAL_MACHINE, kApp, name) == 0 ? static_cast<uint32_t>(v) : missing;
}
// An ASSERT in a void helper ends only the helper; the calling test records the failure and keeps
// running.
void PutDword(const char* name, uint32_t value) {
  ASSERT_EQ(0u, RegDwordValue(value).Save(HKEY_LOCAL_MACHINE, kApp, name));
}
void PutString(const char* name, const char* text) {
  ASSERT_EQ(0u, SaveRegistryCStringA(text, HKEY_LOCAL_MACHINE, kApp, name));
}
// The stored bytes of a value, unscrambled; empty when it is missing.
std::vector<uint8_t> StoredPlain(const char* name) {
  // A failed load yields an empty vector, so size checks fail instead of reading a missing buffer;
  // a stored value that is empty cannot be told apart from a missing one.
  RegBinaryValue v;
  if (v.Load(HKEY_LOCAL_MACHINE, kApp, name) != 0) return {};
  // Copies the stored bytes before DecryptBuffer works on them in place.
  std::vector<uint8_t> b(static_cast<uint8_t*>(v.GetBuffer()), static_cast<uint8_t*>(v.GetBuffer()) + v.GetSize());
  DecryptBuffer(b.data(), static_cast<uint32_t>(b.size()));
  return b;
}

// One row per plain value. `constructed` and `loaded` differ where Load applies its own fallback,
// e.g. AllowAdminCOM is 1 in a new block but 0 after loading an empty key, and UpdateAtLeast goes
// from 0 to 86400.
struct DefaultRow {
  const char* name;
  uint32_t CSettingsValues::*field;
  uint32_t constructed;  // a new block
  uint32_t loaded;       // after Load on an empty key
};

TEST_F(SettingsTest, DefaultsOfANewBlockAndOfAnEmptyKey) {
  const DefaultRow rows[] = {
      {"MessagesOnScreen", &CSettingsValues::MessagesOnScreen, 1, 1},
      {"MessagesToLog", &CSettingsValues::MessagesToLog, 1, 1},
      {"MessagesToFile", &CSettingsValues::MessagesToFile, 0, 0},
      {"MessagesViaEmail", &CSettingsValues::MessagesViaEmail, 0, 0},
      {"LastChangeMaxSeconds", &CSettingsValues::LastChangeMaxSeconds, 91200, 91200},
      {"LastChangeWarningPause", &CSettingsValues::LastChangeWarningPause, 86400, 86400},
      {"LastChangeEachMaxSeconds", &CSettingsValues::LastChangeEachMaxSeconds, 0, 0},
      {"LastChangeNoWeekendWarnings", &CSettingsValues::LastChangeNoWeekendWarnings, 1, 1},
      {"PartialDataWarnings", &CSettingsValues::PartialDataWarnings, 1, 1},
      {"ConflictingEMU", &CSettingsValues::ConflictingEMU, 0, 0},
      {"ConflictingPegged", &CSettingsValues::ConflictingPegged, 0, 0},
      {"UnknownCurrencies", &CSettingsValues::UnknownCurrencies, 0, 0},
      {"MultiServerMode", &CSettingsValues::MultiServerMode, 0, 0},
      {"AllowAdminCOM", &CSettingsValues::AllowAdminCOM, 1, 0},
      {"AllowAdminWebService", &CSettingsValues::AllowAdminWebService, 1, 0},
      {"ExecuteCustomAction", &CSettingsValues::ExecuteCustomAction, 0, 0},
      {"CrossCheckError", &CSettingsValues::CrossCheckError, 0, 0},
      {"CrossCheckMaxFluctuation", &CSettingsValues::CrossCheckMaxFluctuation, 15, 15},
      {"OnlyUpdateExisting", &CSettingsValues::OnlyUpdateExisting, 0, 0},
      {"AlwaysRetainEuro", &CSettingsValues::AlwaysRetainEuro, 1, 1},
      {"MessageOnlyOnce", &CSettingsValues::MessageOnlyOnce, 0, 1},
      {"AutoUpdate", &CSettingsValues::AutoUpdate, 0, 0},
      {"Modem", &CSettingsValues::Modem, 0, 0},
      {"Proxy", &CSettingsValues::Proxy, 2, 2},
      {"NoProxyForLAN", &CSettingsValues::NoProxyForLAN, 1, 1},
      {"HangUp", &CSettingsValues::HangUp, 1, 1},
      {"FluctuationError", &CSettingsValues::FluctuationError, 0, 0},
      {"MaxFluctuation", &CSettingsValues::MaxFluctuation, 15, 15},
      {"UpdateAtLeast", &CSettingsValues::UpdateAtLeast, 0, 86400},
      {"UpdateAtMost", &CSettingsValues::UpdateAtMost, 0, 3600},
      {"UpdateAttempts", &CSettingsValues::UpdateAttempts, 0, 2},
      {"UpdateRetryPause", &CSettingsValues::UpdateRetryPause, 0, 5},
  };
  CSettingsData fresh;
  // Each row is checked through its member pointer; the name in the message points to the value
  // that differs.
  for (const auto& r : rows) EXPECT_EQ(r.constructed, fresh.*r.field) << r.name;
  EXPECT_STREQ("EUR", fresh.BaseUnit);
  EXPECT_TRUE(fresh.ProxyServer.IsNull());
  EXPECT_TRUE(fresh.MessagesEmailProfile.IsNull());

  CSettings s;
  // Create on an empty key loads, so these checks see the load's fallbacks rather than the
  // constructor's.
  ASSERT_TRUE(s.Create(nullptr));
  const CSettingsData& d = *s.GetData();
  for (const auto& r : rows) EXPECT_EQ(r.loaded, d.*r.field) << r.name;
  EXPECT_STREQ("EUR", d.BaseUnit);
  EXPECT_STREQ("<SMTP>", d.MessagesEmailProfile.c_str());
  EXPECT_STREQ("localhost", d.MessagesEmailSmtpServer.c_str());
  EXPECT_STREQ(":80", d.ProxyServer.c_str());
  EXPECT_TRUE(d.DialUp.IsNull());
  EXPECT_TRUE(d.UserAgent.IsNull());
  EXPECT_TRUE(d.MessagesEmailRecipients.IsNull());
  EXPECT_TRUE(d.MessagesFile.IsNull());
  EXPECT_TRUE(d.CustomAction.IsNull());
  EXPECT_TRUE(d.ServerPassword.IsNull());
  EXPECT_EQ(0u, FileTimeToU64(d.LastChangeChecked));
  EXPECT_EQ(0u, FileTimeToU64(d.EMULoadSuccess));
  // No stored rates: the euro alone.
  ASSERT_EQ(1u, s.GetRates().Active.GetCount());
  EXPECT_STREQ("EUR", s.GetRates()[0]->szCode);
  EXPECT_EQ(237u, d.Currencies.GetCount());
}

TEST_F(SettingsTest, LoadFallbacksOfSingleValues) {
  PutDword("MessagesViaEmail", 0);
  // An empty string counts as missing for BaseUnit and the SMTP server, which fall back to their
  // defaults below.
  PutString("BaseUnit", "");
  PutString("MessagesEmailSmtpServer", "");
  // A string of another type is unreadable.
  ASSERT_EQ(0u, RegDwordValue(7).Save(HKEY_LOCAL_MACHINE, kApp, "ProxyServer"));
  // A time shorter than 8 bytes is missing.
  RegBinaryValue shortTime;
  ASSERT_TRUE(shortTime.Copy("\x01\x02\x03", 3));
  ASSERT_EQ(0u, shortTime.Save(HKEY_LOCAL_MACHINE, kApp, "LastChangeChecked"));
  PutDword("HangUp", 7);  // a bool loads as 1
  PutDword("MaxFluctuation", 40);

  CSettings s;
  ASSERT_TRUE(s.Create(nullptr));
  const CSettingsData& d = *s.GetData();
  // With MessagesViaEmail stored, even as 0, the profile falls back to this name; on an empty key
  // the defaults test gets "<SMTP>" instead.
  EXPECT_STREQ("<Windows Messaging Default>", d.MessagesEmailProfile.c_str());
  EXPECT_STREQ("EUR", d.BaseUnit);
  EXPECT_STREQ("localhost", d.MessagesEmailSmtpServer.c_str());
  EXPECT_STREQ(":80", d.ProxyServer.c_str());
  EXPECT_EQ(0u, FileTimeToU64(d.LastChangeChecked));
  EXPECT_EQ(1u, d.HangUp);
  // 40 is kept as stored; this load applies no upper limit to it.
  EXPECT_EQ(40u, d.MaxFluctuation);

  PutString("BaseUnit", "ABCDEFGHIJKLMNOPQRST");
  s.Load(false);
  // A 20-character unit keeps only its first 15 characters.
  EXPECT_STREQ("ABCDEFGHIJKLMNO", d.BaseUnit);
}

TEST_F(SettingsTest, OldAdminValueMovesToItsNewName) {
  PutDword("WebServiceAllowAdmin", 1);
  CSettings s;
  ASSERT_TRUE(s.Create(nullptr));
  // The old value is copied to the new name and then deleted, and a later load finds it under the
  // new name.
  EXPECT_EQ(1u, s.GetData()->AllowAdminWebService);
  EXPECT_EQ(1u, StoredDword("AllowAdminWebService"));
  EXPECT_FALSE(RegistryValueExists(HKEY_LOCAL_MACHINE, kApp, "WebServiceAllowAdmin"));
  s.Load(false);
  EXPECT_EQ(1u, s.GetData()->AllowAdminWebService);
}

TEST_F(SettingsTest, LoadThatCannotWriteKeepsTheOldAdminValueInForceAndStored) {
  CSettings s;
  ASSERT_TRUE(s.Create(nullptr));
  PutDword("WebServiceAllowAdmin", 1);
  {
    // Inside a read scope the load's write scope cannot start: it loads in a read scope of its own.
    vtx::RegTransaction read(vtx::RegTransaction::Read);
    // The load still applies the old value in memory but cannot move it, so both names stay as
    // they were until a load outside the read scope.
    s.Load(false);
    EXPECT_EQ(1u, s.GetData()->AllowAdminWebService);
  }
  EXPECT_EQ(1u, StoredDword("WebServiceAllowAdmin"));
  EXPECT_EQ(0xDEADBEEFu, StoredDword("AllowAdminWebService"));
  s.Load(false);
  EXPECT_EQ(1u, s.GetData()->AllowAdminWebService);
  EXPECT_EQ(1u, StoredDword("AllowAdminWebService"));
  EXPECT_FALSE(RegistryValueExists(HKEY_LOCAL_MACHINE, kApp, "WebServiceAllowAdmin"));
}

TEST_F(SettingsTest, ChangedStalenessLimitRestartsTheChecksOnReloadOnly) {
  CSettings s;
  ASSERT_TRUE(s.Create(nullptr));
  CSettingsData& d = *s.GetData();
  d.LastChangeChecked = U64ToFileTime(1111);
  d.LastChangeEachChecked = U64ToFileTime(2222);
  d.LastChangeLastWarning = U64ToFileTime(3333);
  // The save stores the three times, so later loads have something to keep or reset.
  ASSERT_EQ(0u, s.Save());

  s.Load(false);  // nothing changed
  EXPECT_EQ(1111u, FileTimeToU64(d.LastChangeChecked));
  PutDword("LastChangeMaxSeconds", 5000);
  s.Load(false);
  // A changed LastChangeMaxSeconds resets both check times to 0 but keeps the time of the last
  // warning.
  EXPECT_EQ(0u, FileTimeToU64(d.LastChangeChecked));
  EXPECT_EQ(0u, FileTimeToU64(d.LastChangeEachChecked));
  EXPECT_EQ(3333u, FileTimeToU64(d.LastChangeLastWarning));

  PutDword("LastChangeMaxSeconds", 6000);
  CSettings first;
  ASSERT_TRUE(first.Create(nullptr));
  // A fresh object has no earlier limit to compare with, so the stored 1111 survives even though
  // the limit changed again.
  EXPECT_EQ(1111u, FileTimeToU64(first.GetData()->LastChangeChecked));
}

TEST_F(SettingsTest, CredentialsValueSizesAndDeletion) {
  CSettings s;
  ASSERT_TRUE(s.Create(nullptr));
  CSettingsData& d = *s.GetData();
  ASSERT_EQ(0u, s.Save());
  // With every credential null, neither scrambled value is written at all.
  EXPECT_FALSE(RegistryValueExists(HKEY_LOCAL_MACHINE, kApp, "Authentication"));
  EXPECT_FALSE(RegistryValueExists(HKEY_LOCAL_MACHINE, kApp, "CustomActionRunAs"));

  d.ProxyPassword = "abc";  // 1 + 4 + 6 = 11 bytes before padding
  ASSERT_EQ(0u, s.Save());
  std::vector<uint8_t> plain = StoredPlain("Authentication");
  // 11 bytes are padded up to the 32-byte block.
  ASSERT_EQ(32u, plain.size());
  // The leading byte counts the strings in the value: seven here, two for ClientValidationRunAs
  // below.
  EXPECT_EQ(7, plain[0]);
  // The six empty strings before the proxy password are stored as lone terminators.
  EXPECT_EQ(0, std::memcmp(plain.data() + 1, "\0\0\0\0\0\0abc\0", 10));

  // 1 + 25 + 6 = 32 bytes: a whole further block of padding.
  d.ProxyPassword = "abcdefghijklmnopqrstuvwx";
  ASSERT_EQ(0u, s.Save());
  // A length that is already a multiple of 32 still gets a whole further block, so padding always
  // adds at least one byte.
  EXPECT_EQ(64u, StoredPlain("Authentication").size());

  d.ProxyPassword.Empty();
  d.ClientValidationUserName = "svc";
  ASSERT_EQ(0u, s.Save());
  // Once every string it holds is empty, the value is deleted rather than stored.
  EXPECT_FALSE(RegistryValueExists(HKEY_LOCAL_MACHINE, kApp, "Authentication"));
  plain = StoredPlain("ClientValidationRunAs");
  ASSERT_EQ(32u, plain.size());
  EXPECT_EQ(2, plain[0]);
}

TEST_F(SettingsTest, CredentialsReadBackOnlyWithinTheStoredValue) {
  // A value cut after the second string's first bytes: that string ends at the end, the rest are null.
  const char raw[] = "\x07user\0pa";
  // Drops the literal's own terminator, so the stored value is eight bytes and the second string
  // has no terminator.
  std::vector<uint8_t> b(raw, raw + sizeof raw - 1);
  EncryptBuffer(b.data(), static_cast<uint32_t>(b.size()));
  RegBinaryValue v;
  ASSERT_TRUE(v.Copy(b.data(), static_cast<uint32_t>(b.size())));
  ASSERT_EQ(0u, v.Save(HKEY_LOCAL_MACHINE, kApp, "Authentication"));
  CSettings s;
  ASSERT_TRUE(s.Create(nullptr));
  const CSettingsData& d = *s.GetData();
  EXPECT_STREQ("user", d.DialUpUserName.c_str());
  EXPECT_STREQ("pa", d.DialUpPassword.c_str());
  EXPECT_TRUE(d.DialUpDomain.IsNull());
  // Strings past the end of the value load as null, not empty.
  EXPECT_TRUE(d.ProxyPassword.IsNull());
}

TEST_F(SettingsTest, SaveAndLoadRoundTripOfAFullConfiguration) {
  CSettings s;
  ASSERT_TRUE(s.Create(nullptr));
  FillEverything(s);
  // OnlyUpdateExisting is 0 while the rates are applied so that codes not yet active are added,
  // then set to 1 so the saved value differs from its default.
  s.GetData()->OnlyUpdateExisting = 0;
  ASSERT_EQ(0u, Apply(s,
                      "[General]\r\nApplication = x\r\nSource = Bank\r\nCopyright = (c) Bank\r\nMessage = Hello\r\n"
                      "Date = 2026-12-09T14:15:00Z\r\nExpires = 2026-12-10T14:15:00Z\r\n"
                      "[EUR]\r\nUSD = 1.0523\r\nJPY = 163.12\r\nDEM = 1.95583\r\n"
                      "[Smallest]\r\nJPY = 1\r\n"
                      "[Private-HulvaneVantrex]\r\nDateNoTime = 1\r\n"));
  s.GetData()->OnlyUpdateExisting = 1;
  ASSERT_EQ(0u, s.Save());
  EXPECT_NE(0u, FileTimeToU64(s.GetLastSaved()));

  CSettings t;
  ASSERT_TRUE(t.Create(nullptr));
  const CSettingsData& a = *s.GetData();
  const CSettingsData& b = *t.GetData();
  // Compares every plain value bytewise through the CSettingsValues base, so one value missing
  // from save or load fails this check.
  EXPECT_EQ(0, std::memcmp(static_cast<const CSettingsValues*>(&a), static_cast<const CSettingsValues*>(&b),
                           sizeof(CSettingsValues)));
  CStringA CSettingsData::*strings[] = {
      &CSettingsData::ProxyServer, &CSettingsData::DialUp, &CSettingsData::UserAgent,
      &CSettingsData::DialUpUserName, &CSettingsData::DialUpPassword, &CSettingsData::DialUpDomain,
      &CSettingsData::ServerUserName, &CSettingsData::ServerPassword, &CSettingsData::ProxyUserName,
      &CSettingsData::ProxyPassword, &CSettingsData::MessagesEmailProfile, &CSettingsData::MessagesEmailRecipients,
      &CSettingsData::MessagesEmailSmtpServer, &CSettingsData::MessagesEmailSender, &CSettingsData::MessagesFile,
      &CSettingsData::CustomAction, &CSettingsData::CustomActionUserName, &CSettingsData::CustomActionPassword,
      &CSettingsData::ClientValidation, &CSettingsData::ClientValidationUserName,
      &CSettingsData::ClientValidationPassword};
  for (auto m : strings) EXPECT_EQ(Text(a.*m), Text(b.*m));

  ASSERT_EQ(2u, b.Sources.GetCount());
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Text(a.Sources[i]->GetURL()), Text(b.Sources[i]->GetURL()));
    EXPECT_EQ(Text(a.Sources[i]->GetFilter()), Text(b.Sources[i]->GetFilter()));
    EXPECT_EQ(Text(a.Sources[i]->GetUserData1()), Text(b.Sources[i]->GetUserData1()));
    EXPECT_EQ(Text(a.Sources[i]->GetUserNameA()), Text(b.Sources[i]->GetUserNameA()));
    EXPECT_EQ(Text(a.Sources[i]->GetPassword()), Text(b.Sources[i]->GetPassword()));
  }

  const CRatesData& r = t.GetRates();
  EXPECT_EQ("Bank", Text(r.Source));
  EXPECT_EQ("(c) Bank", Text(r.Copyright));
  EXPECT_EQ("Hello", Text(r.Message));
  EXPECT_EQ(FileTimeToU64(s.GetRates().Created), FileTimeToU64(r.Created));
  EXPECT_EQ(FileTimeToU64(s.GetRates().Expires), FileTimeToU64(r.Expires));
  EXPECT_EQ(1u, r.DateNoTime);
  ASSERT_EQ(s.GetRates().Active.GetCount(), r.Active.GetCount());
  for (uint32_t i = 0; i < r.Active.GetCount(); ++i) {
    const CurrencyInfo& x = *s.GetRates()[i];
    const CurrencyInfo& y = *r[i];
    EXPECT_STREQ(x.szCode, y.szCode);
    EXPECT_EQ(x.dRate, y.dRate) << x.szCode;
    EXPECT_EQ(x.dwRateDecimals, y.dwRateDecimals) << x.szCode;
    EXPECT_EQ(x.dSmallest, y.dSmallest) << x.szCode;
    EXPECT_EQ(x.dwSmallestDecimals, y.dwSmallestDecimals) << x.szCode;
    // FILETIME counts 100-ns ticks, so dividing by 10,000,000 compares whole seconds; a stored
    // time keeps no finer precision than that.
    EXPECT_EQ(FileTimeToU64(x.ftLastChange) / 10000000, FileTimeToU64(y.ftLastChange) / 10000000) << x.szCode;  // to the second
  }
  EXPECT_EQ(163.12, Rate(t, "JPY"));
  // The [Smallest] section of the applied text set this to 1.
  EXPECT_EQ(1.0, Find(t, "JPY")->dSmallest);
}

// Readers of the store re-read the settings when its change counter moves: a save of settings as
// they stand (the server saves them whenever the configuration is locked) leaves it alone, padding
// of the stored credentials and time of the save included; a save of anything new moves it.
TEST_F(SettingsTest, ASaveOfUnchangedSettingsIsNoChangeOfTheStore) {
  CSettings s;
  ASSERT_TRUE(s.Create(nullptr));
  FillEverything(s);
  s.GetData()->OnlyUpdateExisting = 0;
  ASSERT_EQ(0u, Apply(s, "[General]\r\nSource = Bank\r\n[EUR]\r\nUSD = 1.0523\r\nJPY = 163.12\r\n"));
  ASSERT_EQ(0u, s.Save());
  // Reads the store's change counter; a failed read fails the test and returns 0.
  auto changes = [] {
    uint64_t n = 0;
    EXPECT_EQ(ERROR_SUCCESS, vtx::RegistryChangeCount(&n));
    return n;
  };
  const uint64_t saved = changes();
  // The pause gives the repeated save a new save time and the credentials new padding, neither of
  // which may count as a change.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // other padding, another save time
  ASSERT_EQ(0u, s.Save());
  CSettings loaded;
  ASSERT_TRUE(loaded.Create(nullptr));
  // A freshly loaded block, saved whole and as rates, must also leave the counter as it was.
  ASSERT_EQ(0u, loaded.Save());
  ASSERT_EQ(0u, loaded.SaveINI());
  EXPECT_EQ(saved, changes());

  const std::vector<std::pair<const char*, std::function<void(CSettings&)>>> edits = {
      {"a password", [](CSettings& c) { c.GetData()->ProxyPassword = "pq"; }},
      {"a source's password", [](CSettings& c) { c.GetData()->Sources[0]->SetPassword("other"); }},
      {"a plain value", [](CSettings& c) { c.GetData()->UpdateAttempts = 7; }},
      {"a rate",
       [](CSettings& c) {
         ASSERT_EQ(0u, Apply(c, "[General]\r\nSource = Bank\r\n[EUR]\r\nUSD = 1.0523\r\nJPY = 164\r\n"));
       }},
  };
  for (const auto& [what, edit] : edits) {
    const uint64_t before = changes();
    edit(s);
    ASSERT_EQ(0u, s.Save()) << what;
    // Each edit alone must move the counter, whether it is a credential, a source's credential, a
    // plain value or a rate.
    EXPECT_NE(before, changes()) << what;
  }
  CSettings after;
  ASSERT_TRUE(after.Create(nullptr));
  EXPECT_EQ("pq", Text(after.GetData()->ProxyPassword));
  EXPECT_EQ("other", Text(after.GetData()->Sources[0]->GetPassword()));
  // Changing a source's password leaves its user name as stored.
  EXPECT_EQ("srcuser", Text(after.GetData()->Sources[0]->GetUserNameA()));
  EXPECT_EQ(7u, after.GetData()->UpdateAttempts);
  EXPECT_EQ(164.0, Rate(after, "JPY"));
}

// Each writer of the configuration names to the store the parts that it changed, so that a reader
// that holds what it read before reads only those again; a write that names none leaves the reader
// unable to tell.
TEST_F(SettingsTest, EachWriterNamesThePartsItChanges) {
  using namespace vtx::settings;
  CSettings s;
  ASSERT_TRUE(s.Create(nullptr));
  ASSERT_NE(s.GetLocaleList(), nullptr);
  ASSERT_EQ(0u, Apply(s, "[EUR]\r\nUSD = 1.05\r\n"));
  ASSERT_EQ(0u, s.Save());
  // The parts named since the last call, -1 when the store cannot tell.
  uint64_t count = 0, mark = 0;
  // Runs in a read scope so the counter, the named parts and the new mark come from one consistent
  // view. `count` and `mark` then move to now, so each call covers only the writes since the
  // previous one.
  auto since = [&]() -> int64_t {
    vtx::RegTransaction read(vtx::RegTransaction::Read);
    uint64_t now = 0;
    uint32_t parts = 0;
    EXPECT_EQ(ERROR_SUCCESS, vtx::RegistryChangeCount(&now));
    const bool told = vtx::RegistryChangedParts(count, mark, now, &parts) == ERROR_SUCCESS;
    count = now;
    EXPECT_EQ(ERROR_SUCCESS, vtx::RegistryPartsMark(count, &mark));
    return told ? int64_t{parts} : -1;
  };
  // The first call only sets the starting point after the setup's own save.
  since();
  auto addSource = [](CSettings& c) {
    auto* source = new CDataSource;
    source->SetURL("https://rates.example/more.txt");
    c.GetData()->Sources.Add(source);
  };
  const std::vector<std::tuple<const char*, std::function<void(CSettings&)>, int64_t>> writes = {
      {"rates stored as an update stores them",
       [](CSettings& c) {
         ASSERT_EQ(0u, Apply(c, "[EUR]\r\nUSD = 1.07\r\n"));
         ASSERT_EQ(0u, c.SaveINI());
       },
       kRatesPart},
      {"a plain value", [](CSettings& c) { c.GetData()->UpdateAttempts = 9; }, kValuesPart},
      {"a credential", [](CSettings& c) { c.GetData()->ProxyPassword = "pp"; }, kValuesPart},
      {"a data source added", addSource, kSourcesPart},
      {"a currency's name in a locale",
       [](CSettings& c) { ASSERT_TRUE(c.GetLocaleList()->GetLocale(1033)->IFind("USD")->SetName(u"Buck")); },
       kLocalesPart},
      {"a record of the currency database",
       [](CSettings& c) {
         CurrencyData* usd = c.GetAllCurrencies()[static_cast<uint32_t>(c.GetAllCurrencies().IFindCode("USD"))];
         usd->dSmallest = 0.05;
       },
       kCurrenciesPart},
      {"a plain value and a rate in one save",
       [](CSettings& c) {
         c.GetData()->UpdateAttempts = 3;
         ASSERT_EQ(0u, Apply(c, "[EUR]\r\nUSD = 1.09\r\n"));
       },
       kValuesPart | kRatesPart},
      {"the time of a definitions check", [](CSettings& c) { ASSERT_EQ(0u, c.EMUUpdateCompleted(true)); },
       kValuesPart},
      {"a stored definitions update",
       [](CSettings&) {
         CUpdate update;
         const std::string text = "[General]\r\nMessage = Hello\r\n";
         ASSERT_EQ(S_OK, update.Load(text.data(), static_cast<uint32_t>(text.size()), nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr));
         ASSERT_EQ(S_OK, update.Save());
       },
       kCurrenciesPart | kLocalesPart},
      {"a raw write of a value",
       [](CSettings&) {
         ASSERT_EQ(0u, RegDwordValue(4).Save(HKEY_LOCAL_MACHINE, g_szAppKey, "UpdateAttempts"));
       },
       -1},
  };
  for (const auto& [what, write, parts] : writes) {
    write(s);
    // A save of settings as they stand after each, as the server saves them: no change.
    ASSERT_EQ(0u, s.Save()) << what;
    // Each write is followed by a save of the settings as they stand, which must add no part; a
    // raw value write names none, so the store cannot tell and the helper returns -1.
    EXPECT_EQ(since(), parts) << what;
  }
}

TEST_F(SettingsTest, AFailedSaveLeavesTheOldConfigurationWhole) {
  CSettings s;
  ASSERT_TRUE(s.Create(nullptr));
  ASSERT_EQ(0u, s.Save());
  FILETIME saved = s.GetLastSaved();

  CSettings f;
  ASSERT_TRUE(f.Create(nullptr));
  f.GetData()->MessagesToFile = 1;
  f.GetData()->MaxFluctuation = 77;
  f.GetData()->ProxyPassword = "secret";
  // The data sources come after these values in a save; one without an address fails it.
  auto* source = new CDataSource;
  ASSERT_TRUE(f.GetData()->Sources.Add(source));
  // The failure comes after the earlier values of the same save were handled, yet none of them are
  // stored below.
  EXPECT_EQ(E_UNEXPECTED, f.Save());

  EXPECT_EQ(0u, StoredDword("MessagesToFile"));
  EXPECT_EQ(15u, StoredDword("MaxFluctuation"));
  EXPECT_FALSE(RegistryValueExists(HKEY_LOCAL_MACHINE, kApp, "Authentication"));
  EXPECT_EQ(FileTimeToU64(saved), FileTimeToU64(s.GetLastSaved()));
  CSettings t;
  ASSERT_TRUE(t.Create(nullptr));
  // The stored configuration still has the single default source with its address.
  ASSERT_EQ(1u, t.GetData()->Sources.GetCount());
  EXPECT_NE(nullptr, t.GetData()->Sources[0]->GetURL());
}

TEST_F(SettingsTest, CopyFromIsDeepAndKeepsTheOldBlockWhenItFails) {
  CSettings s;
  ASSERT_TRUE(s.Create(nullptr));
  FillEverything(s);
  // Applies the rates as stored rates before copying them.
  ASSERT_EQ(0u, Apply(s, "[EUR]\nUSD = 1.05\n", true));
  CSettings c;
  ASSERT_TRUE(c.CopyFrom(s));
  // The copy owns a separate data block.
  ASSERT_NE(s.GetData(), c.GetData());
  EXPECT_EQ("proxy.example:3128", Text(c.GetData()->ProxyServer));
  EXPECT_EQ("sp", Text(c.GetData()->ServerPassword));
  EXPECT_EQ(1.05, Rate(c, "USD"));
  EXPECT_EQ(237u, c.GetData()->Currencies.GetCount());
  c.GetData()->ProxyServer = "other";
  c.GetData()->MaxFluctuation = 1;
  // Changes to the copy's values and rates leave the source settings as they were.
  ASSERT_EQ(0u, Apply(c, "[EUR]\nUSD = 2\n"));
  EXPECT_EQ("proxy.example:3128", Text(s.GetData()->ProxyServer));
  EXPECT_EQ(9u, s.GetData()->MaxFluctuation);
  EXPECT_EQ(1.05, Rate(s, "USD"));

  CSettings empty;
  CSettingsData* before = c.GetData();
  // Copying from settings that were never created fails and leaves the copy's data block in place.
  EXPECT_FALSE(c.CopyFrom(empty));
  EXPECT_EQ(before, c.GetData());
}

TEST_F(SettingsTest, WithoutServersTheOldSourceOrTheDefaultOne) {
  {
    CSettings s;
    ASSERT_TRUE(s.Create(nullptr));
    ASSERT_EQ(1u, s.GetData()->Sources.GetCount());
    EXPECT_EQ(0u, Text(s.GetData()->Sources[0]->GetURL()).rfind("https://", 0));
    // Without stored sources or a filters folder, one default source with an https address and no
    // filter is made.
    EXPECT_EQ(nullptr, s.GetData()->Sources[0]->GetFilter());
  }
  vtxtest::TempDir filters;
  {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // settings read it.
    std::ofstream(filters / "default.INI") << "[URL]\r\nAddress = \"https://bank.example/rates.html\"\r\n";
  }
  PutString("Filters", filters.path().c_str());
  {
    CSettings s;
    ASSERT_TRUE(s.Create(nullptr));
    ASSERT_EQ(1u, s.GetData()->Sources.GetCount());
    // The filter file in the folder named by Filters supplies the source's address, and its file
    // name becomes the filter.
    EXPECT_EQ("https://bank.example/rates.html", Text(s.GetData()->Sources[0]->GetURL()));
    EXPECT_EQ("default.INI", Text(s.GetData()->Sources[0]->GetFilter()));
  }
  PutString("DataSource", "http://old.example/rates.txt");
  PutString("DataSourceFilter", "old.ini");
  PutString("UserID", "me");
  CSettings s;
  ASSERT_TRUE(s.Create(nullptr));
  s.GetData()->ServerUserName = "su";
  s.Load(false);
  ASSERT_EQ(1u, s.GetData()->Sources.GetCount());
  const CDataSource& old = *s.GetData()->Sources[0];
  EXPECT_EQ("http://old.example/rates.txt", Text(old.GetURL()));
  EXPECT_EQ("old.ini", Text(old.GetFilter()));
  // The old single-source values become the one source, and UserID becomes its first user datum.
  EXPECT_EQ("me", Text(old.GetUserData1()));
}

TEST_F(SettingsTest, CanSaveLeavesNothingBehind) {
  // CanSaveSettings writes a test value to find out whether the store is writable and removes it
  // again.
  EXPECT_EQ(0u, CanSaveSettings());
  EXPECT_FALSE(RegistryValueExists(HKEY_LOCAL_MACHINE, kApp, "_RegWriteTest"));
  // Saving a null string under a name that does not exist still reports success.
  EXPECT_EQ(0u, SaveRegistryCStringA(nullptr, HKEY_LOCAL_MACHINE, kApp, "NotThere"));
}

// Settings on a store the account may only read: they load, and saving them is refused. In a child
// as an account that file modes bind (root ignores them), with a runtime folder it may write.
TEST_F(SettingsTest, ReadOnlyStoreRefusesSaves) {
  vtxtest::TempDir dir;
  const std::string path = dir / "ro.db", run = dir / "run";
  // The store path is set only for this test, so the store can be made read-only without touching
  // the shared one.
  vtxtest::ScopedEnv store(vtx::env::kRegistry, path);
  {
    CSettings s;
    ASSERT_TRUE(s.Create(nullptr));
    s.GetData()->MaxFluctuation = 7;
    ASSERT_EQ(0u, s.Save());
  }
  // The runtime folder must stay writable for the account the child drops to.
  ASSERT_EQ(0, mkdir(run.c_str(), 0777));
  ASSERT_EQ(0, chmod(run.c_str(), 0777));
  // The store file and its -wal and -shm companions are made read-only; chmod on a companion that
  // does not exist fails unnoticed.
  for (const char* x : {"", "-wal", "-shm"}) chmod((path + x).c_str(), 0444);
  // A read-only folder also stops the store from creating new files next to it.
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0555));
  int r = vtxtest::InChild([&run] {
    setenv(vtx::env::kRuntimeDir, run.c_str(), 1);
    // 99 marks a child that could not give up root, so the test would prove nothing.
    if (!vtxtest::DropRoot()) return 99;
    // A thread of its own: store connections are per thread and opened on first use.
    int step = 0;
    std::thread([&] {
      CSettings s;
      if (!s.Create(nullptr)) step = 1;
      else if (s.GetData()->MaxFluctuation != 7) step = 2;  // what is stored reads back
      else if (CanSaveSettings() != E_ACCESSDENIED) step = 3;
      else if (s.Save() != E_ACCESSDENIED) step = 4;
    }).join();
    // 0 means every check passed; otherwise the number of the first check that failed.
    return step;
  });
  // The folder is made writable again so it can be removed when the test ends.
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(0, r) << "the step that differed (99: root could not be given up)";
}

// ---------------------------------------------------------------------------------------------
// Several processes.

// A holder of the settings lock that never lets go makes the waiting operations fail with the
// time-out instead of hanging them; once it lets go, they go through again.
TEST_F(SettingsTest, SettingsLockIsWaitedForWithALimit) {
  CSettings s;
  ASSERT_TRUE(s.Create(nullptr));
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    CSettingsAccess lock;
    // The holder reports whether it really got the lock before the main thread starts waiting.
    held = lock.IsHeld();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    // Waits at most 100 ms for a lock held by another thread and reports the time-out as its
    // status.
    CSettingsAccess lock(100);
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(lock.Status(), E_TIMEOUT);
  }
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Save(), E_TIMEOUT);
  // The save waits up to kSettingsLockWaitMs; 5000 ms of slack allow for a slow machine while
  // still catching a wait that never ends.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kSettingsLockWaitMs + 5000));
  release = true;
  holder.join();
  // Once the holder lets go, the same save goes through.
  EXPECT_EQ(s.Save(), S_OK);
}

TEST_F(SettingsTest, TwoProcessesSavingAtOnce) {
  {
    CSettings s;
    ASSERT_TRUE(s.Create(nullptr));
    // Both values start equal, so any load that sees them differ has read half of a save.
    s.GetData()->MaxFluctuation = s.GetData()->UpdateAttempts = 1;
    ASSERT_EQ(0u, s.Save());
  }
  // The counter file is read, paused on and rewritten under the lock, so a lock that did not
  // exclude the other process would lose increments.
  std::string counter = vtxtest::SuiteStore() / "counter";
  { std::ofstream(counter) << 0; }
  const int kRounds = 12;
  // Each save writes a pair of values that belong together; the lock also guards a slow
  // read-modify-write of a counter file.
  auto saver = [&](uint32_t base) {
    CSettings s;
    // Return codes 1 to 3 show which step failed in the child.
    if (!s.Create(nullptr)) return 1;
    for (int i = 0; i < kRounds; ++i) {
      s.GetData()->MaxFluctuation = base + i;
      s.GetData()->UpdateAttempts = base + i;
      {
        CSettingsAccess lock;
        if (!lock.IsHeld()) return 2;
        int n = 0;
        { std::ifstream(counter) >> n; }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        { std::ofstream(counter) << n + 1; }
        // Save takes the same lock again within this thread while the outer lock is held.
        if (s.Save() != 0) return 3;  // the lock is recursive within a thread
      }
    }
    return 0;
  };
  pid_t a = fork();
  if (a == 0) _exit(saver(1000));
  pid_t b = fork();
  if (b == 0) _exit(saver(2000));
  int mixed = 0;
  // These loads run while both children save, and count every load whose pair differs.
  for (int i = 0; i < 25; ++i) {
    CSettings r;
    ASSERT_TRUE(r.Create(nullptr));
    if (r.GetData()->MaxFluctuation != r.GetData()->UpdateAttempts) {
      ++mixed;
    }
  }
  EXPECT_EQ(0, vtxtest::WaitExit(a));
  EXPECT_EQ(0, vtxtest::WaitExit(b));
  EXPECT_EQ(0, mixed);
  int n = 0;
  std::ifstream(counter) >> n;
  // Two children times 12 rounds give 24 when every read-modify-write ran alone.
  EXPECT_EQ(2 * kRounds, n);
  CSettings last;
  ASSERT_TRUE(last.Create(nullptr));
  uint32_t v = last.GetData()->MaxFluctuation;
  // The last save of either child wins, so the stored value is 1011 or 2011.
  EXPECT_TRUE(v == 1000 + kRounds - 1 || v == 2000 + kRounds - 1) << v;
}

std::string RatesText(int generation, int count) {
  std::string text = "[General]\nSource = gen" + std::to_string(generation) + "\n[EUR]\n";
  for (int i = 0; i < count; ++i) {
    // Builds a three-letter code from the index, e.g. 27 gives 'A'+1 and 'A'+1, so "BBQ"; codes
    // stay distinct below 676 entries.
    char code[4] = {static_cast<char>('A' + i / 26 % 26), static_cast<char>('A' + i % 26), 'Q', 0};
    // Every rate of a generation is that generation plus 0.5, so one consistent snapshot has a
    // single rate throughout.
    text += std::string(code) + " = " + std::to_string(generation) + ".5\n";
  }
  return text;
}

TEST_F(SettingsTest, KilledDuringSaveIniLeavesTheOldRatesWhole) {
  const int kCount = 400;
  {
    CSettings s;
    ASSERT_TRUE(s.Create(nullptr));
    ASSERT_EQ(0u, Apply(s, RatesText(1, kCount)));
    ASSERT_EQ(0u, s.SaveINI());
  }
  // A fixed seed repeats the same kill delays on every run.
  std::mt19937 rng(4711);
  for (int round = 0; round < 12; ++round) {
    pid_t pid = fork();
    if (pid == 0) {
      CSettings s;
      if (!s.Create(nullptr)) _exit(1);
      // The child applies and saves new generations until it is killed, so the kill lands at a
      // random point of a save.
      for (int g = 2;; ++g) {
        s.ClearInfo();  // a new run's texts, not an accumulation
        if (Apply(s, RatesText(g, kCount), true) != 0) _exit(2);
        s.SaveINI();
      }
    }
    // Kills after 20 to 220 ms, somewhere within the repeated saves.
    std::this_thread::sleep_for(std::chrono::microseconds(20000 + rng() % 200000));
    kill(pid, SIGKILL);
    vtxtest::WaitExit(pid);

    CSettings r;
    ASSERT_TRUE(r.Create(nullptr));
    const CRatesData& rates = r.GetRates();
    // kCount rates plus the euro: a partly written save would show fewer records or mixed rates.
    ASSERT_EQ(static_cast<uint32_t>(kCount) + 1, rates.Active.GetCount()) << "round " << round;
    std::string source = Text(rates.Source);
    ASSERT_EQ(0u, source.rfind("gen", 0));
    // The generation in the source text gives the rate every record must have, so the source and
    // the rates are shown to come from one save.
    double expected = std::stoi(source.substr(3)) + 0.5;
    for (uint32_t i = 0; i < rates.Active.GetCount(); ++i)
      if (std::strcmp(rates[i]->szCode, "EUR") != 0) {
        ASSERT_EQ(expected, rates[i]->dRate) << rates[i]->szCode;
      }
    // The lock the killed process held is free again.
    CSettingsAccess lock;
    // A lock abandoned by the killed process can be taken again right away.
    EXPECT_TRUE(lock.IsHeld());
  }
}

}  // namespace

/*
 * Exercises CIniDataRegistry, which loads INI-style rows (sections, strings, numbers, lists and
 * paths) from a registry key and saves them back, for both char and char16_t texts. Helpers write
 * raw values with the registry API, build key-table entries and whole row sets, and print any
 * loaded data as "type name=v1|v2" lines, so results compare as plain strings. Single-process
 * tests cover table type checks, one level of sections, round trips, change detection, and
 * failures that leave old contents whole. Forked tests cover a read-only store, two concurrent
 * savers and a writer killed mid-save. Each fixture owns a private store and resets heap failure
 * injection on teardown.
 */
#include "engine/foundation/inidataregistry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/heap.h"
#include "tests/support/store.h"
#include "tests/support/text.h"

namespace {

using vtxtest::Str;

const char kBase[] = "SOFTWARE\\Hulvane\\Vantrex\\4.0\\INI";

// Turns a row text into UTF-8 for comparison, choosing the ANSI or the wide converter by character
// size at compile time; a null pointer prints as "<null>", so a missing name still shows up in a
// diff.
template <class T>
std::string Utf8(const T* text) {
  if (!text) return "<null>";
  if constexpr (sizeof(T) == 1)
    return vtx::AnsiToUtf8(text);
  else
    return vtx::WideToUtf8(text);
}

// The rows as "type name=v1|v2" lines.
template <class T>
std::string Rows(const CIniData<T>& data) {
  std::string out;
  // The iterator tests false past the last row. Each line starts with the numeric type word, so a
  // section row, which carries no strings, prints as "1 EUR" with no "=" at all.
  for (auto it = data.begin(); it; ++it) {
    const T* row = *it;
    out += std::to_string(data.GetTypeWord(row)) + " " + Utf8(data.GetName(row));
    // The first string follows "=" and later ones "|": a list of "a", "" and "c,d" prints
    // "=a||c,d", a one-item empty list prints just "=", and a zero-item list prints nothing after
    // its name.
    for (uint32_t i = 0; i < data.GetStringCount(row); ++i) out += (i ? "|" : "=") + Utf8(data.GetStringN(row, i));
    out += "\n";
  }
  return out;
}

// Declared ahead because the read-only and read-scope tests call it before its definition near the
// multi-process helpers.
std::string Stored();

// Untyped base shared by the typed suite and the TEST_F tests; it owns the private store and raw
// writers that go around the class under test.
class IniRegistryBase : public ::testing::Test {
 protected:
  // Disarms heap failure injection, so a test that stops on a failed assertion between
  // FailAfter(n) and FailAfter(-1) cannot make allocations fail in later tests.
  void TearDown() override { vtx::heap::FailAfter(-1); }
  // Creates the key path as needed and writes one raw value. The size is in bytes and is passed on
  // unchanged, so the caller decides whether the terminating NUL is stored: "v" with size 2
  // includes it. An ASSERT here returns only from this helper, not from the calling test.
  static void Put(const std::string& path, const char* name, DWORD type, const void* data, DWORD size) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size));
    RegCloseKey(k);
  }
  // Stores exactly the four bytes of v as REG_DWORD.
  static void PutDword(const std::string& path, const char* name, DWORD v) { Put(path, name, REG_DWORD, &v, 4); }
  vtxtest::PrivateStore dir_;
};

// Typed fixture, run once for char and once for char16_t; Str<T> widens an ASCII literal to the
// parameter's character type.
template <class T>
class IniRegistry : public IniRegistryBase {
 protected:
  using S = std::basic_string<T>;
  // Key tables hold pointers: keep the texts alive with the fixture.
  const T* Text(const char* ascii) {
    // A std::list never moves its elements on push_back, so c_str() pointers handed out by earlier
    // calls stay valid while later texts are added.
    texts_.push_back(Str<T>(ascii));
    return texts_.back().c_str();
  }
  IniTableEntry<T> Entry(const char* section, const char* key, uint32_t id, uint32_t type) {
    // A null section or key stays null instead of becoming an empty text, because a null section
    // means the base key in table lookups.
    return {section ? Text(section) : nullptr, key ? Text(key) : nullptr, id, type};
  }
  // Points data at the shared base path before loading; an empty vector passes a count of zero.
  HRESULT LoadInto(CIniDataRegistry<T>& data, const std::vector<IniTableEntry<T>>& table) {
    data.SetBaseKey(HKEY_LOCAL_MACHINE, kBase);
    return data.Load(table.data(), static_cast<uint32_t>(table.size()));
  }
  // Loads into a fresh object, checks the result code, and returns the rows even when the load
  // failed, since a failed load can keep the rows read before the failing value.
  std::string Load(const std::vector<IniTableEntry<T>>& table = {}, HRESULT expect = S_OK) {
    CIniDataRegistry<T> data;
    EXPECT_EQ(expect, LoadInto(data, table));
    return Rows(data);
  }
  // Rows from words: "[name]" a section, "#name=n" a number, "*name=a|b" a list, else a string.
  void FillRows(CIniDataRegistry<T>& data, const std::string& words) {
    // Empties the object first so it can be refilled. Tokens are split on whitespace, so names and
    // values in words cannot contain spaces.
    data.Empty();
    data.SetBaseKey(HKEY_LOCAL_MACHINE, kBase);
    std::istringstream in(words);
    for (std::string line; in >> line;) {
      size_t eq = line.find('=');
      // A token without "=" gets an empty value; for a "[EUR]" token the name part is not used.
      std::string name = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
      if (line[0] == '[') {
        // Drops the first and last characters, so "[EUR]" adds the section EUR.
        ASSERT_TRUE(data.AddSection(Text(line.substr(1, line.size() - 2).c_str())));
      } else if (line[0] == '#') {
        // Skips the "#" prefix; std::stoi throws on a value that does not start with a number.
        ASSERT_TRUE(data.AddLong(Text(name.c_str() + 1), std::stoi(value)));
      } else if (line[0] == '*') {
        std::vector<const T*> items;
        // Splits on "|" and keeps empty pieces: "a||c" gives a, an empty text and c. Because the
        // loop runs while at <= size, an empty value still gives one empty item.
        for (size_t at = 0; at <= value.size();) {
          // find returns npos after the last bar; the min clamps it to the size, and at = size + 1
          // then ends the loop.
          size_t bar = std::min(value.find('|', at), value.size());
          items.push_back(Text(value.substr(at, bar - at).c_str()));
          at = bar + 1;
        }
        ASSERT_TRUE(data.AddMultiString(Text(name.c_str() + 1), items.data(), static_cast<uint32_t>(items.size())));
      } else {
        ASSERT_TRUE(data.AddString(Text(name.c_str()), Text(value.c_str())));
      }
    }
  }
  std::list<S> texts_{};
};
using Widths = ::testing::Types<char, char16_t>;
TYPED_TEST_SUITE(IniRegistry, Widths);

// Values stored directly in the base key load as rows with no section row before them; with no
// table a REG_SZ loads as type 2 and a REG_DWORD as type 4.
TYPED_TEST(IniRegistry, BaseValuesWithoutSubkeysHaveNoSection) {
  this->Put(kBase, "Name", REG_SZ, "v", 2);
  this->PutDword(kBase, "Count", 3);
  EXPECT_EQ("2 Name=v\n4 Count=3\n", this->Load());
}

// All three values hold the same bits. An IniTypeLong entry prints them as signed (-1), while
// IniTypeULong and a value with no table entry print them unsigned; a null section in an entry
// matches values in the base key.
TYPED_TEST(IniRegistry, DwordTextFollowsTheTable) {
  this->PutDword(kBase, "U", 0xFFFFFFFF);
  this->PutDword(kBase, "L", 0xFFFFFFFF);
  this->PutDword(kBase, "Free", 0xFFFFFFFF);
  auto table = {this->Entry(nullptr, "U", 1, IniTypeULong), this->Entry(nullptr, "L", 2, IniTypeLong)};
  EXPECT_EQ("4 U=4294967295\n3 L=-1\n4 Free=4294967295\n", this->Load(table));
}

// Each case rewrites one value K from scratch and loads it with or without a table entry. A type
// that does not fit fails the load and leaves no rows; path types take REG_SZ and REG_MULTI_SZ as
// they are; REG_EXPAND_SZ and REG_BINARY load with S_OK but give no row.
TYPED_TEST(IniRegistry, TypesThatDoNotFitTheTableFailTheLoad) {
  struct Case {
    DWORD regType;
    uint32_t tableType;  // 0: no entry
    HRESULT hr;
    const char* rows;
  } cases[] = {
      {REG_SZ, IniTypeLong, 0x80070057, ""},
      {REG_SZ, IniTypeULong, 0x80070057, ""},
      {REG_SZ, IniTypeMultiPath, S_OK, "7 K=a\n"},
      {REG_SZ, IniTypePath, S_OK, "6 K=a\n"},
      {REG_SZ, 0, S_OK, "2 K=a\n"},
      {REG_DWORD, IniTypeString, 0x80070057, ""},
      {REG_DWORD, IniTypeMultiString, 0x80070057, ""},
      {REG_MULTI_SZ, IniTypeString, 0x80070057, ""},
      {REG_MULTI_SZ, IniTypeLong, 0x80070057, ""},
      {REG_MULTI_SZ, IniTypeMultiPath, S_OK, "7 K=a|b\n"},
      {REG_MULTI_SZ, 0, S_OK, "5 K=a|b\n"},
      {REG_EXPAND_SZ, IniTypeString, S_OK, ""},
      {REG_BINARY, 0, S_OK, ""},
  };
  for (const auto& c : cases) {
    // Deleting first keeps each case free of the value written by the previous one.
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, kBase);
    if (c.regType == REG_DWORD)
      this->PutDword(kBase, "K", 1);
    else if (c.regType == REG_MULTI_SZ)
      this->Put(kBase, "K", c.regType, "a\0b\0", 5);
    else
      this->Put(kBase, "K", c.regType, "a", 2);
    std::vector<IniTableEntry<TypeParam>> table;
    if (c.tableType) table.push_back(this->Entry(nullptr, "K", 1, c.tableType));
    EXPECT_EQ(c.rows, this->Load(table, c.hr)) << c.regType << " under " << c.tableType;
  }
}

// A failed load records the failing value's name and section and keeps the rows read before it,
// here the base value and the EUR section row. After Empty, a successful load clears the error
// name to null.
TYPED_TEST(IniRegistry, AFailedLoadNamesTheValue) {
  using T = TypeParam;
  this->Put(kBase, "Fine", REG_SZ, "x", 2);
  this->Put(std::string(kBase) + "\\EUR", "USD", REG_SZ, "1.1", 4);
  auto table = {this->Entry("EUR", "USD", 1, IniTypeLong)};
  CIniDataRegistry<T> data;
  EXPECT_EQ(E_INVALIDARG, this->LoadInto(data, table));
  EXPECT_EQ("USD", Utf8(data.GetErrorName()));
  EXPECT_EQ("EUR", Utf8(data.GetErrorSection()));
  // The rows before it stay.
  EXPECT_EQ("2 Fine=x\n1 EUR\n", Rows(data));
  data.Empty();
  EXPECT_EQ(S_OK, this->LoadInto(data, {}));
  EXPECT_EQ(nullptr, data.GetErrorName());
}

// Only direct subkeys of the base become sections: EUR\Deeper adds nothing, a subkey holding only
// a binary value still gives an empty section row, and base values come first. Empty sorts before
// EUR because 'm' comes before 'u' when case is ignored, though a plain byte compare would put EUR
// first.
TYPED_TEST(IniRegistry, SectionsAreOneLevelOfSubkeys) {
  this->Put(std::string(kBase) + "\\EUR", "USD", REG_SZ, "1.1", 4);
  this->Put(std::string(kBase) + "\\EUR\\Deeper", "X", REG_SZ, "ignored", 8);
  this->Put(std::string(kBase) + "\\Empty", "Bin", REG_BINARY, "x", 1);
  this->Put(kBase, "Top", REG_SZ, "t", 2);
  // A section table row types the keys of every section.
  std::vector<IniTableEntry<TypeParam>> table = {{IniAny<TypeParam>(), this->Text("USD"), 1, IniTypeString}};
  // Sections come in case-insensitive name order.
  EXPECT_EQ("2 Top=t\n1 Empty\n1 EUR\n2 USD=1.1\n", this->Load(table));
}

// Builds rows with each adder and flag, saves them and reloads with a table that types three
// General keys. The reload shows base values first and sections by name; the quote and hex flags
// and the AddLine text do not change the loaded rows, and Big prints unsigned because an untyped
// DWORD loads as type 4.
TYPED_TEST(IniRegistry, SaveAndLoadRoundTrip) {
  using T = TypeParam;
  CIniDataRegistry<T> data;
  ASSERT_TRUE(data.SetBaseKey(HKEY_LOCAL_MACHINE, kBase));
  ASSERT_TRUE(data.AddString(this->Text("Application"), this->Text("vtx"), IniFlagQuote));
  ASSERT_TRUE(data.AddSection(this->Text("General")));
  ASSERT_TRUE(data.AddLong(this->Text("Neg"), -5, IniFlagHex));
  ASSERT_TRUE(data.AddULong(this->Text("Big"), 4000000000u));
  ASSERT_TRUE(data.AddPath(this->Text("Filters"), this->Text("/usr/share/vantrex/filters")));
  // An empty middle item and a comma inside an item check that neither splits nor merges list
  // items.
  const T* list[] = {this->Text("a"), this->Text(""), this->Text("c,d")};
  ASSERT_TRUE(data.AddMultiString(this->Text("List"), list, 3));
  // A count of zero stores an empty list, which reloads as "7 None" with no strings.
  ASSERT_TRUE(data.AddMultiPath(this->Text("None"), list, 0));
  const T* one[] = {this->Text("")};
  ASSERT_TRUE(data.AddMultiString(this->Text("OneEmpty"), one, 1));
  ASSERT_TRUE(data.AddLine(this->Text("; a comment line has no place here")));
  ASSERT_TRUE(data.AddSection(this->Text("Empty")));
  ASSERT_TRUE(data.AddSection(this->Text("EUR")));
  ASSERT_TRUE(data.AddString(this->Text("USD"), this->Text("1.0876")));
  ASSERT_EQ(S_OK, data.Save());

  auto table = {this->Entry("General", "Neg", 1, IniTypeLong), this->Entry("General", "Filters", 2, IniTypePath),
                this->Entry("General", "None", 3, IniTypeMultiPath)};
  const char* expect =
      "2 Application=vtx\n"
      "1 Empty\n"
      "1 EUR\n2 USD=1.0876\n"
      "1 General\n3 Neg=-5\n4 Big=4000000000\n6 Filters=/usr/share/vantrex/filters\n5 List=a||c,d\n7 None\n"
      "5 OneEmpty=\n";
  EXPECT_EQ(expect, this->Load(table));
  // Saving again rewrites the same key; loading appends to the rows already there.
  ASSERT_EQ(S_OK, data.Save());
  CIniDataRegistry<T> again;
  // The object already holds a Kept section, so the loaded rows follow it rather than replacing
  // it.
  ASSERT_TRUE(again.AddSection(this->Text("Kept")));
  ASSERT_EQ(S_OK, this->LoadInto(again, table));
  EXPECT_EQ(std::string("1 Kept\n") + expect, Rows(again));
}

// Save removes whatever the key held before, including a stale subkey and a binary value that
// loads skip; the raw query then shows the base key holds no values, since New is a subkey.
TYPED_TEST(IniRegistry, SaveReplacesTheWholeKey) {
  this->Put(std::string(kBase) + "\\Old", "Stale", REG_SZ, "x", 2);
  this->Put(kBase, "Binary", REG_BINARY, "x", 1);
  CIniDataRegistry<TypeParam> data;
  data.SetBaseKey(HKEY_LOCAL_MACHINE, kBase);
  ASSERT_TRUE(data.AddSection(this->Text("New")));
  ASSERT_EQ(S_OK, data.Save());
  EXPECT_EQ("1 New\n", this->Load());
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, KEY_READ, &k));
  // Starts nonzero so that a query that writes nothing cannot pass as zero values.
  DWORD values = 9;
  RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  RegCloseKey(k);
  EXPECT_EQ(0u, values);
}

// Reads the store-wide change counter; two different reads mean some write was committed in
// between.
uint64_t ChangeCount() {
  uint64_t n = 0;
  EXPECT_EQ(ERROR_SUCCESS, vtx::RegistryChangeCount(&n));
  return n;
}

// A save over stored rows leaves the key just as a save into an empty key would, and changes the
// store (for its readers) only when it holds something new.
TYPED_TEST(IniRegistry, ASaveEndsAsARewriteWouldAndChangesNothingWhenNothingIsNew) {
  const std::string stored = "Application=vtx [General] #Neg=-5 *List=a||c [EUR] USD=1.08 GBP=0.85 [Empty]";
  struct Case {
    const char* what;
    std::string rows;
    bool changes;
  };
  // Each case gives rows in FillRows words and whether saving them over stored must move the
  // counter. Only identical rows, or the same sections in another order, count as no change,
  // because sections load sorted by name; value order within a section, name case, row type and
  // duplicate names or sections all count as changes.
  const std::vector<Case> cases = {
      {"the same rows", stored, false},
      {"the sections in another order", "Application=vtx [Empty] [EUR] USD=1.08 GBP=0.85 [General] #Neg=-5 *List=a||c",
       false},
      {"a new rate", "Application=vtx [General] #Neg=-5 *List=a||c [EUR] USD=1.09 GBP=0.85 [Empty]", true},
      {"a new list and number", "Application=vtx [General] #Neg=5 *List=a|c [EUR] USD=1.08 GBP=0.85 [Empty]", true},
      {"a rate between", "Application=vtx [General] #Neg=-5 *List=a||c [EUR] USD=1.08 CHF=0.94 GBP=0.85 [Empty]", true},
      {"a rate gone", "Application=vtx [General] #Neg=-5 *List=a||c [EUR] GBP=0.85 [Empty]", true},
      {"rates in another order", "Application=vtx [General] #Neg=-5 *List=a||c [EUR] GBP=0.85 USD=1.08 [Empty]", true},
      {"a section gone", "Application=vtx [General] #Neg=-5 *List=a||c [EUR] USD=1.08 GBP=0.85", true},
      {"a new section", "Application=vtx [General] #Neg=-5 *List=a||c [EUR] USD=1.08 GBP=0.85 [Empty] [USD]", true},
      {"a section's name in other case", "Application=vtx [General] #Neg=-5 *List=a||c [eur] USD=1.08 GBP=0.85 [Empty]",
       true},
      {"a name in other case", "Application=vtx [General] #Neg=-5 *List=a||c [EUR] usd=1.08 GBP=0.85 [Empty]", true},
      {"a number in place of a text", "Application=vtx [General] #Neg=-5 *List=a||c [EUR] USD=1.08 #GBP=1 [Empty]",
       true},
      {"a name twice", "Application=vtx [General] #Neg=-5 *List=a||c [EUR] USD=1.08 GBP=0.85 USD=1.1 [Empty]", true},
      {"a section twice", "Application=vtx [General] #Neg=-5 *List=a||c [EUR] USD=1.08 [Empty] [EUR] GBP=0.85", true},
      {"no rows", "", true},
  };
  for (const Case& c : cases) {
    CIniDataRegistry<TypeParam> data, base;
    this->FillRows(data, c.rows);
    this->FillRows(base, stored);
    // Accepting ERROR_FILE_NOT_FOUND lets the first case run when nothing is stored yet.
    ASSERT_TRUE(DeleteRegistryKey(HKEY_LOCAL_MACHINE, kBase) || GetLastError() == ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(S_OK, data.Save()) << c.what;
    // The rows a save into an empty key produces, which the save over the stored rows must match.
    const std::string rewritten = this->Load();
    // Stores the base rows, reads the counter, and saves data over them; the key must match the
    // plain rewrite and the counter must move only when the case says so.
    ASSERT_EQ(S_OK, base.Save()) << c.what;
    const uint64_t before = ChangeCount();
    ASSERT_EQ(S_OK, data.Save()) << c.what;
    EXPECT_EQ(rewritten, this->Load()) << c.what;
    EXPECT_EQ(c.changes, ChangeCount() != before) << c.what;
  }
  // A key below a section, which loads skip, goes as it would with a rewrite.
  CIniDataRegistry<TypeParam> same;
  this->FillRows(same, stored);
  ASSERT_EQ(S_OK, same.Save());
  // Deeper is written behind the object's back; the next save of the same rows, which holds
  // nothing new for loads, still removes Deeper while keeping the EUR key.
  this->Put(std::string(kBase) + "\\EUR\\Deeper", "x", REG_SZ, "x", 2);
  ASSERT_EQ(S_OK, same.Save());
  EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, (std::string(kBase) + "\\EUR\\Deeper").c_str()));
  EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, (std::string(kBase) + "\\EUR").c_str()));
}

// Section names that are empty or hold a backslash make Save return E_INVALIDARG, and the key
// keeps its old value Old even though the valid section Fine was added first.
TYPED_TEST(IniRegistry, BadSectionNamesAreRefusedAndNothingChanges) {
  this->Put(kBase, "Old", REG_SZ, "kept", 5);
  for (const char* bad : {"EUR\\USD", "", "\\"}) {
    CIniDataRegistry<TypeParam> data;
    data.SetBaseKey(HKEY_LOCAL_MACHINE, kBase);
    ASSERT_TRUE(data.AddSection(this->Text("Fine")));
    ASSERT_TRUE(data.AddSection(this->Text(bad)));
    EXPECT_EQ(E_INVALIDARG, data.Save()) << bad;
    EXPECT_EQ("2 Old=kept\n", this->Load()) << bad;
  }
}

// Two ways a save can fail, an over-long section name and running out of memory partway through,
// must each leave the loaded rows just as they were before.
TYPED_TEST(IniRegistry, AFailedSaveLeavesTheOldContentsWhole) {
  using T = TypeParam;
  this->Put(kBase, "Old", REG_SZ, "kept", 5);
  this->Put(std::string(kBase) + "\\Sec", "V", REG_SZ, "1", 2);
  std::string before = this->Load();
  CIniDataRegistry<T> data;
  data.SetBaseKey(HKEY_LOCAL_MACHINE, kBase);
  const T* list[] = {this->Text("x")};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(data.AddSection(this->Text(("S" + std::to_string(i)).c_str())));
    ASSERT_TRUE(data.AddMultiString(this->Text("L"), list, 1));
  }
  // A section name longer than a key name may be fails at the end, after everything else.
  ASSERT_TRUE(data.AddSection(this->Text(std::string(300, 'n').c_str())));
  EXPECT_EQ(E_INVALIDARG, data.Save());
  EXPECT_EQ(before, this->Load());
  // Memory running out in the middle of the rewrite.
  data.Empty();
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(data.AddSection(this->Text(("S" + std::to_string(i)).c_str())));
    ASSERT_TRUE(data.AddMultiString(this->Text("L"), list, 1));
  }
  // Arms failure after six allocations, which lands inside the save of the ten sections; TearDown
  // disarms it too if the test stops early.
  vtx::heap::FailAfter(6);
  EXPECT_EQ(E_OUTOFMEMORY, data.Save());
  vtx::heap::FailAfter(-1);
  EXPECT_EQ(before, this->Load());
}

// Values written with the wide API lack or cut their terminator: Sz is six bytes of abc with no
// NUL, Multi is ten bytes of a, b, NUL, c, d with no closing NULs, Odd is three bytes whose last
// half character is dropped, and Short is a three-byte DWORD. The texts load terminated; the short
// DWORD fails the load and the three text rows before it stay.
TYPED_TEST(IniRegistry, StoredTextWithoutNulIsTerminated) {
  using T = TypeParam;
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"Sz", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"abc"), 6));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(u"ab\0cd"), 10));
  // An odd byte count cuts the last half character.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"Odd", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"xy"), 3));
  DWORD three = 7;
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"Short", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&three), 3));
  RegCloseKey(k);
  CIniDataRegistry<T> data;
  EXPECT_EQ(0x8007000Du, this->LoadInto(data, {}));
  EXPECT_EQ("2 Sz=abc\n5 Multi=ab|cd\n2 Odd=x\n", Rows(data));
}

// Without SetBaseKey, or with a null path, Load and Save return E_HANDLE. A missing key fails the
// load with 0x80070002, the code Stored prints in decimal. An empty path names the root itself,
// which Save refuses.
TYPED_TEST(IniRegistry, NoBaseKeyAndMissingKey) {
  CIniDataRegistry<TypeParam> data;
  EXPECT_EQ(E_HANDLE, data.Load(nullptr, 0));
  EXPECT_EQ(E_HANDLE, data.Save());
  EXPECT_TRUE(data.SetBaseKey(HKEY_LOCAL_MACHINE, nullptr));
  EXPECT_EQ(E_HANDLE, data.Save());
  data.SetBaseKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing");
  EXPECT_EQ(0x80070002u, data.Load(nullptr, 0));
  // The root itself is never wiped.
  data.SetBaseKey(HKEY_LOCAL_MACHINE, "");
  EXPECT_EQ(E_INVALIDARG, data.Save());
}

// Wide only: a section, a name and a value outside the ANSI code page survive a save and a fresh
// load, compared through their UTF-8 rows.
TEST_F(IniRegistryBase, WideNamesAndTextsOutsideTheAnsiPage) {
  CIniDataRegistryW data;
  data.SetBaseKey(HKEY_LOCAL_MACHINE, kBase);
  ASSERT_TRUE(data.AddSection(u"\u4E2D\u6587"));
  ASSERT_TRUE(data.AddString(u"\u540D", u"\u4EBA\u6C11\u5E01 \u00A5"));
  ASSERT_EQ(S_OK, data.Save());
  CIniDataRegistryW back;
  back.SetBaseKey(HKEY_LOCAL_MACHINE, kBase);
  ASSERT_EQ(S_OK, back.Load(nullptr, 0));
  EXPECT_EQ(Rows(data), Rows(back));
}

// A forked child that can only read the store must still load the base value but get
// E_ACCESSDENIED from the INI save and from a DWORD save both inside and outside the base key.
// Exit codes 1 to 4 name the step that failed and 99 a failed identity change; the parent then
// checks the stored rows are unchanged.
TEST_F(IniRegistryBase, ReadOnlyStoreRefusesSavesAndKeepsTheData) {
  this->Put(kBase, "Old", REG_SZ, "kept", 5);
  std::string d = dir_.path(), store = dir_ / "registry.db";
  pid_t pid = fork();
  if (pid == 0) {
    // Root ignores file modes: become a user who may only read the store.
    if (geteuid() == 0) {
      // The directory and files are made readable by all before the child switches to user and
      // group 65534. setgid comes first, because a process that has given up root can no longer
      // change its group.
      chmod(d.c_str(), 0755);
      // Covers the main file and its two companion names; chmod on a name that does not exist
      // fails and its result is ignored.
      for (const char* x : {"", "-wal", "-shm"}) chmod((store + x).c_str(), 0644);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    } else {
      for (const char* x : {"", "-wal", "-shm"}) chmod((store + x).c_str(), 0444);
    }
    CIniDataRegistryA data;
    data.SetBaseKey(HKEY_LOCAL_MACHINE, kBase);
    if (data.Load(nullptr, 0) != S_OK || data.GetCount() != 1) _exit(1);
    data.AddString("New", "x");
    if (data.Save() != E_ACCESSDENIED) _exit(2);
    RegDwordValue dw(1);
    if (dw.Save(HKEY_LOCAL_MACHINE, kBase, "N") != E_ACCESSDENIED) _exit(3);
    if (dw.Save(HKEY_LOCAL_MACHINE, "SOFTWARE\\Elsewhere", "N") != E_ACCESSDENIED) _exit(4);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("2 Old=kept\n", Stored());
}

// A save inside a read transaction scope must return E_ACCESSDENIED, and the stored rows must be
// unchanged after the scope ends.
TEST_F(IniRegistryBase, SaveInsideAReadScopeFailsAndStoresNothing) {
  this->Put(kBase, "Old", REG_SZ, "kept", 5);
  {
    // The scope's end would undo whatever the save wrote: it must not report success.
    vtx::RegTransaction read(vtx::RegTransaction::Read);
    CIniDataRegistryA data;
    data.SetBaseKey(HKEY_LOCAL_MACHINE, kBase);
    data.AddString("New", "x");
    EXPECT_EQ(E_ACCESSDENIED, data.Save());
  }
  EXPECT_EQ("2 Old=kept\n", Stored());
}

// ---- several processes ---------------------------------------------------------------------

// A rates-sized key: `sections` sections of `keys` values, every text carrying `tag`.
void Fill(CIniDataRegistryA& data, int sections, int keys, const std::string& tag) {
  data.SetBaseKey(HKEY_LOCAL_MACHINE, kBase);
  // Tag sits in the base key. Each value embeds the tag and a running index s * keys + k, for
  // example "a-23" for s 2, keys 10 and k 3, so the contents of two savers never match each other.
  data.AddString("Tag", tag.c_str());
  for (int s = 0; s < sections; ++s) {
    data.AddSection(("C" + std::to_string(s)).c_str());
    for (int k = 0; k < keys; ++k) {
      std::string v = tag + "-" + std::to_string(s * keys + k);
      data.AddString(("K" + std::to_string(k)).c_str(), v.c_str());
    }
  }
}
// Builds the rows that loading Fill(sections, keys, tag) should return, adding sections in
// std::sort order of their names: "C10" sorts before "C2", which matches the case-insensitive
// order for these names, which differ only in their digits.
std::string Expected(int sections, int keys, const std::string& tag) {
  // Sections enumerate in name order, not in the order they were written.
  CIniDataRegistryA sorted;
  // Zero sections means Fill only sets the base key and adds the Tag row.
  Fill(sorted, 0, 0, tag);
  std::vector<std::string> names;
  for (int s = 0; s < sections; ++s) names.push_back("C" + std::to_string(s));
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    sorted.AddSection(n.c_str());
    int s = std::stoi(n.substr(1));
    for (int k = 0; k < keys; ++k)
      sorted.AddString(("K" + std::to_string(k)).c_str(), (tag + "-" + std::to_string(s * keys + k)).c_str());
  }
  return Rows(sorted);
}
// Loads the base key afresh and returns its rows, or "load failed " with the result printed by
// std::to_string, so a single string comparison covers both the rows and a failure.
std::string Stored() {
  CIniDataRegistryA data;
  data.SetBaseKey(HKEY_LOCAL_MACHINE, kBase);
  HRESULT hr = data.Load(nullptr, 0);
  return hr == S_OK ? Rows(data) : "load failed " + std::to_string(hr);
}

// Two forked children each save a full 40 by 10 key eight times while the parent loads thirty
// times. Each load must match one saver's whole contents or fail as a missing key (2147942402 is
// 0x80070002 in decimal), and the key left at the end must be one of the two.
TEST_F(IniRegistryBase, TwoProcessesSavingOneKeyEachSaveWhole) {
  const int kSections = 40, kKeys = 10, kRounds = 8;
  std::string a = Expected(kSections, kKeys, "a"), b = Expected(kSections, kKeys, "b");
  auto saver = [&](const char* tag) {
    CIniDataRegistryA data;
    Fill(data, kSections, kKeys, tag);
    for (int i = 0; i < kRounds; ++i)
      if (data.Save() != S_OK) return 1;
    return 0;
  };
  pid_t pa = fork();
  if (pa == 0) _exit(saver("a"));
  pid_t pb = fork();
  if (pb == 0) _exit(saver("b"));
  // Meanwhile every load sees one whole save or none.
  int bad = 0;
  for (int i = 0; i < 30; ++i) {
    std::string now = Stored();
    if (now != a && now != b && now != "load failed 2147942402") ++bad;
  }
  int sa = 0, sb = 0;
  waitpid(pa, &sa, 0);
  waitpid(pb, &sb, 0);
  EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
  EXPECT_EQ(0, bad);
  std::string last = Stored();
  EXPECT_TRUE(last == a || last == b);
}

// Saves an old 240 by 8 key, then thirty times forks a child that saves x and y contents in turn
// and kills it after a random delay of up to 0.3 seconds. The key must then equal old, x or y
// whole; the fixed seed makes the delays the same on every run.
TEST_F(IniRegistryBase, WriterKilledMidSaveLeavesAWholeKey) {
  const int kSections = 240, kKeys = 8;
  std::string old = Expected(kSections, kKeys, "old");
  std::string x = Expected(kSections, kKeys, "x"), y = Expected(kSections, kKeys, "y");
  {
    CIniDataRegistryA data;
    Fill(data, kSections, kKeys, "old");
    ASSERT_EQ(S_OK, data.Save());
  }
  std::mt19937 rng(12345);
  int oldSeen = 0;
  for (int round = 0; round < 30; ++round) {
    pid_t pid = fork();
    if (pid == 0) {
      CIniDataRegistryA dx, dy;
      Fill(dx, kSections, kKeys, "x");
      Fill(dy, kSections, kKeys, "y");
      // Loops without end and ignores the results; the child stops only when the parent kills it.
      for (int i = 0;; ++i) (i % 2 ? dy : dx).Save();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string now = Stored();
    if (now == old) ++oldSeen;
    ASSERT_TRUE(now == old || now == x || now == y) << "round " << round << ": " << now.substr(0, 200);
  }
  // Kills land before the first commit, in the middle of a later save, or between saves.
  RecordProperty("old_contents_seen", oldSeen);
}

}  // namespace

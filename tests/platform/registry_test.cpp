/*
 * Tests a registry emulation that serves the Win32 Reg* calls from an SQLite store file, whose
 * path comes from an environment variable. The fixture gives each test a temporary directory and
 * points that variable at a store inside it. Its helpers create keys under HKEY_LOCAL_MACHINE,
 * write strings, and list subkeys or values by stepping an index until ERROR_NO_MORE_ITEMS. The
 * tests cover name and path rules, value bytes and ANSI/UTF-16 conversion, enumeration order,
 * handle lifetime and access rights, nested RegTransaction scopes, the change counter and its
 * published generation, per-commit part records, tree reads and digests, and stores that cannot be
 * written or are damaged. Several tests fork children to see what another process observes.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/codepage.h"
#include "platform/native/productpaths.h"
#include "tests/support/child.h"
#include "tests/support/env.h"
#include "tests/support/files.h"
#include "tests/support/text.h"

namespace {

using vtxtest::Str;

// Fixture shared by every test below. gtest builds it anew for each test, so each test starts with
// its own empty directory and store path.
class Registry : public ::testing::Test {
 protected:
  // Runs `sql` on the store file `db` through SQLite itself, as another program would.
  void Sql(const std::string& db, const std::string& sql) {
    // Going through SQLite directly skips the registry layer, so a test can change tables or copy
    // the store as an outside program would. sqlite3_open creates the file when it is missing,
    // which lets a test build a store from raw SQL.
    sqlite3* h = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &h));
    // Waits up to ten seconds on a locked store instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(h, 10000);
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr));
    sqlite3_close(h);
  }

  // EXPECT is used rather than ASSERT because ASSERT cannot be used in a function that returns a
  // value. A failure is recorded and the test goes on with whatever handle came back.
  HKEY Create(const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY k = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, access, nullptr, &k, nullptr));
    return k;
  }
  void SetSz(HKEY k, const char* name, const char* text) {
    // The size counts the terminating NUL, so "x" is stored as 2 bytes.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                            static_cast<DWORD>(std::strlen(text) + 1)));
  }
  // The 300-byte buffer holds the longest allowed name, 255 characters, plus its NUL.
  std::vector<std::string> SubKeys(HKEY k) {
    std::vector<std::string> out;
    for (DWORD i = 0;; ++i) {
      char name[300];
      // n is in-out: the buffer size going in and the name length coming out, so it must be reset
      // each round.
      DWORD n = sizeof name;
      LSTATUS r = RegEnumKeyExA(k, i, name, &n, nullptr, nullptr, nullptr, nullptr);
      if (r == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(ERROR_SUCCESS, r);
      // Any other status has already been recorded as a failure; breaking keeps a failing index
      // from looping forever.
      if (r) break;
      // Built from the returned length, which excludes the NUL.
      out.emplace_back(name, n);
    }
    return out;
  }
  // Same walk as SubKeys, over value names. These come back in write order, not sorted, as
  // EnumerationOrder shows.
  std::vector<std::string> Values(HKEY k) {
    std::vector<std::string> out;
    for (DWORD i = 0;; ++i) {
      char name[300];
      DWORD n = sizeof name;
      LSTATUS r = RegEnumValueA(k, i, name, &n, nullptr, nullptr, nullptr, nullptr);
      if (r == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(ERROR_SUCCESS, r);
      if (r) break;
      out.emplace_back(name, n);
    }
    return out;
  }
  // Members initialize in declaration order: dir_ must exist before store_ is computed from it,
  // and store_ before registry_ points the variable at it. The store sits two directories deep, so
  // the first write must create both directories.
  vtxtest::TempDir dir_;
  std::string store_ = dir_ / "lib/vantrex/registry.db";
  // Set for the whole test. Tests that point it at another store with setenv set it back
  // themselves.
  vtxtest::ScopedEnv registry_{vtx::env::kRegistry, store_};
};

TEST_F(Registry, CreatesStoreFileAndDirectoryWithPrivateModes) {
  // This first write makes the missing directories and the store file.
  HKEY k = Create("SOFTWARE\\Hulvane");
  ASSERT_NE(nullptr, k);
  RegCloseKey(k);
  struct stat st{};
  // Masking with 0777 drops the file-type bits and keeps only the permission bits.
  ASSERT_EQ(0, stat(store_.c_str(), &st));
  // The product's group (none here) administers the store; nobody else sees it.
  EXPECT_EQ(0660u, st.st_mode & 0777);
  // The directory is 0750: the group may enter and list it but not create files in it.
  ASSERT_EQ(0, stat((dir_ / "lib/vantrex").c_str(), &st));
  EXPECT_EQ(0750u, st.st_mode & 0777);
}

TEST_F(Registry, NamesAreCaseInsensitiveAndKeepTheirCase) {
  DWORD disp = 0;
  HKEY k = nullptr;
  // The disposition reports whether this call made the key; on a fresh store it must be new.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Hulvane\\Vantrex\\4.0", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &k, &disp));
  EXPECT_EQ(REG_CREATED_NEW_KEY, disp);
  SetSz(k, "UpdateAtLeast", "x");
  RegCloseKey(k);

  // The same path in other cases opens the existing key instead of making a second one.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\HULVANE\\vantrex\\4.0", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &k, &disp));
  EXPECT_EQ(REG_OPENED_EXISTING_KEY, disp);
  // Writing under another case keeps the first spelling and the value's place.
  SetSz(k, "updateatleast", "y");
  char buf[8];
  DWORD size = sizeof buf, type = 0;
  // A third spelling still finds the value. The 8-byte buffer holds "y" and its NUL.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "UPDATEATLEAST", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size));
  EXPECT_STREQ("y", buf);
  // Only one value exists, listed under the spelling it was first written with.
  EXPECT_EQ(std::vector<std::string>{"UpdateAtLeast"}, Values(k));
  RegCloseKey(k);

  HKEY sw = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\hulvane", 0, KEY_READ, &sw));
  // The subkey is listed as "Vantrex", its first spelling, although the later create used
  // "vantrex".
  EXPECT_EQ(std::vector<std::string>{"Vantrex"}, SubKeys(sw));
  RegCloseKey(sw);

  // Non-ASCII letters fold too, in both widths.
  HKEY a = nullptr, w = nullptr;
  // The W forms take char16_t strings. The key made with a capital umlaut is then opened with a
  // small one and the rest in mixed case.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ärger", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &a, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\äRGER", 0, KEY_READ, &w));
  RegCloseKey(a);
  RegCloseKey(w);
}

TEST_F(Registry, PathRules) {
  // Every case opens relative to this base. "a\b" is made first so that "a" and "A\B" exist.
  HKEY base = Create("SOFTWARE\\Paths");
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(base, "a\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
  RegCloseKey(k);
  // 256 characters is one over the name limit; 255 is the longest name accepted.
  std::string longName(256, 'n');
  std::string maxName(255, 'n');
  // Each path is paired with the status its open must give. A trailing backslash is accepted and
  // an empty path opens the base itself. A leading or doubled backslash is a bad path name. A
  // too-long name is rejected before any lookup, while the 255-character name passes that check
  // and is then just not found.
  struct Case {
    std::string path;
    LSTATUS open;
  } cases[] = {
      {"a", ERROR_SUCCESS},         {"A\\B", ERROR_SUCCESS},        {"a\\b\\", ERROR_SUCCESS},
      {"", ERROR_SUCCESS},          {"\\a", ERROR_BAD_PATHNAME},    {"a\\\\b", ERROR_BAD_PATHNAME},
      {"a\\c", ERROR_FILE_NOT_FOUND}, {longName, ERROR_INVALID_PARAMETER}, {maxName, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    HKEY h = nullptr;
    EXPECT_EQ(c.open, RegOpenKeyExA(base, c.path.c_str(), 0, KEY_READ, &h)) << c.path;
    // Close any handle the open returned, so no case leaks one.
    if (h) RegCloseKey(h);
  }
  // The longest allowed name can be created, not only looked up.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(base, maxName.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr));
  RegCloseKey(k);
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            RegCreateKeyExA(base, longName.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr));
  // k still held the value from the create above; the failed create sets it back to null.
  EXPECT_EQ(nullptr, k);
  RegCloseKey(base);
}

TEST_F(Registry, ValuesKeepTypeAndBytes) {
  HKEY k = Create("SOFTWARE\\Values");
  // The inner 0 and 0xFF must come back unchanged; a NUL here is data, not an end mark.
  const BYTE bin[] = {0, 1, 2, 0xFF, 0};
  DWORD dw = 0xFFFFFFFF;
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "Bin", 0, REG_BINARY, bin, sizeof bin));
  // All bits set, to show the full 32-bit word round-trips.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "Dword", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dw), 4));
  // Null data with size 0 stores an empty value rather than failing.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "Empty", 0, REG_BINARY, nullptr, 0));
  // A type the API does not define is stored and returned as given.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "Odd", 0, 0x1234, bin, 3));
  // A null name writes the key's default value. The 4 bytes include the NUL.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("def"), 4));

  BYTE buf[16];
  DWORD type = 0, size = sizeof buf;
  // The lower-case name finds "Bin". Type, length 5 and every byte are checked.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "bin", nullptr, &type, buf, &size));
  EXPECT_EQ(REG_BINARY, type);
  ASSERT_EQ(sizeof bin, size);
  EXPECT_EQ(0, std::memcmp(bin, buf, size));
  size = sizeof buf;
  // A W-form query of a non-string type returns the bytes unconverted, still 3 of them.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, u"Odd", nullptr, &type, buf, &size));
  EXPECT_EQ(0x1234u, type);
  EXPECT_EQ(3u, size);
  size = sizeof buf;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "Empty", nullptr, &type, buf, &size));
  EXPECT_EQ(0u, size);
  // The default value answers to a null and an empty name.
  size = sizeof buf;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "", nullptr, &type, buf, &size));
  EXPECT_EQ(REG_SZ, type);
  EXPECT_STREQ("def", reinterpret_cast<char*>(buf));

  // Size questions and short buffers.
  size = 0;
  // A null buffer with a size pointer only asks for the size: 4 for a DWORD.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "Dword", nullptr, &type, nullptr, &size));
  EXPECT_EQ(4u, size);
  size = 2;
  // A 2-byte buffer is too short. ERROR_MORE_DATA comes back with size raised to the 4 needed, so
  // the caller can retry.
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(k, "Dword", nullptr, &type, buf, &size));
  EXPECT_EQ(4u, size);
  // A buffer without a size pointer is rejected before any lookup.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(k, "Dword", nullptr, &type, buf, nullptr));
  // A missing value is reported even when only the size is asked.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(k, "Missing", nullptr, &type, nullptr, &size));

  // Deletion matches names case-insensitively; the second delete finds nothing to remove.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(k, "DWORD"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(k, "Dword"));
  RegCloseKey(k);
}

TEST_F(Registry, StringDataIsUtf16AndTheAnsiFormsConvert) {
  HKEY k = Create("SOFTWARE\\Strings");
  // "é€" in Windows-1252, then its UTF-16LE form with the NUL.
  const char ansi[] = "\xE9\x80";
  // SetSz counts the NUL, so three ANSI bytes go in.
  SetSz(k, "A", ansi);
  BYTE buf[32];
  DWORD type = 0, size = sizeof buf;
  // Stored as UTF-16: each of the three bytes becomes one 2-byte unit, 6 bytes with the NUL.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, u"A", nullptr, &type, buf, &size));
  ASSERT_EQ(6u, size);
  const char16_t wide[] = u"\u00E9\u20AC";
  EXPECT_EQ(0, std::memcmp(wide, buf, 6));

  // A list written wide reads back through the A form with every NUL in place.
  const char16_t multi[] = u"one\0two\0";
  // 18 bytes is the whole literal: "one", NUL, "two", NUL, plus the literal's own NUL, which makes
  // 9 units.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), 18));
  size = 0;
  // The A form reports 9 bytes for those 9 units, since each character here takes one ANSI byte.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "List", nullptr, &type, nullptr, &size));
  EXPECT_EQ(9u, size);
  size = sizeof buf;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "List", nullptr, &type, buf, &size));
  EXPECT_EQ(REG_MULTI_SZ, type);
  // Comparing 9 bytes covers both inner NULs and the final pair.
  EXPECT_EQ(0, std::memcmp("one\0two\0", buf, 9));

  // Text without a NUL stays without one.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "Bare", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("%P%"), 3));
  size = sizeof buf;
  // Three bytes with no NUL become three UTF-16 units, 6 bytes; no terminator is added on
  // conversion.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, u"Bare", nullptr, &type, buf, &size));
  EXPECT_EQ(REG_EXPAND_SZ, type);
  EXPECT_EQ(6u, size);
  RegCloseKey(k);
}

TEST_F(Registry, EnumerationOrder) {
  HKEY k = Create("SOFTWARE\\Order");
  // The names mix digits, cases and an underscore to pin down the sort. After upper-casing they
  // compare bytewise: "10" comes before "9" because '1' < '9', and digits come before letters.
  // "_X" comes last because '_' is 0x5F, above 'Z' at 0x5A; folding to lower case would put it
  // before 'a' at 0x61.
  for (const char* n : {"b", "A", "_x", "C", "10", "9", "a1"}) {
    HKEY s = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(k, n, 0, nullptr, 0, KEY_READ, nullptr, &s, nullptr));
    RegCloseKey(s);
  }
  // Case-insensitive order of the upper-cased names.
  EXPECT_EQ((std::vector<std::string>{"10", "9", "A", "a1", "b", "C", "_x"}), SubKeys(k));

  // Values keep their write order rather than being sorted.
  for (const char* n : {"Zeta", "alpha", "Mid", "beta"}) SetSz(k, n, "v");
  SetSz(k, "ALPHA", "again");  // rewriting keeps the place
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueA(k, "Mid"));
  SetSz(k, "Mid", "v");  // deleting and writing again moves it last
  EXPECT_EQ((std::vector<std::string>{"Zeta", "alpha", "beta", "Mid"}), Values(k));

  // Short buffers and the end, both widths.
  char small[3];
  DWORD n = sizeof small;
  // Index 0 is "Zeta": 4 characters plus NUL need 5, but the buffer holds 3.
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(k, 0, small, &n, nullptr, nullptr, nullptr, nullptr));
  n = 2;
  // Index 3 is "a1". Its two characters fit in n=2 only without the NUL, so the NUL counts toward
  // the needed length.
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExA(k, 3, small, &n, nullptr, nullptr, nullptr, nullptr));
  char16_t wname[8];
  n = 8;
  // There are four values, so index 4 is past the end. Likewise index 7 for the seven subkeys.
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(k, 4, wname, &n, nullptr, nullptr, nullptr, nullptr));
  n = 8;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(k, 7, wname, &n, nullptr, nullptr, nullptr, nullptr));
  n = 8;
  // n comes back as 2, the length without the NUL.
  ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExW(k, 6, wname, &n, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(u"_x", std::u16string(wname, n));
  BYTE data[2];
  DWORD size = sizeof data, type = 0;
  n = 8;
  // Index 1 is "alpha". The name fits in 8 units, but "again" needs more than the 2-byte data
  // buffer, and size reports what is needed.
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(k, 1, wname, &n, nullptr, &type, data, &size));
  EXPECT_EQ(12u, size);  // "again" and its NUL in UTF-16

  // Inside a scope the walk goes on from where it stood, and still counts from the start after a
  // change made between two steps.
  {
    vtx::RegTransaction tx;
    // Inside the scope both listings match those taken before it.
    EXPECT_EQ((std::vector<std::string>{"Zeta", "alpha", "beta", "Mid"}), Values(k));
    EXPECT_EQ((std::vector<std::string>{"10", "9", "A", "a1", "b", "C", "_x"}), SubKeys(k));
    char name[16];
    DWORD len = sizeof name;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr));
    len = sizeof name;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(k, 1, name, &len, nullptr, nullptr, nullptr, nullptr));
    // This delete falls between two enumeration steps.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueA(k, "Zeta"));
    len = sizeof name;
    // With "Zeta" gone the values are alpha, beta, Mid. Index 2, counted from the start of that
    // list, is "Mid" and index 3 is past the end.
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(k, 2, name, &len, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("Mid", name);
    len = sizeof name;
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueA(k, 3, name, &len, nullptr, nullptr, nullptr, nullptr));
    // the scope ends without Commit: "Zeta" stays
  }

  // The scope was rolled back, so "Zeta" is counted again.
  DWORD keys = 0, maxKey = 0, vals = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &keys, &maxKey, nullptr, &vals, &maxName,
                                            &maxData, nullptr, nullptr));
  EXPECT_EQ(7u, keys);
  // Lengths exclude the NUL: the longest subkey names ("10", "a1", "_x") have 2 characters, and
  // "alpha", the longest value name, has 5.
  EXPECT_EQ(2u, maxKey);
  EXPECT_EQ(4u, vals);
  EXPECT_EQ(5u, maxName);
  EXPECT_GE(maxData, 6u);  // at least the ANSI size of "again"
  RegCloseKey(k);
}

TEST_F(Registry, DeleteKeyNeedsAnEmptyKeyAndOldHandlesSeeItGone) {
  // Creating the subkey also creates "Del" on the way.
  HKEY k = Create("SOFTWARE\\Del\\Sub");
  SetSz(k, "v", "1");
  HKEY parent = Create("SOFTWARE\\Del");
  // "Del" still has "Sub" under it, so deleting it is refused.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Del"));
  // "SUB" matches "Sub"; the path is relative to the parent handle.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(parent, "SUB"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(parent, "Sub"));
  DWORD size = 0;
  // A handle opened before the delete now fails with ERROR_KEY_DELETED, not a not-found status.
  EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(k, "v", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExA(k, "v", 0, REG_BINARY, nullptr, 0));
  // The same name made again is another key: the old handle stays dead.
  RegCloseKey(Create("SOFTWARE\\Del\\Sub"));
  EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(k, "v", nullptr, nullptr, nullptr, &size));
  HKEY again = nullptr;
  // A fresh open reaches the new key, which has none of the old values.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(parent, "Sub", 0, KEY_READ, &again));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(again, "v", nullptr, nullptr, nullptr, &size));
  RegCloseKey(again);
  RegCloseKey(k);
  RegCloseKey(parent);
  // A null handle is rejected rather than ignored.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(nullptr));
}

TEST_F(Registry, HandleAccessIsChecked) {
  RegCloseKey(Create("SOFTWARE\\Access"));
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Access", 0, KEY_READ, &k));
  // A KEY_READ handle lacks the rights to set values, delete them or create subkeys.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExA(k, "v", 0, REG_BINARY, nullptr, 0));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueA(k, "v"));
  HKEY s = nullptr;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExA(k, "New", 0, nullptr, 0, KEY_READ, nullptr, &s, nullptr));
  RegCloseKey(k);
  // A handle opened only to set values may not read them.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Access", 0, KEY_SET_VALUE, &k));
  DWORD size = 0;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExA(k, "v", nullptr, nullptr, nullptr, &size));
  RegCloseKey(k);
}

TEST_F(Registry, TransactionScopesNest) {
  HKEY k = Create("SOFTWARE\\Tx");
  {
    vtx::RegTransaction outer;
    // Status reports whether the scope could begin.
    ASSERT_EQ(ERROR_SUCCESS, outer.Status());
    SetSz(k, "Outer", "1");
    {
      vtx::RegTransaction inner;
      ASSERT_EQ(ERROR_SUCCESS, inner.Status());
      SetSz(k, "Inner", "1");
      // The subkey is made inside the inner scope and goes when that scope ends uncommitted.
      RegCloseKey(Create("SOFTWARE\\Tx\\Made"));
      // ends without Commit: only the inner changes go
    }
    {
      vtx::RegTransaction kept;
      SetSz(k, "Kept", "1");
      // This commit only folds "Kept" into the outer scope; the thread below shows nothing is
      // visible outside until the outermost commit.
      EXPECT_EQ(ERROR_SUCCESS, kept.Commit());
    }
    // Another thread has its own connection and sees nothing of this scope yet.
    std::thread([&] {
      HKEY o = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tx", 0, KEY_READ, &o));
      // Not even "Outer" or "Kept" appear to this connection yet.
      EXPECT_TRUE(Values(o).empty());
      RegCloseKey(o);
    }).join();
    EXPECT_EQ(ERROR_SUCCESS, outer.Commit());
  }
  // Only "Outer" and "Kept" remain: "Inner" and "Made" went with the uncommitted scope.
  EXPECT_EQ((std::vector<std::string>{"Outer", "Kept"}), Values(k));
  EXPECT_TRUE(SubKeys(k).empty());
  {
    // The inner commit lands in this outer scope, which ends without Commit, so both "Gone" and
    // "AlsoGone" are undone.
    vtx::RegTransaction undone;
    SetSz(k, "Gone", "1");
    { vtx::RegTransaction inner; SetSz(k, "AlsoGone", "1"); inner.Commit(); }
  }
  EXPECT_EQ((std::vector<std::string>{"Outer", "Kept"}), Values(k));
  RegCloseKey(k);
}

TEST_F(Registry, NothingWritesInsideAReadScope) {
  HKEY k = Create("SOFTWARE\\ReadTx");
  SetSz(k, "Before", "1");
  // Makes one change of each kind plus starting a write scope, gathering every status first and
  // then expecting each to be ERROR_ACCESS_DENIED.
  auto writes = [&] {
    DWORD v = 1;
    HKEY s = nullptr;
    const DWORD results[] = {
        static_cast<DWORD>(RegSetValueExA(k, "In", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v)),
        static_cast<DWORD>(RegDeleteValueA(k, "Before")),
        static_cast<DWORD>(RegCreateKeyExA(k, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &s, nullptr)),
        vtx::RegTransaction(vtx::RegTransaction::Write).Status(),
    };
    for (DWORD r : results) EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), r);
  };
  {
    // Outermost, committed or not, and nested in a write scope: every change fails where it is made.
    vtx::RegTransaction read(vtx::RegTransaction::Read);
    ASSERT_EQ(ERROR_SUCCESS, read.Status());
    // Tried at three points: directly in the read scope, inside a nested read scope, and after
    // that nested scope ends.
    writes();
    { vtx::RegTransaction inner(vtx::RegTransaction::Read); writes(); }
    writes();
    // Committing a read scope succeeds; it has nothing to write.
    EXPECT_EQ(ERROR_SUCCESS, read.Commit());
  }
  {
    vtx::RegTransaction outer;
    SetSz(k, "Outer", "1");
    {
      vtx::RegTransaction read(vtx::RegTransaction::Read);
      // A read scope nested inside a write scope blocks writes as well.
      writes();
    }
    SetSz(k, "After", "1");  // the write scope writes again once the read scope has ended
    EXPECT_EQ(ERROR_SUCCESS, outer.Commit());
  }
  // "Before" survives the refused deletes, "In" and "Sub" were never made, and the write scope's
  // own values follow in write order.
  EXPECT_EQ((std::vector<std::string>{"Before", "Outer", "After"}), Values(k));
  EXPECT_TRUE(SubKeys(k).empty());
  RegCloseKey(k);
}

TEST_F(Registry, TwoProcessesWritingOneKeyLoseNothing) {
  // The key is made first so that both children only open it.
  RegCloseKey(Create("SOFTWARE\\Shared"));
  // Each child runs 150 rounds, each writing a value and a subkey of the same name in one
  // transaction. Returns 1 to 5 name the step that failed.
  auto writer = [](const char* prefix) {
    for (int i = 0; i < 150; ++i) {
      HKEY k = nullptr;
      if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                          nullptr))
        return 1;
      // The prefix keeps the two children's names apart, so there are 300 distinct names in all.
      std::string name = prefix + std::to_string(i);
      vtx::RegTransaction tx;
      if (tx.Status()) return 2;
      DWORD v = static_cast<DWORD>(i);
      if (RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4)) return 3;
      HKEY sub = nullptr;
      if (RegCreateKeyExA(k, name.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr)) return 4;
      RegCloseKey(sub);
      if (tx.Commit()) return 5;
      RegCloseKey(k);
    }
    return 0;
  };
  pid_t a = fork();
  // _exit ends the child without running the parent's test teardown or atexit handlers; the exit
  // status carries the writer's code.
  if (a == 0) _exit(writer("a"));
  pid_t b = fork();
  if (b == 0) _exit(writer("b"));
  EXPECT_EQ(0, vtxtest::WaitExit(a));
  EXPECT_EQ(0, vtxtest::WaitExit(b));
  HKEY k = Create("SOFTWARE\\Shared");
  DWORD keys = 0, vals = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &vals, nullptr,
                                            nullptr, nullptr, nullptr));
  // 150 rounds in each of two children gives 300. Any round lost to the other process's concurrent
  // writes would show here.
  EXPECT_EQ(300u, keys);
  EXPECT_EQ(300u, vals);
  RegCloseKey(k);
}

// On failure the test records it and the function returns 0.
uint64_t Changes() {
  uint64_t n = 0;
  EXPECT_EQ(ERROR_SUCCESS, vtx::RegistryChangeCount(&n));
  return n;
}

TEST_F(Registry, EveryCommittedChangeMovesTheCounterButQuietOnes) {
  HKEY k = Create("SOFTWARE\\Count");
  DWORD v = 1;
  // Writes the DWORD v under name, so a later call with the same v rewrites identical data.
  auto set = [&](const char* name) {
    return RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  };
  // Each kind of change made on its own, and several in one transaction: the counter moves once each.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"set", [&] { ASSERT_EQ(ERROR_SUCCESS, set("A")); }},
      {"delete value", [&] { ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueA(k, "A")); }},
      {"create key", [&] { RegCloseKey(Create("SOFTWARE\\Count\\Sub\\Deeper")); }},
      {"delete key", [&] { ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(k, "Sub\\Deeper")); }},
      {"delete tree", [&] { ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(k, "Sub")); }},
      {"transaction",
       [&] {
         // Two writes and a nested commit inside one transaction still move the counter once.
         vtx::RegTransaction tx;
         ASSERT_EQ(ERROR_SUCCESS, set("B"));
         { vtx::RegTransaction inner; ASSERT_EQ(ERROR_SUCCESS, set("C")); inner.Commit(); }
         ASSERT_EQ(ERROR_SUCCESS, tx.Commit());
       }},
      {"new data", [&] { v = 2; ASSERT_EQ(ERROR_SUCCESS, set("B")); v = 1; }},
      {"new type",
       [&] { ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "B", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&v), 4)); }},
      {"quiet inside a counted one",
       [&] {
         // A quiet scope nested in a counted transaction does not stop the outer commit from
         // counting once.
         vtx::RegTransaction tx;
         ASSERT_EQ(ERROR_SUCCESS, set("D"));
         { vtx::RegTransaction quiet(vtx::RegTransaction::Quiet); ASSERT_EQ(ERROR_SUCCESS, set("E")); quiet.Commit(); }
         ASSERT_EQ(ERROR_SUCCESS, tx.Commit());
       }},
  };
  // The generation published beside the store moves with the counter, and only with it.
  auto generation = [] {
    uint64_t g = 0;
    // Unlike the counter, RegistryChangeGeneration reports success as a bool.
    EXPECT_TRUE(vtx::RegistryChangeGeneration(&g));
    return g;
  };
  for (const auto& [what, change] : changes) {
    // Both values are read just before each change, so each case is judged on its own step.
    uint64_t before = Changes(), published = generation();
    change();
    EXPECT_EQ(before + 1, Changes()) << what;
    EXPECT_EQ(published + 1, generation()) << what;
  }
  // Nothing committed, nothing changed, or only quiet changes: the counter stays.
  HKEY empty = Create("SOFTWARE\\Count\\Empty");
  // "a value written as it stands": "C" already holds DWORD 1 from the transaction case and v is
  // back to 1, so the rewrite changes nothing. Emptying a key that has no values or subkeys is
  // likewise no change.
  const std::vector<std::pair<const char*, std::function<void()>>> stays = {
      {"rolled back", [&] { vtx::RegTransaction tx; ASSERT_EQ(ERROR_SUCCESS, set("F")); }},
      {"failed change", [&] { EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(k, "Missing")); }},
      {"reads", [&] { EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "B", nullptr, nullptr, nullptr, nullptr)); }},
      {"write probe", [&] { EXPECT_EQ(ERROR_SUCCESS, vtx::RegistryWriteProbe()); }},
      {"a value written as it stands", [&] { ASSERT_EQ(ERROR_SUCCESS, set("C")); }},
      {"a key emptied that holds nothing", [&] { ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(empty, nullptr)); }},
      {"an undone scope and a failed change inside a transaction",
       [&] {
         // The inner scope is undone, the delete fails and "C" is rewritten unchanged, so the
         // commit carries nothing.
         vtx::RegTransaction tx;
         { vtx::RegTransaction inner; ASSERT_EQ(ERROR_SUCCESS, set("I")); }
         EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(k, "Missing"));
         ASSERT_EQ(ERROR_SUCCESS, set("C"));
         ASSERT_EQ(ERROR_SUCCESS, tx.Commit());
       }},
      {"quiet",
       [&] {
         // When the quiet scope is outermost, everything inside it, even a nested scope that
         // commits, leaves the counter alone.
         vtx::RegTransaction quiet(vtx::RegTransaction::Quiet);
         ASSERT_EQ(ERROR_SUCCESS, set("G"));
         RegCloseKey(Create("SOFTWARE\\Count\\Quiet"));
         { vtx::RegTransaction inner; ASSERT_EQ(ERROR_SUCCESS, set("H")); inner.Commit(); }
         ASSERT_EQ(ERROR_SUCCESS, quiet.Commit());
       }},
  };
  for (const auto& [what, change] : stays) {
    uint64_t before = Changes(), published = generation();
    change();
    EXPECT_EQ(before, Changes()) << what;
    EXPECT_EQ(published, generation()) << what;
  }
  RegCloseKey(empty);
  // The word's file has the store's mode, so that whoever may write the store may move it.
  struct stat store{}, word{};
  // The counter's word lives in a file named after the store with "-changes" appended.
  ASSERT_EQ(0, stat(store_.c_str(), &store));
  ASSERT_EQ(0, stat((store_ + "-changes").c_str(), &word));
  EXPECT_EQ(store.st_mode & 0777, word.st_mode & 0777);
  // Another process's commit is seen at once, and inside a read scope the counter is the snapshot's.
  {
    vtx::RegTransaction read(vtx::RegTransaction::Read);
    // Taken inside the read scope, so it is the snapshot's count.
    uint64_t snapshot = Changes();
    // Each child lambda returns 0 on success or the number of the step that failed.
    EXPECT_EQ(0, vtxtest::InChild([] {
      HKEY c = nullptr;
      DWORD one = 1;
      if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Count", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &c, nullptr))
        return 1;
      // This child writes 1. The later child writes 2, so its commit changes data instead of
      // rewriting the same bytes, which would not count.
      return RegSetValueExA(c, "Child", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4) ? 2 : 0;
    }));
    // The child has committed, but the read scope still reports its snapshot.
    EXPECT_EQ(snapshot, Changes());
    read.Commit();
    // Once the scope has ended, the child's commit shows as one more.
    EXPECT_EQ(snapshot + 1, Changes());
  }
  // Another process's commit moves the generation that this one reads.
  uint64_t published = generation();
  EXPECT_EQ(0, vtxtest::InChild([] {
    HKEY c = nullptr;
    DWORD two = 2;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Count", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &c, nullptr))
      return 1;
    return RegSetValueExA(c, "Child", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4) ? 2 : 0;
  }));
  EXPECT_EQ(published + 1, generation());
  RegCloseKey(k);
}

// A commit records the parts that its changes name; a reader that read at one count finds the union
// of the parts recorded since, or that it cannot tell, when a commit since named none, when it is
// too far behind, or when the store is another one.
TEST_F(Registry, CommitsRecordThePartsTheirChangesName) {
  HKEY k = Create("SOFTWARE\\Parts");
  DWORD v = 0;
  // Each call raises v, so every write changes the data. A write of the same bytes would not count
  // as a change.
  auto set = [&](const char* name) {
    ++v;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v));
  };
  struct Seen {
    // count is the change count at the read; mark is what RegistryPartsMark returns for that
    // count.
    uint64_t count = 0, mark = 0;
  };
  // What a reader notes as it reads, in its read transaction.
  auto seen = [] {
    vtx::RegTransaction read(vtx::RegTransaction::Read);
    Seen s{Changes(), 0};
    EXPECT_EQ(ERROR_SUCCESS, vtx::RegistryPartsMark(s.count, &s.mark));
    return s;
  };
  // The parts changed since, -1 when the store cannot tell.
  auto since = [](const Seen& from) -> int64_t {
    vtx::RegTransaction read(vtx::RegTransaction::Read);
    uint32_t parts = 0;
    // The reader passes its count and mark plus the current count. ERROR_NOT_FOUND means the store
    // cannot tell, reported as -1.
    DWORD e = vtx::RegistryChangedParts(from.count, from.mark, Changes(), &parts);
    EXPECT_TRUE(e == ERROR_SUCCESS || e == ERROR_NOT_FOUND) << e;
    return e == ERROR_SUCCESS ? int64_t{parts} : -1;
  };
  auto named = [&](uint32_t parts, const char* name) {
    // Changes made while this RegParts lives are recorded under its parts.
    vtx::RegParts scope(parts);
    set(name);
  };
  // A named commit before the first read gives base a nonzero mark.
  named(1, "A");
  Seen base = seen();
  EXPECT_NE(base.mark, 0u);
  // Nothing has been committed since base, so the union is empty.
  EXPECT_EQ(since(base), 0);

  const std::vector<std::tuple<const char*, std::function<void()>, int64_t>> commits = {
      {"one change in a scope", [&] { named(2, "A"); }, 2},
      {"nested scopes in one transaction: the innermost names",
       [&] {
         // "B" is written under the inner scope (8), "C" only under the outer one (4), so the
         // union is 8|4 = 12.
         vtx::RegTransaction tx;
         vtx::RegParts outer(4);
         named(8, "B");
         set("C");
         ASSERT_EQ(ERROR_SUCCESS, tx.Commit());
       },
       12},
      {"an undone scope's parts go with it",
       [&] {
         vtx::RegTransaction tx;
         // 32 is undone with the inner scope; only 16 is left.
         named(16, "A");
         { vtx::RegTransaction inner; named(32, "D"); }
         ASSERT_EQ(ERROR_SUCCESS, tx.Commit());
       },
       16},
      {"beside quiet changes and a value written as it stands, named in no scope",
       [&] {
         vtx::RegTransaction tx;
         // After this, v holds the bytes just written to "A", so the rewrite below with "same" is
         // identical. With the quiet "Q" it adds nothing, leaving 2.
         named(2, "A");
         const DWORD same = v;
         { vtx::RegTransaction quiet(vtx::RegTransaction::Quiet); set("Q"); quiet.Commit(); }
         ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "A", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&same), 4));
         ASSERT_EQ(ERROR_SUCCESS, tx.Commit());
       },
       2},
      {"data that no reader reads", [&] { named(0, "E"); }, 0},
      {"a change in no scope", [&] { set("F"); }, -1},
      {"a change in no scope beside named ones",
       [&] {
         // "Sub" is made outside any RegParts, so the commit cannot be told apart from the rest
         // and the answer is -1 despite the named write.
         vtx::RegTransaction tx;
         named(1, "A");
         RegCloseKey(Create("SOFTWARE\\Parts\\Sub"));
         ASSERT_EQ(ERROR_SUCCESS, tx.Commit());
       },
       -1},
  };
  for (const auto& [what, commit, parts] : commits) {
    Seen before = seen();
    commit();
    EXPECT_EQ(since(before), parts) << what;
  }

  // Several commits: the union of their parts, until one names none; a reader that read after that
  // one can tell again. Another program's commit leaves no record at all: neither a reader before it
  // nor one that read at its count can tell.
  named(1, "A");
  // from is read after a named commit, so it has a mark.
  Seen from = seen();
  named(1, "A");
  named(4, "B");
  // 1|4 = 5.
  EXPECT_EQ(since(from), 5);
  set("F");
  // "F" is in no scope, so from this reader's point on nothing can be told.
  EXPECT_EQ(since(from), -1);
  Seen after = seen();
  // A reader that read after the unnamed commit can tell again.
  EXPECT_NE(after.mark, 0u);
  named(1, "A");
  EXPECT_EQ(since(after), 1);
  // Raises the counter straight in the table, as another program would, leaving no part record.
  Sql(store_, "UPDATE meta SET changes = changes + 1 WHERE id = 1");
  EXPECT_EQ(since(after), -1);
  Seen unrecorded = seen();
  // A reader at that count gets mark 0.
  EXPECT_EQ(unrecorded.mark, 0u);
  named(1, "A");
  EXPECT_EQ(since(unrecorded), -1);
  from = seen();
  // After kRegPartsKept − 1 commits each naming 2, the union since from is still known and is 2.
  // One more commit takes from past what is kept, giving -1.
  for (uint64_t i = 1; i < vtx::kRegPartsKept; ++i) named(2, "A");
  EXPECT_EQ(since(from), 2);
  named(2, "A");
  EXPECT_EQ(since(from), -1);

  // A copy of the store that went apart from this one: the same count marks another commit.
  from = seen();
  std::string copy = dir_ / "copy.db";
  // VACUUM INTO writes a full copy of the store in its state when from was read.
  Sql(store_, "VACUUM INTO '" + copy + "'");
  named(1, "A");
  Seen here = seen();
  // From here on every registry call goes to the copy.
  setenv(vtx::env::kRegistry, copy.c_str(), 1);
  // The copy has had nothing since from, so the union is empty.
  EXPECT_EQ(since(from), 0);
  RegCloseKey(k);
  // The key is opened again after the switch. The write that follows lands in the copy, as the
  // equal count next shows.
  k = Create("SOFTWARE\\Parts");
  named(1, "A");
  EXPECT_EQ(seen().count, here.count);
  // In the copy, from sees one named commit. here's count now exists there but marks another
  // commit, so it cannot tell.
  EXPECT_EQ(since(from), 1);
  EXPECT_EQ(since(here), -1);
  setenv(vtx::env::kRegistry, store_.c_str(), 1);
  // Back in the original store, here is still current, so nothing has changed since it.
  EXPECT_EQ(since(here), 0);
  RegCloseKey(k);
}

TEST_F(Registry, ChangeCounterOfANewStoreAndOfAnEarlierSchema) {
  RegCloseKey(Create("SOFTWARE\\X"));
  uint64_t first = Changes();
  // The first write has already moved the counter above 0.
  EXPECT_GT(first, 0u);
  // A store made anew elsewhere does not start where this one stands.
  std::string other = dir_ / "other.db";
  setenv(vtx::env::kRegistry, other.c_str(), 1);
  RegCloseKey(Create("SOFTWARE\\X"));
  // A store made anew elsewhere does not share this store's count.
  EXPECT_NE(first, Changes());
  setenv(vtx::env::kRegistry, store_.c_str(), 1);

  // A store of the first schema (no counter) gets one when it is opened for writing, data kept.
  std::string old = dir_ / "old.db";
  {
    // Builds a store by hand: the tables are created and rows inserted straight through SQL, with
    // user_version 1 marking the schema.
    const char* sql =
        "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name BLOB NOT NULL,"
        " fold BLOB NOT NULL, written INTEGER NOT NULL DEFAULT 0); CREATE UNIQUE INDEX keys_child ON keys(parent, fold);"
        " CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name BLOB NOT NULL,"
        " fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
        " CREATE UNIQUE INDEX vals_name ON vals(key, fold); CREATE INDEX vals_key ON vals(key);"
        " INSERT INTO keys VALUES(1, 0, X'48', X'0048', 0), (2, 0, X'4C', X'004C', 0),"
        " (3, 2, X'4F006C006400', X'004F004C0044', 0); PRAGMA user_version = 1;";
    Sql(old, sql);
  }
  setenv(vtx::env::kRegistry, old.c_str(), 1);
  HKEY k = nullptr;
  // Reading from the old store works before anything is written to it.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Old", 0, KEY_READ, &k));
  RegCloseKey(k);
  // The counter is read before the first write reaches this store.
  uint64_t before = Changes();
  RegCloseKey(Create("Old\\New"));
  // The first write moves the counter by one, like any other commit.
  EXPECT_EQ(before + 1, Changes());
  setenv(vtx::env::kRegistry, store_.c_str(), 1);
}

// Reads inside a transaction are served from what the transaction read before; they must follow
// its own changes, savepoints undone included.
TEST_F(Registry, ReadsInsideATransactionFollowItsChanges) {
  HKEY k = Create("SOFTWARE\\Cache");
  SetSz(k, "A", "1");
  SetSz(k, "B", "1");
  auto text = [&](HKEY key, const char* name) {
    char buf[32] = "";
    DWORD size = sizeof buf, type = 0;
    LSTATUS r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    return r == ERROR_SUCCESS ? std::string(buf) : "error " + std::to_string(r);
  };
  {
    vtx::RegTransaction tx;
    EXPECT_EQ("1", text(k, "A"));
    EXPECT_EQ("1", text(k, "B"));  // the key's values are now read at once
    SetSz(k, "A", "2");
    // Read twice after the write, so the repeated read must also see "2".
    EXPECT_EQ("2", text(k, "A"));
    EXPECT_EQ("2", text(k, "A"));
    {
      vtx::RegTransaction inner;
      SetSz(k, "B", "3");
      EXPECT_EQ("3", text(k, "B"));
      EXPECT_EQ("3", text(k, "B"));
    }
    // The inner scope was undone, so both reads see "B" back at "1".
    EXPECT_EQ("1", text(k, "B"));
    EXPECT_EQ("1", text(k, "B"));
    // A subkey made and undone, then made again: its handle and its path follow.
    HKEY sub = nullptr;
    {
      vtx::RegTransaction inner;
      // Only "Sub" is new; the parent already exists.
      sub = Create("SOFTWARE\\Cache\\Sub");
      SetSz(sub, "V", "old");
      EXPECT_EQ("old", text(sub, "V"));
      EXPECT_EQ("old", text(sub, "V"));
    }
    // Undoing the scope removed "Sub", so its handle is dead.
    EXPECT_EQ("error " + std::to_string(ERROR_KEY_DELETED), text(sub, "V"));
    RegCloseKey(sub);
    sub = Create("SOFTWARE\\Cache\\Sub");
    // Error 2 is ERROR_FILE_NOT_FOUND: the key made again has no "V".
    EXPECT_EQ("error 2", text(sub, "V"));
    SetSz(sub, "V", "new");
    HKEY again = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Cache\\Sub", 0, KEY_READ, &again));
    // A second handle on the same path sees the value written through sub.
    EXPECT_EQ("new", text(again, "V"));
    RegCloseKey(again);
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(k, "Sub"));
    // After the tree delete the path is gone and the old handle is dead.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Cache\\Sub", 0, KEY_READ, &again));
    EXPECT_EQ("error " + std::to_string(ERROR_KEY_DELETED), text(sub, "V"));
    RegCloseKey(sub);
    ASSERT_EQ(ERROR_SUCCESS, tx.Commit());
  }
  // After the commit, "A" keeps "2" from the outer scope, "B" keeps its first value, and no subkey
  // remains.
  EXPECT_EQ("2", text(k, "A"));
  EXPECT_EQ("1", text(k, "B"));
  EXPECT_TRUE(SubKeys(k).empty());
  RegCloseKey(k);
}

// Collects what RegReadTree delivers, as "name=value" lines with "[section]" lines.
class TreeLines : public vtx::RegTreeVisitor {
 public:
  // ansi selects how names and data are read; a stopAfter of -1 never stops.
  explicit TreeLines(bool ansi, int stopAfter = -1) : ansi_(ansi), stopAfter_(stopAfter) {}
  DWORD OnSubkey(const void* name) override {
    lines.push_back("[" + Text(name) + "]");
    return Next();
  }
  DWORD OnValue(const void* name, DWORD type, const BYTE* data, DWORD size) override {
    std::string value;
    // memcpy because the data pointer need not be aligned for a DWORD.
    if (type == REG_DWORD) {
      DWORD v = 0;
      std::memcpy(&v, data, 4);
      value = std::to_string(v);
    } else if (ansi_) {
      value.assign(reinterpret_cast<const char*>(data), size);
      // Checks two NUL bytes beyond the reported size, so string data arrive with terminators past
      // their length.
      EXPECT_EQ(0, data[size]);
      EXPECT_EQ(0, data[size + 1]);
    } else {
      std::u16string w(reinterpret_cast<const char16_t*>(data), size / 2);
      value = vtx::WideToUtf8(w);
      // In the W form, one NUL unit beyond the reported size.
      EXPECT_EQ(0, reinterpret_cast<const char16_t*>(data)[size / 2]);
    }
    // Inner NULs are shown as '|' so the expected lines can spell them out.
    for (char& c : value)
      if (c == 0) c = '|';
    lines.push_back(Text(name) + "=" + value);
    return Next();
  }
  std::vector<std::string> lines;

 private:
  std::string Text(const void* name) {
    return ansi_ ? std::string(static_cast<const char*>(name)) : vtx::WideToUtf8(static_cast<const char16_t*>(name));
  }
  DWORD Next() {
    // Once stopAfter_ lines are collected, returns ERROR_CANCELLED, which RegReadTree is then
    // expected to return.
    return stopAfter_ >= 0 && static_cast<int>(lines.size()) >= stopAfter_ ? static_cast<DWORD>(ERROR_CANCELLED) : 0;
  }
  bool ansi_;
  int stopAfter_;
};

TEST_F(Registry, TreeReadDeliversAKeyWithItsDirectSubkeys) {
  HKEY k = Create("SOFTWARE\\Tree");
  SetSz(k, "Top", "t");
  DWORD n = 7;
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "Num", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4));
  HKEY b = Create("SOFTWARE\\Tree\\b");
  // "Z" is written before "Y" to show values arrive in write order, not sorted.
  SetSz(b, "Z", "last written first");
  SetSz(b, "Y", "\xE9t\xE9");  // Windows-1252: é
  const char list[] = "one\0two\0";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(b, "L", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list), sizeof list));
  RegCloseKey(Create("SOFTWARE\\Tree\\A"));  // no values
  // "Deeper" is a grandchild and must not be delivered.
  RegCloseKey(Create("SOFTWARE\\Tree\\b\\Deeper"));
  HKEY c = Create("SOFTWARE\\Tree\\c");
  SetSz(c, "only", "x");
  RegCloseKey(c);

  // String data come as stored, with their NULs.
  const std::vector<std::string> expected = {"Top=t|", "Num=7", "[A]", "[b]", "Z=last written first|",
                                             "Y=\xE9t\xE9|", "L=one|two||", "[c]", "only=x|"};
  // Order: the key's own values, then each direct subkey, sorted (A, b, c), with its values.
  // "Top=t|" is "t" and its NUL; L's 9 bytes, including the literal's NUL, give "one|two||".
  TreeLines ansi(true);
  ASSERT_EQ(ERROR_SUCCESS, vtx::RegReadTree(k, true, ansi));
  EXPECT_EQ(expected, ansi.lines);
  TreeLines wide(false);
  // In the W form only the non-ASCII value differs, shown as UTF-8.
  ASSERT_EQ(ERROR_SUCCESS, vtx::RegReadTree(k, false, wide));
  std::vector<std::string> utf8 = expected;
  utf8[5] = "Y=\xC3\xA9t\xC3\xA9|";
  EXPECT_EQ(utf8, wide.lines);

  // Stops after "Top", "Num" and "[A]".
  TreeLines stops(true, 3);
  EXPECT_EQ(static_cast<DWORD>(ERROR_CANCELLED), vtx::RegReadTree(k, true, stops));
  EXPECT_EQ(3u, stops.lines.size());
  HKEY readOnly = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree", 0, KEY_QUERY_VALUE, &readOnly));
  // A handle opened only to query values cannot read the tree.
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), vtx::RegReadTree(readOnly, true, stops));
  RegCloseKey(readOnly);
  RegCloseKey(b);
  RegCloseKey(k);
}

// The digest of a tree follows its contents, not its history: written again the same it agrees,
// any change below it (a value's bytes, type or name, a key without values, a level deep down)
// differs, and what is left out does not count.
TEST_F(Registry, TreeDigestFollowsTheContents) {
  // Leave-out lists are arrays of names ended by nullptr.
  const char* const leaveOutValues[] = {"Stamp", nullptr};
  const char* const leaveOutSubkeys[] = {"Counts", nullptr};
  auto digest = [&] {
    HKEY k = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Digest", 0, KEY_READ, &k));
    // The digest is two 64-bit words; the tests compare both.
    uint64_t d[2] = {};
    EXPECT_EQ(ERROR_SUCCESS, vtx::RegTreeDigest(k, leaveOutValues, leaveOutSubkeys, d));
    RegCloseKey(k);
    return std::make_pair(d[0], d[1]);
  };
  auto fill = [&] {
    HKEY k = Create("SOFTWARE\\Digest");
    SetSz(k, "Top", "t");
    HKEY deep = Create("SOFTWARE\\Digest\\a\\b");
    SetSz(deep, "x", "1");
    SetSz(deep, "y", "2");
    RegCloseKey(deep);
    RegCloseKey(Create("SOFTWARE\\Digest\\empty"));
    RegCloseKey(k);
  };
  fill();
  const auto first = digest();
  // Reading the same tree twice gives the same digest.
  EXPECT_EQ(digest(), first);
  {
    // Deleted and written again in one change, the keys in another order.
    vtx::RegTransaction tx;
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Digest"));
    HKEY deep = Create("SOFTWARE\\Digest\\a\\b");
    SetSz(deep, "x", "1");
    SetSz(deep, "y", "2");
    RegCloseKey(deep);
    RegCloseKey(Create("SOFTWARE\\Digest\\empty"));
    HKEY k = Create("SOFTWARE\\Digest");
    SetSz(k, "Top", "t");
    RegCloseKey(k);
    ASSERT_EQ(ERROR_SUCCESS, tx.Commit());
  }
  EXPECT_EQ(digest(), first);
  HKEY k = Create("SOFTWARE\\Digest");
  // "Stamp" is on the value leave-out list and "Counts" on the subkey list; neither, nor anything
  // under "Counts", may change the digest.
  SetSz(k, "Stamp", "left out");
  HKEY counts = Create("SOFTWARE\\Digest\\Counts\\Deeper");
  SetSz(counts, "USD", "left out too");
  RegCloseKey(counts);
  EXPECT_EQ(digest(), first);

  const DWORD two = 2;
  // Applied one after another, each compared with the digest before it. In the order case the
  // values are y, z after the renaming step; deleting y and rewriting it with the same type and
  // bytes gives z, y, so only the order differs.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"bytes deep down", [&] { HKEY d = Create("SOFTWARE\\Digest\\a\\b"); SetSz(d, "x", "3"); RegCloseKey(d); }},
      {"type", [&] {
         HKEY d = Create("SOFTWARE\\Digest\\a\\b");
         ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(d, "y", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("2"), 2));
         RegCloseKey(d);
       }},
      {"a value's name", [&] {
         HKEY d = Create("SOFTWARE\\Digest\\a\\b");
         ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueA(d, "x"));
         SetSz(d, "z", "1");
         RegCloseKey(d);
       }},
      {"the order of a key's values", [&] {
         HKEY d = Create("SOFTWARE\\Digest\\a\\b");
         ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueA(d, "y"));
         ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(d, "y", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("2"), 2));
         RegCloseKey(d);
       }},
      {"a key without values", [&] { RegCloseKey(Create("SOFTWARE\\Digest\\a\\b\\c")); }},
      {"a value of the key itself", [&] {
         ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "Two", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4));
       }},
      {"a key's name", [&] {
         ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(k, "empty"));
         RegCloseKey(Create("SOFTWARE\\Digest\\emptier"));
       }},
  };
  auto before = digest();
  for (const auto& [what, change] : changes) {
    change();
    const auto after = digest();
    // Both words must change, not just one.
    EXPECT_NE(after.first, before.first) << what;
    EXPECT_NE(after.second, before.second) << what;
    before = after;
  }
  HKEY readOnly = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Digest", 0, KEY_QUERY_VALUE, &readOnly));
  uint64_t d[2];
  // Null leave-out lists, and a handle that may only query values: refused.
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), vtx::RegTreeDigest(readOnly, nullptr, nullptr, d));
  RegCloseKey(readOnly);
  RegCloseKey(k);
}

TEST_F(Registry, DeleteTreeTakesEverythingUnderTheKey) {
  auto fill = [&] {
    RegCloseKey(Create("SOFTWARE\\Del\\A\\B\\C"));
    HKEY d = Create("SOFTWARE\\Del");
    SetSz(d, "v", "1");
    RegCloseKey(d);
    HKEY a = Create("SOFTWARE\\Del\\A\\B");
    SetSz(a, "w", "1");
    RegCloseKey(a);
  };
  HKEY soft = Create("SOFTWARE");
  // "Delicate" shares the prefix "Del", so deleting "Del" must not touch it.
  HKEY delicate = Create("SOFTWARE\\Delicate");
  SetSz(delicate, "stays", "1");
  fill();
  // Contents only: the key stays, empty.
  HKEY d = Create("SOFTWARE\\Del");
  // A null subkey empties the key but keeps it.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(d, nullptr));
  EXPECT_TRUE(SubKeys(d).empty());
  EXPECT_TRUE(Values(d).empty());
  RegCloseKey(d);
  // With a subkey path: it goes with everything under it.
  fill();
  // The lower-case "del" matches "Del"; the key goes with everything under it.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(soft, "del"));
  EXPECT_EQ((std::vector<std::string>{"Delicate"}), SubKeys(soft));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeA(soft, "Del"));
  HKEY readOnly = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &readOnly));
  // A KEY_READ handle may not delete a tree.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteTreeA(readOnly, "Delicate"));
  RegCloseKey(readOnly);
  EXPECT_EQ((std::vector<std::string>{"stays"}), Values(delicate));
  RegCloseKey(delicate);
  RegCloseKey(soft);
}

// Writes as a user who may only read the store file, or on a read-only mount.
class ReadOnlyRegistry : public Registry {
 protected:
  // Leaves a value for Check to read back.
  void Fill() {
    HKEY k = Create("SOFTWARE\\RO");
    SetSz(k, "v", "kept");
    RegCloseKey(k);
  }
  // What a writer sees: 0 when every answer was as expected, else the step that differed.
  static int Check() {
    // Each step has its own code, 10 to 18, so a failure names the step that differed.
    if (vtx::RegistryWriteProbe() != ERROR_ACCESS_DENIED) return 10;
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\RO", 0, KEY_WRITE, &k) != ERROR_ACCESS_DENIED) return 11;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\RO", 0, KEY_READ | KEY_SET_VALUE, &k) != ERROR_ACCESS_DENIED)
      return 12;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\RO\\New", 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr) !=
        ERROR_ACCESS_DENIED)
      return 13;
    if (RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\RO") != ERROR_ACCESS_DENIED) return 14;
    // The default scope is a write scope, so it cannot begin here.
    vtx::RegTransaction tx;
    if (tx.Status() != ERROR_ACCESS_DENIED) return 15;
    // Reading still works and finds the value from Fill.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\RO", 0, KEY_READ, &k) != ERROR_SUCCESS) return 16;
    char buf[8];
    DWORD size = sizeof buf;
    if (RegQueryValueExA(k, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size) || std::strcmp(buf, "kept"))
      return 17;
    RegCloseKey(k);
    // A read scope begins even though writes are refused.
    vtx::RegTransaction read(vtx::RegTransaction::Read);
    if (read.Status() != ERROR_SUCCESS) return 18;
    return 0;
  }
};

TEST_F(ReadOnlyRegistry, FileModeDeniesWrites) {
  Fill();
  std::string d = dir_.path();
  int r = vtxtest::InChild([&] {
    // Root ignores file modes: become a user without rights to the file.
    if (geteuid() == 0) {
      // Directories to 0755 and the store with SQLite's -wal and -shm side files to 0644, so the
      // dropped user may read but not write. 99 means root could not be dropped.
      chmod(d.c_str(), 0755);
      chmod((d + "/lib").c_str(), 0755);
      chmod((d + "/lib/vantrex").c_str(), 0755);
      for (const char* x : {"", "-wal", "-shm"}) chmod((store_ + x).c_str(), 0644);
      if (!vtxtest::DropRoot()) return 99;
    } else {
      // Not root: making the store file read-only is enough.
      chmod(store_.c_str(), 0444);
    }
    return Check();
  });
  EXPECT_EQ(0, r);
  EXPECT_EQ(ERROR_SUCCESS, vtx::RegistryWriteProbe());
}

TEST_F(ReadOnlyRegistry, ReadOnlyFileSystemDeniesWrites) {
  Fill();
  std::string d = dir_.path();
  int r = vtxtest::InChild([&] {
    // Unprivileged, a user namespace of its own grants the mount namespace.
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 98;
    // Making the mounts private keeps the remount below from spreading outside this namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 98;
    // A bind mount of the directory onto itself gives a mount that can be made read-only alone.
    if (mount(d.c_str(), d.c_str(), nullptr, MS_BIND, nullptr) != 0) return 98;
    if (mount(nullptr, d.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) return 98;
    return Check();
  });
  // 98 means a namespace or mount step failed, so the test is skipped rather than failed.
  if (r == 98) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(0, r);
}

TEST_F(ReadOnlyRegistry, MissingStoreThatCannotBeMadeReadsEmpty) {
  std::string d = dir_.path();
  int r = vtxtest::InChild([&] {
    // Root drops its rights; others get a directory they cannot write to, so the store can never
    // be created.
    if (geteuid() == 0) {
      chmod(d.c_str(), 0755);
      if (!vtxtest::DropRoot()) return 99;
    } else {
      chmod(d.c_str(), 0555);
    }
    HKEY k = nullptr;
    // With no store, no key below the root exists.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &k) != ERROR_FILE_NOT_FOUND) return 1;
    // A null subkey opens the root itself, which has no subkeys.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &k) != ERROR_SUCCESS) return 2;
    char name[8];
    DWORD n = sizeof name;
    if (RegEnumKeyExA(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_NO_MORE_ITEMS) return 3;
    RegCloseKey(k);
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
        ERROR_ACCESS_DENIED)
      return 4;
    if (vtx::RegistryWriteProbe() != ERROR_ACCESS_DENIED) return 5;
    return 0;
  });
  EXPECT_EQ(0, r);
}

TEST_F(Registry, DamagedStoreFileIsReported) {
  // The directories are made first so that only the file's content is at fault.
  mkdir((dir_ / "lib").c_str(), 0700);
  mkdir((dir_ / "lib/vantrex").c_str(), 0700);
  FILE* f = fopen(store_.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  // 8192 bytes of 'x' are not an SQLite database.
  std::string junk(8192, 'x');
  fwrite(junk.data(), 1, junk.size(), f);
  fclose(f);
  HKEY k = nullptr;
  // Opening reports a damaged store with ERROR_REGISTRY_CORRUPT; the write probe reports the same.
  EXPECT_EQ(ERROR_REGISTRY_CORRUPT, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &k));
  EXPECT_EQ(ERROR_REGISTRY_CORRUPT, vtx::RegistryWriteProbe());
}

}  // namespace

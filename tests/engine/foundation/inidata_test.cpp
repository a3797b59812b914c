/*
 * Tests CIniData's row list for both char and char16_t. Rows are added through the Add methods and
 * read back through static accessors and iterators. Numbers are read back from their text, a
 * failed allocation must leave the list as it was, and keys are matched against tables of
 * IniTableEntry rows. MemoryIni's Load and Save only return S_OK, so the row API runs without a
 * store. The last test checks that WalkIniRows, which looks each key up within its own section,
 * reports the same section and key ids that FindIniTableEntryID gives for the whole table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/inidata.h"
#include "tests/support/text.h"

using vtxtest::Narrow;
using vtxtest::Str;

namespace {

// The row API alone, without a store.
template <class T>
class MemoryIni : public CIniData<T> {
 public:
  HRESULT Load(const IniTableEntry<T>*, uint32_t) override { return S_OK; }
  HRESULT Save() override { return S_OK; }
};

// Calls vtx::heap::FailAfter with n when constructed and with -1 when destroyed, so the injected
// failure lasts for one block scope.
struct HeapFailure {
  explicit HeapFailure(long n) { vtx::heap::FailAfter(n); }
  ~HeapFailure() { vtx::heap::FailAfter(-1); }
};

template <class T>
class IniData : public ::testing::Test {};
using Both = ::testing::Types<char, char16_t>;
// Every typed test runs once per character type, which is why all texts pass through Str<T>.
TYPED_TEST_SUITE(IniData, Both);

TYPED_TEST(IniData, RowsKeepTypeLineNameAndValuesInOrder) {
  using T = TypeParam;
  using D = CIniData<T>;
  MemoryIni<T> d;
  auto s = [](const char* a) { return Str<T>(a); };
  EXPECT_EQ(d.GetLine(), 1u);
  ASSERT_TRUE(d.AddSection(s("General").c_str()));
  d.SetLine(7);
  ASSERT_TRUE(d.AddString(s("Source").c_str(), s("ECB").c_str(), IniFlagQuote));
  auto a = s("a"), empty = s(""), c = s("c,d");
  const T* list[] = {a.c_str(), empty.c_str(), c.c_str()};
  ASSERT_TRUE(d.AddMultiString(s("List").c_str(), list, 3));
  ASSERT_TRUE(d.AddMultiPath(s("None").c_str(), nullptr, 0));
  ASSERT_TRUE(d.AddPath(s("Dir").c_str(), s("C:\\x").c_str()));
  // Six rows result: two General sections, one string, one multi-string, one multi-path and one
  // path. The AddString with a null name adds nothing.
  ASSERT_TRUE(d.AddSection(s("General").c_str()));  // a second section of the same name stays
  EXPECT_FALSE(d.AddString(nullptr, s("x").c_str()));
  ASSERT_EQ(d.GetCount(), 6u);
  {
    MemoryIni<T> n;
    ASSERT_TRUE(n.AddString(s("Null").c_str(), nullptr));  // a null value is an empty text
    EXPECT_EQ(Narrow(D::GetStringValue(n[0])), "");
    // A null list fails when its count is 2, while the null list with count 0 above is accepted as
    // an empty path row.
    EXPECT_FALSE(n.AddMultiString(s("L").c_str(), nullptr, 2));
  }

  std::vector<typename D::Row> rows;
  for (auto r : d) rows.push_back(r);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(D::GetType(rows[0]), IniTypeSection);
  EXPECT_EQ(D::GetLine(rows[0]), 1u);
  EXPECT_EQ(Narrow(D::GetSection(rows[0])), "General");
  EXPECT_EQ(D::GetStringCount(rows[0]), 0u);
  EXPECT_EQ(D::GetStringValue(rows[0]), nullptr);  // a row without values has no first value

  // The type word holds flags and type together; GetType and GetFlags each return one of the two
  // parts.
  EXPECT_EQ(D::GetTypeWord(rows[1]), IniFlagQuote | IniTypeString);
  EXPECT_EQ(D::GetType(rows[1]), IniTypeString);
  EXPECT_EQ(D::GetFlags(rows[1]), IniFlagQuote);
  EXPECT_EQ(D::GetLine(rows[1]), 7u);
  EXPECT_EQ(Narrow(D::GetString1(rows[1])), "Source");
  EXPECT_EQ(Narrow(D::GetString2(rows[1])), "ECB");

  EXPECT_EQ(D::GetStringCount(rows[2]), 3u);
  EXPECT_EQ(Narrow(D::GetStringN(rows[2], 0)), "a");
  EXPECT_EQ(Narrow(D::GetStringN(rows[2], 1)), "");
  EXPECT_EQ(Narrow(D::GetStringN(rows[2], 2)), "c,d");
  EXPECT_EQ(D::GetStringN(rows[2], 3), nullptr);  // past the count: no read beyond the record
  EXPECT_EQ(D::GetStringN(rows[2], 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(D::GetPathCount(rows[3]), 0u);
  EXPECT_EQ(D::GetPathValue(rows[3], 0), nullptr);
  EXPECT_EQ(Narrow(D::GetPathValue(rows[4], 0)), "C:\\x");
  EXPECT_EQ(Narrow(D::GetName(rows[5])), "General");

  // An iterator can start at any index, and index 6, equal to the count, is already the end.
  typename D::Iterator it(d, 4);
  ASSERT_FALSE(it.IsEnd());
  EXPECT_EQ(*it, rows[4]);
  EXPECT_TRUE(typename D::Iterator(d, 6).IsEnd());
  d.Empty();
  EXPECT_EQ(d.GetCount(), 0u);
  EXPECT_TRUE(d.begin() == d.end());
}

TYPED_TEST(IniData, NumbersReadBackFromTheirText) {
  using T = TypeParam;
  using D = CIniData<T>;
  MemoryIni<T> d;
  auto s = [](const char* a) { return Str<T>(a); };
  // Numbers are stored as decimal text, so the hex flag is kept only as a flag and the text stays
  // "-5".
  ASSERT_TRUE(d.AddLong(s("Neg").c_str(), -5, IniFlagHex));
  ASSERT_TRUE(d.AddULong(s("Max").c_str(), 0xFFFFFFFFu));
  ASSERT_TRUE(d.AddLong(s("Min").c_str(), INT32_MIN));
  auto neg = d[0];
  EXPECT_EQ(Narrow(D::GetStringValue(neg)), "-5");
  EXPECT_EQ(D::GetFlags(neg), IniFlagHex);
  EXPECT_EQ(D::GetLongValue(neg), -5);
  EXPECT_EQ(Narrow(D::GetStringValue(d[1])), "4294967295");
  EXPECT_EQ(D::GetULongValue(d[1]), 0xFFFFFFFFu);
  EXPECT_EQ(D::GetLongValue(d[2]), INT32_MIN);

  struct Case {
    const char* text;
    int32_t asLong;
    uint32_t asULong;
  } cases[] = {
      {"Yes", 1, 1},           {"no", 0, 0},          {"yesterday", 1, 1},  {"0x1A", 26, 26},
      {"017", 15, 15},         {"-3", -3, 0xFFFFFFFDu}, {"0xfffffffb", -5, 0xFFFFFFFBu},
      {"junk", 0, 0},          {"", 0, 0},
  };
  for (const auto& c : cases) {
    MemoryIni<T> one;
    ASSERT_TRUE(one.AddString(s("k").c_str(), s(c.text).c_str()));
    EXPECT_EQ(D::GetLongValue(one[0]), c.asLong) << c.text;
    EXPECT_EQ(D::GetULongValue(one[0]), c.asULong) << c.text;
  }
  MemoryIni<T> none;
  ASSERT_TRUE(none.AddSection(s("S").c_str()));
  // A section row has no value text, so it reads as 0.
  EXPECT_EQ(D::GetLongValue(none[0]), 0);
}

TYPED_TEST(IniData, FailedAllocationLeavesTheListUnchanged) {
  using T = TypeParam;
  MemoryIni<T> d;
  auto name = Str<T>("Key"), value = Str<T>("v");
  ASSERT_TRUE(d.AddString(name.c_str(), value.c_str()));
  // n = 0, 1, 2 moves the failing allocation later each time until AddString succeeds. Every
  // failed attempt must leave one row, and success gives two and ends the loop.
  for (long n = 0; n < 3; ++n) {
    bool ok;
    {
      HeapFailure fail(n);
      ok = d.AddString(name.c_str(), value.c_str());
    }
    EXPECT_EQ(d.GetCount(), ok ? 2u : 1u) << n;
    if (ok) break;
  }
}

TYPED_TEST(IniData, KeyTableMatching) {
  using T = TypeParam;
  auto s = [](const char* a) { return Str<T>(a); };
  auto general = s("General"), eur = s("EUR"), date = s("Date"), source = s("Source");
  const T* any = IniAny<T>();
  // Sections and keys match without regard to case, and IniAny matches any section or any key. A
  // null section entry matches only a key given with a null section: "-"/source finds 5, while
  // "Elsewhere"/Source finds 6 through the any-section row. "-"/Date finds nothing because Date is
  // listed only under General.
  const IniTableEntry<T> table[] = {
      {general.c_str(), nullptr, 1, IniTypeSection},
      {general.c_str(), date.c_str(), 2, IniTypeString},
      {eur.c_str(), nullptr, 3, IniTypeSection},
      {eur.c_str(), any, 4, IniTypeString},
      {nullptr, source.c_str(), 5, IniTypeString},
      {any, source.c_str(), 6, IniTypeLong},
  };
  const uint32_t n = 6;
  struct Case {
    const char* section;  // "-" for null
    const char* key;      // "-" for null
    uint32_t id;
  } cases[] = {
      {"GENERAL", "-", 1}, {"general", "DATE", 2}, {"General", "Other", IniNoId}, {"EUR", "-", 3},
      {"eur", "USD", 4},   {"-", "source", 5},     {"Elsewhere", "Source", 6},     {"-", "Date", IniNoId},
      {"-", "-", IniNoId}, {"Names", "-", IniNoId},
  };
  for (const auto& c : cases) {
    auto sec = s(c.section), key = s(c.key);
    const T* sp = std::string(c.section) == "-" ? nullptr : sec.c_str();
    const T* kp = std::string(c.key) == "-" ? nullptr : key.c_str();
    EXPECT_EQ(FindIniTableEntryID(sp, kp, table, n), c.id) << c.section << "/" << c.key;
  }
  EXPECT_EQ(FindIniTableEntry(general.c_str(), date.c_str(), table, n), &table[1]);
  EXPECT_EQ(FindIniTableEntry(general.c_str(), date.c_str(), table, 0), nullptr);
  EXPECT_EQ(FindIniTableEntry(general.c_str(), date.c_str(), static_cast<const IniTableEntry<T>*>(nullptr), n), nullptr);
}

// The walk looks a row's key up among its section's table rows alone: its answers must be those of
// the whole table, for a section whose rows lie apart, rows of any section, rows before any section
// and a section of more than 64 rows.
TYPED_TEST(IniData, WalkFindsTheIdsTheTableGives) {
  using T = TypeParam;
  std::vector<std::basic_string<T>> texts;
  // The table keeps c_str pointers into these strings, and the reserve of 400 keeps emplace_back
  // from reallocating them.
  texts.reserve(400);  // the table points into these: they must not move
  auto s = [&](const std::string& a) { return texts.emplace_back(Str<T>(a.c_str())).c_str(); };
  const T* any = IniAny<T>();
  std::vector<IniTableEntry<T>> table = {
      {nullptr, s("Top"), 1, IniTypeString},
      {s("General"), nullptr, 2, IniTypeSection},
      {s("General"), s("Date"), 3, IniTypeString},
      {s("Big"), nullptr, 4, IniTypeSection},
  };
  // Seventy keys put Big past 64 rows; K63, K64 and k69 are looked up near and beyond that point,
  // while K70 is in no row.
  for (uint32_t i = 0; i < 70; ++i) table.push_back({s("Big"), s("K" + std::to_string(i)), 100 + i, IniTypeString});
  table.push_back({any, s("Shared"), 5, IniTypeString});
  table.push_back({s("General"), s("Late"), 6, IniTypeString});
  table.push_back({s("Big"), s("K3"), 7, IniTypeString});  // never found: K3 comes first
  table.push_back({s("Rates"), any, 8, IniTypeString});
  const uint32_t n = static_cast<uint32_t>(table.size());

  MemoryIni<T> data;
  auto row = [&](const char* name) { ASSERT_TRUE(data.AddString(s(name), s("v"))); };
  row("top");
  row("Shared");
  ASSERT_TRUE(data.AddSection(s("GENERAL")));
  for (const char* k : {"date", "Late", "Shared", "K1", "Other"}) row(k);
  ASSERT_TRUE(data.AddSection(s("big")));
  // Date, Top and Late here belong to other sections or to none, so only the lookup within Big can
  // tell them apart. Shared is still found through the any-section row.
  for (const char* k : {"k0", "K3", "K63", "K64", "k69", "K70", "Shared", "Date", "Top", "Late"}) row(k);
  ASSERT_TRUE(data.AddSection(s("Rates")));
  for (const char* k : {"USD", "Shared"}) row(k);
  ASSERT_TRUE(data.AddSection(s("Nowhere")));
  for (const char* k : {"Shared", "K1"}) row(k);

  const IniTableEntry<T>* whole = table.data();
  // The walk runs once with the table and once with a null table. In both runs each id must equal
  // what FindIniTableEntryID returns for the same arguments.
  for (const IniTableEntry<T>* t : {whole, static_cast<const IniTableEntry<T>*>(nullptr)}) {
    const T* section = nullptr;
    uint32_t walked = 0;
    auto it = data.begin();
    HRESULT hr = WalkIniRows(data, t, n, [&](uint32_t sectionId, const T* r, auto keyId) -> HRESULT {
      // The callback sees only non-section rows. The test moves its own iterator past section rows
      // and keeps the last section name, so rows before any section are checked with a null
      // section.
      for (; CIniData<T>::GetType(*it) == IniTypeSection; ++it) section = CIniData<T>::GetName(*it);
      EXPECT_EQ(*it, r);
      ++it;
      const T* name = CIniData<T>::GetName(r);
      EXPECT_EQ(sectionId, FindIniTableEntryID<T>(section, nullptr, t, n)) << Narrow(name);
      // keyId is a callable, so the key's id is found only when it is called here.
      EXPECT_EQ(keyId(), FindIniTableEntryID<T>(section, name, t, n))
          << (section ? Narrow(section) : std::string("-")) << "/" << Narrow(name);
      ++walked;
      return S_OK;
    });
    EXPECT_EQ(hr, S_OK);
    // 21 rows: 2 before any section, then 5 in GENERAL, 10 in big, 2 in Rates and 2 in Nowhere.
    EXPECT_EQ(walked, 21u);
  }
}

}  // namespace

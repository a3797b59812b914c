/*
 * Keeps, for each system locale, currency formatting (symbol and ISO formats, digits, separators,
 * grouping, title capitals) and the per-currency names, symbols and custom texts. They are stored
 * as INI-shaped data under a "Locales\<LCID>" key. A CCurrencyLocale starts from the system's own
 * values in ResetFormat. Load then lays stored values over them, and Create falls back to the
 * built-in table for the locale's language through ResetList when Load fails. CCurrencyLocaleList
 * gathers system and stored LCIDs, fills locales lazily in GetLocale, and Save rewrites the whole
 * key inside a transaction. m_created marks locales whose info list is filled, and the locale and
 * info changed flags decide what Save writes.
 */
#include "engine/currency/currencylocale.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/currency/allcurrencies.h"
#include "engine/currency/currencystore.h"
#include "engine/currency/storedparts.h"
#include "engine/foundation/inidata.h"
#include "engine/foundation/regvalue.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/heap.h"

// Each locale is kept in a subkey of this key, named by its decimal LCID (see GetKeyPath).
const char g_szLocalesKey[] = VTX_APP_KEY "\\Locales";
const char g_szDefaultLocale[] = "DefaultLocale";

namespace {

// These ids link the table rows to the cases in Load; LocNames, LocSymbols and LocCustom pick the
// info text a section row sets.
enum LocaleIniId : uint32_t {
  LocGeneral = 0,
  LocPositiveSymbolFormat,
  LocPositiveIsoFormat,
  LocNegativeSymbolFormat,
  LocNegativeIsoFormat,
  LocDigitsAfterDecimal,
  LocThousandSeparator,
  LocDecimalSeparator,
  LocGrouping,
  LocCapitalizeTitles,
  LocNames,
  LocSymbols,
  LocCustom,
};

// A row with a null key declares a section; the other rows give the type of a key in "General".
const IniTableEntry<char16_t> kLocaleIniTable[] = {
    {u"General", nullptr, LocGeneral, IniTypeSection},
    {u"General", u"PositiveSymbolFormat", LocPositiveSymbolFormat, IniTypeULong},
    {u"General", u"PositiveIsoFormat", LocPositiveIsoFormat, IniTypeULong},
    {u"General", u"NegativeSymbolFormat", LocNegativeSymbolFormat, IniTypeULong},
    {u"General", u"NegativeIsoFormat", LocNegativeIsoFormat, IniTypeULong},
    {u"General", u"DigitsAfterDecimal", LocDigitsAfterDecimal, IniTypeULong},
    {u"General", u"ThousandSeparator", LocThousandSeparator, IniTypeString},
    {u"General", u"DecimalSeparator", LocDecimalSeparator, IniTypeString},
    {u"General", u"Grouping", LocGrouping, IniTypeULong},
    {u"General", u"CapitalizeTitles", LocCapitalizeTitles, IniTypeULong},
    {u"Names", nullptr, LocNames, IniTypeSection},
    {u"Symbols", nullptr, LocSymbols, IniTypeSection},
    {u"Custom", nullptr, LocCustom, IniTypeSection},
};
constexpr uint32_t kLocaleIniCount = sizeof kLocaleIniTable / sizeof kLocaleIniTable[0];

// Maps each stored grouping code to the system's grouping text; GroupingCodeFromText reads it one
// way and ValidGrouping the other.
const struct {
  uint32_t code;
  const char16_t* text;
} kGroupings[] = {{1, u"1;0"}, {2, u"2;0"}, {3, u"3;0"}, {4, u"4;0"}, {5, u"5;0"},
                  {6, u"6;0"}, {7, u"7;0"}, {8, u"8;0"}, {9, u"9;0"}, {32, u"3;2;0"}};

bool ValidGrouping(uint32_t code) {
  // 0 is accepted although no row holds it, because GroupingCodeFromText returns 0 for text it
  // does not know.
  if (code == 0) return true;
  for (const auto& g : kGroupings)
    if (g.code == code) return true;
  return false;
}

// A stored number as the registry handed it back (decimal text); false for anything else.
bool StoredNumber(const char16_t* text, uint32_t* out) {
  // Null, empty, signed or spaced text is rejected.
  if (!text || !*text) return false;
  uint64_t v = 0;
  for (const char16_t* p = text; *p; ++p) {
    if (*p < u'0' || *p > u'9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - u'0');
    // v stays at most UINT32_MAX before each multiply, so the uint64_t never overflows. For
    // example, "4294967296" fails at its last digit.
    if (v > UINT32_MAX) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// A narrow code as wide text; codes are short ASCII texts.
void WideCode(const char* code, char16_t (&out)[16]) {
  // At most 15 characters are copied, then the text is terminated. Longer codes are cut short, and
  // a null code gives empty text. Casting through unsigned char zero-extends each byte.
  size_t i = 0;
  if (code)
    for (; code[i] && i + 1 < 16; ++i) out[i] = static_cast<unsigned char>(code[i]);
  out[i] = 0;
}

}  // namespace

uint32_t GroupingCodeFromText(const char16_t* text) {
  // Only an exact match counts; null or unknown text gives 0. For example, "3;0" gives 3 and
  // "3;2;0" gives 32.
  if (!text) return 0;
  for (const auto& g : kGroupings)
    if (CStringUtil<char16_t>::StringCmp(g.text, text) == 0) return g.code;
  return 0;
}

// ---- CCurrencyLocaleInfo ----

bool CCurrencyLocaleInfo::SetText(CStringW& field, const char16_t* text, uint32_t* changed) {
  // Null and empty are the same text.
  if (CStringUtil<char16_t>::StringCmp(field.c_str(), text ? text : u"") == 0) return true;
  field = text;
  // A non-null text that leaves the field null means the copy failed. The changed flag is set only
  // on a real difference, and a null flag pointer lets Reset and CopyFrom set texts without
  // marking.
  if (text && field.IsNull()) return false;
  if (changed) *changed = 1;
  return true;
}

bool CCurrencyLocaleInfo::SetCurrency(const char* code) {
  m_code = code;
  // False only when a non-null code could not be copied.
  return !code || !m_code.IsNull();
}
bool CCurrencyLocaleInfo::SetName(const char16_t* name) { return SetText(m_name, name, &m_changed); }
bool CCurrencyLocaleInfo::SetSymbol(const char16_t* symbol) { return SetText(m_symbol, symbol, &m_changed); }
bool CCurrencyLocaleInfo::SetCustom(const char16_t* custom) { return SetText(m_custom, custom, &m_changed); }

bool CCurrencyLocaleInfo::Reset(const CurrencyInfoData& row) {
  // The && chain skips the later texts once one fails, but the custom text and the changed flag
  // are still cleared.
  bool ok = SetCurrency(row.szCode) && SetText(m_name, row.szName, nullptr) && SetText(m_symbol, row.szSymbol, nullptr);
  m_custom.Empty();
  m_changed = 0;
  return ok;
}

bool CCurrencyLocaleInfo::CopyFrom(const CCurrencyLocaleInfo& other) {
  if (&other == this) return true;
  bool ok = SetCurrency(other.GetCurrency()) && SetText(m_name, other.GetName(), nullptr) &&
            SetText(m_symbol, other.GetSymbol(), nullptr) && SetText(m_custom, other.GetCustom(), nullptr);
  // The flag is copied as it stands, so a copied info is saved exactly when the source would be.
  m_changed = other.m_changed;
  return ok;
}

// ---- CCurrencyLocale ----

CCurrencyLocale::CCurrencyLocale(LCID lcid) : m_lcid(lcid) { ResetFormat(); }

// The locale owns its infos and deletes them here.
CCurrencyLocale::~CCurrencyLocale() { EmptyInfos(); }

const CurrencyInfoData* CCurrencyLocale::GetDefaultInfoData(LCID lcid) {
  // The built-in table is chosen by the primary language id in the low ten bits. For example, 1031
  // & 0x3FF = 7 picks the German table, while 2057 & 0x3FF = 9 falls to English.
  switch (lcid & 0x3FF) {
    case 7:
      return g_CurrencyInfoDataGerman;
    case 16:
      return g_CurrencyInfoDataItalian;
    default:
      return g_CurrencyInfoDataEnglish;
  }
}

void CCurrencyLocale::ResetFormat() {
  using namespace vtx::currency;
  // The symbol formats, digits and separators come from the system, with fallbacks when it has
  // none. The ISO formats are fixed at 2 and 11.
  m_positiveSymbolFormat = LocaleNumber(m_lcid, LocaleItem::PositiveFormat, 0);
  m_positiveIsoFormat = 2;
  m_negativeSymbolFormat = LocaleNumber(m_lcid, LocaleItem::NegativeFormat, 1);
  m_negativeIsoFormat = 11;
  m_digitsAfterDecimal = LocaleNumber(m_lcid, LocaleItem::Digits, 2);
  CStringW text;
  if (!LocaleText(m_lcid, LocaleItem::ThousandSeparator, text)) text = u",";
  m_thousandSeparator = std::move(text);
  if (!LocaleText(m_lcid, LocaleItem::DecimalSeparator, text)) text = u".";
  m_decimalSeparator = std::move(text);
  // Grouping is 3 when the system has no text, and 0 when its text is not in kGroupings.
  m_grouping = LocaleText(m_lcid, LocaleItem::Grouping, text) ? GroupingCodeFromText(text) : 3;
  // Title capitals are on only for primary language id 9.
  m_capitalizeTitles = (m_lcid & 0x3FF) == 9 ? 1 : 0;

  CStringA name, language, country;
  // Without an abbreviated language name, the decimal LCID is used as the name; for example, 1033
  // gives "1033".
  if (!LocaleTextA(m_lcid, LocaleItem::AbbrevLanguageName, name) || name.IsEmpty()) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", static_cast<int>(m_lcid));
    name = number;
  }
  m_name = name;
  if (LocaleTextA(m_lcid, LocaleItem::EnglishLanguage, language) && LocaleTextA(m_lcid, LocaleItem::EnglishCountry, country)) {
    // The extra 4 bytes are " (", ")" and the terminator. For example, "German" (6) and "Germany"
    // (7) need 17 bytes for "German (Germany)". If Resize fails, the display name keeps its
    // earlier value.
    size_t size = language.GetLength() + country.GetLength() + 4;
    CStringA display;
    if (display.Resize(static_cast<uint32_t>(size))) {
      std::snprintf(display.GetBuffer(), size, "%s (%s)", language.c_str(), country.c_str());
      m_displayName = std::move(display);
    }
  } else {
    m_displayName = m_name;
  }
}

bool CCurrencyLocale::SetText(CStringW& field, const char16_t* text) {
  // Unlike the info setter, null is stored as empty text, and a real change marks the whole locale
  // changed.
  const char16_t* now = text ? text : u"";
  if (CStringUtil<char16_t>::StringCmp(field.c_str(), now) == 0) return true;
  field = now;
  if (field.IsNull()) return false;
  m_changed = 1;
  return true;
}

const CCurrencyLocaleInfo* CCurrencyLocale::IFind(const char* code) const {
  if (!code) return nullptr;
  // From kIndexFrom infos on, m_index maps folded codes to positions, and the callback adds
  // entries for positions from `from` to the current count. When the index reports kUnavailable,
  // the linear scan below runs instead; it compares null codes as empty text.
  if (m_infos.GetCount() >= kIndexFrom) {
    int32_t i = m_index.Find(m_infos.GetLayout(), m_infos.GetCount(), FoldedAscii(code),
                             [this](InfoIndex::Map& map, uint32_t from) {
                               for (; from < m_infos.GetCount(); ++from)
                                 map.emplace(FoldedAscii(m_infos[from]->GetCurrency()), from);
                             });
    if (i != InfoIndex::kUnavailable) return i >= 0 ? m_infos[static_cast<uint32_t>(i)] : nullptr;
  }
  for (CCurrencyLocaleInfo* info : m_infos)
    if (_stricmp(info->GetCurrency() ? info->GetCurrency() : "", code) == 0) return info;
  return nullptr;
}

// No duplicate check is made, so callers test IFind first. On success m_infos owns the info; on
// failure it is deleted and null is returned.
CCurrencyLocaleInfo* CCurrencyLocale::AddLocaleInfo(const char* code) {
  auto* info = vtx::heap::New<CCurrencyLocaleInfo>();
  if (!info) return nullptr;
  if (!info->SetCurrency(code) || !m_infos.Add(info)) {
    delete info;
    return nullptr;
  }
  return info;
}

void CCurrencyLocale::EmptyInfos() {
  // Infos are deleted before the list is emptied, so none are left pointing at freed memory.
  for (CCurrencyLocaleInfo* info : m_infos) delete info;
  m_infos.Empty();
}

bool CCurrencyLocale::MustBeSaved() const {
  // True when the formats changed or any info is marked changed.
  if (m_changed) return true;
  for (CCurrencyLocaleInfo* info : m_infos)
    if (info->GetChanged()) return true;
  return false;
}

HRESULT CCurrencyLocale::MakeTitleStyleString(CStringW& out, const char16_t* name) const {
  return vtx::currency::TitleText(out, name, m_lcid, m_capitalizeTitles);
}

// An info with no code, or with a code missing from this language's table, gives false and is left
// unchanged.
bool CCurrencyLocale::Reset(CCurrencyLocaleInfo& info) const {
  const CurrencyInfoData* table = GetDefaultInfoData(m_lcid);
  const char* code = info.GetCurrency();
  if (!code) return false;
  for (uint32_t i = 0; i < kCurrencyDataCount; ++i)
    if (_stricmp(table[i].szCode, code) == 0) return info.Reset(table[i]);
  return false;
}

bool CCurrencyLocale::Reset(const char* code) {
  // An existing info is reset in place. Otherwise an info is added only for codes in the built-in
  // table, so unknown codes add nothing.
  if (CCurrencyLocaleInfo* info = IFind(code)) return Reset(*info);
  const CurrencyInfoData* table = GetDefaultInfoData(m_lcid);
  for (uint32_t i = 0; i < kCurrencyDataCount; ++i) {
    if (_stricmp(table[i].szCode, code ? code : "") != 0) continue;
    CCurrencyLocaleInfo* info = AddLocaleInfo(table[i].szCode);
    return info && info->Reset(table[i]);
  }
  return false;
}

bool CCurrencyLocale::ResetList() {
  // On a failed add or reset the result is false, the list is partly filled, and m_created stays
  // unset.
  EmptyInfos();
  const CurrencyInfoData* table = GetDefaultInfoData(m_lcid);
  for (uint32_t i = 0; i < kCurrencyDataCount; ++i) {
    CCurrencyLocaleInfo* info = AddLocaleInfo(table[i].szCode);
    if (!info || !info->Reset(table[i])) return false;
  }
  m_created = 1;
  return true;
}

void CCurrencyLocale::GetKeyPath(char* buffer, size_t size) const {
  // The path is "<Locales key>\<decimal LCID>", cut to size by snprintf.
  std::snprintf(buffer, size, "%s\\%d", g_szLocalesKey, static_cast<int>(m_lcid));
}

HRESULT CCurrencyLocale::Load() {
  // Infos are dropped first, so only stored codes come back.
  EmptyInfos();
  char path[128];
  GetKeyPath(path, sizeof path);
  // Stored values replace the system's; what is not stored, or out of range, stays the system's.
  ResetFormat();
  HRESULT hr = vtx::currency::LoadIni(path, kLocaleIniTable, kLocaleIniCount, [&](const CIniData<char16_t>& data) -> HRESULT {
    // Sections come back in name order ("Custom" first); make the infos in the order they were
    // saved, which is the order of "Names", then "Symbols", then "Custom".
    for (uint32_t wanted : {LocNames, LocSymbols, LocCustom}) {
      HRESULT made = WalkIniRows(data, kLocaleIniTable, kLocaleIniCount, [&](uint32_t section, const char16_t* row, auto) -> HRESULT {
        // The first pass only creates infos for the codes in the wanted section; texts are set in
        // the second pass, and the key-id argument is unused here.
        if (section != wanted) return S_OK;
        CStringA code;
        code = CIniData<char16_t>::GetName(row);
        if (code.IsNull()) return E_OUTOFMEMORY;
        // A code found in several sections gets a single info.
        if (!IFind(code) && !AddLocaleInfo(code)) return E_OUTOFMEMORY;
        return S_OK;
      });
      if (made != S_OK) return made;
    }
    return WalkIniRows(data, kLocaleIniTable, kLocaleIniCount, [&](uint32_t section, const char16_t* row, auto keyId) -> HRESULT {
      const char16_t* name = CIniData<char16_t>::GetName(row);
      const char16_t* value = CIniData<char16_t>::GetStringValue(row);
      // A value that is not a decimal number, or is out of range, leaves the ResetFormat value.
      // For example, NegativeSymbolFormat "15" is taken and "16" is not, and Grouping "32" is
      // taken and "33" is not.
      if (section == LocGeneral) {
        uint32_t id = keyId();
        uint32_t n = 0;
        bool number = StoredNumber(value, &n);
        switch (id) {
          case LocPositiveSymbolFormat:
            if (number && n <= 3) m_positiveSymbolFormat = n;
            break;
          case LocPositiveIsoFormat:
            if (number && n <= 3) m_positiveIsoFormat = n;
            break;
          case LocNegativeSymbolFormat:
            if (number && n <= 15) m_negativeSymbolFormat = n;
            break;
          case LocNegativeIsoFormat:
            if (number && n <= 15) m_negativeIsoFormat = n;
            break;
          case LocDigitsAfterDecimal:
            if (number && n <= 9) m_digitsAfterDecimal = n;
            break;
          case LocGrouping:
            if (number && ValidGrouping(n)) m_grouping = n;
            break;
          case LocCapitalizeTitles:
            // Any nonzero stored number turns title capitals on.
            if (number) m_capitalizeTitles = n ? 1 : 0;
            break;
          case LocThousandSeparator:
          case LocDecimalSeparator: {
            CStringW& field = id == LocThousandSeparator ? m_thousandSeparator : m_decimalSeparator;
            // Separators are taken as stored, even empty; a null value becomes empty text.
            field = value ? value : u"";
            if (field.IsNull()) return E_OUTOFMEMORY;
            break;
          }
          default:
            break;
        }
        return S_OK;
      }
      // Rows from any other section are ignored.
      if (section != LocNames && section != LocSymbols && section != LocCustom) return S_OK;
      CStringA code;
      code = name;
      if (code.IsNull()) return E_OUTOFMEMORY;
      CCurrencyLocaleInfo* info = IFind(code);
      if (!info && !(info = AddLocaleInfo(code))) return E_OUTOFMEMORY;
      bool ok = section == LocNames ? info->SetName(value) : section == LocSymbols ? info->SetSymbol(value) : info->SetCustom(value);
      if (!ok) return E_OUTOFMEMORY;
      // The setters mark an info only when the text differs, so the flag is set here to make every
      // stored info count as changed.
      info->SetChanged(1);
      return S_OK;
    });
  });
  // On failure m_created stays unset, and the infos may be partly loaded; Create then rebuilds
  // them with ResetList.
  if (hr != 0) return hr;
  // Written back at the next save, even when nothing is edited.
  m_created = 1;
  m_changed = 1;
  return 0;
}

HRESULT CCurrencyLocale::Create() {
  // Stored data wins; without it the built-in table for the locale's language is used.
  if (Load() == 0) return 0;
  return ResetList() ? 0 : E_OUTOFMEMORY;
}

// "General" gets every format value. Each of the three sections then lists only codes with
// non-empty text for it, so an info with no texts at all is not written and will not come back
// from Load.
HRESULT CCurrencyLocale::Save() const {
  char path[128];
  GetKeyPath(path, sizeof path);
  return vtx::currency::SaveIni(path, [&](CIniData<char16_t>& data) -> HRESULT {
    bool ok = data.AddSection(u"General") && data.AddULong(u"PositiveSymbolFormat", m_positiveSymbolFormat) &&
              data.AddULong(u"PositiveIsoFormat", m_positiveIsoFormat) &&
              data.AddULong(u"NegativeSymbolFormat", m_negativeSymbolFormat) &&
              data.AddULong(u"NegativeIsoFormat", m_negativeIsoFormat) &&
              data.AddULong(u"DigitsAfterDecimal", m_digitsAfterDecimal) &&
              data.AddString(u"ThousandSeparator", m_thousandSeparator.c_str()) &&
              data.AddString(u"DecimalSeparator", m_decimalSeparator.c_str()) && data.AddULong(u"Grouping", m_grouping) &&
              data.AddULong(u"CapitalizeTitles", m_capitalizeTitles);
    if (!ok) return E_OUTOFMEMORY;
    const struct {
      const char16_t* section;
      const char16_t* (CCurrencyLocaleInfo::*get)() const;
    } parts[] = {{u"Names", &CCurrencyLocaleInfo::GetName},
                 {u"Symbols", &CCurrencyLocaleInfo::GetSymbol},
                 {u"Custom", &CCurrencyLocaleInfo::GetCustom}};
    for (const auto& part : parts) {
      if (!data.AddSection(part.section)) return E_OUTOFMEMORY;
      for (CCurrencyLocaleInfo* info : m_infos) {
        const char16_t* text = (info->*part.get)();
        if (!text || !*text || !info->GetCurrency() || !*info->GetCurrency()) continue;
        // Sixteen wide characters fit WideCode, which keeps at most 15.
        char16_t code[16];
        WideCode(info->GetCurrency(), code);
        if (!data.AddString(code, text)) return E_OUTOFMEMORY;
      }
    }
    return 0;
  });
}

bool CCurrencyLocale::CopyFrom(const CCurrencyLocale& other) {
  if (&other == this) return true;
  EmptyInfos();
  m_lcid = other.m_lcid;
  m_positiveSymbolFormat = other.m_positiveSymbolFormat;
  m_positiveIsoFormat = other.m_positiveIsoFormat;
  m_negativeSymbolFormat = other.m_negativeSymbolFormat;
  m_negativeIsoFormat = other.m_negativeIsoFormat;
  m_digitsAfterDecimal = other.m_digitsAfterDecimal;
  m_grouping = other.m_grouping;
  m_capitalizeTitles = other.m_capitalizeTitles;
  m_created = other.m_created;
  m_changed = other.m_changed;
  m_thousandSeparator = other.m_thousandSeparator;
  m_decimalSeparator = other.m_decimalSeparator;
  m_name = other.m_name;
  m_displayName = other.m_displayName;
  // Each copy is made by AddLocaleInfo and becomes the last entry, so a failed CopyFrom removes
  // that last entry. Copies made before the failure remain.
  for (CCurrencyLocaleInfo* info : other.m_infos) {
    CCurrencyLocaleInfo* copy = AddLocaleInfo(info->GetCurrency());
    if (!copy) return false;
    if (!copy->CopyFrom(*info)) {
      m_infos.Remove(m_infos.GetCount() - 1);
      delete copy;
      return false;
    }
  }
  return true;
}

// Takes the other locale's formats and infos but keeps this locale's LCID, name and display name.
// It then marks the locale created and changed so that Save writes it.
bool CCurrencyLocale::CopyFormatsAndTexts(const CCurrencyLocale& other) {
  if (&other == this) return true;
  const LCID lcid = m_lcid;
  CStringA name, display;
  name = m_name;
  display = m_displayName;
  // A copy that is null while its source is not means allocation failed; the result is then false
  // before anything is overwritten.
  if ((!m_name.IsNull() && name.IsNull()) || (!m_displayName.IsNull() && display.IsNull())) return false;
  bool ok = CopyFrom(other);
  m_lcid = lcid;
  m_name = std::move(name);
  m_displayName = std::move(display);
  m_created = 1;
  m_changed = 1;
  return ok;
}

// ---- CCurrencyLocaleList ----

void CCurrencyLocaleList::Empty() {
  // Deletes every owned locale and clears m_created, so Save writes nothing until Create runs
  // again.
  for (CCurrencyLocale* locale : m_locales) delete locale;
  m_locales.Empty();
  m_created = 0;
}

// The new locale has system formats and no infos; GetLocale fills its list when it is first asked
// for.
bool CCurrencyLocaleList::Append(LCID lcid) {
  auto* locale = vtx::heap::New<CCurrencyLocale>(lcid);
  if (!locale) return false;
  if (!m_locales.Add(locale)) {
    delete locale;
    return false;
  }
  return true;
}

const CCurrencyLocale* CCurrencyLocaleList::Find(LCID lcid) const {
  for (CCurrencyLocale* locale : m_locales)
    if (locale->GetLCID() == lcid) return locale;
  return nullptr;
}

HRESULT CCurrencyLocaleList::Create(bool resetMode) {
  Empty();
  m_resetMode = resetMode ? 1 : 0;
  // The enumeration is a list of our own: no state is shared with other lists being created.
  HRESULT hr = vtx::currency::ForEachSystemLocale([&](LCID lcid) { return Find(lcid) || Append(lcid); });
  if (hr != 0) return hr;
  // 1033 is always present and becomes the default unless a stored default is read.
  if (!Find(1033) && !Append(1033)) return E_OUTOFMEMORY;

  m_defaultLCID = 1033;
  if (!resetMode) {
    // Locales stored by another machine or system version stay: Save rewrites "Locales" whole.
    bool ok = vtx::currency::ForEachSubkey(g_szLocalesKey, [&](const char* name) {
      uint32_t lcid = 0;
      const char* p = name;
      if (!*p) return true;
      for (; *p; ++p) {
        if (*p < '0' || *p > '9' || lcid > 0x0FFFFFFF) return true;
        lcid = lcid * 10 + static_cast<uint32_t>(*p - '0');
      }
      return lcid == 0 || Find(lcid) || Append(lcid);
    });
    if (!ok) return E_OUTOFMEMORY;
    // Load failures are ignored here; such locales stay uncreated, and GetLocale retries them with
    // Create.
    for (CCurrencyLocale* locale : m_locales) locale->Load();
    uint32_t def = 0;
    // The stored default is not checked against the list; Find(const char*) falls back when it is
    // missing.
    if (vtx::currency::ReadDword(g_szAppKey, g_szDefaultLocale, &def)) m_defaultLCID = def;
  }
  m_created = 1;
  return 0;
}

// A created locale is returned as it is. Otherwise it is filled, from the built-in table in reset
// mode and from storage with a built-in fallback otherwise. An unknown LCID gets a new locale,
// which joins the list only after it is filled. A known locale that fails stays in the list
// uncreated.
CCurrencyLocale* CCurrencyLocaleList::GetLocale(LCID lcid) {
  CCurrencyLocale* locale = Find(lcid);
  if (locale && locale->IsCreated()) return locale;
  bool fresh = locale == nullptr;
  if (fresh) {
    locale = vtx::heap::New<CCurrencyLocale>(lcid);
    if (!locale) return nullptr;
  }
  bool ok = m_resetMode ? locale->ResetList() : locale->Create() == 0;
  if (!ok) {
    if (fresh) delete locale;
    return nullptr;
  }
  if (fresh && !m_locales.Add(locale)) {
    delete locale;
    return nullptr;
  }
  return locale;
}

CCurrencyLocale* CCurrencyLocaleList::GetLocale(const char* name) {
  if (!name) return nullptr;
  for (CCurrencyLocale* locale : m_locales)
    if (_stricmp(locale->GetName(), name) == 0) return GetLocale(locale->GetLCID());
  return nullptr;
}

bool CCurrencyLocaleList::GetCurrencyName(CStringW& out, const char* code, bool titleStyle, LCID lcid) {
  out.Empty();
  // An LCID whose primary language id is zero, such as 0 or 1024, uses the default locale.
  if ((lcid & 0x3FF) == 0) lcid = m_defaultLCID;
  CCurrencyLocale* locale = GetLocale(lcid);
  if (!locale) return false;
  CCurrencyLocaleInfo* info = locale->IFind(code);
  // False when the locale has no info for the code or the info's name is empty.
  if (!info || !info->GetName() || !*info->GetName()) return false;
  if (titleStyle) return locale->MakeTitleStyleString(out, info->GetName()) == 0;
  out = info->GetName();
  return !out.IsNull();
}

bool CCurrencyLocaleList::Reset(const char* code) {
  bool any = false;
  for (CCurrencyLocale* locale : m_locales)
    if (locale->IsCreated() && locale->Reset(code)) any = true;
  return any;
}

bool CCurrencyLocaleList::ResetLists() {
  for (CCurrencyLocale* locale : m_locales)
    if (locale->IsCreated() && !locale->ResetList()) return false;
  return true;
}

bool CCurrencyLocaleList::CopyFrom(const CCurrencyLocaleList& other) {
  if (&other == this) return true;
  Empty();
  m_defaultLCID = other.m_defaultLCID;
  m_resetMode = other.m_resetMode;
  for (CCurrencyLocale* locale : other.m_locales) {
    auto* copy = vtx::heap::New<CCurrencyLocale>(locale->GetLCID(), CCurrencyLocale::Unformatted{});
    if (!copy) return false;
    // Each copy joins the list before it is filled, so a failed fill leaves it owned by the list
    // and freed by Empty.
    if (!m_locales.Add(copy)) {
      delete copy;
      return false;
    }
    if (!copy->CopyFrom(*locale)) return false;
  }
  m_created = other.m_created;
  return true;
}

HRESULT CCurrencyLocaleList::Save() const {
  // Nothing is written when the list was never created or is in reset mode.
  if (!m_created || m_resetMode) return 0;
  vtx::RegParts parts(vtx::settings::kLocalesPart);
  return vtx::currency::InTransaction([&]() -> HRESULT {
    HRESULT hr = RewriteRegistryKey(HKEY_LOCAL_MACHINE, g_szLocalesKey, [&]() -> HRESULT {
      // The whole key is deleted first, so a locale stays stored only if MustBeSaved is true. Load
      // marks each locale it read as changed for that reason.
      if (!vtx::currency::DeleteKey(g_szLocalesKey)) return E_FAIL;
      for (CCurrencyLocale* locale : m_locales) {
        if (!locale->MustBeSaved()) continue;
        if (HRESULT saved = locale->Save()) return saved;
      }
      return 0;
    });
    // The default LCID is written only after every locale saved without error.
    return hr != 0 ? hr : vtx::currency::WriteDword(g_szAppKey, g_szDefaultLocale, m_defaultLCID);
  });
}

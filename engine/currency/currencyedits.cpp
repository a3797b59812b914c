// Members that edit the active list, the currency database and the locales from outside an
// update: the euro-area records, the built-in rows, and the lists of codes a locale carries.
#include <cstring>

#include "engine/currency/settings.h"
#include "platform/systime.h"

namespace {

// The index is converted to unsigned without a check, so callers pass only an index already found
// in the active list (i >= 0). That same index is then used to address GetRates().
CurrencyInfo* Record(CSettings& settings, int32_t index) {
  return settings.GetRates()[static_cast<uint32_t>(index)];
}

}  // namespace

// A null pointer is ignored and nothing is written.
void CSettings::GetLastSaved(FILETIME* out) const {
  if (out) *out = GetLastSaved();
}

// The record is looked up in the active list by its code, then by the currency name for that code.
// If neither is found, a sorted copy of the record is added and the result of AddEx is returned.
// Otherwise the existing entry takes the new rate, smallest unit and decimal counts, and the
// result is true only when one of them differed.
bool CSettings::ResetEuro(const CurrencyInfo& record) {
  if (!m_data) return false;
  CStringList<char>& active = m_data->Rates->Active;
  int32_t i = active.IFind(record.szCode);
  if (i < 0) i = active.IFind(m_data->GetCurrencyName(record.szCode));
  if (i < 0) return active.AddEx(&record, kListSorted, sizeof record);
  CurrencyInfo* own = Record(*this, i);
  bool changed = false;
  if (own->dRate != record.dRate) {
    own->dRate = record.dRate;
    // The change time is the current system time, not the record's ftLastChange, and it is stamped
    // only when the rate itself moved.
    GetSystemTimeAsFileTime(&own->ftLastChange);
    changed = true;
  }
  if (own->dSmallest != record.dSmallest || own->dwSmallestDecimals != record.dwSmallestDecimals ||
      own->dwRateDecimals != record.dwRateDecimals) {
    own->dSmallest = record.dSmallest;
    own->dwSmallestDecimals = record.dwSmallestDecimals;
    own->dwRateDecimals = record.dwRateDecimals;
    changed = true;
  }
  return changed;
}

bool CSettings::RemoveEuroRecords(bool euro) {
  if (!m_data) return false;
  CStringList<char>& active = m_data->Rates->Active;
  bool removed = false;
  // The walk runs from the end so that Remove(i) shifts only entries already visited.
  for (uint32_t i = active.GetCount(); i-- > 0;) {
    // An entry is removed when its euro membership equals the flag. For example, RemoveEuro (true)
    // drops codes that IsEuroCurrency finds and keeps the rest.
    if ((IsEuroCurrency(Record(*this, static_cast<int32_t>(i))->szCode) != nullptr) != euro) continue;
    active.Remove(i);
    removed = true;
  }
  return removed;
}

bool CSettings::RemoveNonEuro() { return RemoveEuroRecords(false); }
bool CSettings::RemoveEuro() { return RemoveEuroRecords(true); }

// A code counts as replaced only if it is in the database and its legal-tender flag is clear.
// Unknown or null codes give false.
bool CSettings::IsReplacedCurrency(const char* code) const {
  if (!m_data || !code) return false;
  int32_t i = m_data->Currencies.IFind(code);
  return i >= 0 && !(m_data->Currencies[static_cast<uint32_t>(i)]->dwFlags & kCurrencyLegalTender);
}

bool CSettings::IsValidUnit(const char* code) const { return m_data && code && m_data->IFind(code) >= 0; }

// Entries are appended after any already present, each copied as sizeof(CurrencyInfo) bytes. On a
// failed add the result is false, and the entries copied before it stay.
bool CCurrencyList::CopyFrom(const CCurrencyList& other) {
  if (&other == this) return true;
  for (char* e : other)
    if (!AddEx(e, kListAppend, sizeof(CurrencyInfo))) return false;
  return true;
}

// Only codes in the built-in table can be reset; any other code gives false and leaves the record
// unchanged. For example, with a built-in rate of 1.5, a record at 1.6 keeps 1.6 with its
// decimals, time and servers, while a record at 0 or 1.5 takes the built-in row whole.
bool CAllCurrencies::Reset(CurrencyData& record) {
  int32_t builtin = IFindHardcoded(record.szCode);
  if (builtin < 0) return false;
  const CurrencyData& row = g_CurrencyData[builtin];
  CurrencyData fresh = row;
  // A rate of its own (a fixed rate set by the user or the last known rate) outlives the reset.
  if (record.dRate != 0.0 && record.dRate != row.dRate) {
    fresh.dRate = record.dRate;
    fresh.dwRateDecimals = record.dwRateDecimals;
    fresh.ftLastChange = record.ftLastChange;
    fresh.dwServers = record.dwServers;
  }
  record = fresh;
  return true;
}

// With a code, one record is reset, and an unknown code gives false. Without a code the whole
// database is rebuilt: records with no built-in row are dropped, missing built-in rows are added
// in sorted order, and the pending add and remove lists are cleared.
bool CAllCurrencies::Reset(const char* code) {
  if (code) {
    int32_t i = IFindCode(code);
    return i >= 0 && Reset(*(*this)[static_cast<uint32_t>(i)]);
  }
  // The walk goes backward so that Remove(i) does not skip the entry that moves into slot i.
  for (uint32_t i = m_records.GetCount(); i-- > 0;)
    if (!Reset(*(*this)[i])) m_records.Remove(i);
  for (const CurrencyData& row : g_CurrencyData)
    if (IFindCode(row.szCode) < 0 && !m_records.AddEx(&row, kListSorted, sizeof row)) return false;
  m_add.Empty();
  m_remove.Empty();
  return true;
}

// Codes in add get a new info marked unchanged unless one exists; codes in remove are then
// dropped. A code in both lists therefore ends up removed. E_OUTOFMEMORY keeps the infos added so
// far.
HRESULT CCurrencyLocale::NormalizeList(const CStringList<char>* add, const CStringList<char>* remove) {
  if (add) {
    for (char* code : *add) {
      if (IFind(code)) continue;
      CCurrencyLocaleInfo* info = AddLocaleInfo(code);
      if (!info) return E_OUTOFMEMORY;
      info->SetChanged(0);
    }
  }
  if (remove)
    for (char* code : *remove) RemoveLocaleInfo(code);
  return S_OK;
}

// Removes the code from every locale and gives true if at least one locale had it.
bool CCurrencyLocaleList::RemoveCurrency(const char* code) {
  bool removed = false;
  for (CCurrencyLocale* locale : m_locales)
    if (locale->RemoveLocaleInfo(code)) removed = true;
  return removed;
}

// A two-letter name first matches the first two characters of a locale name, so "de" can match a
// longer name. After that comes an exact match ignoring case. With no match or a null name, the
// fallback is the default LCID, then the first English locale, then the first locale. The result
// is null only for an empty list.
const CCurrencyLocale* CCurrencyLocaleList::Find(const char* name) const {
  if (name) {
    if (std::strlen(name) == 2)
      for (CCurrencyLocale* l : m_locales)
        if (l->GetName() && _strnicmp(l->GetName(), name, 2) == 0) return l;
    for (CCurrencyLocale* l : m_locales)
      if (l->GetName() && _stricmp(l->GetName(), name) == 0) return l;
  }
  if (const CCurrencyLocale* l = Find(m_defaultLCID)) return l;
  for (CCurrencyLocale* l : m_locales)
    if (PRIMARYLANGID(LANGIDFROMLCID(l->GetLCID())) == LANG_ENGLISH) return l;
  return m_locales.GetCount() ? m_locales[0] : nullptr;
}

// Only the first info whose code matches, ignoring case, is removed and deleted.
bool CCurrencyLocale::RemoveLocaleInfo(const char* code) {
  if (!code) return false;
  for (uint32_t i = 0; i < m_infos.GetCount(); ++i) {
    CCurrencyLocaleInfo* info = m_infos[i];
    if (info->GetCurrency() && _stricmp(info->GetCurrency(), code) == 0) {
      m_infos.Remove(i);
      delete info;
      return true;
    }
  }
  return false;
}

// The rates data of the settings: applying rates files to the active list, the euro and peg
// look-ups on it, and storing it under "INI".
#include <cstring>
#include <memory>
#include <new>

#include "engine/currency/ratesdata.h"
#include "engine/currency/settings.h"
#include "engine/foundation/calculator.h"
#include "engine/foundation/inidataregistry.h"
#include "engine/foundation/timetext.h"
#include "platform/heap.h"
#include "platform/systime.h"

namespace {

using namespace vtx::rates;

// A zero FILETIME is the "never set" mark for every time in the rates data, so this test decides
// what is stored and what counts as unchanged.
bool IsZero(const FILETIME& t) { return t.dwLowDateTime == 0 && t.dwHighDateTime == 0; }
// The constant euro record: the euro itself, always at rate 1.
const CurrencyInfo kConstantEuro = [] {
  // Built once at static initialisation; IsEuroCurrency hands out this record's address for "EUR"
  // (or its numeric code), so the euro never needs a row in the euro-area cache.
  CurrencyInfo e{};
  std::strcpy(e.szCode, "EUR");
  e.dRate = 1.0;
  e.dSmallest = 0.01;
  e.dwSmallestDecimals = 2;
  e.dwRateDecimals = 5;
  return e;
}();

// Appends a text with a separator; a first text is taken as it is.
bool Append(CStringA& to, const char* separator, const char* text) {
  // A null or empty text leaves `to` as it is and still counts as success, so absent rows never
  // add a stray separator.
  if (!text || !*text) return true;
  if (to.IsEmpty()) {
    to = text;
    // After the assignment a null string means its copy could not be allocated.
    return !to.IsNull();
  }
  size_t a = std::strlen(to.c_str()), b = std::strlen(separator), c = std::strlen(text);
  // Sized for both texts, the separator and the terminator: "A" joined with " - " and "B" gives
  // a=1, b=3, c=1, so 6 bytes holding "A - B"; the block is handed to `to` by Attach.
  char* block = static_cast<char*>(GlobalAlloc(0, a + b + c + 1));
  if (!block) return false;
  std::memcpy(block, to.c_str(), a);
  std::memcpy(block + a, separator, b);
  std::memcpy(block + a + b, text, c + 1);
  to.Attach(block);
  return true;
}

// Looks the code up as given first, then by its letter code; GetCurrencyName returns the very
// pointer it was given when the text is no known numeric code, so the pointer comparison skips a
// second identical look-up.
int32_t FindIn(const CSettingsData& d, const CRatesData& rates, const char* code) {
  int32_t i = rates.Active.IFind(code);
  if (i >= 0) return i;
  const char* name = d.GetCurrencyName(code);
  return name != code ? rates.Active.IFind(name) : -1;
}

}  // namespace

// Only the descriptive texts and times are reset; Warning, Error, OwnData and the active list stay
// as they are.
void CSettings::ClearInfo() {
  if (!m_data) return;
  CRatesData& r = *m_data->Rates;
  r.Source.Empty();
  r.Copyright.Empty();
  r.Message.Empty();
  r.LastLoaded = FILETIME{};
  r.Created = FILETIME{};
  r.DateNoTime = 0;
  r.Expires = FILETIME{};
}

namespace {

// The euro-area record of `name` in `area` (CurrencyInfo blocks); null when none.
const CurrencyInfo* FindEuroRecord(const CStringList<char>& area, const char* name) {
  int32_t i = area.IFind(name);
  return i >= 0 ? reinterpret_cast<const CurrencyInfo*>(area[static_cast<uint32_t>(i)]) : nullptr;
}

}  // namespace

// The first look-up of a code other than the euro fills EuroCache from the database;
// EuroCacheFilled is only set when GetEuroCurrencies returns 1, so a failed fill is tried again on
// the next call.
const CurrencyInfo* CSettings::IsEuroCurrency(const char* code) {
  if (!m_data || !code) return nullptr;
  CSettingsData& d = *m_data;
  const char* name = d.GetCurrencyName(code);
  if (CStringUtil<char>::StringICmp(name, "EUR") == 0) return &kConstantEuro;
  if (!d.EuroCacheFilled) d.EuroCacheFilled = d.Currencies.GetEuroCurrencies(d.EuroCache, 0) == 1;
  return FindEuroRecord(d.EuroCache, name);
}

// Never fills the cache: until the non-const form has filled it, every code but the euro answers
// null here.
const CurrencyInfo* CSettings::IsEuroCurrency(const char* code) const {
  if (!m_data || !code) return nullptr;
  const CSettingsData& d = *m_data;
  const char* name = d.GetCurrencyName(code);
  if (CStringUtil<char>::StringICmp(name, "EUR") == 0) return &kConstantEuro;
  return d.EuroCacheFilled ? FindEuroRecord(d.EuroCache, name) : nullptr;
}

const CurrencyData* CSettings::IsPeggedToEURCurrency(const char* code) const {
  if (!m_data || !code) return nullptr;
  // Looked up in the currency database, not in the active list, so a currency that is not active
  // can still be pegged.
  int32_t i = m_data->Currencies.IFind(code);
  if (i < 0) return nullptr;
  const CurrencyData* rec = m_data->Currencies[static_cast<uint32_t>(i)];
  return rec->dwFlags & kCurrencyPeggedEuro ? rec : nullptr;
}

CurrencyInfo* CSettings::Add(const CurrencyInfo& record) {
  if (!m_data) return nullptr;
  char* out = nullptr;
  // The list stores its own copy of sizeof record bytes; the returned pointer is that copy, not
  // `record`.
  if (!m_data->Rates->Active.AddEx(&record, kListAppend, sizeof record, &out)) return nullptr;
  return reinterpret_cast<CurrencyInfo*>(out);
}

bool CSettings::Remove(const char* code) { return m_data && m_data->Rates->Active.IRemove(code); }

namespace {

// A new record of `name` without a rate, nor its euro-area code yet; false when the name was cut to
// fit the record.
bool FillNewInfo(CurrencyInfo& record, const char* name) {
  // Starts from a zeroed record; at most sizeof szCode - 1 characters are copied, so the code
  // always stays terminated.
  record = CurrencyInfo{};
  size_t n = 0;
  for (; n + 1 < sizeof record.szCode && name[n]; ++n) record.szCode[n] = name[n];
  // A rate of -1 marks "no rate yet": LoadINIEnd removes a record still holding it, and
  // SaveRatesTo leaves its rate out.
  record.dRate = -1.0;
  record.dSmallest = 0.01;
  record.dwSmallestDecimals = 2;
  record.dwRateDecimals = 2;
  return !name[n];
}

}  // namespace

bool CSettings::InitCurrencyInfo(CurrencyInfo& record, const char* code) {
  record = CurrencyInfo{};
  if (!m_data || !code) return false;
  // A name that had to be cut still yields a record and a true result; false comes only without a
  // block or a code.
  FillNewInfo(record, m_data->GetCurrencyName(code));
  if (const CurrencyInfo* euro = IsEuroCurrency(record.szCode))
    std::memcpy(record.szEuroCode, euro->szEuroCode, sizeof record.szEuroCode);
  return true;
}

// Clears the kInfoClearedByBegin flags on every active record, so that the flags the following
// LoadINI calls set describe only that run; LoadINIEnd is meant to follow them.
void CSettings::LoadINIBegin() {
  if (!m_data) return;
  for (char* e : m_data->Rates->Active) reinterpret_cast<CurrencyInfo*>(e)->dwFlags &= ~kInfoClearedByBegin;
}

void CSettings::LoadINIEnd() {
  if (!m_data) return;
  CSettingsData& d = *m_data;
  CStringList<char>& list = d.Rates->Active;
  // Walks from the end so that removing entry i never shifts an entry not yet visited.
  for (uint32_t i = list.GetCount(); i-- > 0;) {
    const CurrencyInfo& rec = *reinterpret_cast<const CurrencyInfo*>(list[i]);
    // A record left without a rate goes always; one the files did not mention goes unless
    // OnlyUpdateExisting is set, or AlwaysRetainEuro is set and it is a euro-area currency.
    bool remove = rec.dRate == -1.0;
    if (!remove && !(rec.dwFlags & kInfoFromRatesFile))
      remove = !d.OnlyUpdateExisting && !(d.AlwaysRetainEuro && IsEuroCurrency(rec.szCode));
    if (remove) list.Remove(i);
  }
}

HRESULT CSettings::ApplyRate(CRatesData& r, const char* code, const char* value, bool replaced, bool stored,
                             const FILETIME& now) {
  CSettingsData& d = *m_data;
  int32_t index = FindIn(d, r, code);
  // With OnlyUpdateExisting a file other than the stored one cannot add currencies: an unknown
  // code is skipped with success rather than refused.
  if (d.OnlyUpdateExisting && !stored && index < 0) return 0;
  double rate = 0;
  uint32_t decimals = 0;
  // One decimal number, nothing else; a negative rate is refused. Zero stays "no rate".
  if (!value || !vtx::rates::ParseDecimal(value, &rate, &decimals) || rate < 0) return E_INVALIDARG;
  // Adding positive zero turns -0.0 into +0.0 and leaves every other value unchanged.
  rate += 0.0;  // no "-0"

  // Euro-area and pegged currencies keep their fixed rates unless the settings say otherwise.
  bool fixed = false;
  const CurrencyInfo* euro = IsEuroCurrency(code);
  if (euro) {
    // A file rate that differs from the fixed euro-area rate is replaced by it unless
    // ConflictingEMU is 2; it is only marked fixed when AlwaysRetainEuro is off.
    if (euro->dRate != rate && d.ConflictingEMU != 2) {
      rate = euro->dRate;
      decimals = euro->dwRateDecimals;
      if (!d.AlwaysRetainEuro) fixed = true;
    }
  }
  // Checked after the euro area, so a database peg with a non-zero rate overrides the euro-area
  // rate and always marks the record fixed, unless ConflictingPegged is 2.
  if (const CurrencyData* peg = IsPeggedToEURCurrency(code)) {
    if (peg->dRate != 0 && peg->dRate != rate && d.ConflictingPegged != 2) {
      rate = peg->dRate;
      decimals = peg->dwRateDecimals;
      fixed = true;
    }
  }

  CurrencyInfo* rec;
  if (index >= 0) {
    rec = r[static_cast<uint32_t>(index)];
    if (rec->dRate != -1.0) {
      // The fluctuation mark is recomputed on each applied rate, and stored rates clear it without
      // setting it again.
      rec->dwFlags &= ~kInfoFluctuation;
      if (!stored) {
        const double old = rec->dRate;
        if (old != 0) {
          // The band is MaxFluctuation percent of the old rate: old 1.5 at 15 gives 0.225, so 1.8
          // (above 1.725) is marked while 1.7 is not.
          const double band = old * d.MaxFluctuation * 0.01;
          if (rate > old + band || rate < old - band) rec->dwFlags |= kInfoFluctuation;
        }
        // A new rate, or a rate that never had a time, changes now.
        if (rate != old || IsZero(rec->ftLastChange)) rec->ftLastChange = now;
      }
    } else if (!stored) {
      // A record that existed without a rate takes the time of this file as its last change;
      // stored rates keep the times read with them.
      rec->ftLastChange = now;
    }
  } else {
    CurrencyInfo fresh;
    // The euro-area record found for the code is that of its name, unless the name was cut or the
    // euro area could not be kept (a look-up again would try again).
    if (d.EuroCacheFilled && FillNewInfo(fresh, d.GetCurrencyName(code))) {
      if (euro) std::memcpy(fresh.szEuroCode, euro->szEuroCode, sizeof fresh.szEuroCode);
    } else {
      InitCurrencyInfo(fresh, code);
    }
    fresh.dwFlags = 0;
    if (!stored) fresh.ftLastChange = now;
    char* added = nullptr;
    // Appending happens only after every check, so a refused value never leaves a new record
    // behind.
    if (!r.Active.AddEx(&fresh, kListAppend, sizeof fresh, &added)) return E_OUTOFMEMORY;
    rec = reinterpret_cast<CurrencyInfo*>(added);
  }
  rec->dRate = rate;
  rec->dwRateDecimals = decimals;
  rec->dwFlags |= kInfoFromRatesFile;
  if (fixed)
    rec->dwFlags |= kInfoFixedRate;
  else
    rec->dwFlags &= ~kInfoFixedRate;
  // The replaced mark is only ever set here, never cleared.
  if (replaced) rec->dwFlags |= kInfoEuroReplaced;
  return 0;
}

HRESULT CSettings::LoadINI(const CIniData<char>& data, CStringA* next, uint32_t* errorLine, bool stored) {
  using D = CIniData<char>;
  // The outputs are reset first, so a refused or failed file leaves `next` empty and `errorLine`
  // at 0 unless a row was blamed.
  if (next) next->Empty();
  if (errorLine) *errorLine = 0;
  if (!m_data) return E_POINTER;
  CSettingsData& d = *m_data;

  // All changes go to a copy that replaces the current rates only when the whole file applied.
  std::unique_ptr<CRatesData> work(vtx::heap::New<CRatesData>());
  // An early return before the swap frees the copy through unique_ptr and leaves the current rates
  // untouched.
  if (!work || !work->CopyFrom(*d.Rates)) return E_OUTOFMEMORY;
  CRatesData& r = *work;
  // Only an Application row of this file can set OwnData again.
  r.OwnData = 0;

  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // A last change is stored in whole seconds; kept finer, it would differ from itself after a
  // reload, and the staleness watch would take every reload for a change.
  now = WholeSeconds(now);
  bool dateSeen = false;
  uint32_t fileDateNoTime = 0;
  auto refuse = [&](const char* row) {
    if (errorLine) *errorLine = D::GetLine(row);
    return E_INVALIDARG;
  };
  // The record of a code in the copy, a new one appended when it is not there yet.
  auto recordFor = [&](const char* code, CurrencyInfo** out) -> HRESULT {
    int32_t i = FindIn(d, r, code);
    if (i >= 0) {
      *out = r[static_cast<uint32_t>(i)];
      return 0;
    }
    CurrencyInfo rec;
    InitCurrencyInfo(rec, code);
    char* added = nullptr;
    if (!r.Active.AddEx(&rec, kListAppend, sizeof rec, &added)) return E_OUTOFMEMORY;
    *out = reinterpret_cast<CurrencyInfo*>(added);
    return 0;
  };

  HRESULT walked = WalkIniRows(data, g_IniTable, kIniTableCount, [&](uint32_t sectionId, const char* row, auto keyId) -> HRESULT {
    if (sectionId == IniNoId) return S_OK;
    uint32_t id = keyId();
    if (id == IniNoId) return S_OK;
    const char* name = D::GetName(row);
    const char* value = D::GetStringValue(row);
    // Names longer than three characters in the code sections are skipped, not refused.
    bool isCode = CStringUtil<char>::StringLen(name) <= 3;

    switch (id) {
      case IniApplication:
        if (value && (CStringUtil<char>::StringICmp(value, g_szOwnApplication) == 0 ||
                      CStringUtil<char>::StringICmp(value, g_szOwnApplicationSign) == 0))
          r.OwnData = 1;
        break;
      case IniSource:
        // Several Source rows are joined with " - ", and several message texts with blank lines
        // between them.
        if (!Append(r.Source, " - ", value)) return E_OUTOFMEMORY;
        break;
      case IniCopyright:
        if (!Append(r.Copyright, " - ", value)) return E_OUTOFMEMORY;
        break;
      case IniMessage:
        if (!Append(r.Message, "\r\n\r\n", value)) return E_OUTOFMEMORY;
        break;
      case IniWarning:
        if (!Append(r.Warning, "\r\n\r\n", value)) return E_OUTOFMEMORY;
        break;
      case IniError:
        if (!Append(r.Error, "\r\n\r\n", value)) return E_OUTOFMEMORY;
        break;
      case IniDate: {
        FILETIME t;
        if (!StringToTime(value, &t)) break;
        dateSeen = true;
        // Created keeps the latest parsable Date of all rows, while Expires below keeps the
        // earliest expiry.
        if (IsZero(r.Created) || FileTimeToU64(t) > FileTimeToU64(r.Created)) r.Created = t;
        break;
      }
      case IniExpires: {
        FILETIME t;
        if (!StringToTime(value, &t)) break;
        if (IsZero(r.Expires) || FileTimeToU64(t) < FileTimeToU64(r.Expires)) r.Expires = t;
        break;
      }
      case IniNext:
        if (next) {
          *next = value;
          // The last Next row wins; a non-null value that leaves the string null means its copy
          // failed.
          if (value && next->IsNull()) return E_OUTOFMEMORY;
        }
        break;

      case IniEUR:
      case IniEURReplaced: {
        if (!isCode) break;
        // A rate row holding more than one text passes a null value, which ApplyRate refuses.
        HRESULT hr = ApplyRate(r, name, D::GetStringCount(row) == 1 ? value : nullptr, id == IniEURReplaced, stored, now);
        if (hr == E_INVALIDARG) return refuse(row);
        if (hr) return hr;
        break;
      }

      case IniSmallest: {
        if (d.OnlyUpdateExisting && !stored) break;
        if (!isCode) break;
        double unit = 0;
        uint32_t decimals = 0;
        // Zero or a negative smallest unit refuses the whole file, unlike a rate of zero.
        if (D::GetStringCount(row) != 1 || !vtx::rates::ParseDecimal(value, &unit, &decimals) || !(unit > 0))
          return refuse(row);
        CurrencyInfo* rec;
        if (HRESULT hr = recordFor(name, &rec)) return hr;
        rec->dSmallest = unit;
        rec->dwSmallestDecimals = decimals;
        break;
      }

      case IniLastLoaded: {
        FILETIME t;
        if (StringToTime(value, &t)) r.LastLoaded = t;
        break;
      }
      case IniDateNoTime:
        // Held back and applied after the walk, and then only when some Date row parsed.
        fileDateNoTime = D::GetULongValue(row) != 0 ? 1 : 0;
        break;

      case IniPrivateLastChange:
      case IniPrivateWarning:
      case IniPrivateServers: {
        // The private rows are believed only from the system's own stored rates.
        if (!stored || !isCode) break;
        CurrencyInfo* rec;
        if (HRESULT hr = recordFor(name, &rec)) return hr;
        if (id == IniPrivateLastChange) {
          FILETIME t;
          if (StringToTime(value, &t)) rec->ftLastChange = t;
        } else if (id == IniPrivateWarning) {
          if (D::GetULongValue(row) != 0)
            rec->dwFlags |= kInfoWarning;
          else
            rec->dwFlags &= ~kInfoWarning;
        } else {
          rec->dwServers = D::GetULongValue(row);
        }
        break;
      }
      default:  // "Names" and "Replaced" are for other readers
        break;
    }
    return S_OK;
  });
  // A refused row or a lack of memory ends here, before the swap, so nothing changes.
  if (walked != S_OK) return walked;

  if (dateSeen) r.DateNoTime = fileDateNoTime;
  delete d.Rates;
  // The old rates are freed and the applied copy becomes the current rates.
  d.Rates = work.release();
  return 0;
}

HRESULT CSettings::SaveRatesTo(CIniData<char>& ini) const {
  const CRatesData& r = *m_data->Rates;
  // One buffer serves every time and amount text written below.
  char text[400];
  bool ok = ini.AddSection(kGeneral);
  // Null texts and times that TimeToString cannot render are left out rather than written empty.
  if (ok && !r.Source.IsNull()) ok = ini.AddString("Source", r.Source);
  if (ok && !r.Copyright.IsNull()) ok = ini.AddString("Copyright", r.Copyright);
  if (ok && !r.Message.IsNull()) ok = ini.AddString("Message", r.Message);
  if (ok && TimeToString(r.Created, text)) ok = ini.AddString("Date", text);
  if (ok && TimeToString(r.Expires, text)) ok = ini.AddString("Expires", text);

  // A rate that is not set, or that would not read back, is left out: the reader refuses the whole
  // stored data for one bad row.
  if (ok) ok = ini.AddSection("EUR");
  for (char* e : r.Active) {
    const CurrencyInfo& rec = *reinterpret_cast<const CurrencyInfo*>(e);
    if (!ok) break;
    // Rates of -1 are skipped, while a rate of zero is written and reads back as "no rate".
    if (rec.dRate >= 0 && PlainAmountText(rec.dRate, rec.dwRateDecimals, text, sizeof text)) ok = ini.AddString(rec.szCode, text);
  }
  if (ok) ok = ini.AddSection("Smallest");
  for (char* e : r.Active) {
    const CurrencyInfo& rec = *reinterpret_cast<const CurrencyInfo*>(e);
    if (!ok) break;
    if (rec.dSmallest > 0 && PlainAmountText(rec.dSmallest, rec.dwSmallestDecimals, text, sizeof text))
      ok = ini.AddString(rec.szCode, text);
  }
  if (ok) ok = ini.AddSection(kPrivate);
  if (ok && !IsZero(r.LastLoaded) && TimeToString(r.LastLoaded, text)) ok = ini.AddString("LastLoaded", text);
  // DateNoTime is written only when set, so its absence reads back as 0.
  if (ok && r.DateNoTime) ok = ini.AddULong("DateNoTime", 1);
  if (ok) ok = ini.AddSection(kPrivateLastChange);
  for (char* e : r.Active) {
    const CurrencyInfo& rec = *reinterpret_cast<const CurrencyInfo*>(e);
    if (!ok) break;
    if (!IsZero(rec.ftLastChange) && TimeToString(rec.ftLastChange, text)) ok = ini.AddString(rec.szCode, text);
  }
  if (ok) ok = ini.AddSection(kPrivateWarning);
  for (char* e : r.Active) {
    const CurrencyInfo& rec = *reinterpret_cast<const CurrencyInfo*>(e);
    if (!ok) break;
    // Only set flags and non-zero server counts are written; absent rows read back as clear and 0.
    if (rec.dwFlags & kInfoWarning) ok = ini.AddULong(rec.szCode, 1);
  }
  if (ok) ok = ini.AddSection(kPrivateServers);
  for (char* e : r.Active) {
    const CurrencyInfo& rec = *reinterpret_cast<const CurrencyInfo*>(e);
    if (!ok) break;
    if (rec.dwServers) ok = ini.AddULong(rec.szCode, rec.dwServers);
  }
  // Each loop stops at the first failed addition, and any such failure is reported as out of
  // memory.
  return ok ? 0 : E_OUTOFMEMORY;
}

HRESULT CSettings::DoSaveINI() {
  if (!m_data) return E_POINTER;
  vtx::RegParts parts(vtx::settings::kRatesPart);
  CIniDataRegistry<char> ini;
  // The rates live under the machine-wide key named by g_szIniKey; ini.Save's result is returned
  // as it is.
  if (!ini.SetBaseKey(HKEY_LOCAL_MACHINE, g_szIniKey)) return E_OUTOFMEMORY;
  if (HRESULT hr = SaveRatesTo(ini)) return hr;
  return ini.Save();
}

// Values are not written: only "LastSaved" and the rates, under the settings lock.
HRESULT CSettings::SaveINI() { return SaveUnderLock(false); }

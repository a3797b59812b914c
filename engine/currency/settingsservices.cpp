// Operations on loaded settings beyond loading and saving: hit counters, the filter and custom-action
// programs, the product folders, lists of active currencies, conversions and a few tests.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/currency/settings.h"
#include "engine/foundation/calculator.h"
#include "engine/foundation/commandline.h"
#include "engine/foundation/regvalue.h"
#include "engine/foundation/resourcelib.h"
#include "engine/foundation/resultcodes.h"
#include "engine/foundation/servercommands.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/systime.h"

namespace vtx::settings {
// Stays null until something else sets it; ExecuteCustomAction treats a null value the same as a
// messenger that answered E_SERVER_UNAVAILABLE.
PipeExecuteFunction PipeExecute = nullptr;
}  // namespace vtx::settings

namespace {

// Each hit-counter write or read is tried kHitAttempts times with kHitRetryMs between tries, so a
// caller sleeps at most 4 × 250 = 1000 ms before getting 0.
constexpr char kHitsKey[] = VTX_APP_KEY "\\Hits";
constexpr uint32_t kHitAttempts = 5;
constexpr DWORD kHitRetryMs = 250;
constexpr UINT kMsgProgramRefused = 439;           // %1 program, %2 folder
constexpr UINT kMsgProgramNotStarted = 206;        // %1 program
constexpr char kProfileSmtp[] = "<SMTP>";
constexpr char kProfileDefault[] = "<Windows Messaging Default>";
// 7 × 86400 s = 604800 s, times 10,000,000 ticks of 100 ns per second, gives 6,048,000,000,000.
constexpr uint64_t kWeek = 6048000000000ull;  // 7 days in 100 ns units
constexpr LCID kEnglish = 1033;

// The current time as one 64-bit tick count, the same scale as kWeek and the stored EMU load
// times.
uint64_t Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return FileTimeToU64(now);
}

// Entries of these lists hold CurrencyInfo records as raw blocks, which CCurrencyList adds with
// sizeof(CurrencyInfo).
const CurrencyInfo* Info(const CStringList<char>& list, uint32_t i) {
  return reinterpret_cast<const CurrencyInfo*>(list[i]);
}

// String `id` with its inserts; `fallback` when the resource library has no such string.
void SetErrorText(CStringA* out, const char* fallback, UINT id, HMODULE module, const char* insert1,
                  const char* insert2 = nullptr) {
  // Without an output nothing is formatted.
  if (!out) return;
  char* text = nullptr;
  // Text stays null when there is no module or formatting fails, and then the fallback is used.
  if (module)
    text = insert2 ? PrintFormatMessage(id, module, insert1, insert2) : PrintFormatMessage(id, module, insert1);
  if (text) {
    *out = text;
    // The formatted buffer is released with LocalFree once it has been copied into *out.
    LocalFree(text);
  } else {
    *out = fallback;
  }
}

// A copy on the global heap for the caller to GlobalFree; null for an empty text or out of memory.
char* GlobalText(const std::string& text) {
  // Callers get null both for an empty text and for a failed allocation.
  if (text.empty()) return nullptr;
  // The extra byte holds the terminating zero, which memcpy copies along with the text.
  char* block = static_cast<char*>(GlobalAlloc(0, text.size() + 1));
  if (block) std::memcpy(block, text.c_str(), text.size() + 1);
  return block;
}


// The filter run behind both entry points; `folderResult` is 1 when `folder` holds the folder.
HRESULT RunFilterProgram(HRESULT folderResult, const char* folder, const char* program, const char* text1,
                         const char* text2, const char* text3, int32_t number, DWORD timeoutMs, HMODULE module,
                         DWORD* exitCode, CStringA* errorText) {
  // Zeroed first, so every early return leaves 0 in *exitCode.
  if (exitCode) *exitCode = 0;
  // text3 may be null and becomes an empty argument; text1 and text2 are required.
  if (!program || !text1 || !text2) return E_INVALIDARG;
  // The name is checked before folderResult, so a refused name is reported even when the folder
  // lookup failed; ExecuteFilter skips the lookup for such a name.
  if (!vtx::IsPlainFileName(program)) {
    std::string fallback = std::string("The program name \"") + program + "\" is refused.";
    SetErrorText(errorText, fallback.c_str(), kMsgProgramRefused, module, program, "Filters");
    return E_INVALIDARG;
  }
  // Any folder result other than 1 is passed back unchanged.
  if (folderResult != 1) return folderResult;
  // An empty folder gives E_NOTFOUND_PATH instead of running from the current directory.
  if (!folder || !*folder) return E_NOTFOUND_PATH;
  std::string address(text2);
  // A 300-character address reaches the program as its first 254 characters.
  if (address.size() > 254) address.resize(254);
  vtx::ProgramStart start;
  start.program = program;
  // An argument vector, never a quoted command line: a '"' in an address stays inside its argument.
  start.arguments = {text1, address, text3 ? text3 : "", std::to_string(number)};
  start.directory = folder;
  // The folder comes from the store, which the product's group writes.
  if (std::string why = vtx::UntrustedProgramReason(start); !why.empty()) {
    std::string text = std::string("The filter program \"") + program + "\" is refused: " + why;
    if (errorText) *errorText = text.c_str();
    return E_ACCESSDENIED;
  }
  vtx::ChildProcess child;
  if (FAILED(child.Start(start))) {
    std::string fallback = std::string("The filter program \"") + program + "\" could not be started.";
    SetErrorText(errorText, fallback.c_str(), kMsgProgramNotStarted, module, program);
    return E_FAIL;
  }
  DWORD code = 0;
  // The result of Wait is returned as is; when Wait fails, the code is passed out without
  // FilterCodeFromExitCode.
  HRESULT hr = child.Wait(timeoutMs, &code);
  // A filter's status stands for its result code (the 8 bits of a status cannot hold the code).
  if (SUCCEEDED(hr)) code = vtx::FilterCodeFromExitCode(code);
  if (exitCode) *exitCode = code;
  return hr;
}

// " (name)" in English from the locale list; empty when it has none.
std::string EnglishName(CSettings& settings, const char* code) {
  // The locale list may be null, and the name is asked for in LCID 1033 only.
  CCurrencyLocaleList* locales = settings.GetLocaleList();
  CStringW name;
  if (!locales || !locales->GetCurrencyName(name, code, false, kEnglish) || name.IsEmpty()) return {};
  // The wide name is converted to ANSI, so an English name N gives " (N)".
  return " (" + vtx::WideToAnsi(std::u16string(name.c_str())) + ")";
}

void AppendEntry(std::string& list, const std::string& entry) {
  // A tab separates entries but never leads: "A" then "B" gives "A\tB".
  if (!list.empty()) list += '\t';
  list += entry;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hit counters.

BOOL SetUnitHits(const char* code, DWORD count) {
  if (!code || !*code) return 0;
  // Each attempt opens a fresh quiet transaction; a failed open, write or commit just goes on to
  // the next attempt after the sleep.
  for (uint32_t attempt = 0; attempt < kHitAttempts; ++attempt) {
    if (attempt) Sleep(kHitRetryMs);
    // Hit counts are no configuration: readers of the settings need not look again.
    vtx::RegTransaction quiet(vtx::RegTransaction::Quiet);
    if (quiet.Status() != ERROR_SUCCESS) continue;
    // A count of 0 deletes the value instead of storing 0, and a value that is already absent
    // counts as done; GetUnitHits reads a missing value as 0, so both mean zero.
    if (count == 0) {
      if ((DeleteRegistryValue(HKEY_LOCAL_MACHINE, kHitsKey, code) ||
           !RegistryValueExists(HKEY_LOCAL_MACHINE, kHitsKey, code)) &&
          quiet.Commit() == ERROR_SUCCESS)
        return 1;
    } else if (RegDwordValue(count).Save(HKEY_LOCAL_MACHINE, kHitsKey, code) == 0 && quiet.Commit() == ERROR_SUCCESS) {
      return 1;
    }
  }
  return 0;
}

BOOL GetUnitHits(const char* code, DWORD* count) {
  // Reads use no transaction; only the value itself is loaded.
  if (!code || !*code || !count) return 0;
  for (uint32_t attempt = 0; attempt < kHitAttempts; ++attempt) {
    if (attempt) Sleep(kHitRetryMs);
    RegDwordValue v;
    HRESULT hr = v.Load(HKEY_LOCAL_MACHINE, kHitsKey, code);
    if (hr == 0) {
      *count = v;
      return 1;
    }
    // A missing value or key means no hits yet, so this reports 0 as success; any other error is
    // retried.
    if (hr == E_NOTFOUND_FILE || hr == E_NOTFOUND_PATH) {
      *count = 0;
      return 1;
    }
  }
  return 0;
}

BOOL AddUnitHits(const UnitHitCount* counts, uint32_t n) {
  // A null array is accepted only with n == 0, which still opens and commits an empty transaction.
  if (!counts && n) return 0;
  // Every code is checked before any write, so one bad entry leaves all counters untouched.
  for (uint32_t i = 0; i < n; ++i)
    if (!counts[i].code || !*counts[i].code) return 0;
  for (uint32_t attempt = 0; attempt < kHitAttempts; ++attempt) {
    if (attempt) Sleep(kHitRetryMs);
    // Read and write in one step, for all codes at once; the change counter stays, since hit
    // counts are no configuration.
    vtx::RegTransaction quiet(vtx::RegTransaction::Quiet);
    if (quiet.Status() != ERROR_SUCCESS) continue;
    bool ok = true;
    // One failed read or save ends the pass without a commit, and the whole batch is tried again
    // on the next attempt.
    for (uint32_t i = 0; i < n && ok; ++i) {
      // A zero increment needs neither a read nor a write.
      if (!counts[i].count) continue;
      RegDwordValue stored;
      HRESULT hr = stored.Load(HKEY_LOCAL_MACHINE, kHitsKey, counts[i].code);
      if (hr != 0 && hr != E_NOTFOUND_FILE && hr != E_NOTFOUND_PATH) {
        ok = false;
        break;
      }
      // The sum is taken in 64 bits so it cannot wrap: 0xFFFFFFF0 + 0x20 = 0x100000010, which the
      // save below caps at 0xFFFFFFFF.
      uint64_t total = (hr == 0 ? stored.m_dwValue : 0) + counts[i].count;
      // A counter already at the cap is left as it is.
      if (hr == 0 && stored.m_dwValue == 0xFFFFFFFFu) continue;
      ok = RegDwordValue(total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(total))
               .Save(HKEY_LOCAL_MACHINE, kHitsKey, counts[i].code) == 0;
    }
    if (ok && quiet.Commit() == ERROR_SUCCESS) return 1;
  }
  return 0;
}

BOOL IncrementUnitHits(const char* code) {
  // A null or empty code makes AddUnitHits fail before anything is written.
  const UnitHitCount one{code, 1};
  return AddUnitHits(&one, 1);
}

// ---------------------------------------------------------------------------------------------
// Folders.

HRESULT GetVXFolderName(CStringA& result, const char* subfolder) {
  // An empty subfolder is accepted and yields the product folder with a trailing '/'.
  if (!subfolder) return E_INVALIDARG;
  RegStringValue<char> path;
  HRESULT hr = path.Load(HKEY_LOCAL_MACHINE, g_szAppKey, "Path");
  if (FAILED(hr)) return hr;
  // An empty product folder would put the programs' folders at the root of the file system.
  if (!path.GetString() || !*path.GetString()) return E_NOTFOUND_PATH;
  std::string folder = path.GetString();
  // The separator is added only when missing, so "X/App" and "X/App/" both give "X/App/Logs".
  if (folder.back() != '/') folder += '/';
  folder += subfolder;
  result = folder.c_str();
  // Success is 1, not 0, and callers compare the result with 1.
  return result.IsNull() ? E_OUTOFMEMORY : 1;
}

bool LogFolderPath(std::string& path) {
  char appData[MAX_PATH];
  // The common application data folder is preferred; the product folder's Logs is used only when
  // it cannot be found.
  if (GetSpecialFolderPath(CSIDL_COMMON_APPDATA, appData)) {
    path = appData;
    if (path.empty() || path.back() != '/') path += '/';
    path += "Hulvane/Vantrex/Logs";
  } else {
    CStringA logs;
    if (GetVXFolderName(logs, "Logs") != 1) return false;
    path = logs.c_str();
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The path and its terminating zero must fit in MAX_PATH, which GetLogPath relies on when it
  // copies into the caller's buffer.
  return path.size() + 1 < MAX_PATH;
}

bool GetLogPath(char* buffer) {
  // buffer must hold MAX_PATH characters, and it stays empty on every failure.
  if (!buffer) return false;
  buffer[0] = 0;
  char appData[MAX_PATH];
  // The common application data folder is made when missing, as on the first run of a machine.
  if (!GetSpecialFolderPath(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, appData)) appData[0] = 0;
  std::string path;
  if (!LogFolderPath(path)) return false;
  // The product's own folder is made as its installation makes it.
  HRESULT hr = appData[0] ? vtx::MakeProductLogsFolder(false) : MakeSureDirectoryPathExists((path + "/").c_str());
  if (FAILED(hr)) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Programs.

HRESULT ExecuteFilterProgram(const char* directory, const char* program, const char* text1, const char* text2,
                             const char* text3, int32_t number, DWORD timeoutMs, HMODULE resourceLibrary,
                             DWORD* exitCode, CStringA* errorText) {
  // Passing 1 as the folder result makes RunFilterProgram use the caller's directory, so a null or
  // empty one gives E_NOTFOUND_PATH.
  return RunFilterProgram(1, directory, program, text1, text2, text3, number, timeoutMs, resourceLibrary, exitCode,
                          errorText);
}

HRESULT CSettings::ExecuteFilter(const char* program, const char* text1, const char* text2, const char* text3,
                                 int32_t number, DWORD* exitCode, CStringA* errorText) const {
  CStringA folder;
  // A refused name is refused before the folder is looked up.
  HRESULT folderResult = program && vtx::IsPlainFileName(program) ? GetVXFolderName(folder, "Filters") : 1;
  return RunFilterProgram(folderResult, folder.c_str(), program, text1, text2, text3, number, m_filterTimeoutMs,
                          m_resources, exitCode, errorText);
}

HRESULT CSettings::ExecuteCustomAction(HWND window, char** errorText) const {
  // When set, *errorText is a GlobalAlloc block that the caller frees with GlobalFree.
  if (errorText) *errorText = nullptr;
  if (!m_data) return E_POINTER;
  const CSettingsData& d = *m_data;
  CStringA programText, argumentText;
  SplitCommandLine(d.CustomAction.c_str(), programText, argumentText);
  // With no configured action nothing runs, and the result is 0.
  if (programText.IsEmpty()) return 0;
  std::string program = programText.c_str(), arguments = argumentText.c_str();
  if (!vtx::IsPlainFileName(program.c_str())) {
    if (errorText) {
      CStringA text;
      std::string fallback = "The program name \"" + program + "\" is refused.";
      SetErrorText(&text, fallback.c_str(), kMsgProgramRefused, m_resources, program.c_str(), "Actions");
      *errorText = GlobalText(text.c_str() ? text.c_str() : "");
    }
    return E_INVALIDARG;
  }
  // An account "corp\\ann" is split at its first backslash into domain "corp" and user "ann";
  // without a backslash the whole text is the user and the domain is empty.
  std::string account = d.CustomActionUserName.c_str() ? d.CustomActionUserName.c_str() : "";
  std::string domain, user = account;
  if (size_t slash = account.find('\\'); slash != std::string::npos) {
    domain = account.substr(0, slash);
    user = account.substr(slash + 1);
  }
  CStringA folder;
  HRESULT hr = GetVXFolderName(folder, "Actions");
  // Any result other than 1 ends the call with that result.
  if (hr != 1) return hr;
  {
    // The folder comes from the store, which the product's group writes.
    vtx::ProgramStart named;
    named.program = program;
    named.directory = folder.c_str();
    if (std::string why = vtx::UntrustedProgramReason(named); !why.empty()) {
      if (errorText) *errorText = GlobalText(("The custom action \"" + program + "\" is refused: " + why).c_str());
      return E_ACCESSDENIED;
    }
  }

  // The seed makes a null PipeExecute behave exactly like an unavailable messenger.
  hr = E_SERVER_UNAVAILABLE;
  if (vtx::settings::PipeExecute)
    hr = vtx::settings::PipeExecute(window, program.c_str(), arguments.c_str(), folder.c_str(), user.c_str(),
                                    domain.c_str(), d.CustomActionPassword.c_str() ? d.CustomActionPassword.c_str() : "",
                                    FALSE);
  // Any other answer from the messenger, success or failure, is final.
  if (hr != E_SERVER_UNAVAILABLE) return hr;
  // Only the messenger can start a program under another account; with one configured, running it
  // with the server's own rights instead would be a silent escalation.
  if (!account.empty()) return E_SERVER_UNAVAILABLE;
  // The local start is used only when no account is configured; the argument text is split into a
  // vector and the program is not waited for.
  vtx::ProgramStart start;
  start.program = program;
  start.arguments = vtx::SplitParameterText(arguments.c_str());
  start.directory = folder.c_str();
  hr = vtx::StartDetached(start);
  // Every success code from StartDetached is reported as 0.
  return FAILED(hr) ? hr : 0;
}

// ---------------------------------------------------------------------------------------------
// Lists of active currencies.

char* CSettings::CheckFlags(uint32_t bits, uint32_t* count, uint32_t mode) {
  // The count is zeroed first, so it reads 0 when there is no data.
  if (count) *count = 0;
  if (!m_data) return nullptr;
  std::string list;
  uint32_t matched = 0;
  for (char* e : m_data->Rates->Active) {
    auto* rec = reinterpret_cast<CurrencyInfo*>(e);
    // With bits 0x6, flags 0x6 match only in all-bits mode, flags 0x8 match only in
    // none-of-the-bits mode, and flags 0x2 match in neither.
    bool match = (mode & kCheckAllBits) ? (rec->dwFlags & bits) == bits : (rec->dwFlags & bits) == 0;
    if (!match) continue;
    // Euro-area and pegged currencies are dropped unless the mode asks for them.
    if (!(mode & kCheckEuroArea) && IsEuroCurrency(rec->szCode)) continue;
    if (!(mode & kCheckPegged) && IsPeggedToEURCurrency(rec->szCode)) continue;
    std::string entry = rec->szCode;
    // The rate is shown against the base unit, else against EUR, else left out, giving entries
    // such as "ABC 1 = 2.5 XYZ" followed by the English name.
    if (mode & kCheckShowRate) {
      char rate[80];
      if (CurrencyRateToString(rec->szCode, m_data->BaseUnit, rate, sizeof rate) == 0)
        entry += std::string(" 1 = ") + rate + " " + m_data->BaseUnit;
      else if (CurrencyRateToString(rec->szCode, "EUR", rate, sizeof rate) == 0)
        entry += std::string(" 1 = ") + rate + " EUR";
    }
    entry += EnglishName(*this, rec->szCode);
    AppendEntry(list, entry);
    ++matched;
    // With kCheckMark the matched records themselves are changed, which is why this method is not
    // const.
    if (mode & kCheckMark) rec->dwFlags |= kInfoWarning;
  }
  if (count) *count = matched;
  // The result is a tab-separated list on the global heap, or null when nothing matched.
  return GlobalText(list);
}

bool CSettings::OnlyConstantCurrencies() const {
  // No data, or an empty active list, gives true.
  if (!m_data) return true;
  for (uint32_t i = 0; i < m_data->Rates->Active.GetCount(); ++i) {
    int32_t j = m_data->Currencies.IFind(Info(m_data->Rates->Active, i)->szCode);
    // An active currency missing from the currency table, or one without the euro-area or pegged
    // flag, makes the answer false.
    if (j < 0 || !(m_data->Currencies[static_cast<uint32_t>(j)]->dwFlags & (kCurrencyEuroArea | kCurrencyPeggedEuro)))
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Conversions.

HRESULT CSettings::ConvertUnit(double amount, const char* from, const char* to, char* text, uint32_t textSize,
                               uint32_t flags, const char* separators, double* result) const {
  // NaN and infinite amounts are refused before anything is looked up.
  if (!from || !to || !std::isfinite(amount)) return E_INVALIDARG;
  if (!m_data) return E_POINTER;
  const CurrencyInfo* euro = IsEuroCurrency("EUR");  // the constant euro record
  auto look = [&](const char* code, const CurrencyInfo** out) -> HRESULT {
    // Only with kConvertEuroItself do "EUR" in any case or "978" map to the constant record;
    // otherwise these codes are looked up like any other.
    if ((flags & kConvertEuroItself) && (_stricmp(code, "EUR") == 0 || std::strcmp(code, "978") == 0)) {
      *out = euro;
      return 0;
    }
    int32_t i = m_data->IFind(code);
    if (i < 0) return E_NOTFOUND;
    *out = GetRates()[static_cast<uint32_t>(i)];
    // -1.0 marks a rate never set: converting with it would give a negative amount.
    return (*out)->dRate > 0 && std::isfinite((*out)->dRate) ? 0 : E_RATE_NOT_SET;
  };
  const CurrencyInfo* a = nullptr;
  const CurrencyInfo* b = nullptr;
  HRESULT hr = look(from, &a);
  // The target is looked up only when the source was found, and the first failure is returned.
  if (hr == 0) hr = look(to, &b);
  if (hr) return hr;
  // The flags tell ConvertCurrency which side, if any, is the constant euro record.
  double value = ConvertCurrency(amount, a->dRate, a == euro, b->dRate, b == euro);
  if (text && textSize) {
    CCalculator calc(0);
    calc.SetValueType(CCalculator::ValueCurrency);
    calc.SetRounding((flags & kConvertRound) != 0);
    calc.SetFormatting((flags & kConvertFormat) != 0);
    // Rounding and the minimum number of fraction digits follow the target currency.
    calc.SetRoundingValue(b->dSmallest);
    calc.SetMinFractDigits(b->dwSmallestDecimals);
    // The first character is the decimal separator and the second the thousand separator; a
    // one-character string passes 1 for the latter.
    if (separators && *separators) {
      calc.SetDecimalSeparator(separators[0]);
      calc.SetThousandSeparator(separators[1] ? separators[1] : 1);
    }
    calc.Constant(value);
    const char* display = calc.GetDisplay();
    // snprintf cuts the text to textSize - 1 characters and always ends it with a zero.
    std::snprintf(text, textSize, "%s", display ? display : "");
    size_t n = std::strlen(text);
    // A trailing point is dropped, so "12." becomes "12".
    if (n && text[n - 1] == '.') text[n - 1] = 0;
  }
  // The numeric result is rounded separately from the text, and only with kConvertRound.
  if (result) *result = (flags & kConvertRound) ? RoundCurrency(value, b->dSmallest) : value;
  return 0;
}

HRESULT CSettings::CurrencyRateToString(const char* code, const char* base, char* text, uint32_t textSize) const {
  // One unit of code expressed in base, with EUR accepted on either side and no rounding or
  // formatting.
  return ConvertUnit(1.0, code, base, text, textSize, kConvertEuroItself, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Tests on the configuration.

bool CSettings::IsMessageEmailProfileSmtp() const {
  // The comparison ignores case but must match the whole marker string.
  return m_data && m_data->MessagesEmailProfile.c_str() && _stricmp(m_data->MessagesEmailProfile.c_str(), kProfileSmtp) == 0;
}

bool CSettings::IsMessageEmailProfileDefault() const {
  return m_data && m_data->MessagesEmailProfile.c_str() &&
         _stricmp(m_data->MessagesEmailProfile.c_str(), kProfileDefault) == 0;
}

bool CSettings::SetMessageEmailProfileSmtp() {
  if (!m_data) return false;
  m_data->MessagesEmailProfile = kProfileSmtp;
  // A failed assignment, such as running out of memory, leaves the string null and reports false.
  return !m_data->MessagesEmailProfile.IsNull();
}

bool CSettings::SetMessageEmailProfileDefault() {
  if (!m_data) return false;
  m_data->MessagesEmailProfile = kProfileDefault;
  return !m_data->MessagesEmailProfile.IsNull();
}

bool CSettings::HasHulvaneDataSource(BOOL (*isHulvaneURL)(const char* url)) const {
  if (!m_data || !isHulvaneURL) return false;
  // Null sources and sources without a URL are skipped.
  for (const CDataSource* source : m_data->Sources)
    if (source && source->GetURL() && isHulvaneURL(source->GetURL())) return true;
  return false;
}

bool vtx::settings::IsTimeToLoadEMU(uint64_t lastSuccess, uint64_t lastFailure, uint64_t now) {
  // The latest attempt counts, whether it succeeded or failed; 0 for both means never tried.
  uint64_t last = std::max(lastSuccess, lastFailure);
  if (last == 0) return true;
  // A time in the future, as after the clock was set back, waits until the clock passes it.
  if (last > now) return false;
  // last = now - kWeek gives true, and one tick later than that gives false.
  return now - last >= kWeek;
}

bool CSettings::IsTimeToLoadEMU() const {
  if (!m_data) return true;
  return vtx::settings::IsTimeToLoadEMU(FileTimeToU64(m_data->EMULoadSuccess), FileTimeToU64(m_data->EMULoadFailure), Now());
}

HRESULT CSettings::EMUUpdateCompleted(bool success) {
  if (!m_data) return E_POINTER;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  (success ? m_data->EMULoadSuccess : m_data->EMULoadFailure) = now;
  RegBinaryValue v;
  if (!v.Copy(&now, sizeof now)) return E_OUTOFMEMORY;
  vtx::RegParts parts(vtx::settings::kValuesPart);
  return v.Save(HKEY_LOCAL_MACHINE, g_szAppKey, success ? "EMULoadSuccess" : "EMULoadFailure");
}

// ---------------------------------------------------------------------------------------------

bool CCurrencyList::CopyFrom(const CSettings& settings) {
  // The list is emptied first; without data the result is an empty list and true.
  Empty();
  if (!settings.GetData()) return true;
  for (char* e : settings.GetRates().Active)
    if (!Add(e, kListAppend, sizeof(CurrencyInfo))) return false;
  return true;
}

bool CCurrencyList::CopyTo(CSettings& settings) const {
  // Without data nothing is changed, and the result is false.
  if (!settings.GetData()) return false;
  CStringList<char>& active = settings.GetRates().Active;
  // The copies go behind the old records first, so that running out of memory changes nothing.
  const uint32_t old = active.GetCount();
  for (char* e : *this)
    if (!active.Add(e, kListAppend, sizeof(CurrencyInfo))) {
      while (active.GetCount() > old) active.Remove(active.GetCount() - 1);
      return false;
    }
  // With 3 old and 2 new records, the list holds 5 after appending, and removing index 0 three
  // times leaves the 2 copies in their order.
  for (uint32_t i = 0; i < old; ++i) active.Remove(0u);
  return true;
}

// True when the lists differ: a code missing from the other list, an exactly unequal rate, or a
// code found only in the other list.
bool CCurrencyList::CompareRates(const CCurrencyList& other) const {
  for (uint32_t i = 0; i < GetCount(); ++i) {
    int32_t j = other.IFind(Info(*this, i)->szCode);
    if (j < 0 || Info(other, static_cast<uint32_t>(j))->dRate != Info(*this, i)->dRate) return true;
  }
  // This second pass catches codes that only the other list has.
  for (uint32_t j = 0; j < other.GetCount(); ++j)
    if (IFind(Info(other, j)->szCode) < 0) return true;
  return false;
}

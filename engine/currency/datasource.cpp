/*
 * Keeps a list of data sources (address, filter, two user-data texts, user name and password)
 * under "<appKey>\Servers\<n>", and expands the pictures in their addresses. Load reads the
 * numbered subkeys from 1 inside one read transaction until a URL cannot be read. Without a
 * "Servers" key it builds one source from the older arguments, and then it swaps in the addresses
 * that the filter definitions replace. Save first loads each place's stored credentials, then
 * deletes and rebuilds "Servers" inside RewriteRegistryKey. GetParsedURL turns "[1]", "[2]" and
 * the bracketed date and time pictures into text, using one instant for the whole address.
 */
#include "engine/currency/datasource.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "engine/currency/filterdef.h"
#include "engine/currency/storedparts.h"
#include "engine/foundation/buffer.h"
#include "engine/foundation/regvalue.h"
#include "engine/foundation/scramble.h"
#include "engine/foundation/stringutil.h"
#include "platform/heap.h"
#include "platform/native/syscalls.h"
#include "platform/systime.h"

namespace {

// Places run from 1 to 9999 at most, and a gap in the numbering ends the list earlier.
constexpr uint32_t kMaxSources = 10000;  // subkeys are read below this number
// ReadCredentials skips this byte and never checks its value.
constexpr uint8_t kCredentialCount = 7;  // what the stored value's first byte says

// Bytes for the padding of stored credentials; they only need to differ between saves.
uint32_t TickCount() {
  // This is milliseconds from a monotonic clock, cut to 32 bits, so it wraps after about 49.7
  // days; for padding that does not matter.
  timespec ts{};
  vtx::sys::ClockGettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// "<appKey>\Servers" or "<appKey>\Servers\<n>"; false when out of memory.
bool ServersPath(CStringA& out, const char* appKey, uint32_t n) {
  // The 32 extra bytes hold "\Servers\" (9 characters), up to 10 digits of a uint32_t and the NUL.
  uint32_t need = CStringUtil<char>::StringLen(appKey) + 32;
  if (!out.Resize(need)) return false;
  // n 0 names the parent key, while sources count from 1: appKey "App" with n 3 gives
  // "App\Servers\3".
  if (n)
    std::snprintf(out.GetBuffer(), need, "%s\\Servers\\%u", appKey, n);
  else
    std::snprintf(out.GetBuffer(), need, "%s\\Servers", appKey);
  return true;
}

bool HasText(const char* s) { return s && *s; }

bool SameOrBothNull(const char* a, const char* b) {
  // Two nulls match; a null never matches a text, not even an empty one.
  if (!a || !b) return !a && !b;
  return _stricmp(a, b) == 0;
}

// Reads an optional text; a missing or unreadable value leaves the field null. Only running out
// of memory is an error.
HRESULT ReadOptional(HKEY root, const char* path, const char* name, CDataSource& source,
                     bool (CDataSource::*set)(const char*)) {
  RegStringValueA value;
  // Only running out of memory is passed on; any other failure counts as an absent value.
  HRESULT hr = value.Load(root, path, name);
  if (hr == E_OUTOFMEMORY) return hr;
  if (FAILED(hr)) return S_OK;
  // The member-function pointer lets one reader serve Filter, UserData1 and UserData2.
  return (source.*set)(value.GetString()) ? S_OK : E_OUTOFMEMORY;
}

// The stored user name and password: a count byte, both texts with their NULs, padding, all
// scrambled. A text that lacks its NUL ends with the value; one beyond the end stays null.
HRESULT ReadCredentials(HKEY root, const char* path, CDataSource& source) {
  RegBinaryValue value;
  HRESULT hr = value.Load(root, path, "Authentication");
  if (hr == E_OUTOFMEMORY) return hr;
  if (FAILED(hr)) return S_OK;
  uint32_t size = value.GetSize();
  char* data = static_cast<char*>(value.GetBuffer());
  // The value is decrypted in place in its own buffer, and WipeBuffer clears it once both texts
  // are copied.
  DecryptBuffer(data, size);
  CStringA texts[2];
  // Byte 0 is the count byte. For bytes {count,'a',0,'p','w',0,pad} the user name is "a", the
  // password is "pw" and `at` ends at 6.
  uint32_t at = 1;
  for (CStringA& text : texts) {
    if (at >= size) break;
    uint32_t end = at;
    while (end < size && data[end]) ++end;
    // The size is one more than the text for the NUL; a text with no NUL inside the value runs to
    // `size`.
    if (!text.Resize(end - at + 1)) return E_OUTOFMEMORY;
    std::memcpy(text.GetBuffer(), data + at, end - at);
    text.GetBuffer()[end - at] = 0;
    at = end + 1;
  }
  WipeBuffer(data, size);
  if (!source.SetUserNameA(texts[0]) || !source.SetPassword(texts[1])) return E_OUTOFMEMORY;
  return S_OK;
}

// `before`: the value that the source's place held, kept as it is, padding and all, when it holds the
// same credentials, so that a save that changes nothing changes no value.
HRESULT WriteCredentials(HKEY root, const char* path, const CDataSource& source, RegBinaryValue& before) {
  const char* user = source.GetUserNameA();
  const char* password = source.GetPassword();
  uint32_t userLen = CStringUtil<char>::StringLen(user);
  uint32_t passwordLen = CStringUtil<char>::StringLen(password);
  // With both texts empty or null nothing is written, so the rebuilt place has no "Authentication"
  // value.
  if (!userLen && !passwordLen) return S_OK;
  // n counts the count byte and both NULs. total rounds up past n to a multiple of 32, so 1 to 32
  // padding bytes follow: lengths 3 and 4 give n 10 and total 32, and n 32 gives total 64.
  uint64_t n = static_cast<uint64_t>(userLen) + passwordLen + 3;
  uint64_t total = n + (32 - n % 32);
  if (total > UINT32_MAX) return E_OUTOFMEMORY;
  RegBinaryValue value;
  if (!value.SetBuffer(static_cast<uint32_t>(total))) return E_OUTOFMEMORY;
  uint8_t* data = static_cast<uint8_t*>(value.GetBuffer());
  data[0] = kCredentialCount;
  std::memcpy(data + 1, user ? user : "", userLen + 1);
  std::memcpy(data + 2 + userLen, password ? password : "", passwordLen + 1);
  // Each padding byte is the low byte of t, and t is rotated right by one bit after each byte, so
  // the padding follows the save's time.
  uint32_t t = TickCount();
  for (uint64_t i = n; i < total; ++i) {
    data[i] = static_cast<uint8_t>(t);
    t = (t >> 1) | (t << 31);
  }
  EncryptBuffer(data, static_cast<uint32_t>(total));
  const uint32_t size = static_cast<uint32_t>(total);
  // n, the length before the padding, is passed as the part that is compared, so only the texts
  // decide whether the earlier value is kept.
  if (SameEncryptedHead(before.GetBuffer(), before.GetSize(), data, size, static_cast<uint32_t>(n)))
    return before.Save(root, path, "Authentication");
  return value.Save(root, path, "Authentication");
}

HRESULT WriteText(HKEY root, const char* path, const char* name, const char* text) {
  RegStringValueA value;
  value = text;
  // A non-null text that leaves the value null means the copy could not be made.
  if (text && !value.GetString()) return E_OUTOFMEMORY;
  return value.Save(root, path, name);
}

// --- pictures ---

const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// This is indexed by wMonth - 1, so the month must lie in 1..12; FormatPicture checks a given time
// before using it.
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// `text` is a picture with its closing ']', and `length` counts only its letters.
struct PictureEntry {
  const char* text;
  uint32_t length;
};
// Because each entry carries the ']', only a whole bracketed picture matches: "dd]" gives 2, and
// "ddd x]" or "yyy]" give 0. The order of the entries does not matter.
const PictureEntry kDatePictures[] = {{"dddd]", 4}, {"ddd]", 3}, {"dd]", 2},   {"d]", 1},  {"MMMM]", 4}, {"MMM]", 3},
                                      {"MM]", 2},   {"M]", 1},   {"yyyy]", 4}, {"yy]", 2}, {"y]", 1}};
const PictureEntry kTimePictures[] = {{"hh]", 2}, {"h]", 1}, {"HH]", 2}, {"H]", 1}, {"mm]", 2},
                                      {"m]", 1},  {"ss]", 2}, {"s]", 1}, {"tt]", 2}, {"t]", 1}};

template <size_t N>
uint32_t MatchPicture(const char* text, const PictureEntry (&table)[N]) {
  if (!text) return 0;
  for (const PictureEntry& e : table)
    if (std::strncmp(text, e.text, e.length + 1) == 0) return e.length;
  return 0;
}

// Day of the week (0 Sunday) of a Gregorian date.
int DayOfWeek(int year, int month, int day) {
  static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as months of the year before, so a leap day falls at the end of the
  // counted year.
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

bool AppendNumber(CBuffer<char>& out, uint32_t value, uint32_t width) {
  char text[16];
  // "%0*u" pads with zeros to the width: 7 at width 2 gives "07", and 12 at width 1 stays "12".
  int n = std::snprintf(text, sizeof text, "%0*u", static_cast<int>(width), value);
  return n > 0 && out.Add(text, static_cast<uint32_t>(n));
}

bool AppendText(CBuffer<char>& out, const char* text, uint32_t n) { return out.Add(text, n); }

// One run of a picture letter; false when out of memory.
bool FormatDateRun(CBuffer<char>& out, char letter, uint32_t run, const SYSTEMTIME& t) {
  switch (letter) {
    case 'd':
      // "d" and "dd" give the day number, "ddd" the first three letters of the weekday name, and
      // four or more letters the whole name.
      if (run <= 2) return AppendNumber(out, t.wDay, run);
      {
        const char* name = kDayNames[DayOfWeek(t.wYear, t.wMonth, t.wDay)];
        return AppendText(out, name, run == 3 ? 3 : static_cast<uint32_t>(std::strlen(name)));
      }
    case 'M':
      if (run <= 2) return AppendNumber(out, t.wMonth, run);
      {
        const char* name = kMonthNames[t.wMonth - 1];
        return AppendText(out, name, run == 3 ? 3 : static_cast<uint32_t>(std::strlen(name)));
      }
    default:  // 'y'
      // A year of 2005 gives "5" for "y", "05" for "yy" and "2005" for any longer run.
      if (run == 1) return AppendNumber(out, t.wYear % 100, 1);
      if (run == 2) return AppendNumber(out, t.wYear % 100, 2);
      return AppendNumber(out, t.wYear, 1);
  }
}

bool FormatTimeRun(CBuffer<char>& out, char letter, uint32_t run, const SYSTEMTIME& t) {
  uint32_t width = run >= 2 ? 2 : 1;
  switch (letter) {
    case 'h':
      // This is the 12-hour clock: hours 0 and 12 show as 12, and hour 13 shows as 1.
      return AppendNumber(out, t.wHour % 12 == 0 ? 12 : t.wHour % 12, width);
    case 'H':
      return AppendNumber(out, t.wHour, width);
    case 'm':
      return AppendNumber(out, t.wMinute, width);
    case 's':
      return AppendNumber(out, t.wSecond, width);
    default:  // 't'
      // "t" writes only "A" or "P", and "tt" writes both letters.
      return AppendText(out, t.wHour < 12 ? "AM" : "PM", width);
  }
}

// English (United States) pictures as the system's date and time formatting reads them: runs of
// the picture letters, text in single quotes ('' is a quote), everything else as it stands.
uint32_t FormatPicture(bool date, uint32_t length, const char* picture, CStringA& result, const SYSTEMTIME* when) {
  if (!picture) return 0;
  SYSTEMTIME t{};
  // A given time must pass SystemTimeToFileTime, so fields out of range, such as month 13, return
  // 0 before they index the name tables; without a time the current UTC time is used.
  if (when) {
    t = *when;
    FILETIME check;
    if (!SystemTimeToFileTime(&t, &check)) return 0;
  } else {
    GetSystemTime(&t);
  }
  const char* letters = date ? "dMy" : "hHmst";
  CBuffer<char> out(32, 32);
  if (!out.GetData()) return 0;
  uint32_t i = 0;
  while (i < length && picture[i]) {
    char c = picture[i];
    // Outside quotes, '' writes one quote.
    if (c == '\'' && i + 1 < length && picture[i + 1] == '\'') {
      if (!out.Add('\'')) return 0;
      i += 2;
      continue;
    }
    // Quoted text is copied as it stands up to the closing quote, and a quote that is never closed
    // runs to the end.
    if (c == '\'') {
      ++i;
      while (i < length && picture[i]) {
        if (picture[i] == '\'') {
          if (i + 1 < length && picture[i + 1] == '\'') {
            if (!out.Add('\'')) return 0;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (!out.Add(picture[i++])) return 0;
      }
      continue;
    }
    // Letters of the other kind are plain text here, so an 'h' in a date picture is copied
    // unchanged.
    if (!std::strchr(letters, c)) {
      if (!out.Add(c)) return 0;
      ++i;
      continue;
    }
    uint32_t run = 0;
    while (i < length && picture[i] == c) ++i, ++run;
    if (!(date ? FormatDateRun(out, c, run, t) : FormatTimeRun(out, c, run, t))) return 0;
  }
  // The count is taken before the NUL, so the returned length leaves the NUL out.
  uint32_t n = out.GetCount();
  if (!out.Add('\0')) return 0;
  result.Attach(out.Detach());
  return n;
}

}  // namespace

// --- CDataSource ---

int CDataSource::CopyFrom(const CDataSource& other) {
  // Copying onto itself succeeds and changes nothing.
  if (this == &other) return 1;
  // The copy stops at the first setter that fails, and the fields set before it keep their new
  // values.
  return SetURL(other.m_url) && SetFilter(other.m_filter) && SetUserData1(other.m_userData1) &&
                 SetUserData2(other.m_userData2) && SetUserNameA(other.m_userName) && SetPassword(other.m_password)
             ? 1
             : 0;
}

// n <= 0 asks for any "[1]" or "[2]", and other values ask for "[n]". Only one digit is read, so n
// 10 never matches.
bool CDataSource::IsUserDataURL(int n) const {
  const char* url = m_url;
  if (!url) return false;
  for (const char* p = url; *p; ++p) {
    if (p[0] != '[' || p[1] < '0' || p[1] > '9' || p[2] != ']') continue;
    int digit = p[1] - '0';
    if (n <= 0 ? (digit == 1 || digit == 2) : digit == n) return true;
  }
  return false;
}

bool CDataSource::IsParsableURL() const {
  if (IsUserDataURL(0)) return true;
  const char* url = m_url;
  if (!url) return false;
  // Each '[' is tried as the start of a picture, and the text after it is handed on.
  for (const char* p = std::strchr(url, '['); p; p = std::strchr(p + 1, '['))
    if (IsDateExpression(p + 1) || IsTimeExpression(p + 1)) return true;
  return false;
}

int CDataSource::GetParsedURL(CStringA& result, const SYSTEMTIME* now) const {
  const char* url = m_url.c_str();
  // Every picture of one address shows the same instant.
  SYSTEMTIME t{};
  if (now)
    t = *now;
  else
    GetSystemTime(&t);
  CBuffer<char> out(64, 64);
  if (!out.GetData()) return 0;
  for (const char* p = url; *p;) {
    if (*p != '[') {
      if (!out.Add(*p++)) return 0;
      continue;
    }
    // "[1]" and "[2]" become the user data, and null data adds nothing.
    if ((p[1] == '1' || p[1] == '2') && p[2] == ']') {
      const char* data = p[1] == '1' ? m_userData1 : m_userData2;
      if (!out.Add(data ? data : "", CStringUtil<char>::StringLen(data))) return 0;
      p += 3;
      continue;
    }
    uint32_t len = IsDateExpression(p + 1);
    bool date = len != 0;
    if (!len) len = IsTimeExpression(p + 1);
    // A '[' that starts no picture is copied, and scanning goes on right after it.
    if (!len) {
      if (!out.Add(*p++)) return 0;
      continue;
    }
    CStringA piece;
    uint32_t n = date ? ExpandDateExpression(len, p + 1, piece, &t) : ExpandTimeExpression(len, p + 1, piece, &t);
    if (!n || !out.Add(piece.GetBuffer(), n)) return 0;
    // This skips the letters and both brackets: "[yyyy]" has len 4, so p moves 6 characters on.
    p += len + 2;
  }
  if (!out.Add('\0')) return 0;
  result.Attach(out.Detach());
  return 1;
}

// --- pictures ---

uint32_t IsDateExpression(const char* text) { return MatchPicture(text, kDatePictures); }
uint32_t IsTimeExpression(const char* text) { return MatchPicture(text, kTimePictures); }

uint32_t ExpandDateExpression(uint32_t length, const char* picture, CStringA& result, const SYSTEMTIME* when) {
  return FormatPicture(true, length, picture, result, when);
}
uint32_t ExpandTimeExpression(uint32_t length, const char* picture, CStringA& result, const SYSTEMTIME* when) {
  return FormatPicture(false, length, picture, result, when);
}

// --- CDataSourceList ---

void CDataSourceList::Empty() {
  // The list owns its sources, so each one is deleted before the pointers are dropped.
  for (CDataSource* s : *this) delete s;
  CPointerList<CDataSource>::Empty();
}

// The search compares pointers, not contents, and gives -1 when the source is absent.
int32_t CDataSourceList::IndexOf(const CDataSource* source) const {
  int32_t i = 0;
  for (const CDataSource* s : *this) {
    if (s == source) return i;
    ++i;
  }
  return -1;
}

bool CDataSourceList::Remove(uint32_t index) {
  if (index >= GetCount()) return false;
  // The pointer is fetched before the entry is removed, and it is deleted only after that.
  CDataSource* s = (*this)[index];
  CPointerList<CDataSource>::Remove(index);
  delete s;
  return true;
}

bool CDataSourceList::Remove(CDataSource* source) {
  int32_t i = IndexOf(source);
  return i >= 0 && Remove(static_cast<uint32_t>(i));
}

// Nothing checks the bounds here; MoveUp and MoveDown pass only indexes inside the list.
void CDataSourceList::Swap(uint32_t a, uint32_t b) {
  CDataSource* t = (*this)[a];
  (*this)[a] = (*this)[b];
  (*this)[b] = t;
}

int CDataSourceList::MoveUp(CDataSource* source) {
  int32_t i = IndexOf(source);
  // The first entry (0) and an absent one (-1) cannot move up.
  if (i <= 0) return 0;
  Swap(static_cast<uint32_t>(i), static_cast<uint32_t>(i - 1));
  return 1;
}

int CDataSourceList::MoveDown(CDataSource* source) {
  int32_t i = IndexOf(source);
  // The last entry and an absent one cannot move down.
  if (i < 0 || static_cast<uint32_t>(i) + 1 >= GetCount()) return 0;
  Swap(static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1));
  return 1;
}

CDataSource* CDataSourceList::Find(const char* filter, const char* address) const {
  for (CDataSource* s : *this)
    if (SameOrBothNull(s->GetFilter(), filter) && SameOrBothNull(s->GetURL(), address)) return s;
  return nullptr;
}

int CDataSourceList::CopyFrom(const CDataSourceList& other) {
  if (this == &other) return 1;
  // The list is emptied first, so after a failure it holds only the copies made so far.
  Empty();
  for (const CDataSource* s : other) {
    CDataSource* copy = vtx::heap::New<CDataSource>();
    if (!copy) return 0;
    // A copy that fails to copy or to be added is deleted here, so it is not lost.
    if (!copy->CopyFrom(*s) || !Add(copy)) {
      delete copy;
      return 0;
    }
  }
  return 1;
}

HRESULT CDataSourceList::Load(HKEY root, const char* appKey, const char* oldAddress, const char* oldFilter,
                              const char* oldUserId, const char* oldUserName, const char* oldPassword) {
  // The list is emptied even when appKey is null and the result is E_INVALIDARG.
  Empty();
  if (!appKey) return E_INVALIDARG;
  // One snapshot, so that a save in another process never shows half a list.
  vtx::RegTransaction snapshot(vtx::RegTransaction::Read);
  CStringA path;
  if (!ServersPath(path, appKey, 0)) return E_OUTOFMEMORY;
  // Whether the "Servers" key exists decides between the numbered places and the older single
  // source.
  if (RegistryKeyExists(root, path)) {
    for (uint32_t n = 1; n < kMaxSources; ++n) {
      if (!ServersPath(path, appKey, n)) return E_OUTOFMEMORY;
      RegStringValueA url;
      HRESULT hr = url.Load(root, path, "URL");
      if (hr == E_OUTOFMEMORY) return hr;
      // The first number without a readable URL ends the list.
      if (FAILED(hr)) break;
      CDataSource* source = vtx::heap::New<CDataSource>();
      if (!source) return E_OUTOFMEMORY;
      // The readers fail only when out of memory, so every failure here is reported as
      // E_OUTOFMEMORY.
      if (!source->SetURL(url.GetString()) ||
          (hr = ReadOptional(root, path, "Filter", *source, &CDataSource::SetFilter)) != S_OK ||
          (hr = ReadOptional(root, path, "UserData1", *source, &CDataSource::SetUserData1)) != S_OK ||
          (hr = ReadOptional(root, path, "UserData2", *source, &CDataSource::SetUserData2)) != S_OK ||
          (hr = ReadCredentials(root, path, *source)) != S_OK || !Add(source)) {
        delete source;
        return E_OUTOFMEMORY;
      }
    }
  } else if (oldAddress) {
    // Without an address there is nothing to fetch, and a source without one could never be saved.
    CDataSource* source = vtx::heap::New<CDataSource>();
    if (!source) return E_OUTOFMEMORY;
    if (!source->SetURL(oldAddress) || !source->SetFilter(oldFilter) || !source->SetUserData1(oldUserId) ||
        !source->SetUserNameA(oldUserName) || !source->SetPassword(oldPassword) || !Add(source)) {
      delete source;
      return E_OUTOFMEMORY;
    }
  }

  // Addresses that a newer definition of the source's filter replaces.
  RegStringValue<char> folder;
  HRESULT hr = folder.Load(root, appKey, "Filters");
  if (hr == E_OUTOFMEMORY) return hr;
  // Without a "Filters" folder, or without sources, no replacement is looked for.
  if (FAILED(hr) || !folder.GetString() || !*folder.GetString() || !GetCount()) return S_OK;
  CFilterList filters;
  if (!filters.Create(folder.GetString(), false)) return E_OUTOFMEMORY;
  for (CDataSource* s : *this) {
    if (!s->GetFilter() || !s->GetURL()) continue;
    int32_t i = filters.Find(s->GetFilter(), 0);
    if (i < 0) continue;
    // ReplacedBy gives the newer address, or null when the filter keeps this one.
    const char* by = filters[static_cast<uint32_t>(i)]->ReplacedBy(s->GetURL());
    if (by && !s->SetURL(by)) return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CDataSourceList::Save(HKEY root, const char* appKey) const {
  if (!appKey) return E_INVALIDARG;
  // A source without an address would stop the save halfway: refuse before anything changes.
  for (const CDataSource* s : *this)
    if (!s->GetURL()) return E_UNEXPECTED;
  CStringA servers, path;
  if (!ServersPath(servers, appKey, 0)) return E_OUTOFMEMORY;
  vtx::RegParts parts(vtx::settings::kSourcesPart);
  try {
    // credentials[n] holds what place n + 1 stores now, read before the rewrite deletes the key.
    std::vector<RegBinaryValue> credentials(GetCount());
    HRESULT hr = S_OK;
    for (uint32_t n = 0; n < credentials.size() && SUCCEEDED(hr); ++n) {
      if (!ServersPath(path, appKey, n + 1))
        hr = E_OUTOFMEMORY;
      else if (credentials[n].Load(root, path, "Authentication") == E_OUTOFMEMORY)
        hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr))
      hr = RewriteRegistryKey(root, servers, [&]() -> HRESULT {
        // A key that does not exist yet is not an error.
        if (!DeleteRegistryKey(root, servers)) {
          DWORD e = GetLastError();
          if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return HRESULT_FROM_WIN32(e);
        }
        // The key itself stays, empty or not: a missing "Servers" key reads as an older version's
        // configuration and brings the default source back.
        RegStringValueA keyOnly;
        HRESULT made = keyOnly.Save(root, servers, nullptr);
        if (FAILED(made)) return made;
        uint32_t n = 0;
        for (const CDataSource* s : *this) {
          // Places are numbered from 1 in list order, so credentials[n - 1] is what the same place
          // held before.
          if (!ServersPath(path, appKey, ++n)) return E_OUTOFMEMORY;
          HRESULT w = WriteText(root, path, "URL", s->GetURL());
          // Empty or null optional texts are not written, and Load then leaves them null.
          if (SUCCEEDED(w) && HasText(s->GetFilter())) w = WriteText(root, path, "Filter", s->GetFilter());
          if (SUCCEEDED(w) && HasText(s->GetUserData1())) w = WriteText(root, path, "UserData1", s->GetUserData1());
          if (SUCCEEDED(w) && HasText(s->GetUserData2())) w = WriteText(root, path, "UserData2", s->GetUserData2());
          if (SUCCEEDED(w)) w = WriteCredentials(root, path, *s, credentials[n - 1]);
          if (FAILED(w)) return w;
        }
        return S_OK;
      });
    // The earlier credentials are cleared after the rewrite, whatever its result.
    for (RegBinaryValue& c : credentials)
      if (c.GetBuffer()) WipeBuffer(c.GetBuffer(), c.GetSize());
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

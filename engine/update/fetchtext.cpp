/*
 * Builds the user-facing texts of an update fetch. FormatFetchText fills a resource string with
 * inserts, or uses a fallback. FilterCodeText turns a filter's exit code into words, from resource
 * tables or the system's result text. FilterExitText puts those words and the hex code into string
 * 209. FetchTimeText stamps the current time.
 */
#include "engine/update/fetchtext.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "engine/foundation/resourcelib.h"
#include "engine/foundation/resultcodes.h"
#include "engine/foundation/timetext.h"
#include "platform/errors.h"
#include "platform/systime.h"

namespace {

// A resource string, empty when it is missing.
std::string ResourceText(HMODULE module, UINT id) { return LoadText(module, id, 1023); }

}  // namespace

void FormatFetchText(CStringA* out, const char* fallback, UINT id, HMODULE module, const char* insert1,
                     const char* insert2) {
  if (!out) return;
  char* text = nullptr;
  if (module) {
    // The two-insert form is used only when insert2 is given, and a null insert1 becomes an empty
    // string. A null result, from a missing string or no module, leaves the fallback in out.
    text = insert2 ? PrintFormatMessage(id, module, insert1 ? insert1 : "", insert2)
                   : PrintFormatMessage(id, module, insert1 ? insert1 : "");
  }
  if (text) {
    *out = text;
    LocalFree(text);
  } else {
    *out = fallback;
  }
}

std::string FilterCodeText(DWORD code, HMODULE module) {
  std::string first, second;
  uint32_t low = FilterNumberOf(code);
  FilterFamily family = FilterFamilyOf(code);
  // Only server-facility codes with a nonzero family use the tables. low is checked against each
  // table's size, so a number past the table gives no text.
  if (IsServerFacility(code) && family != FilterFamily{}) {
    // The family's text; the content failures and the data provider's by number.
    if (family <= FilterFamily::Content) first = ResourceText(module, kFilterFamilyText[static_cast<uint32_t>(family)]);
    if (family == FilterFamily::Content && low < std::size(kFilterContentText))
      second = ResourceText(module, kFilterContentText[low]);
    if (family == FilterFamily::Provider && low < std::size(kFilterProviderText))
      first = ResourceText(module, kFilterProviderText[low]);
  } else {
    const char* system = vtx::ResultCodeText(code);
    first = system ? system : "";
    while (!first.empty() && (first.back() == '\r' || first.back() == '\n' || first.back() == '.')) first.pop_back();
  }
  if (!first.empty() && !second.empty()) return first + " - " + second;
  return first;
}

void FilterExitText(DWORD code, HMODULE module, CStringA* errorText) {
  if (!errorText) return;
  std::string words = FilterCodeText(code, module);
  char insert[2400];
  if (!words.empty())
    std::snprintf(insert, sizeof insert, "0x%X (%s)", code, words.c_str());
  else
    std::snprintf(insert, sizeof insert, "0x%X", code);
  // The insert also serves as the fallback, so a missing string 209 still shows the code and its
  // words.
  FormatFetchText(errorText, insert, 209, module, insert);
}

void FetchTimeText(char* buffer, size_t size) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  if (!TimeToString(now, buffer, size) && size) buffer[0] = 0;
}

// The rate and conversion operations.
#include <cmath>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/calculator.h"
#include "engine/foundation/resultcodes.h"
#include "engine/foundation/timetext.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/numtext.h"
#include "platform/systime.h"
#include "webservice/web/operations.h"

namespace Hulvane::Web::Services {

// Serves the conversion, rate and rate-time calls of Vantrex, each on a CVantrexSession created
// for that call. Every call first validates the client key through the session. It then rejects
// null currencies and a non-empty reserved date or type before it reads the settings. ConvertToNum
// and ConvertToStr pass the amount to CSettings::ConvertUnit. ConvertToStr also splits a currency
// list with the session's separator and, when asked, prints each result through a currency locale
// chosen by ReadFormat. RateNum and RateStr convert an amount of one, and RateTime picks the
// last-change time of one of two currencies.
const char* const Vantrex::kDescription = "Vantrex - An exchange rate information and currency conversion Web service.";

namespace {

// Size of the buffer into which ConvertUnit writes each converted amount as text in ConvertToStr.
constexpr uint32_t kNumberTextSize = 34;
// Size, in UTF-16 units, of the buffer that PrintCurrencyValue writes one formatted amount into.
constexpr int kFormattedSize = 534;

// The date and type parameters are reserved: a null or empty value passes, and any other text is
// rejected as out of range under that parameter's name.
void CheckReserved(const ManagedString& date, const ManagedString& type) {
  if (date && !date->empty()) ThrowArgument("Value does not fall within the expected range.", "date");
  if (type && !type->empty()) ThrowArgument("Value does not fall within the expected range.", "type");
}

// Gives the two conversion failures, unknown currency and rate not set, their own exceptions; any
// other code goes to ThrowHResult.
void ThrowConversion(HRESULT hr) {
  if (hr == E_NOTFOUND) ThrowNoCurrencyException();
  if (hr == E_RATE_NOT_SET) ThrowNotSetException();
  ThrowHResult(hr);
}

// Counts the uses of currencies of one call. Only codes of the active list are counted, under the
// code the list holds; the counts reach the server in the background (SendHitCounts).
class HitCounter {
 public:
  explicit HitCounter(const CSettings& settings) : m_settings(settings) {}
  // Null text is ignored, and a negative index from IFind means the text is not an active
  // currency, so nothing is counted; a hit is recorded under the list's own szCode, not the
  // caller's spelling.
  void Count(const char* text) const {
    if (!text) return;
    int32_t i = m_settings.GetData()->IFind(text);
    if (i >= 0) CountHit(m_settings.GetRates()[static_cast<uint32_t>(i)]->szCode);
  }

 private:
  // Held by reference, so the settings must outlive the counter; each call site keeps the counter
  // local to the call that owns the session.
  const CSettings& m_settings;
};

// Splits text at each separator and keeps empty items: "EUR;;USD" gives three items, the middle
// one empty, and an empty text gives one empty item. The call throws as soon as the item count
// passes kMaxListItems.
std::vector<std::string> SplitList(const char* text, char separator) {
  std::vector<std::string> items;
  std::string item;
  for (const char* p = text;; ++p) {
    // Reaching the terminator also closes the last item, so a trailing separator yields a final
    // empty item.
    if (*p == separator || !*p) {
      items.push_back(item);
      if (items.size() > kMaxListItems) ThrowArgument("A currency list holds more than 1000 items.");
      item.clear();
      if (!*p) break;
    } else {
      item += *p;
    }
  }
  return items;
}

// Infinite and NaN amounts are refused before any conversion is attempted.
void CheckAmount(double v) {
  if (!std::isfinite(v)) ThrowArgument("The amount is not a finite number.", "amount");
}

// Result of parsing the format argument of ConvertToStr; on stays false only for the exact text
// "+".
struct Format {
  bool on = false;
  bool indication = false;  // '<' or '>' given
  // CCurrencyLocale print flags gathered from the format text and completed in ConvertToStr.
  uint32_t flags = 0;
  // Locale number read from digits in the format; it is used only when no name was read.
  LCID lcid = LOCALE_SYSTEM_DEFAULT;
  std::string name;
  // Up to two single-character separators, passed in order as the first and second separator
  // argument of PrintCurrencyValue.
  std::u16string separators[2];
  int separatorCount = 0;
};

// Scans the format from left to right. For example, "<de&" clears kPrintSymbol and records an
// indication, reads "de" as the name, then adds kPrintAscii. A lone letter not followed by another
// letter counts as a separator, and a separator discards any name read before it. An empty format
// still turns formatting on with default values.
Format ReadFormat(const char16_t* text) {
  Format f;
  if (text[0] == u'+' && text[1] == 0) return f;
  f.on = true;
  auto asciiLetter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  for (const char16_t* p = text; *p;) {
    char16_t c = *p;
    if (c == u'<') {
      f.flags &= ~CCurrencyLocale::kPrintSymbol, f.indication = true, ++p;
    } else if (c == u'>') {
      f.flags |= CCurrencyLocale::kPrintSymbol, f.indication = true, ++p;
    } else if (c == u'&') {
      f.flags |= CCurrencyLocale::kPrintAscii, ++p;
    } else if (c >= u'0' && c <= u'9') {
      const char16_t* end = p;
      f.lcid = vtx::TextToUnsigned<char16_t>(p, &end, 0);
      // When no digit was consumed, the loop steps over one character so that it always advances.
      p = end > p ? end : p + 1;
    } else if (asciiLetter(c) && asciiLetter(p[1])) {
      f.name.clear();
      while (asciiLetter(*p)) f.name += static_cast<char>(*p++);
    } else {
      // One character, a surrogate pair included.
      size_t n = (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) ? 2 : 1;
      f.name.clear();
      // Separators beyond the second are consumed but not kept.
      if (f.separatorCount < 2) f.separators[f.separatorCount++] = std::u16string(p, n);
      p += n;
    }
  }
  return f;
}

}  // namespace

// The key is validated before any argument is examined. Hits are counted before ConvertUnit runs,
// so a conversion that then fails is still counted. The result comes back through value, with no
// text buffer.
double Vantrex::ConvertToNum(const ManagedString& clientKey, const ManagedString& fromCurrency,
                             const ManagedString& toCurrency, double amount, bool rounding, const ManagedString& date,
                             const ManagedString& type) {
  CVantrexSession session;
  Validate(session, clientKey);
  if (!fromCurrency) ThrowNull("FromCurrency");
  if (!toCurrency) ThrowNull("ToCurrency");
  CheckReserved(date, type);
  CheckAmount(amount);
  StringToAnsi from(fromCurrency), to(toCurrency);
  const CSettings& settings = session.GetSettings();
  HitCounter hits(settings);
  hits.Count(from.GetAnsi());
  hits.Count(to.GetAnsi());
  double value = 0;
  HRESULT hr = settings.ConvertUnit(amount, from.GetAnsi(), to.GetAnsi(), nullptr, 0,
                                    rounding ? CSettings::kConvertRound : 0, nullptr, &value);
  if (hr) ThrowConversion(hr);
  // A finite amount can still produce a non-finite result; it is refused rather than returned.
  if (!std::isfinite(value)) ThrowArgument("The result is not a finite number.");
  return value;
}

ManagedString Vantrex::ConvertToStr(const ManagedString& clientKey, const ManagedString& fromCurrency,
                                    const ManagedString& toCurrency, double amount, bool rounding,
                                    const ManagedString& format, const ManagedString& date,
                                    const ManagedString& type) {
  CVantrexSession session;
  Validate(session, clientKey);
  if (!fromCurrency) ThrowNull("FromCurrency");
  if (!toCurrency) ThrowNull("ToCurrency");
  if (!format) ThrowNull("Format");
  CheckReserved(date, type);
  CheckAmount(amount);
  StringToAnsi from(fromCurrency), to(toCurrency);
  StringToUni fmtText(format);
  const CSettings& settings = session.GetSettings();

  Format f = ReadFormat(fmtText.GetUni());
  std::optional<CallLocale> held;
  const CCurrencyLocale* locale = nullptr;
  if (f.on) {
    const CCurrencyLocaleList* list = settings.GetLocaleList();
    // Without a locale list, or with an empty one, locale stays null and each amount is returned
    // as plain number text.
    if (list && list->GetCount()) {
      if (!f.name.empty()) {
        // An unknown name leaves held empty, so the amounts come out as plain text.
        if (const CCurrencyLocale* found = list->Find(f.name.c_str())) held.emplace(settings, found->GetLCID());
      } else {
        // A parsed number whose low ten bits are zero is replaced by the list's default locale.
        held.emplace(settings, (f.lcid & 0x3FF) == 0 ? list->GetDefaultLocale() : f.lcid);
      }
      // held owns the CallLocale for the rest of the call, which keeps locale valid through the
      // loop below.
      if (held) locale = held->get();
    }
    // When neither '<' nor '>' was given, the symbol is printed; when rounding is off, every digit
    // is printed.
    if (!f.indication) f.flags |= CCurrencyLocale::kPrintSymbol;
    if (!rounding) f.flags |= CCurrencyLocale::kPrintAllDigits;
  }

  const char separator = static_cast<char>(session.GetSeparator());
  std::vector<std::string> froms = SplitList(from.GetAnsi(), separator);
  std::vector<std::string> tos = SplitList(to.GetAnsi(), separator);
  // Two lists could not be paired, so at most one side may have several items. For example, from
  // "EUR" and to "USD;GBP" give count 2 and the pairs EUR-USD and EUR-GBP.
  if (froms.size() > 1 && tos.size() > 1) ThrowArgument("Only one side may hold a list of currencies.");
  const size_t count = froms.size() > tos.size() ? froms.size() : tos.size();
  const bool fromIsSingle = froms.size() == 1;
  HitCounter hits(settings);
  // The single side is counted once here, and the loop counts each item of the other side.
  hits.Count(fromIsSingle ? froms[0].c_str() : tos[0].c_str());

  std::u16string result;
  for (size_t i = 0; i < count; ++i) {
    const std::string& fi = fromIsSingle ? froms[0] : froms[i];
    const std::string& ti = fromIsSingle ? tos[i] : tos[0];
    hits.Count(fromIsSingle ? ti.c_str() : fi.c_str());
    // Results are joined with the same character that split the input list.
    if (i) result += static_cast<char16_t>(static_cast<unsigned char>(separator));
    char number[kNumberTextSize] = "";
    HRESULT hr = settings.ConvertUnit(amount, fi.c_str(), ti.c_str(), number, kNumberTextSize,
                                      rounding ? CSettings::kConvertRound : 0, nullptr, nullptr);
    if (hr) ThrowConversion(hr);
    // A result text equal to CCalculator::kErrorText is refused like a non-finite value.
    if (std::strcmp(number, CCalculator::kErrorText) == 0)
      ThrowArgument("The result is not a finite number.");
    std::u16string plain = *FromAnsi(number);
    if (locale) {
      char16_t out[kFormattedSize];
      // The target currency's name is passed to the printer only when '<' or '>' appeared in the
      // format.
      const char* code = f.indication ? settings.GetData()->GetCurrencyName(ti.c_str()) : nullptr;
      int n = locale->PrintCurrencyValue(number, code, f.separatorCount > 0 ? f.separators[0].c_str() : nullptr,
                                 f.separatorCount > 1 ? f.separators[1].c_str() : nullptr, out, kFormattedSize,
                                 f.flags);
      // A zero return from PrintCurrencyValue falls back to the unformatted number text.
      result += n ? std::u16string(out) : plain;
    } else {
      result += plain;
    }
  }
  return result;
}

double Vantrex::RateNum(const ManagedString& clientKey, const ManagedString& baseCurrency,
                        const ManagedString& toCurrency, bool rounding, const ManagedString& date,
                        const ManagedString& type) {
  // A rate is the conversion of one unit, so RateNum shares every check, hit count and error of
  // ConvertToNum.
  return ConvertToNum(clientKey, baseCurrency, toCurrency, 1.0, rounding, date, type);
}

ManagedString Vantrex::RateStr(const ManagedString& clientKey, const ManagedString& baseCurrency,
                               const ManagedString& toCurrency, bool rounding, const ManagedString& format,
                               const ManagedString& date, const ManagedString& type) {
  // A rate as text, with list support on either side and the same format handling as ConvertToStr.
  return ConvertToStr(clientKey, baseCurrency, toCurrency, 1.0, rounding, format, date, type);
}

ManagedString Vantrex::RateTime(const ManagedString& clientKey, const ManagedString& baseCurrency,
                                const ManagedString& toCurrency, const ManagedString& priority,
                                const ManagedString& date, const ManagedString& type, bool local) {
  CVantrexSession session;
  Validate(session, clientKey);
  if (!baseCurrency || !toCurrency) ThrowNull("Currency");
  bool newest = false;
  // A null or empty priority means oldest; only "newest" and "oldest" are accepted, matched
  // without regard to case by _stricmp.
  if (priority && !priority->empty()) {
    StringToAnsi p(priority);
    if (_stricmp(p.GetAnsi(), "newest") == 0)
      newest = true;
    else if (_stricmp(p.GetAnsi(), "oldest") != 0)
      ThrowArgument("Value does not fall within the expected range.", "priority");
  }
  CheckReserved(date, type);
  StringToAnsi base(baseCurrency), to(toCurrency);
  const CSettings& settings = session.GetSettings();
  int32_t a = settings.GetData()->IFind(base.GetAnsi());
  int32_t b = settings.GetData()->IFind(to.GetAnsi());
  // If either code is missing from the active list, the no-currency exception is raised; this
  // operation counts no hits.
  if (a < 0 || b < 0) ThrowNoCurrencyException();
  uint64_t ta = FileTimeToU64(settings.GetRates()[static_cast<uint32_t>(a)]->ftLastChange);
  uint64_t tb = FileTimeToU64(settings.GetRates()[static_cast<uint32_t>(b)]->ftLastChange);
  uint64_t t;
  // A zero time means the rate has no recorded change. If both are zero, the current system time
  // is used; if one is zero, the other is taken; otherwise priority picks one. For example, ta 300
  // and tb 200 give 300 for newest and 200 for oldest.
  if (!ta && !tb) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    t = FileTimeToU64(now);
  } else if (!ta || !tb) {
    t = ta ? ta : tb;
  } else {
    t = newest ? (ta > tb ? ta : tb) : (ta < tb ? ta : tb);
  }
  char text[64] = "";
  // Only TimeToLocalString is given the buffer size; a false return from either formatter becomes
  // E_FAIL.
  bool ok = local ? TimeToLocalString(U64ToFileTime(t), text, sizeof text) : TimeToString(U64ToFileTime(t), text);
  if (!ok) ThrowHResult(E_FAIL);
  return FromAnsi(text);
}

ManagedString Vantrex::RateTimeLocal(const ManagedString& clientKey, const ManagedString& baseCurrency,
                                     const ManagedString& toCurrency, const ManagedString& priority,
                                     const ManagedString& date, const ManagedString& type) {
  // Reports the chosen time in local time; RateTimeUT differs only in passing false.
  return RateTime(clientKey, baseCurrency, toCurrency, priority, date, type, true);
}

ManagedString Vantrex::RateTimeUT(const ManagedString& clientKey, const ManagedString& baseCurrency,
                                  const ManagedString& toCurrency, const ManagedString& priority,
                                  const ManagedString& date, const ManagedString& type) {
  return RateTime(clientKey, baseCurrency, toCurrency, priority, date, type, false);
}

}  // namespace Hulvane::Web::Services

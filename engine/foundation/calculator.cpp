/*
 * Formats doubles as short text of a fixed width and drives a calculator display built on that
 * text. RoundDigits and Reround produce correctly rounded significant digits, ChooseForm picks the
 * most digits whose plain form, or %g-style exponent form, fits, and DoubleToString writes them.
 * RoundCurrency rounds to a unit using the same form test. CCalculator keeps the shown text in
 * m_display and the value behind it in m_value: SetDisplay renders a value in the current base
 * with optional rounding, and GetDisplay adds locale or fixed separators. ConvertCurrency,
 * PlainAmountText and ParseDecimal are separate helpers for rates and amounts.
 */
#include "engine/foundation/calculator.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/locale.h"
#include "platform/numtext.h"

namespace {

// Widths passed to DoubleToString are capped at this, so at most 15 characters come before the
// NUL.
constexpr uint32_t kMaxWidth = 16;
// One rounding to 17 digits serves every count a width allows (15 at the most): with two digits to
// spare, a halfway case that only the value can decide is rare.
constexpr int kFullDigits = 17;

// Significant digits of a magnitude as _ecvt gives them: the first worth 10^exp.
struct Digits {
  // Digits are stored as characters without sign or point; digit[0] is '0' only for the value 0.
  char digit[kFullDigits];
  int count;
  int exp;
};

// |value| correctly rounded to `precision` (1..17) significant digits, trailing zeros kept.
void RoundDigits(double magnitude, int precision, Digits& out) {
  char text[32];  // d.dddddddddddddddde-308 at the most
  const char* end =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, precision - 1).ptr;
  // "d.ddde+XX", or "de+XX" for one digit: every part stands where the precision puts it.
  out.digit[0] = text[0];
  const char* e = text + 1;
  if (precision > 1) {
    std::memcpy(out.digit + 1, text + 2, static_cast<size_t>(precision - 1));
    e = text + precision + 1;
  }
  // These are the exponent digits after its sign. For example, 1234.5 at precision 3 gives
  // "1.23e+03", which yields digits 123 and exp 3.
  int x = 0;
  for (const char* p = e + 2; p < end; ++p) x = x * 10 + (*p - '0');
  out.count = precision;
  out.exp = e[1] == '-' ? -x : x;
}

// `full` (RoundDigits at a greater precision) cut to `precision` digits. Rounding the rounded
// digits again gives the value's own rounding, except where they stand exactly halfway between
// two candidates: the value may lie on either side, and only it can tell.
void Reround(const Digits& full, double magnitude, int precision, Digits& out) {
  // digit[precision] exists because callers keep precision at 15 at most, below full.count of 17.
  const char next = full.digit[precision];
  bool up = next > '5';
  // A '5' followed by any nonzero digit lies above halfway. A '5' followed only by zeros is the
  // ambiguous case, so it is rounded again from the value itself.
  if (next == '5') {
    for (int i = precision + 1; i < full.count && !up; ++i) up = full.digit[i] != '0';
    if (!up) {
      RoundDigits(magnitude, precision, out);
      return;
    }
  }
  std::memcpy(out.digit, full.digit, static_cast<size_t>(precision));
  out.count = precision;
  out.exp = full.exp;
  if (!up) return;
  // A carry runs through the nines: "999" rounded up becomes "000" and then "1" one power higher,
  // so 999.6 at 3 digits gives 1000.
  int i = precision - 1;
  while (i >= 0 && out.digit[i] == '9') out.digit[i--] = '0';
  if (i >= 0) {
    ++out.digit[i];
  } else {
    out.digit[0] = '1';
    ++out.exp;
  }
}

// At least one digit is kept, so zero stays "0". WritePlain restores with padding any zeros
// dropped before the point.
void TrimZeros(Digits& d) {
  while (d.count > 1 && d.digit[d.count - 1] == '0') --d.count;
}

// Digits after the point in the plain form ("1234.5", "0.00012", "1200").
size_t PlainFraction(const Digits& d) {
  // "12" with exp -4 is "0.00012": 2 + 4 - 1 = 5 digits after the point.
  if (d.exp < 0) return static_cast<size_t>(d.count - d.exp - 1);
  return d.count > d.exp + 1 ? static_cast<size_t>(d.count - d.exp - 1) : 0;
}

size_t PlainLength(const Digits& d, bool negative) {
  // A negative exp still has the leading "0" as its whole part.
  const size_t whole = d.exp < 0 ? 1 : static_cast<size_t>(d.exp) + 1;
  const size_t fraction = PlainFraction(d);
  return (negative ? 1 : 0) + whole + (fraction ? fraction + 1 : 0);
}

// The form of printf's %g: "1.5e+300", "1e-05".
size_t ExponentLength(const Digits& d, bool negative) {
  // The length adds the mantissa, the "e" and its sign, then two exponent digits, or three from
  // 100 up: "1.5e+300" counts 3 + 2 + 3 = 8.
  return (negative ? 1 : 0) + (d.count > 1 ? static_cast<size_t>(d.count) + 1 : 1) + 2 +
         (d.exp >= 100 || d.exp <= -100 ? 3 : 2);
}

char* CopyDigits(char* p, const char* digits, int n) {
  std::memcpy(p, digits, static_cast<size_t>(n));
  return p + n;
}

char* WritePlain(char* p, const Digits& d, bool negative) {
  if (negative) *p++ = '-';
  if (d.exp < 0) {
    *p++ = '0';
    *p++ = '.';
    // Writes -exp - 1 zeros after the point, so exp -4 gives "0.000" before the digits.
    for (int i = -1; i > d.exp; --i) *p++ = '0';
    return CopyDigits(p, d.digit, d.count);
  }
  const int whole = d.exp + 1;
  // Digits that end before the point are padded with zeros, so "12" with exp 3 is "1200".
  if (d.count <= whole) {
    p = CopyDigits(p, d.digit, d.count);
    for (int i = d.count; i < whole; ++i) *p++ = '0';
    return p;
  }
  p = CopyDigits(p, d.digit, whole);
  *p++ = '.';
  return CopyDigits(p, d.digit + whole, d.count - whole);
}

char* WriteExponent(char* p, const Digits& d, bool negative) {
  if (negative) *p++ = '-';
  *p++ = d.digit[0];
  if (d.count > 1) {
    *p++ = '.';
    p = CopyDigits(p, d.digit + 1, d.count - 1);
  }
  *p++ = 'e';
  *p++ = d.exp < 0 ? '-' : '+';
  const int e = d.exp < 0 ? -d.exp : d.exp;
  if (e >= 100) *p++ = static_cast<char>('0' + e / 100);
  *p++ = static_cast<char>('0' + e / 10 % 10);
  *p++ = static_cast<char>('0' + e % 10);
  return p;
}

// What DoubleToString writes for a finite value in `room` characters: the most significant digits
// whose plain form fits, or at that count the exponent form where %g would choose it. False when
// not even one digit fits. The digits come from one rounding, reused for every count.
bool ChooseForm(double value, uint32_t room, Digits& d, bool& exponent) {
  const bool negative = value < 0;
  if (room <= (negative ? 1u : 0u)) return false;
  const int most = static_cast<int>(room) - (negative ? 1 : 0);
  exponent = false;
  if (value == 0) {
    d.digit[0] = '0';
    d.count = 1;
    d.exp = 0;
    return true;
  }
  const double magnitude = std::fabs(value);
  Digits full;
  RoundDigits(magnitude, kFullDigits, full);
  // Counts are tried from the most digits downward. For example, 123456789.123456789 in 15
  // characters is "123456789.123457" (16 characters) at 15 digits, then "123456789.12346" at 14,
  // which fits. 1e20 trims to one digit with exp 20, too long in plain form, so it becomes
  // "1e+20".
  for (int precision = most; precision >= 1; --precision) {
    Reround(full, magnitude, precision, d);
    TrimZeros(d);
    if (PlainLength(d, negative) <= room) return true;
    // This is %g's rule: the exponent form applies when exp reaches the precision or falls below
    // -4; otherwise fewer digits are tried.
    if ((d.exp >= precision || d.exp < -4) && ExponentLength(d, negative) <= room) {
      exponent = true;
      return true;
    }
  }
  // Nothing fits, for example 1e-300 in 3 characters.
  return false;
}

// Returns the user locale's string of that type, or an empty string when it cannot be read into 32
// bytes.
std::string LocaleText(LCTYPE type) {
  char buf[32];
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buf, sizeof buf) > 0) return buf;
  return {};
}

}  // namespace

// width counts the terminating NUL. On false, a given buffer holds an empty string, and that
// includes infinities and NaN.
bool DoubleToString(double value, char* buffer, uint32_t width, uint32_t minFractionDigits) {
  if (!buffer || width == 0) return false;
  buffer[0] = 0;
  if (!std::isfinite(value)) return false;
  if (width > kMaxWidth) width = kMaxWidth;
  if (value == 0.0) value = 0.0;  // no "-0"
  const uint32_t room = width - 1;
  Digits d;
  bool exponent;
  if (!ChooseForm(value, room, d, exponent)) return false;
  const bool negative = value < 0;
  char* end = exponent ? WriteExponent(buffer, d, negative) : WritePlain(buffer, d, negative);
  // Zeros pad only the plain form, and only when all of them, plus the point if it is needed, fit;
  // otherwise none are added. "12" with 2 becomes "12.00".
  if (minFractionDigits && !exponent) {
    const size_t have = PlainFraction(d);
    if (have < minFractionDigits) {
      const size_t add = minFractionDigits - have + (have ? 0 : 1);
      if (static_cast<size_t>(end - buffer) + add <= room) {
        if (!have) *end++ = '.';
        for (size_t i = have; i < minFractionDigits; ++i) *end++ = '0';
      }
    }
  }
  *end = 0;
  return true;
}

// Rounds the magnitude half up to a multiple of unit and then restores the sign, so -2.5 with unit
// 1 gives -3. With unit 0 nothing is added and the magnitude is truncated, so -2.7 gives -2.
double RoundCurrency(double value, double unit) {
  if (!std::isfinite(value)) return value;
  bool negative = value < 0;
  double x = std::fabs(value);
  if (unit != 0) x = x / unit + 0.5;
  // The count of units is cut to its integral part where its text as DoubleToString writes it in
  // 15 characters shows a point; the form alone tells, without writing the text.
  Digits d;
  bool exponent;
  // A count whose 15-character form shows no point is kept as it is. With unit 1, 2.5 gives x = 3,
  // already whole, while 2.4 gives 2.9, which is cut to 2.
  if (std::isfinite(x) && ChooseForm(x, kMaxWidth - 1, d, exponent) &&
      (exponent ? d.count > 1 : PlainFraction(d) > 0)) {
    double integral;
    std::modf(x, &integral);
    x = integral;
  }
  double result = unit != 0 ? x * unit : x;
  // Near the top of the range the count of units overflows: a value that large has no digits left
  // at the unit to round, and stays as it is.
  if (!std::isfinite(result)) return value;
  return negative ? -result : result;
}

// Converts through the base currency: dividing by rate1 gives base units, and multiplying by rate2
// gives the target, so 10 at rates 2 and 3 gives 15. A rate flagged as base is not used, and a
// rate1 of 0 leaves the amount unchanged.
double ConvertCurrency(double amount, double rate1, bool rate1IsBase, double rate2, bool rate2IsBase) {
  if (rate1IsBase && rate2IsBase) return amount;
  if (rate1IsBase) return amount * rate2;
  if (rate2IsBase) return rate1 == 0 ? amount : amount / rate1;
  if (rate1 == rate2 || rate1 == 0) return amount;
  return amount / rate1 * rate2;
}

// Returns the unit the user's locale rounds numbers to, which is 10 raised to minus its fraction
// digit count. 2 digits give 0.01, 0 digits give 1, and an unreadable setting counts as 2.
double GetNumberRoundingValue() {
  DWORD digits = 2;
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IDIGITS | LOCALE_RETURN_NUMBER, reinterpret_cast<LPSTR>(&digits),
                     sizeof digits) <= 0)
    digits = 2;
  if (static_cast<int32_t>(digits) < 1) return 1.0;
  return std::pow(10.0, -static_cast<double>(digits));
}

// ClearDisplay resets the value and the entry state whichever way its display check goes.
CCalculator::CCalculator(uint32_t owner) : m_owner(owner) {
  std::strcpy(m_display, "0");
  m_formatted[0] = 0;
  ClearDisplay();
}

// Returns whether the display changed; the value and the fresh-entry state are reset even when it
// did not.
bool CCalculator::ClearDisplay() {
  m_value = 0.0;
  m_freshEntry = 1;
  if (IsClearedDisplay()) return false;
  m_constant = 0;
  std::strcpy(m_display, "0");
  return true;
}

bool CCalculator::IsClearedDisplay() const { return std::strcmp(m_display, "0") == 0 && !m_constant; }

bool CCalculator::IsError() const { return std::strcmp(m_display, kErrorText) == 0; }

// Clears every pending operation as well as the value, so nothing carries over from an error into
// the next entry; IsError then matches on the display text.
void CCalculator::SetError() {
  std::strcpy(m_display, kErrorText);
  m_value = 0.0;
  m_pendingOperand = 0.0;
  m_pendingOperator = 0;
  m_pendingFlag = 0;
  m_repeatFlag = 0;
  m_freshEntry = 0;
  m_constant = 0;
  m_entering = 0;
  m_entered = 0;
}

// Rounding applies only in base 10, with rounding on and not suppressed, using the currency unit
// or the locale's number unit.
void CCalculator::SetDisplay(double value, uint32_t digits, bool noRounding) {
  bool rounded = false;
  if (m_rounding && !noRounding && m_base == 10) {
    value = RoundCurrency(value, m_valueType == ValueCurrency ? m_roundingValue : GetNumberRoundingValue());
    rounded = true;
  }
  // A digit count out of range falls back to 33, and DoubleToString caps the width at 16 in any
  // case.
  if (digits < 1 || digits > 33) digits = 33;
  if (m_base == 10) {
    uint32_t fraction;
    // Numbers always show the locale's fraction digits; currency pads to m_minFractDigits only
    // once it has been rounded.
    if (m_valueType == ValueNumber) {
      DWORD d = 2;
      if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IDIGITS | LOCALE_RETURN_NUMBER, reinterpret_cast<LPSTR>(&d),
                         sizeof d) <= 0)
        d = 2;
      fraction = d;
    } else {
      fraction = rounded ? m_minFractDigits : 0;
    }
    if (!DoubleToString(value, m_display, digits + 1, fraction)) {
      SetError();
      return;
    }
  } else {
    // Outside the signed 32-bit range the value has no pattern to show.
    double t = std::trunc(value);
    if (!std::isfinite(t) || t < -2147483648.0 || t > 2147483647.0) {
      SetError();
      return;
    }
    // A negative value shows its 32-bit two's complement pattern, so -1 in base 16 reads
    // "FFFFFFFF".
    uint32_t pattern = static_cast<uint32_t>(static_cast<int32_t>(t));
    char text[40];
    vtx::UnsignedToText(pattern, text, static_cast<int>(m_base));
    // A pattern longer than digits becomes an error rather than being cut.
    if (std::strlen(text) > digits) {
      SetError();
      return;
    }
    for (char* p = text; *p; ++p)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
    std::strcpy(m_display, text);
  }
  // m_value keeps the rounded value, so later operations, and a redisplay after rounding is turned
  // off, use that value rather than the original.
  m_value = value;
}

// When an operator is waiting with an operand equal to the value just shown, and a pending or
// repeat flag is set, the operand follows the new value and m_pendingOperation reports that it
// did. Otherwise the entry stops being fresh. The method always returns 1.
int CCalculator::SetDisplayValue(double value) {
  double shown = m_value;
  m_pendingOperation = 0;
  SetDisplay(value);
  if (m_pendingOperator && m_pendingOperand == shown && (m_pendingFlag || m_repeatFlag) && !m_freshEntry &&
      !m_constant) {
    m_pendingOperand = m_value;
    m_pendingOperation = 1;
  } else {
    m_freshEntry = 0;
  }
  return 1;
}

void CCalculator::Constant(double value) {
  SetDisplay(value);
  m_freshEntry = 0;
  m_constant = 1;
  m_entering = 0;
  m_entered = 1;
}

// Only a shown result is redisplayed; a fresh entry waits for its next value.
void CCalculator::SetRounding(bool on) {
  m_rounding = on ? 1 : 0;
  if (!m_freshEntry) SetDisplayValue(m_value);
}

void CCalculator::Round() {
  const bool number = m_roundingMode == 1 || m_valueType == ValueNumber;
  SetDisplayValue(RoundCurrency(m_value, number ? GetNumberRoundingValue() : m_roundingValue));
}

// Returns 0 for the current base or for one outside 2 to 36. Any base other than 10 forces the
// number type, because only base 10 shows currency.
int CCalculator::SetBase(uint32_t base) {
  if (base == m_base || base < 2 || base > 36) return 0;
  m_base = base;
  if (base != 10) m_valueType = ValueNumber;
  SetDisplay(m_value);
  m_freshEntry = 0;
  return 1;
}

// Currency forces base 10, the counterpart of what SetBase does.
void CCalculator::SetValueType(uint32_t type) {
  m_valueType = type;
  if (type == ValueCurrency) m_base = 10;
}

// A nonzero digits count re-renders m_value first; without formatting the raw display is returned.
const char* CCalculator::GetDisplay(uint32_t digits) {
  if (!IsError() && digits) SetDisplay(m_value, digits);
  if (!m_formatting) return m_display;
  if (IsError()) {
    std::strcpy(m_formatted, kErrorText);
    return m_formatted;
  }
  const char* p = m_display;
  std::string out;
  if (*p == '-') out += *p++;
  const char* intEnd = p;
  while (*intEnd && *intEnd != '.') ++intEnd;
  std::string integer(p, intEnd);
  size_t group = 0;
  std::string thousand, decimal = ".";
  // Binary and hexadecimal group by 4 with a space, base 10 follows the locale or the separators
  // that were set, and other bases get no grouping.
  if (m_base == 2 || m_base == 16) {
    group = 4;
    thousand = " ";
  } else if (m_base == 10) {
    bool number = m_valueType == ValueNumber;
    std::string grouping = LocaleText(number ? LOCALE_SGROUPING : LOCALE_SMONGROUPING);
    // atoi reads only the first group size, so "3;2;0" groups by 3 throughout.
    int g = grouping.empty() ? 3 : std::atoi(grouping.c_str());
    group = g > 0 ? static_cast<size_t>(g) : 0;
    // A set separator below 0x20 means no separator at all.
    if (m_thousandSeparator == 0) thousand = LocaleText(number ? LOCALE_STHOUSAND : LOCALE_SMONTHOUSANDSEP);
    else if (static_cast<unsigned char>(m_thousandSeparator) >= 0x20) thousand = std::string(1, m_thousandSeparator);
    if (m_decimalSeparator) decimal = std::string(1, m_decimalSeparator);
    else {
      decimal = LocaleText(number ? LOCALE_SDECIMAL : LOCALE_SMONDECIMALSEP);
      if (decimal.empty()) decimal.assign(1, '.');
    }
  }
  // Separators stand between groups only.
  for (size_t i = 0; i < integer.size(); ++i) {
    // A separator goes before a digit when the number of digits left is a multiple of the group
    // size, so "1234567" grouped by 3 gives "1,234,567".
    if (i && group && !thousand.empty() && (integer.size() - i) % group == 0) out += thousand;
    out += integer[i];
  }
  if (*intEnd == '.') {
    out += decimal;
    out += intEnd + 1;
  }
  // The text is capped at 65 characters before it is copied into m_formatted.
  if (out.size() > 65) out.resize(65);
  std::memcpy(m_formatted, out.c_str(), out.size() + 1);
  return m_formatted;
}

// Writes a non-negative amount in the shortest fixed form that reads back exactly, then pads it
// with zeros to decimals as far as size allows. decimals never cuts digits, so 1.5 with 2 gives
// "1.50" and 1.234 gives "1.234". Adding 0.0 turns -0.0, which passes the sign test, into "0".
bool PlainAmountText(double value, uint32_t decimals, char* buffer, uint32_t size) {
  if (!std::isfinite(value) || value < 0 || size < 2) return false;
  // One character is held back for the NUL.
  auto [end, ec] = std::to_chars(buffer, buffer + size - 1, value + 0.0, std::chars_format::fixed);
  if (ec != std::errc()) return false;
  const char* dot = static_cast<const char*>(std::memchr(buffer, '.', static_cast<size_t>(end - buffer)));
  uint32_t have = dot ? static_cast<uint32_t>(end - dot - 1) : 0;
  if (have < decimals) {
    if (!dot && end < buffer + size - 1) *end++ = '.';
    while (have < decimals && end < buffer + size - 1) *end++ = '0', ++have;
  }
  *end = 0;
  return true;
}

namespace vtx::rates {

// Accepts surrounding spaces or tabs, an optional sign, and digits with at most one point and at
// least one digit, and nothing else, so exponents and grouping fail. For example, " -12.50 " gives
// -12.5 with 2 decimals. The outputs are written only on success.
bool ParseDecimal(const char* text, double* value, uint32_t* decimals) {
  if (!text) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const char* p = text;
  while (blank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const char* number = p;
  uint32_t before = 0, after = 0;
  while (*p >= '0' && *p <= '9') ++p, ++before;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, ++after;
  }
  if (before + after == 0) return false;
  const char* end = p;
  while (blank(*p)) ++p;
  if (*p) return false;
  double v = 0;
  auto [stop, ec] = std::from_chars(number, end, v, std::chars_format::fixed);
  // from_chars must consume exactly the scanned span and give a finite value, so an overflowing
  // digit string fails instead of becoming infinity.
  if (ec != std::errc() || stop != end || !std::isfinite(v)) return false;
  if (value) *value = negative ? -v : v;
  if (decimals) *decimals = after;
  return true;
}

}  // namespace vtx::rates

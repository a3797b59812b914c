/*
 * Publishes the Vantrex operations as a SOAP service and tells the host which calls may block.
 * MakeVantrexService builds one Operation entry per call, giving its name, documentation text,
 * parameter names and wire types, result type and handler. Guard wraps each handler: it creates a
 * Vantrex for that call, reads the arguments by position through S or the number, flag and integer
 * fields, and converts string results back with FromManaged. A WebException raised inside becomes
 * a ServiceFault. VantrexCallMayWait looks at an operation's name and the settings snapshot to
 * decide whether that call may wait.
 */
#include "webservice/web/service.h"

#include <cstring>
#include <new>

#include "platform/codepage.h"
#include "webservice/web/operations.h"

// Namespace URI handed to the Service built below, under which its operations are published.
const char g_szServiceNamespace[] = "urn:hulvane:vantrex:webservice:4.0/";

namespace {
using vtx::soap::Type;
using vtx::soap::Value;
using Hulvane::Web::Services::Vantrex;

// UTF-8 from the wire to UTF-16 and back; a sequence that is not UTF-8 becomes U+FFFD.
ManagedString ToManaged(const Value& v) {
  // A value with no text stays null rather than becoming empty. This keeps the ThrowNull checks of
  // the operations apart from the checks that accept empty text, such as the reserved date and
  // type.
  if (!v.text) return std::nullopt;
  return vtx::Utf8ToWide(*v.text);
}

Value FromManaged(const ManagedString& s) {
  // A null result is sent as a string value with no text, the reverse of ToManaged; an empty
  // result is sent as empty text.
  if (!s) return Value::Str(std::nullopt);
  return Value::Str(vtx::WideToUtf8(*s));
}

template <class F>
std::function<Value(const std::vector<Value>&)> Guard(F f) {
  // The lambda holds its own copy of f and builds a new Vantrex on every call, so no service
  // object is shared between calls. Only WebException is translated here; any other exception
  // passes through unchanged.
  return [f](const std::vector<Value>& a) -> Value {
    try {
      Vantrex service;
      return f(service, a);
    } catch (const WebException& e) {
      // IsClientFault decides whether the fault is charged to the caller or the server, and the
      // parameter name and HRESULT tell the caller which argument failed and why.
      throw vtx::soap::ServiceFault(e.IsClientFault(), e.TypeName(), e.what(), e.GetParamName(), e.GetHResult());
    }
  };
}

// Reads argument i as a managed string; i is the parameter's position in the operation's declared
// list, and a[i] is not bounds-checked.
ManagedString S(const std::vector<Value>& a, size_t i) { return ToManaged(a[i]); }
}  // namespace

// Each entry's declared parameter list must match the positions its handler reads, since the
// handler indexes the decoded arguments directly.
vtx::soap::Service MakeVantrexService() {
  // Starts with no operations; each push_back below adds one.
  vtx::soap::Service s{"Vantrex", g_szServiceNamespace, Vantrex::kDescription, {}};
  // Short aliases for the wire types used in the parameter and result lists.
  const Type Str = Type::String, Dbl = Type::Double, Bool = Type::Boolean;
  s.operations.push_back(
      {"ConvertToNum",
       "Converts a currency amount. The result is a number which can optionally be rounded. Leave the date and type "
       "parameters empty for forward compatibility.",
       {{"clientKey", Str}, {"fromCurrency", Str}, {"toCurrency", Str}, {"amount", Dbl}, {"rounding", Bool},
        {"date", Str}, {"type", Str}},
       Dbl, Guard([](Vantrex& v, const std::vector<Value>& a) {
         // Positions 3 and 4 are the Dbl amount and the Bool rounding, read from the number and
         // flag fields; positions 5 and 6 are the reserved date and type.
         return Value::Num(v.ConvertToNum(S(a, 0), S(a, 1), S(a, 2), a[3].number, a[4].flag, S(a, 5), S(a, 6)));
       })});
  s.operations.push_back(
      {"ConvertToStr",
       "Converts a currency amount. The result is a string which can optionally be rounded and formatted. Either "
       "fromCurrency or toCurrency (but not both) may contain a list of semicolon-separated active currencies. Leave "
       "the date and type parameters empty for forward compatibility.",
       {{"clientKey", Str}, {"fromCurrency", Str}, {"toCurrency", Str}, {"amount", Dbl}, {"rounding", Bool},
        {"format", Str}, {"date", Str}, {"type", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         // Eight arguments, with format at position 5 ahead of date and type. A null format is
         // refused by ConvertToStr, while "+" yields unformatted text.
         return FromManaged(
             v.ConvertToStr(S(a, 0), S(a, 1), S(a, 2), a[3].number, a[4].flag, S(a, 5), S(a, 6), S(a, 7)));
       })});
  s.operations.push_back(
      {"RateNum",
       "Returns the exchange (conversion) rate. The result is a number which can optionally be rounded. Leave the "
       "date and type parameters empty for forward compatibility.",
       {{"clientKey", Str}, {"baseCurrency", Str}, {"toCurrency", Str}, {"rounding", Bool}, {"date", Str},
        {"type", Str}},
       Dbl, Guard([](Vantrex& v, const std::vector<Value>& a) {
         // There is no amount parameter, because RateNum converts an amount of one, so rounding
         // moves to position 3.
         return Value::Num(v.RateNum(S(a, 0), S(a, 1), S(a, 2), a[3].flag, S(a, 4), S(a, 5)));
       })});
  s.operations.push_back(
      {"RateStr",
       "Returns the exchange (conversion) rate. The result is a string which can optionally be rounded and "
       "formatted. Either baseCurrency or toCurrency (but not both) may contain a list of semicolon-separated active "
       "currencies. Leave the date and type parameters empty for forward compatibility.",
       {{"clientKey", Str}, {"baseCurrency", Str}, {"toCurrency", Str}, {"rounding", Bool}, {"format", Str},
        {"date", Str}, {"type", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         // Same layout as RateNum, with format inserted at position 4.
         return FromManaged(v.RateStr(S(a, 0), S(a, 1), S(a, 2), a[3].flag, S(a, 4), S(a, 5), S(a, 6)));
       })});
  s.operations.push_back(
      {"RateTimeLocal",
       "Returns the effective date and time (local time) of the exchange or conversion rate of toCurrency, relative "
       "to baseCurrency. Leave the date and type parameters empty for forward compatibility.",
       {{"clientKey", Str}, {"baseCurrency", Str}, {"toCurrency", Str}, {"priority", Str}, {"date", Str},
        {"type", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         // RateTimeLocal and RateTimeUT both reach RateTime and differ only in its local flag;
         // priority at position 3 may be null or empty.
         return FromManaged(v.RateTimeLocal(S(a, 0), S(a, 1), S(a, 2), S(a, 3), S(a, 4), S(a, 5)));
       })});
  s.operations.push_back(
      {"RateTimeUT",
       "Returns the effective date and time (Universal Time) of the exchange or conversion rate of toCurrency, "
       "relative to baseCurrency. Leave the date and type parameters empty for forward compatibility.",
       {{"clientKey", Str}, {"baseCurrency", Str}, {"toCurrency", Str}, {"priority", Str}, {"date", Str},
        {"type", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.RateTimeUT(S(a, 0), S(a, 1), S(a, 2), S(a, 3), S(a, 4), S(a, 5)));
       })});
  // The currency, information and administrative operations.
  const Type Int = Type::Int, None = Type::None;
  // From here on the handlers forward their arguments unchanged; their behaviour lives in the
  // Vantrex methods.
  s.operations.push_back(
      {"Currencies",
       "Returns a semicolon-separated list of active currencies.",
       {{"clientKey", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.Currencies(S(a, 0)));
       })});
  s.operations.push_back(
      {"CurrencyExists",
       "Returns a Boolean value indicating whether the currency is included in the list of active "
       "currencies.",
       {{"clientKey", Str}, {"currency", Str}},
       Bool, Guard([](Vantrex& v, const std::vector<Value>& a) {
         // Boolean results are wrapped with Value::Bool to match the Bool result type declared for
         // the entry.
         return Value::Bool(v.CurrencyExists(S(a, 0), S(a, 1)));
       })});
  s.operations.push_back(
      {"CurrencyHits",
       "Returns the number of times this currency has been referenced by a COM object or by the Web service.",
       {{"clientKey", Str}, {"currency", Str}},
       Int, Guard([](Vantrex& v, const std::vector<Value>& a) {
         // Integer results are wrapped with Value::Int to match the declared Int result type.
         return Value::Int(v.CurrencyHits(S(a, 0), S(a, 1)));
       })});
  s.operations.push_back(
      {"CurrencyLastChangeTimeLocal",
       "Returns the date and time of the last modification to the Rate property (local time). If the rate "
       "has never been set or changed an empty string is returned.",
       {{"clientKey", Str}, {"currency", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         // An empty string from the method goes out as empty text, not as a null value.
         return FromManaged(v.CurrencyLastChangeTimeLocal(S(a, 0), S(a, 1)));
       })});
  s.operations.push_back(
      {"CurrencyLastChangeTimeUT",
       "Returns the date and time of the last modification to the Rate property (Universal Time). If the "
       "rate has never been set or changed an empty string is returned.",
       {{"clientKey", Str}, {"currency", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.CurrencyLastChangeTimeUT(S(a, 0), S(a, 1)));
       })});
  s.operations.push_back(
      {"CurrencyLegalTender",
       "Returns a Boolean value indicating whether the currency is legal tender.",
       {{"clientKey", Str}, {"currency", Str}},
       Bool, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return Value::Bool(v.CurrencyLegalTender(S(a, 0), S(a, 1)));
       })});
  s.operations.push_back(
      {"CurrencyPhysical",
       "Returns a Boolean value indicating whether the currency is a physical currency.",
       {{"clientKey", Str}, {"currency", Str}},
       Bool, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return Value::Bool(v.CurrencyPhysical(S(a, 0), S(a, 1)));
       })});
  s.operations.push_back(
      {"CurrencyRegime",
       "Returns the identifier of a regime or monetary union or an empty string.",
       {{"clientKey", Str}, {"currency", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.CurrencyRegime(S(a, 0), S(a, 1)));
       })});
  s.operations.push_back(
      {"CurrencySecondsSinceLastChange",
       "Returns the seconds elapsed since the last modification to the currency's exchange rate.",
       {{"clientKey", Str}, {"currency", Str}},
       Int, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return Value::Int(v.CurrencySecondsSinceLastChange(S(a, 0), S(a, 1)));
       })});
  s.operations.push_back(
      {"Vantrexs",
       "Returns the number of servers providing exchange rate data for the currency.",
       {{"clientKey", Str}, {"currency", Str}},
       Int, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return Value::Int(v.Vantrexs(S(a, 0), S(a, 1)));
       })});
  s.operations.push_back(
      {"CurrencySmallestUnit",
       "Returns the smallest unit for the currency. Trailing zero characters are used to specify the "
       "preferred format for rounding.",
       {{"clientKey", Str}, {"currency", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.CurrencySmallestUnit(S(a, 0), S(a, 1)));
       })});
  s.operations.push_back(
      {"CurrencySubUnit",
       "Returns a Boolean value indicating whether the currency is a subunit of BaseUnit at a constant rate.",
       {{"clientKey", Str}, {"currency", Str}},
       Bool, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return Value::Bool(v.CurrencySubUnit(S(a, 0), S(a, 1)));
       })});
  s.operations.push_back(
      {"CurrencyWarning",
       "Returns a Boolean value indicating whether the currency has been referenced by a recent warning "
       "condition.",
       {{"clientKey", Str}, {"currency", Str}},
       Bool, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return Value::Bool(v.CurrencyWarning(S(a, 0), S(a, 1)));
       })});
  s.operations.push_back(
      {"CurrencyName",
       "Returns the extended name of the currency based on the specified locale and title style.",
       {{"clientKey", Str}, {"currency", Str}, {"locale", Str}, {"titleStyle", Bool}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         // titleStyle is the only non-string argument here and is read from the flag field at
         // position 3.
         return FromManaged(v.CurrencyName(S(a, 0), S(a, 1), S(a, 2), a[3].flag));
       })});
  s.operations.push_back(
      {"CurrencySymbol",
       "Returns the currency symbol based on the specified locale.",
       {{"clientKey", Str}, {"currency", Str}, {"locale", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.CurrencySymbol(S(a, 0), S(a, 1), S(a, 2)));
       })});
  s.operations.push_back(
      {"CurrencyCustom",
       "Returns the currency custom string based on the specified locale.",
       {{"clientKey", Str}, {"currency", Str}, {"locale", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.CurrencyCustom(S(a, 0), S(a, 1), S(a, 2)));
       })});
  s.operations.push_back(
      {"CountryToCurrency",
       "Returns a currency code (ISO 4217 Alpha-3) associated to the specified country (ISO 3166 Alpha-2).",
       {{"clientKey", Str}, {"country", Str}, {"activeOnly", Bool}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         // activeOnly at position 2 is read as a flag; DomainToCurrency and LocaleToCurrency use
         // the same layout.
         return FromManaged(v.CountryToCurrency(S(a, 0), S(a, 1), a[2].flag));
       })});
  s.operations.push_back(
      {"DomainToCurrency",
       "Returns a currency code (ISO 4217 Alpha-3) associated to the specified domain (string ending with "
       "IANA TLD).",
       {{"clientKey", Str}, {"domain", Str}, {"activeOnly", Bool}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.DomainToCurrency(S(a, 0), S(a, 1), a[2].flag));
       })});
  s.operations.push_back(
      {"LocaleToCurrency",
       "Returns a currency code (ISO 4217 Alpha-3) associated to the specified locale (Windows LCID or ISO "
       "639-2 Alpha-2).",
       {{"clientKey", Str}, {"locale", Str}, {"activeOnly", Bool}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.LocaleToCurrency(S(a, 0), S(a, 1), a[2].flag));
       })});
  s.operations.push_back(
      {"CurrentTimeLocal",
       "Returns the current date and time (local time).",
       {{"clientKey", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.CurrentTimeLocal(S(a, 0)));
       })});
  s.operations.push_back(
      {"CurrentTimeUT",
       "Returns the current date and time (Universal Time).",
       {{"clientKey", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.CurrentTimeUT(S(a, 0)));
       })});
  s.operations.push_back(
      {"InformationCopyright",
       "Returns the copyright information provided by the data source(s), if any.",
       {{"clientKey", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.InformationCopyright(S(a, 0)));
       })});
  s.operations.push_back(
      {"InformationMessage",
       "Returns the message(s) from the data source(s), if any.",
       {{"clientKey", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.InformationMessage(S(a, 0)));
       })});
  s.operations.push_back(
      {"InformationSource",
       "Returns the name(s) of the data source(s).",
       {{"clientKey", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.InformationSource(S(a, 0)));
       })});
  s.operations.push_back(
      {"InformationCreationTimeLocal",
       "Returns the creation date and time of the current exchange rate data (local time). If this "
       "information is not available an empty string is returned.",
       {{"clientKey", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.InformationCreationTimeLocal(S(a, 0)));
       })});
  s.operations.push_back(
      {"InformationCreationTimeUT",
       "Returns the creation date and time of the current exchange rate data (Universal Time). If this "
       "information is not available an empty string is returned.",
       {{"clientKey", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.InformationCreationTimeUT(S(a, 0)));
       })});
  s.operations.push_back(
      {"InformationExpirationTimeLocal",
       "Returns the expiration date and time of the current exchange rate data (local time). If this "
       "information is not available an empty string is returned.",
       {{"clientKey", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.InformationExpirationTimeLocal(S(a, 0)));
       })});
  s.operations.push_back(
      {"InformationExpirationTimeUT",
       "Returns the expiration date and time of the current exchange rate data (Universal Time). If this "
       "information is not available an empty string is returned.",
       {{"clientKey", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.InformationExpirationTimeUT(S(a, 0)));
       })});
  s.operations.push_back(
      {"LastChangeTimeLocal",
       "Returns the date and time of the last modification to the current exchange rate data (local time). "
       "If the rates have never been set or changed an empty string is returned.",
       {{"clientKey", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.LastChangeTimeLocal(S(a, 0)));
       })});
  s.operations.push_back(
      {"LastChangeTimeUT",
       "Returns the date and time of the last modification to the current exchange rate data (Universal "
       "Time). If the rates have never been set or changed an empty string is returned.",
       {{"clientKey", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.LastChangeTimeUT(S(a, 0)));
       })});
  s.operations.push_back(
      {"SecondsSinceLastChange",
       "Returns the seconds elapsed since the last modification to one or more exchange rates.",
       {{"clientKey", Str}},
       Int, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return Value::Int(v.SecondsSinceLastChange(S(a, 0)));
       })});
  s.operations.push_back(
      {"Version",
       "Returns the software version.",
       {{"clientKey", Str}},
       Str, Guard([](Vantrex& v, const std::vector<Value>& a) {
         return FromManaged(v.Version(S(a, 0)));
       })});
  s.operations.push_back(
      {"AdminLoad",
       "Loads a settings file. Access to this administrative operation may be restricted.",
       {{"clientKey", Str}, {"file", Str}},
       None, Guard([](Vantrex& v, const std::vector<Value>& a) {
         // Administrative entries declare a None result and return Value::Nothing once the call
         // has returned; a failure reaches the caller only as the WebException that Guard
         // translates.
         v.AdminLoad(S(a, 0), S(a, 1));
         return Value::Nothing();
       })});
  s.operations.push_back(
      {"AdminSave",
       "Saves a settings file. Access to this administrative operation may be restricted.",
       {{"clientKey", Str}, {"file", Str}},
       None, Guard([](Vantrex& v, const std::vector<Value>& a) {
         // AdminSave has the same two-string layout as AdminLoad: clientKey, then file.
         v.AdminSave(S(a, 0), S(a, 1));
         return Value::Nothing();
       })});
  s.operations.push_back(
      {"AdminMessage",
       "Sends a message as specified in the notification options. Access to this administrative operation "
       "may be restricted.",
       {{"clientKey", Str}, {"text", Str}, {"type", Int}},
       None, Guard([](Vantrex& v, const std::vector<Value>& a) {
         // The message type is declared Int and is read from the integer field at position 2.
         v.AdminMessage(S(a, 0), S(a, 1), a[2].integer);
         return Value::Nothing();
       })});
  s.operations.push_back(
      {"AdminUpdateNow",
       "Establishes a connection to the data source(s) and updates the currency data. Access to this "
       "administrative operation may be restricted.",
       {{"clientKey", Str}},
       None, Guard([](Vantrex& v, const std::vector<Value>& a) {
         v.AdminUpdateNow(S(a, 0));
         return Value::Nothing();
       })});
  // The Service is returned holding every operation appended above.
  return s;
}

// Answers, for one operation, whether its call may block, so the host can treat that call
// accordingly.
bool VantrexCallMayWait(const vtx::soap::Operation& op) {
  // The administrative calls wait for the server; any call may wait for a validation program.
  if (std::strncmp(op.name, "Admin", 5) == 0) return true;
  // A snapshot without settings data counts as possibly waiting; otherwise a call may wait only
  // when ClientValidation is not empty.
  auto validates = [](const CSettingsSnapshot& s) {
    const auto* data = s.GetSettings().GetData();
    return !data || !data->ClientValidation.IsEmpty();
  };
  // The snapshot that the call was admitted to, when the host admits calls; else the current one.
  if (const CSettingsSnapshot* admitted = CSettingsSnapshot::Admitted()) return validates(*admitted);
  // When no snapshot has been published, the call is treated as one that may wait.
  CSettingsSnapshot::Held current = CSettingsSnapshot::Published();
  return !current || validates(*current);
}

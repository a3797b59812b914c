// Calls vtxwebservice through the proxies that gSOAP's wsdl2h and soapcpp2 make from its WSDL, one
// for each binding, on the store of the Service fixture (tests/webservice/service_test.cpp).
// usage: client <service address>; exits 1 and names every check that failed.
#include <cstdio>
#include <string>
#include <vector>

#include "VantrexSoap.nsmap"
#include "soapVantrexSoap12Proxy.h"
#include "soapVantrexSoapProxy.h"

namespace {

std::vector<std::string> failures;

std::string Text(const std::string& s) { return '"' + s + '"'; }
std::string Text(bool b) { return b ? "true" : "false"; }
std::string Text(int i) { return std::to_string(i); }
std::string Text(double d) {
  char b[32];
  std::snprintf(b, sizeof b, "%.17g", d);
  return b;
}

// A string result: an absent element reads as a text no operation answers.
std::string Got(const std::string* s) { return s ? *s : "(no element)"; }

// gSOAP's own account of a failed call: the fault's code, text and detail, or the transport's error.
std::string Failure(struct soap* soap) {
  char b[1024];
  soap_sprint_fault(soap, b, sizeof b);
  std::string s = b;
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s;
}

template <class T>
void Check(struct soap* soap, const std::string& what, int rc, const T& got, const T& want) {
  if (rc != SOAP_OK)
    failures.push_back(what + ": the call failed: " + Failure(soap));
  else if (!(got == want))
    failures.push_back(what + ": got " + Text(got) + ", want " + Text(want));
}

// wsdl2h marks the operations of both bindings as plain SOAP, and gSOAP writes the envelope of the
// first entry of the namespace table, SOAP 1.2 once any binding is (soap_set_version lasts only to
// the next call). The SOAP 1.1 proxy gets the table with the 1.1 envelope first.
const Namespace* Soap11Namespaces() {
  static std::vector<Namespace> table = [] {
    std::vector<Namespace> t;
    for (const Namespace* n = namespaces; n->id; ++n) t.push_back(*n);
    t.push_back(Namespace{});
    t[0].ns = "http://schemas.xmlsoap.org/soap/envelope/";
    t[0].in = "http://www.w3.org/2003/05/soap-envelope";
    t[1].ns = "http://schemas.xmlsoap.org/soap/encoding/";
    t[1].in = "http://www.w3.org/2003/05/soap-encoding";
    return t;
  }();
  return table.data();
}

template <class Proxy>
void Calls(const char* url, const std::string& tag, short version) {
  // gSOAP reads and writes strings as UTF-8 only when told so.
  Proxy p(url, SOAP_C_UTFSTRING);
  if (version == 1) soap_set_namespaces(p.soap, Soap11Namespaces());
  struct soap* s = p.soap;
  std::string key = "gsoap", eur = "EUR", usd = "USD", jpy = "JPY", gbp = "GBP", xyz = "XYZ", ats = "ATS";
  int rc;

  // Counts of currencies that no conversion here touches: conversions add to them.
  _vtx__CurrencyHits hits;
  _vtx__CurrencyHitsResponse hitsOut;
  hits.clientKey = &key;
  hits.currency = &gbp;
  rc = p.CurrencyHits(&hits, hitsOut);
  Check(s, tag + "CurrencyHits GBP, stored as 0xFFFFFFFF", rc, hitsOut.CurrencyHitsResult, 2147483647);
  hits.currency = &xyz;
  rc = p.CurrencyHits(&hits, hitsOut);
  Check(s, tag + "CurrencyHits XYZ", rc, hitsOut.CurrencyHitsResult, 0);

  _vtx__ConvertToNum num;
  _vtx__ConvertToNumResponse numOut;
  num.clientKey = &key;
  num.fromCurrency = &eur;
  num.toCurrency = &usd;
  num.amount = 10;
  rc = p.ConvertToNum(&num, numOut);
  Check(s, tag + "ConvertToNum", rc, numOut.ConvertToNumResult, 12.5);
  // gSOAP takes the version of the answer's envelope, which is the request's.
  if (s->version != version) failures.push_back(tag + "the answer came as SOAP version " + std::to_string(s->version));
  num.toCurrency = &jpy;
  num.amount = 1.2345;
  num.rounding = true;
  rc = p.ConvertToNum(&num, numOut);
  Check(s, tag + "ConvertToNum rounded", rc, numOut.ConvertToNumResult, 198.0);

  _vtx__ConvertToStr str;
  _vtx__ConvertToStrResponse strOut;
  std::string list = "USD;JPY", plus = "+", german = "DEU>";
  str.clientKey = &key;
  str.fromCurrency = &eur;
  str.toCurrency = &list;
  str.amount = 2;
  str.format = &plus;
  rc = p.ConvertToStr(&str, strOut);
  Check(s, tag + "ConvertToStr to a list", rc, Got(strOut.ConvertToStrResult), std::string("2.5;320"));
  str.fromCurrency = &usd;
  str.toCurrency = &eur;
  str.amount = 1234.5 * 1.25;
  str.rounding = true;
  str.format = &german;
  rc = p.ConvertToStr(&str, strOut);
  Check(s, tag + "ConvertToStr German", rc, Got(strOut.ConvertToStrResult), std::string("1.234,50 \u20ac"));

  _vtx__Currencies all;
  _vtx__CurrenciesResponse allOut;
  all.clientKey = &key;
  rc = p.Currencies(&all, allOut);
  Check(s, tag + "Currencies", rc, Got(allOut.CurrenciesResult), std::string("EUR;USD;GBP;JPY;CHF;DEM;XPF"));

  _vtx__CurrencyExists exists;
  _vtx__CurrencyExistsResponse existsOut;
  std::string lower = "usd";
  exists.clientKey = &key;
  exists.currency = &lower;
  rc = p.CurrencyExists(&exists, existsOut);
  Check(s, tag + "CurrencyExists usd", rc, existsOut.CurrencyExistsResult, true);
  exists.currency = &ats;
  rc = p.CurrencyExists(&exists, existsOut);
  Check(s, tag + "CurrencyExists ATS", rc, existsOut.CurrencyExistsResult, false);

  // An unknown currency: a fault with the caller's code in the answer's envelope, the service's text
  // and the exception's type in the detail.
  _vtx__CurrencyRegime regime;
  _vtx__CurrencyRegimeResponse regimeOut;
  regime.clientKey = &key;
  regime.currency = &ats;
  rc = p.CurrencyRegime(&regime, regimeOut);
  const char** code = soap_faultcode(s);
  const char* text = soap_fault_string(s);
  const char* detail = soap_fault_detail(s);
  const std::string want = version == 1 ? "SOAP-ENV:Client" : "SOAP-ENV:Sender";
  if (rc != SOAP_FAULT || !code || !*code || *code != want || !text || std::string(text) != "Currency not found." ||
      !detail || std::string(detail).find("<ExceptionType>System.ArgumentException<") == std::string::npos)
    failures.push_back(tag + "unknown currency: got error " + std::to_string(rc) + ": " + Failure(s) + ", want " +
                       want + " \"Currency not found.\" of a System.ArgumentException");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: client <service address>\n");
    return 2;
  }
  Calls<VantrexSoapProxy>(argv[1], "VantrexSoap ", 1);
  Calls<VantrexSoap12Proxy>(argv[1], "VantrexSoap12 ", 2);
  for (const std::string& f : failures) std::printf("%s\n", f.c_str());
  return failures.empty() ? 0 : 1;
}

// Envelopes, faults and the description of a small service, and its HTTP host.
#include "webservice/soap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/net.h"
#include "tests/support/text.h"
#include "tests/support/wait.h"
#include "webservice/httphost.h"

using namespace vtx::soap;
using vtxtest::Eventually;
using vtxtest::HttpConnection;

namespace {

// Target namespace of the test service. Operation elements, SOAPAction values and the WSDL
// soapAction attributes are built on it, so "urn:test:echo/Half" names the Half operation.
const char kNs[] = "urn:test:echo/";

// Builds five operations whose parameters and results cover string, double, boolean, int and no
// result. Each handler gets the parsed arguments in the order of its operation's parameter list,
// whatever order the request used.
Service MakeService() {
  Service s{"Echo", kNs, "A test service.", {}};
  s.operations.push_back(Operation{"Echo", "Echoes text.", {{"clientKey", Type::String}, {"text", Type::String}},
                                   Type::String, [](const std::vector<Value>& a) {
                                     // a[1] is text, the second parameter, and clientKey is never
                                     // read. A text that is absent or nil arrives with no value
                                     // and gives "<null>", while an empty element gives "[]".
                                     if (!a[1].text) return Value::Str("<null>");
                                     return Value::Str("[" + *a[1].text + "]");
                                   }});
  s.operations.push_back(Operation{"Half", "Halves.", {{"amount", Type::Double}, {"round", Type::Boolean}},
                                   Type::Double, [](const std::vector<Value>& a) {
                                     // std::round takes halves away from zero: amount 5 halves to
                                     // 2.5, and with round set the result is 3.
                                     double v = a[0].number / 2;
                                     return Value::Num(a[1].flag ? std::round(v) : v);
                                   }});
  s.operations.push_back(Operation{"Add", "Adds & ends <here>.", {{"a", Type::Int}, {"b", Type::Int}}, Type::Int,
                                   [](const std::vector<Value>& a) {
                                     // Both ints are widened to 64 bits before adding, so the sum
                                     // itself cannot overflow, and it is then narrowed to int32_t.
                                     // For example, 40 + 2 gives 42.
                                     return Value::Int(static_cast<int32_t>(int64_t{a[0].integer} + a[1].integer));
                                   }});
  // With result type None, the reply holds an empty PingResponse and no PingResult element.
  s.operations.push_back(Operation{"Ping", "Answers nothing.", {{"text", Type::String}}, Type::None,
                                   [](const std::vector<Value>&) { return Value::Nothing(); }});
  s.operations.push_back(Operation{"Fail", "Fails.", {}, Type::String, [](const std::vector<Value>&) -> Value {
                                     // The leading true marks the fault as the caller's. The tests
                                     // expect soap:Client in SOAP 1.1, soap:Sender with status 400
                                     // in SOAP 1.2, and "the caller's fault" in the log line. The
                                     // \r\n in the message is checked both escaped in the reply
                                     // and flattened in the log.
                                     throw ServiceFault(true, "System.ArgumentNullException",
                                                        "Value cannot be null.\r\nParameter name: Currency",
                                                        "Currency", 0x80004003);
                                   }});
  return s;
}

// The e prefix is bound to the chosen version's namespace and xsi is declared, so bodies can use
// xsi:nil. The prolog goes before the root element, for an XML declaration or a DOCTYPE.
std::string Envelope(const std::string& body, Version v = Version::Soap11, const std::string& prolog = "") {
  return prolog + "<e:Envelope xmlns:e=\"" + std::string(v == Version::Soap11 ? kSoap11Ns : kSoap12Ns) +
         "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><e:Body>" + body + "</e:Body></e:Envelope>";
}

// Dispatches without HTTP: type stands for the Content-Type header and action for the SOAPAction
// header, which stays empty unless given.
Reply Call(const std::string& xml, const std::string& type = "text/xml; charset=utf-8", const std::string& action = "") {
  // Built on first use and shared by every Call in this file.
  static Service s = MakeService();
  return Dispatch(s, xml.data(), xml.size(), type, action);
}

std::string Result(const Reply& r) {
  size_t b = r.body.find("Result>"), e = r.body.find("</", b);
  return b == std::string::npos ? "<none>" : r.body.substr(b + 7, e - b - 7);
}

}  // namespace

// Each case is the content of an Echo element whose t prefix is the service namespace. An
// unqualified text element is in no namespace, so it is not taken as the parameter and text stays
// absent.
TEST(Soap, StringsAreNullWhenAbsentOrNilAndEmptyWhenEmpty) {
  struct {
    const char* inner;
    const char* result;
  } cases[] = {
      {"", "&lt;null&gt;"},
      {"<t:text xsi:nil=\"true\"/>", "&lt;null&gt;"},
      {"<t:text xsi:nil=\"1\">ignored</t:text>", "&lt;null&gt;"},
      {"<t:text/>", "[]"},
      {"<t:text>a&amp;b</t:text>", "[a&amp;b]"},
      {"<t:text><![CDATA[<x>]]></t:text>", "[&lt;x&gt;]"},
      {"<text>unqualified</text>", "&lt;null&gt;"},
      // The text around comments and instructions; the first xsi:nil, its value as the parser reads it.
      {"<t:text>a<!--c-->b<?p i?>c</t:text>", "[abc]"},
      {"<t:text xsi:nil=\"false\" n:nil=\"true\" xmlns:n=\"http://www.w3.org/2001/XMLSchema-instance\">a</t:text>",
       "[a]"},
      {"<t:text xsi:nil=\" &#49;\">a</t:text>", "&lt;null&gt;"},
  };
  for (const auto& c : cases) {
    Reply r = Call(Envelope(std::string("<t:Echo xmlns:t=\"") + kNs + "\">" + c.inner + "</t:Echo>"));
    EXPECT_EQ(r.status, 200) << c.inner << r.body;
    // Result compares the reply's text still escaped: the handler's "<null>" arrives as
    // "&lt;null&gt;", and CDATA content "<x>" comes back as "&lt;x&gt;".
    EXPECT_EQ(Result(r), c.result) << c.inner;
  }
}

// Value-type parameters must appear exactly once and not be nil. Whitespace around a number is
// ignored, the booleans false, true, 1 and 0 are read, and INF passes through halving unchanged.
TEST(Soap, ValueTypesAreRequiredAndChecked) {
  auto half = [](const std::string& inner) {
    return Call(Envelope(std::string("<Half xmlns=\"") + kNs + "\">" + inner + "</Half>"));
  };
  Reply ok = half("<amount> 3 </amount><round>false</round>");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(Result(ok), "1.5");
  EXPECT_EQ(Result(half("<amount>5</amount><round>1</round>")), "3");
  EXPECT_EQ(Result(half("<amount>INF</amount><round>0</round>")), "INF");
  // The bad bodies, in order: amount absent, round absent, a comma decimal, a boolean spelled yes,
  // an unread infinity spelling, a nil double, and amount given twice. Each one is the caller's
  // fault.
  for (const char* bad : {"<round>true</round>", "<amount>1</amount>", "<amount>1,5</amount><round>true</round>",
                          "<amount>1</amount><round>yes</round>", "<amount>infinite</amount><round>true</round>",
                          "<amount xsi:nil=\"true\"/><round>true</round>",
                          "<amount>1</amount><amount>2</amount><round>true</round>"}) {
    Reply r = half(bad);
    EXPECT_EQ(r.status, 500) << bad;
    EXPECT_NE(r.body.find("<faultcode>soap:Client</faultcode>"), std::string::npos) << bad << r.body;
  }
}

// Each case pairs a request with a fragment of the expected fault text, and every one must be a
// 500 soap:Client fault. DOCTYPEs are refused whether they carry an internal subset, an external
// identifier, or an entity that is declared and used.
TEST(Soap, MalformedRequestsAreClientFaults) {
  const std::string echo = std::string("<Echo xmlns=\"") + kNs + "\"/>";
  struct {
    std::string xml;
    const char* message;
  } cases[] = {
      {"<not xml", "not well-formed"},
      {Envelope(echo, Version::Soap11, "<!DOCTYPE e:Envelope [<!ENTITY a \"aaaa\">]>"), "document type"},
      {"<!DOCTYPE x SYSTEM \"http://127.0.0.1:1/x.dtd\"><x/>", "document type"},
      // An entity declared and used: the library makes a document of its own for it, which goes.
      {"<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", "document type"},
      {"<x/>", "not a SOAP envelope"},
      {Envelope(echo, Version::Soap12), "namespace does not match"},
      {Envelope(""), "holds no operation"},
      {Envelope("<Nope xmlns=\"urn:test:echo/\"/>"), "Unknown operation: Nope"},
      {Envelope("<Echo xmlns=\"urn:other\"/>"), "Unknown operation: Echo"},
      {Envelope(echo + echo), "more than one"},
      // What is wrong first in the order of the checks, not in the document's: the whole document
      // is read before the envelope is looked at, the Body before its operation, the parameters in
      // the order of the operation's.
      {Envelope("<Nope xmlns=\"urn:test:echo/\"/>") + "<", "not well-formed"},
      {Envelope("<Echo xmlns=\"urn:test:echo/\"><text/><text/></Echo>" + echo), "more than one"},
      {Envelope("<Half xmlns=\"urn:test:echo/\"><round>yes</round><amount>x</amount></Half>"),
       "Parameter amount is not a double"},
      // A prefix of no namespace stays in the name.
      {Envelope("<p:Echo/>"), "Unknown operation: p:Echo"},
  };
  for (const auto& c : cases) {
    Reply r = Call(c.xml);
    EXPECT_EQ(r.status, 500) << c.xml;
    EXPECT_NE(r.body.find("soap:Client"), std::string::npos) << c.xml;
    EXPECT_NE(r.body.find(c.message), std::string::npos) << c.xml << "\n" << r.body;
  }
  // A JSON content type is refused with 415. A SOAPAction naming another operation than the body's
  // gives 500, while the matching action is answered normally.
  EXPECT_EQ(Call(Envelope(echo), "application/json").status, 415);
  EXPECT_EQ(Call(Envelope(echo), "text/xml", "\"urn:test:echo/Half\"").status, 500);
  EXPECT_EQ(Call(Envelope(echo), "text/xml", "\"urn:test:echo/Echo\"").status, 200);
}

// Envelopes whose shape would make the parser's work grow beyond their size are refused before it
// starts; texts, values and comments that only look like markup count for nothing.
TEST(Soap, EnvelopesBeyondTheShapeLimitsAreRefused) {
  // Wraps inner in an Echo element of the service namespace, as in the string tests.
  auto echo = [](const std::string& inner) {
    return Envelope(std::string("<t:Echo xmlns:t=\"") + kNs + "\">" + inner + "</t:Echo>");
  };
  // One empty x element with n attributes, a0 up to a(n-1), each valued "v".
  auto attributes = [](size_t n) {
    std::string tag = "<x";
    for (size_t i = 0; i < n; ++i) tag += " a" + std::to_string(i) + "=\"v\"";
    return tag + "/>";
  };
  // kMaxNodes y elements. With the Envelope, Body and Echo around them, the document is beyond the
  // element limit.
  std::string elements;
  for (size_t i = 0; i < kMaxNodes; ++i) elements += "<y/>";
  // 2000 tag-like sequences with attributes sit inside CDATA, followed by an escaped '>' after an
  // '=' and a comment holding a tag. None of this is markup, so it must count toward neither
  // limit.
  std::string markupInText = "<t:text><![CDATA[";
  for (int i = 0; i < 2000; ++i) markupInText += "<z a='1' b=2>";
  markupInText += "]]>a=b&gt;c<!-- <w x=1> --></t:text>";
  struct {
    std::string xml;
    const char* message;  // null: accepted
  } cases[] = {
      {echo(attributes(90000)), "more than 256 attributes"},
      {echo(attributes(kMaxAttributes + 1)), "more than 256 attributes"},
      {echo(attributes(kMaxAttributes) + "<t:text a='=\"=' b=\"'>=\">x</t:text>"), nullptr},
      {echo(elements), "more than 1024 elements"},
      {echo(markupInText), nullptr},
  };
  // A null message means the envelope must be answered with 200. The third case has exactly
  // kMaxAttributes attributes plus a text element whose quoted values hold '=' and the other quote
  // character, so counting has to follow the quoting.
  for (const auto& c : cases) {
    Reply r = Call(c.xml);
    if (!c.message) {
      EXPECT_EQ(r.status, 200) << r.body.substr(0, 400);
      continue;
    }
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("soap:Client"), std::string::npos);
    EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body.substr(0, 400);
  }
}

// SOAP 1.1 faults come with 500, a faultcode, a faultstring and detail elements. A caller's fault
// in SOAP 1.2 comes with 400, soap:Sender and the SOAP 1.2 content type.
TEST(Soap, FaultsCarryTypeParameterAndHResultInBothVersions) {
  const std::string fail = std::string("<Fail xmlns=\"") + kNs + "\"/>";
  Reply r11 = Call(Envelope(fail));
  EXPECT_EQ(r11.status, 500);
  // The \r of the message is written as &#xD; so that XML line-end normalization does not drop it,
  // while \n stays literal.
  for (const char* part : {"<faultcode>soap:Client</faultcode>", "<faultstring>Value cannot be null.&#xD;\nParameter name: Currency</faultstring>",
                           "<ExceptionType>System.ArgumentNullException</ExceptionType>",
                           "<ParameterName>Currency</ParameterName>", "<HResult>0x80004003</HResult>"})
    EXPECT_NE(r11.body.find(part), std::string::npos) << part << "\n" << r11.body;
  Reply r12 = Call(Envelope(fail, Version::Soap12), "application/soap+xml; charset=utf-8");
  EXPECT_EQ(r12.status, 400);
  EXPECT_NE(r12.body.find("<soap:Value>soap:Sender</soap:Value>"), std::string::npos) << r12.body;
  EXPECT_NE(r12.contentType.find("application/soap+xml"), std::string::npos);
}

TEST(Soap, TextIsMadeSafeForXml) {
  // <, >, & and " become references; the rows below show that ' is left as it is.
  EXPECT_EQ(XmlEscape("a<b>&\"c\""), "a&lt;b&gt;&amp;&quot;c&quot;");
  EXPECT_EQ(XmlEscape("\x01" "x"), "\xEF\xBF\xBDx");                      // control character
  EXPECT_EQ(XmlEscape("\xC3\xA9\xE2\x82\xAC"), "\xC3\xA9\xE2\x82\xAC");  // é €
  EXPECT_EQ(XmlEscape("\xC3"), "\xEF\xBF\xBD");                          // cut sequence
  EXPECT_EQ(XmlEscape("\xED\xA0\x80"), "\xEF\xBF\xBD");                  // a lone surrogate
  // Each byte of the overlong pair is replaced on its own, so two replacement sequences come out.
  EXPECT_EQ(XmlEscape("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");          // overlong
  EXPECT_EQ(XmlEscape("\xF0\x9F\x92\xB6"), "\xF0\x9F\x92\xB6");
  // ASCII text alone and beside other characters comes out alike.
  const struct {
    std::string in, out;
  } rows[] = {
      {"a<b>&\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;"},
      {"\r\n\t", "&#xD;\n\t"},
      {std::string("\0\x1F\x7F", 3), "\xEF\xBF\xBD\xEF\xBF\xBD\x7F"},
      {"'urn:x/'", "'urn:x/'"},
  };
  // Each row is checked alone and again with a two-byte UTF-8 character appended, so ASCII-only
  // and mixed input must be escaped alike. The rows show \r written as &#xD;, \n and \t kept, NUL
  // and 0x1F replaced, and 0x7F kept.
  for (const auto& r : rows) {
    EXPECT_EQ(XmlEscape(r.in), r.out) << r.in;
    EXPECT_EQ(XmlEscape(r.in + "\xC3\xA9"), r.out + "\xC3\xA9") << r.in;
  }
}

// Each value must read back exactly from its printed text; the list covers a repeating fraction, a
// large power of ten, a tiny negative and zero.
TEST(Soap, DoublesReadAndPrintShortestRoundTrip) {
  for (double d : {0.1, 1.0 / 3, 1e21, -2.5e-300, 123456789.125, 0.0})
    {
      double back;
      ASSERT_TRUE(ParseDouble(DoubleText(d), &back)) << DoubleText(d);
      EXPECT_EQ(back, d);
    }
  // Shortest form: 0.1 prints as "0.1", not as the longer decimal of its binary value.
  EXPECT_EQ(DoubleText(0.1), "0.1");
  EXPECT_EQ(DoubleText(-HUGE_VAL), "-INF");
  double d;
  // Infinity is read in either case, with a sign, and spelled in full. NaN, a '+' with no integer
  // digits, and an exponent after a trailing '.' are read too.
  for (const char* inf : {"INF", "inf", "+Infinity"}) {
    EXPECT_TRUE(ParseDouble(inf, &d)) << inf;
    EXPECT_EQ(d, HUGE_VAL);
  }
  EXPECT_TRUE(ParseDouble("NaN", &d));
  EXPECT_TRUE(std::isnan(d));
  EXPECT_TRUE(ParseDouble("+.5", &d));
  EXPECT_EQ(d, 0.5);
  EXPECT_TRUE(ParseDouble("5.E2", &d));
  EXPECT_EQ(d, 500);
  // Refused: empty text, a lone '.', an exponent without mantissa, an exponent without digits,
  // hex, an inner space, text after NaN or Inf, and an exponent that overflows.
  for (const char* bad : {"", ".", "e5", "1e", "0x10", "1 2", "nan1", "Inf2", "1e999"})
    EXPECT_FALSE(ParseDouble(bad, &d)) << bad;
}

TEST(Soap, DescriptionIsValidXmlWithBothPorts) {
  Service s = MakeService();
  std::string wsdl = WriteWsdl(s, "http://127.0.0.1:1/echo");
  vtxtest::TempDir dir;
  std::ofstream(dir / "echo.wsdl") << wsdl;
  std::string cmd = "xmllint --noout --nonet '" + (dir / "echo.wsdl") + "'";
  // std::system gives 0 when the shell ran xmllint and xmllint reported no error.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  for (const char* part : {"elementFormDefault=\"qualified\"", "<wsdl:port name=\"EchoSoap\"",
                           "<wsdl:port name=\"EchoSoap12\"", "soapAction=\"urn:test:echo/Half\"",
                           "<s:element minOccurs=\"0\" maxOccurs=\"1\" name=\"text\" type=\"s:string\"/>",
                           "<s:element minOccurs=\"1\" maxOccurs=\"1\" name=\"amount\" type=\"s:double\"/>",
                           "<wsdl:documentation xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\">Halves.</wsdl:documentation>"})
    EXPECT_NE(wsdl.find(part), std::string::npos) << part;
}

TEST(Soap, IntsAndOperationsWithoutResult) {
  auto add = [](const std::string& a, const std::string& b) {
    return Call(Envelope(std::string("<Add xmlns=\"") + kNs + "\"><a>" + a + "</a><b>" + b + "</b></Add>"));
  };
  // Ints are read with surrounding whitespace and a leading '+', and the lowest int32 value is
  // read as well.
  EXPECT_EQ(Result(add(" 40 ", "+2")), "42");
  EXPECT_EQ(Result(add("-2147483648", "0")), "-2147483648");
  // Refused, each with "is not an int": one past the int32 maximum, a decimal, empty text, hex, a
  // space after the sign, and an exponent.
  for (const char* bad : {"2147483648", "1.0", "", "0x10", "- 1", "1e3"}) {
    Reply r = add(bad, "1");
    EXPECT_EQ(r.status, 500) << bad;
    EXPECT_NE(r.body.find("is not an int"), std::string::npos) << bad << r.body;
  }
  Reply ping = Call(Envelope(std::string("<Ping xmlns=\"") + kNs + "\"><text>x</text></Ping>"));
  EXPECT_EQ(ping.status, 200);
  // The response element is in the service namespace and empty; the WSDL mirrors it with an empty
  // complexType.
  EXPECT_NE(ping.body.find("<PingResponse xmlns=\"urn:test:echo/\"></PingResponse>"), std::string::npos) << ping.body;
  EXPECT_EQ(ping.body.find("PingResult"), std::string::npos);
  std::string wsdl = WriteWsdl(MakeService(), "http://127.0.0.1:1/echo");
  EXPECT_NE(wsdl.find("<s:element name=\"PingResponse\"><s:complexType/></s:element>"), std::string::npos);
  EXPECT_NE(wsdl.find("<s:element minOccurs=\"1\" maxOccurs=\"1\" name=\"a\" type=\"s:int\"/>"), std::string::npos);
  EXPECT_NE(wsdl.find("name=\"AddResult\" type=\"s:int\""), std::string::npos);
}

TEST(Soap, HeadersThatMustBeUnderstoodAndUnknownEnvelopes) {
  const std::string echo = std::string("<Echo xmlns=\"") + kNs + "\"><text>x</text></Echo>";
  // Puts a Header before the Body in the given version's namespace; unlike Envelope, no xsi is
  // declared.
  auto withHeader = [&](const std::string& header, Version v) {
    const char* ns = v == Version::Soap11 ? kSoap11Ns : kSoap12Ns;
    return std::string("<e:Envelope xmlns:e=\"") + ns + "\"><e:Header>" + header + "</e:Header><e:Body>" + echo +
           "</e:Body></e:Envelope>";
  };
  // In SOAP 1.1, mustUnderstand "1" on an unknown header gives a MustUnderstand fault, while "0",
  // no attribute, or an attribute outside the envelope namespace do not. A header aimed at another
  // actor, or in 1.2 at role none, is passed over. In the last case the undeclared q prefix stays
  // in the name, and the fault names "q:Auth".
  const struct {
    std::string header;
    Version version;
    int status;
    const char* part;
  } cases[] = {
      {"<h:Auth xmlns:h=\"urn:h\" e:mustUnderstand=\"1\">k</h:Auth>", Version::Soap11, 500,
       "<faultcode>soap:MustUnderstand</faultcode><faultstring>The SOAP header Auth was not understood.</faultstring>"},
      {"<h:Auth xmlns:h=\"urn:h\" e:mustUnderstand=\"0\">k</h:Auth>", Version::Soap11, 200, "[x]"},
      {"<h:Auth xmlns:h=\"urn:h\">k</h:Auth>", Version::Soap11, 200, "[x]"},
      {"<h:Auth xmlns:h=\"urn:h\" mustUnderstand=\"1\">k</h:Auth>", Version::Soap11, 200, "[x]"},  // not SOAP's
      {"<h:Auth xmlns:h=\"urn:h\" e:mustUnderstand=\"1\" e:actor=\"urn:other-node\">k</h:Auth>", Version::Soap11,
       200, "[x]"},
      {"<h:Auth xmlns:h=\"urn:h\" e:mustUnderstand=\"true\">k</h:Auth>", Version::Soap12, 500,
       "<soap:Header><soap:NotUnderstood xmlns:h=\"urn:h\" qname=\"h:Auth\"/></soap:Header>"},
      {"<h:Auth xmlns:h=\"urn:h\" e:mustUnderstand=\"true\" "
       "e:role=\"http://www.w3.org/2003/05/soap-envelope/role/none\">k</h:Auth>",
       Version::Soap12, 200, "[x]"},
      {"<h:Auth xmlns:h=\"urn:h\"/><q:Auth e:mustUnderstand=\"1\"/><h:Key xmlns:h=\"urn:h\" e:mustUnderstand=\"1\"/>",
       Version::Soap11, 500, "<faultstring>The SOAP header q:Auth was not understood.</faultstring>"},
  };
  for (const auto& c : cases) {
    // The content type follows the version: text/xml for SOAP 1.1, application/soap+xml for 1.2.
    Reply r = Call(withHeader(c.header, c.version),
                   c.version == Version::Soap11 ? "text/xml" : "application/soap+xml");
    EXPECT_EQ(r.status, c.status) << c.header << r.body;
    EXPECT_NE(r.body.find(c.part), std::string::npos) << c.header << "\n" << r.body;
  }
  // An envelope in no namespace or a foreign one is a VersionMismatch. The fault's form follows
  // the content type: a 1.1 faultcode for the default text/xml, a 1.2 Value for
  // application/soap+xml.
  for (const char* ns : {"", " xmlns=\"http://example.com/not-soap\""}) {
    Reply r = Call(std::string("<Envelope") + ns + "><Body>" + echo + "</Body></Envelope>");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("<faultcode>soap:VersionMismatch</faultcode>"), std::string::npos) << r.body;
    r = Call(std::string("<Envelope") + ns + "/>", "application/soap+xml");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("<soap:Value>soap:VersionMismatch</soap:Value>"), std::string::npos) << r.body;
  }
}

// The page must parse as HTML under xmllint. It links to the given WSDL address, lists each
// operation as a dt/dd pair with its description escaped, and shows the service description.
TEST(Soap, ServicePageListsTheOperations) {
  std::string page = WriteServicePage(MakeService(), "http://127.0.0.1:1/echo?wsdl");
  vtxtest::TempDir dir;
  std::ofstream(dir / "page.html") << page;
  std::string cmd = "xmllint --html --noout --nonet '" + (dir / "page.html") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  for (const char* part : {"<a href=\"http://127.0.0.1:1/echo?wsdl\">", "<dt>Half</dt><dd>Halves.</dd>",
                           "<dt>Add</dt><dd>Adds &amp; ends &lt;here&gt;.</dd>", "A test service."})
    EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
}

// Every failed call names its operation, its fault code and its text; successes say nothing.
TEST(Soap, FailedCallsCarryALogLine) {
  Reply ok = Call(Envelope("<Echo xmlns=\"urn:test:echo/\"><text>hi</text></Echo>"));
  EXPECT_EQ(ok.failure, "");
  Reply fault = Call(Envelope("<Fail xmlns=\"urn:test:echo/\"/>"));
  // The line names the operation, the HResult, the exception type and whose fault it is; the \r
  // and \n of the message each become a space.
  EXPECT_EQ(fault.failure,
            "Fail failed with 0x80004003 (System.ArgumentNullException, the caller's fault): Value cannot be null.  "
            "Parameter name: Currency");
  Reply unknown = Call(Envelope("<Nothing xmlns=\"urn:test:echo/\"/>"));
  // With no known operation the line starts with "a request" in place of a name and still carries
  // a hex code.
  EXPECT_EQ(unknown.failure.rfind("a request failed with 0x", 0), 0u) << unknown.failure;
  Reply type = Call(Envelope(""), "text/plain");
  // A refused content type gives a line naming the type, with no fault code.
  EXPECT_EQ(type.failure, "a request refused: content type \"text/plain\"");
}

namespace {
// Runs curl through the shell and returns everything it printed, stderr included. -s hides
// progress, and -g turns off URL globbing so the brackets of IPv6 URLs pass through. The arguments
// are pasted into the command line, so callers quote them; the result is empty when the process
// cannot start.
std::string Curl(const std::string& args) {
  std::string out;
  FILE* p = popen(("curl -s -g " + args + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
}  // namespace

// One listener per port: a second host on a port in use is refused with the reason; IPv6
// addresses are written in brackets; each failed call reaches the host's log.
TEST(Host, PortInUseIPv6AndTheLogOfFailedCalls) {
  static const Service service = MakeService();
  HostOptions options;
  // Port 0 lets the system choose a free port, and Port() reports the one bound.
  options.port = 0;
  options.path = "/Echo";
  std::mutex m;
  std::vector<std::string> logged;
  // The host calls log while the test thread waits on curl, so the vector is guarded by m.
  options.log = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(m);
    logged.push_back(line);
  };
  HttpHost first(service);
  std::string error;
  ASSERT_TRUE(first.Start(options, &error)) << error;
  EXPECT_EQ(first.Url(), "http://127.0.0.1:" + std::to_string(first.Port()) + "/Echo");

  // Same options on the first host's port: the second Start must fail, and the error must name the
  // address, the port and the cause.
  HostOptions same = options;
  same.port = first.Port();
  HttpHost second(service);
  EXPECT_FALSE(second.Start(same, &error));
  EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + std::to_string(first.Port()) + ": the port is in use by another program");

  std::string body = Envelope("<Fail xmlns=\"urn:test:echo/\"/>");
  // The envelope holds only double quotes, so inside single quotes the shell passes it unchanged.
  std::string answer = Curl("-H 'Content-Type: text/xml' --data-binary '" + body + "' " + first.Url());
  EXPECT_NE(answer.find("Value cannot be null."), std::string::npos) << answer;
  {
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("Fail failed with 0x80004003", 0), 0u) << logged[0];
  }

  HostOptions v6 = options;
  // On the IPv6 loopback, Url() puts the address in brackets, and the WSDL served at ?wsdl uses
  // the same bracketed form in its location.
  v6.address = "::1";
  HttpHost ipv6(service);
  ASSERT_TRUE(ipv6.Start(v6, &error)) << error;
  EXPECT_EQ(ipv6.Url(), "http://[::1]:" + std::to_string(ipv6.Port()) + "/Echo");
  std::string wsdl = Curl("'" + ipv6.Url() + "?wsdl'");
  EXPECT_NE(wsdl.find("location=\"http://[::1]:" + std::to_string(ipv6.Port()) + "/Echo\""), std::string::npos)
      << wsdl.substr(0, 300);
  // Addresses with colons are bracketed; IPv4 addresses are not.
  EXPECT_EQ(Authority("fe80::1", 8080), "[fe80::1]:8080");
  EXPECT_EQ(Authority("10.0.0.1", 80), "10.0.0.1:80");
}

// A call that may wait runs apart from the host's one event loop: a quick call on another
// keep-alive connection answers meanwhile, the waiting call answers on its own connection, which
// serves on, and Stop lets a call under way give its answer.
TEST(Host, ACallThatMayWaitHoldsUpNoOtherConnection) {
  // Static, so the handler lambda can reach them without captures. waiting counts calls inside the
  // handler, and release lets them return.
  static std::atomic<bool> release{false};
  static std::atomic<int> waiting{0};
  static const Service service = [] {
    Service s = MakeService();
    s.operations.push_back(Operation{"Wait", "Waits to be let go.", {{"text", Type::String}}, Type::String,
                                     [](const std::vector<Value>& a) {
                                       ++waiting;
                                       // Polls until release is set; the outcome of the wait is
                                       // not checked.
                                       Eventually([] { return release.load(); });
                                       --waiting;
                                       return Value::Str("waited " + a[0].text.value_or(""));
                                     }});
    return s;
  }();
  HostOptions options;
  options.port = 0;
  options.path = "/Echo";
  // With one thread, the quick calls answering while Wait holds shows that Wait runs apart from
  // it; mayWait picks Wait by name.
  options.threads = 1;
  options.log = [](const std::string&) {};
  options.mayWait = [](const Operation& op) { return std::string(op.name) == "Wait"; };
  HttpHost host(service);
  std::string error;
  ASSERT_TRUE(host.Start(options, &error)) << error;
  const std::string wait = Envelope("<Wait xmlns=\"urn:test:echo/\"><text>w</text></Wait>");
  const std::string echo = Envelope("<Echo xmlns=\"urn:test:echo/\"><clientKey/><text>q</text></Echo>");

  HttpConnection slow(host.Port()), quick(host.Port());
  std::string slowAnswer;
  std::atomic<int> slowStatus{-1};
  // The Wait call runs on its own thread, and slowStatus stays -1 until its Post returns.
  std::thread slowCall([&] { slowStatus = slow.Post("/Echo", wait, &slowAnswer); });
  // Returns once the handler is inside Wait, so the quick calls below overlap it.
  ASSERT_TRUE(Eventually([] { return waiting.load() == 1; }));
  for (int i = 0; i < 3; ++i) {
    std::string answer;
    EXPECT_EQ(quick.Post("/Echo", echo, &answer), 200);
    EXPECT_NE(answer.find("[q]"), std::string::npos) << answer;
  }
  // Still -1 after three quick answers: the slow call has not answered.
  EXPECT_EQ(slowStatus.load(), -1);
  release = true;
  slowCall.join();
  EXPECT_EQ(slowStatus.load(), 200);
  EXPECT_NE(slowAnswer.find("waited w"), std::string::npos) << slowAnswer;
  std::string answer;
  // The kept-alive slow connection serves a further call once its wait is over.
  EXPECT_EQ(slow.Post("/Echo", echo, &answer), 200);
  EXPECT_NE(answer.find("[q]"), std::string::npos) << answer;

  // Second round: Stop is called while a Wait call is under way, and letGo releases that call
  // after 300 ms. The call must still answer 200 with its text; answer is written by lastCall and
  // read only after the join.
  release = false;
  HttpConnection last(host.Port());
  std::atomic<int> lastStatus{-1};
  std::thread lastCall([&] { lastStatus = last.Post("/Echo", wait, &answer); });
  ASSERT_TRUE(Eventually([] { return waiting.load() == 1; }));
  std::thread letGo([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release = true;
  });
  host.Stop();
  letGo.join();
  lastCall.join();
  EXPECT_EQ(lastStatus.load(), 200);
  EXPECT_NE(answer.find("waited w"), std::string::npos) << answer;
}

// The HTTP charset reads a body whose document names no encoding; the document's own name, or a
// byte order mark, wins over it; a charset nobody knows is the caller's fault. The charset, UTF-8
// too, stands for the encoding in place of the parser's guess from the first bytes.
TEST(Soap, TheHttpCharsetReadsABodyThatNamesNoEncoding) {
  // The same envelope written with ISO-8859-1 and with UTF-8 bytes; neither form has an XML
  // declaration naming an encoding.
  const std::string latin1 = Envelope(std::string("<t:Echo xmlns:t=\"") + kNs + "\"><t:text>caf\xE9</t:text></t:Echo>");
  const std::string utf8 = Envelope(std::string("<t:Echo xmlns:t=\"") + kNs + "\"><t:text>caf\xC3\xA9</t:text></t:Echo>");
  // The whole document, declaration included, is encoded as IBM037, so only the parser's look at
  // its first bytes can read it.
  const std::string ebcdic = vtxtest::Encode(
      "<?xml version=\"1.0\"?>" + Envelope(std::string("<t:Echo xmlns:t=\"") + kNs + "\"><t:text>cafe</t:text></t:Echo>"),
      "IBM037");
  struct {
    std::string body, type;
    int status;
    const char* result;  // the result, or a part of the fault's text
  } cases[] = {
      {latin1, "text/xml; charset=ISO-8859-1", 200, "[caf\xC3\xA9]"},
      {latin1, "text/xml; Charset=\"iso-8859-1\"", 200, "[caf\xC3\xA9]"},
      {"<?xml version=\"1.0\"?>" + latin1, "text/xml; charset=iso-8859-1", 200, "[caf\xC3\xA9]"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>" + utf8, "text/xml; charset=iso-8859-1", 200, "[caf\xC3\xA9]"},
      {"\xEF\xBB\xBF" + utf8, "text/xml; charset=iso-8859-1", 200, "[caf\xC3\xA9]"},
      {utf8, "text/xml", 200, "[caf\xC3\xA9]"},
      {utf8, "text/xml; charset=no-such-charset", 500, nullptr},
      {ebcdic, "text/xml", 200, "[cafe]"},
      {ebcdic, "text/xml; charset=utf-8", 500, "not well-formed"},
  };
  // The result always comes back in UTF-8, whatever the body's encoding. The parameter name is
  // matched in any case and its value may be quoted. A declared encoding or a byte order mark wins
  // over the HTTP charset. A charset the service cannot read gives a 500 naming it, with its
  // quotes escaped.
  for (const auto& c : cases) {
    Reply r = Call(c.body, c.type);
    EXPECT_EQ(r.status, c.status) << c.type << " " << r.body;
    if (c.status == 200)
      EXPECT_EQ(Result(r), c.result) << c.type;
    else if (c.result)
      EXPECT_NE(r.body.find(c.result), std::string::npos) << c.type << " " << r.body;
    else
      EXPECT_NE(r.body.find("charset &quot;no-such-charset&quot; is not one the service reads"), std::string::npos) << r.body;
  }
  // Finds charset among other parameters and strips its quotes and trailing space; without a
  // charset the result is empty.
  EXPECT_EQ(CharsetOf("text/xml; action=x; charset=\"utf-8\" "), "utf-8");
  EXPECT_EQ(CharsetOf("text/xml"), "");
}

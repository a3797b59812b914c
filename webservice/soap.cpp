#include "webservice/soap.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/codepage.h"
#include "platform/errors.h"

namespace vtx::soap {

const char kSoap11Ns[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kSoap12Ns[] = "http://www.w3.org/2003/05/soap-envelope";
namespace {
const char kXsiNs[] = "http://www.w3.org/2001/XMLSchema-instance";

[[noreturn]] void Malformed(const std::string& message, uint32_t hr = E_INVALIDDATA) {
  throw ServiceFault(true, "System.Web.Services.Protocols.SoapException", message, "", hr);
}

struct CtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
struct HandlerClose {
  void operator()(xmlCharEncodingHandler* h) const { xmlCharEncCloseFunc(h); }
};

// The library's own messages (a declared encoding that the bytes do not hold: "encoding error :
// ...") would reach stderr past the service's limit on log lines, while the call that failed is
// logged there anyway: they are dropped. The library keeps its handlers for each thread, so each
// thread that parses sets them.
void DropMessage(void*, const char*, ...) {}

void SilenceLibraryMessages() {
  thread_local bool silenced = false;
  if (silenced) return;
  xmlSetGenericErrorFunc(nullptr, DropMessage);
  xmlStructuredErrorFunc none = [](void*, auto*) {};  // the error's constness differs between versions
  xmlSetStructuredErrorFunc(nullptr, none);
  silenced = true;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A caller's text for a log line: one line, at most 300 bytes.
std::string Printable(const std::string& text) {
  std::string out = text.substr(0, 300);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

bool Is(const xmlChar* s, const char* text) { return s && std::strcmp(reinterpret_cast<const char*>(s), text) == 0; }

// An element's name as the library's tree would spell it: with its prefix where the prefix is of
// no namespace.
std::string NameOf(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
  std::string name;
  if (prefix && !uri) name.append(reinterpret_cast<const char*>(prefix)).append(":");
  return name.append(reinterpret_cast<const char*>(local));
}

// An attribute's value, trimmed. The parser hands an ampersand on as "&#38;" (for a tree to read
// again), and nothing else in a value starts with one.
std::string AttributeValue(const xmlChar* value, const xmlChar* end) {
  std::string v;
  for (const char *p = reinterpret_cast<const char*>(value), *e = reinterpret_cast<const char*>(end); p < e;) {
    const bool amp = e - p >= 5 && std::memcmp(p, "&#38;", 5) == 0;
    v += amp ? '&' : *p;
    p += amp ? 5 : 1;
  }
  return Trim(v);
}

// The parser's attributes of an element: five pointers each (name, prefix, namespace, value and
// the value's end).
struct Attributes {
  const xmlChar** at;
  int count;
};

bool IsNil(Attributes attrs) {
  for (int i = 0; i < attrs.count; ++i) {
    const xmlChar** a = attrs.at + 5 * i;
    if (!Is(a[2], kXsiNs) || !Is(a[0], "nil")) continue;
    std::string t = AttributeValue(a[3], a[4]);
    return t == "true" || t == "1";
  }
  return false;
}

// xs:int: an optional sign and decimal digits within 32 bits.
bool ParseInt(const std::string& t, int32_t* out) {
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size()) return false;
  int64_t v = 0;
  for (size_t k = i; k < t.size(); ++k) {
    if (t[k] < '0' || t[k] > '9') return false;
    v = v * 10 + (t[k] - '0');
    if (v > 2147483648LL) return false;
  }
  if (t[0] == '-') v = -v;
  if (v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// A header block addressed to this node that it must understand (it understands none).
bool MustUnderstand(Attributes attrs, Version version) {
  const char* envNs = version == Version::Soap12 ? kSoap12Ns : kSoap11Ns;
  bool must = false;
  for (int i = 0; i < attrs.count; ++i) {
    const xmlChar** a = attrs.at + 5 * i;
    if (!Is(a[2], envNs)) continue;
    std::string v = AttributeValue(a[3], a[4]);
    if (Is(a[0], "mustUnderstand")) {
      must = v == "1" || (version == Version::Soap12 && v == "true");
    } else if (version == Version::Soap11 && Is(a[0], "actor")) {
      if (v != "http://schemas.xmlsoap.org/soap/actor/next") return false;  // for another node
    } else if (version == Version::Soap12 && Is(a[0], "role")) {
      if (v != "http://www.w3.org/2003/05/soap-envelope/role/next" &&
          v != "http://www.w3.org/2003/05/soap-envelope/role/ultimateReceiver")
        return false;
    }
  }
  return must;
}

// What the checks of a request look at, gathered from the parser's events in one pass: the
// envelope's element, the part that must be the Body, the first header block to be understood,
// the Body's elements and the operation's: its own text and its parameters' elements.
struct Argument {
  bool found = false;
  bool nil = false;
  bool holdsElement = false;
  std::string text;
};

struct Reading {
  Reading(const Service& s, Version v) : service(s), version(v), envNs(v == Version::Soap12 ? kSoap12Ns : kSoap11Ns) {}

  const Service& service;
  const Version version;
  const char* const envNs;
  bool doctype = false;
  bool outOfMemory = false;
  int depth = 0;  // of the element open; the envelope's is 1

  enum class Ns { Ours, OtherSoap, None };
  bool envelope = false;  // the document's element is named Envelope
  Ns envelopeNs = Ns::None;

  // The envelope's elements: a Header may come first; the one after it, or the first, is the Body.
  int parts = 0;
  bool firstIsHeader = false, inHeader = false, inBody = false;
  enum class Part { Missing, Body, Other } part = Part::Missing;
  bool notUnderstood = false;
  std::string blockName, blockNs;

  // The Body's elements, the first the operation's.
  int bodyElements = 0;
  bool inOperation = false, operationText = false;
  std::string operationName;
  const Operation* op = nullptr;
  std::vector<Argument> args;
  int param = -1;                // the parameter whose element is open
  const char* twice = nullptr;  // the first parameter given twice

  void Start(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, Attributes attrs) {
    ++depth;
    if (depth == 1) {
      envelope = !(prefix && !uri) && Is(local, "Envelope");
      envelopeNs = Is(uri, envNs) ? Ns::Ours : Is(uri, kSoap11Ns) || Is(uri, kSoap12Ns) ? Ns::OtherSoap : Ns::None;
      return;
    }
    if (!envelope || envelopeNs != Ns::Ours) return;
    if (depth == 2) {
      ++parts;
      if (parts == 1 && Is(uri, envNs) && Is(local, "Header")) {
        firstIsHeader = inHeader = true;
      } else if (parts == 1 || (parts == 2 && firstIsHeader)) {
        inBody = Is(uri, envNs) && Is(local, "Body");
        part = inBody ? Part::Body : Part::Other;
      }
    } else if (depth == 3 && inHeader) {
      if (!notUnderstood && MustUnderstand(attrs, version)) {
        notUnderstood = true;
        blockName = NameOf(local, prefix, uri);
        blockNs = uri ? reinterpret_cast<const char*>(uri) : "";
      }
    } else if (depth == 3 && inBody) {
      if (++bodyElements > 1) return;
      inOperation = true;
      operationName = NameOf(local, prefix, uri);
      op = Is(uri, service.ns.c_str()) ? service.Find(operationName) : nullptr;
      if (op) args.resize(op->params.size());
    } else if (depth == 4 && inOperation && op) {
      param = -1;
      if (!Is(uri, service.ns.c_str())) return;  // not ours: ignored, as unknown elements are
      for (size_t i = 0; i < args.size(); ++i) {
        if (!Is(local, op->params[i].name)) continue;
        if (args[i].found) {
          if (!twice) twice = op->params[i].name;
          continue;
        }
        args[i].found = true;
        args[i].nil = IsNil(attrs);
        param = static_cast<int>(i);
      }
    } else if (depth == 5 && param >= 0) {
      args[static_cast<size_t>(param)].holdsElement = true;
    }
  }

  void End() {
    if (depth == 2) {
      inHeader = inBody = false;
    } else if (depth == 3) {
      inOperation = false;
    } else if (depth == 4) {
      param = -1;
    }
    --depth;
  }

  void Text(const xmlChar* text, int length) {
    const char* s = reinterpret_cast<const char*>(text);
    if (depth == 3 && inOperation) {
      operationText = operationText || !std::all_of(s, s + length, Blank);
    } else if (depth == 4 && param >= 0) {
      args[static_cast<size_t>(param)].text.append(s, static_cast<size_t>(length));
    }
  }
};

// The parser's events go to the request's Reading, which the context carries. Nothing in them
// throws but a shortage of memory, which stops the parser.
Reading& ReadingOf(void* ctx) { return *static_cast<Reading*>(static_cast<xmlParserCtxt*>(ctx)->_private); }

template <typename F>
void Safely(void* ctx, F f) {
  try {
    f(ReadingOf(ctx));
  } catch (...) {
    ReadingOf(ctx).outOfMemory = true;
    xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
  }
}

void OnStart(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int, const xmlChar**,
             int attributes, int, const xmlChar** attrs) {
  Safely(ctx, [&](Reading& r) { r.Start(local, prefix, uri, Attributes{attrs, attributes}); });
}
void OnEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { ReadingOf(ctx).End(); }
void OnText(void* ctx, const xmlChar* text, int length) {
  Safely(ctx, [&](Reading& r) { r.Text(text, length); });
}

// The parser stops at a document type declaration: no internal subset, no entities, no DTD fetch.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  ReadingOf(ctx).doctype = true;
  xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}

// This thread's parser context, kept from one request to the next: making one takes a lock of the
// library's (for its dictionary's seed) that every request would otherwise queue on. Its handlers
// build no tree: the events go to the request's Reading, comments and instructions nowhere. It is
// made anew after a request that went wrong, and before its dictionary of names grows large.
constexpr size_t kParserNames = 4096;
constexpr unsigned kParserUses = 10000;
thread_local std::unique_ptr<xmlParserCtxt, CtxtFree> t_parser;
thread_local unsigned t_parserUses = 0;

xmlParserCtxt* ThreadParser() {
  if (t_parser && (++t_parserUses > kParserUses || static_cast<size_t>(xmlDictSize(t_parser->dict)) > kParserNames)) t_parser.reset();
  if (!t_parser) {
    t_parser.reset(xmlNewParserCtxt());
    if (!t_parser) throw std::bad_alloc();
    xmlSAXHandler* sax = t_parser->sax;
    sax->internalSubset = RefuseDoctype;
    sax->externalSubset = RefuseDoctype;
    sax->startDocument = nullptr;
    sax->endDocument = nullptr;
    sax->startElementNs = OnStart;
    sax->endElementNs = OnEnd;
    sax->characters = OnText;
    sax->ignorableWhitespace = OnText;
    sax->reference = nullptr;
    sax->comment = nullptr;
    sax->processingInstruction = nullptr;
    t_parserUses = 0;
  }
  return t_parser.get();
}

// The text of a parameter's element, which holds no element.
std::string& Content(const Param& p, Argument& a) {
  if (a.holdsElement) Malformed(std::string("Element ") + p.name + " must hold text only.");
  return a.text;
}

Value ReadValue(const Param& p, Argument& a) {
  if (p.type == Type::String) {
    if (a.nil) return Value::Str(std::nullopt);
    return Value::Str(std::move(Content(p, a)));
  }
  if (a.nil) Malformed(std::string("Parameter ") + p.name + " requires a value.", E_INVALIDARG);
  std::string t = Trim(Content(p, a));
  if (p.type == Type::Int) {
    int32_t v = 0;
    if (!ParseInt(t, &v)) Malformed(std::string("Parameter ") + p.name + " is not an int.", E_INVALIDARG);
    return Value::Int(v);
  }
  if (p.type == Type::Boolean) {
    if (t == "true" || t == "1") return Value::Bool(true);
    if (t == "false" || t == "0") return Value::Bool(false);
    Malformed(std::string("Parameter ") + p.name + " is not a boolean.", E_INVALIDARG);
  }
  double d;
  if (!ParseDouble(t, &d)) Malformed(std::string("Parameter ") + p.name + " is not a double.", E_INVALIDARG);
  return Value::Num(d);
}

const char* TypeName(Type t) {
  switch (t) {
    case Type::String: return "s:string";
    case Type::Double: return "s:double";
    case Type::Boolean: return "s:boolean";
    case Type::Int: return "s:int";
    case Type::None: break;
  }
  return "s:string";
}

std::string ValueText(const Value& v) {
  switch (v.type) {
    case Type::String: return XmlEscape(v.text ? *v.text : std::string());
    case Type::Double: return DoubleText(v.number);
    case Type::Boolean: return v.flag ? "true" : "false";
    case Type::Int: return std::to_string(v.integer);
    case Type::None: break;
  }
  return {};
}

char Hex(unsigned v) { return "0123456789ABCDEF"[v & 15]; }

bool At(const char* p, const char* end, const char* word) {
  size_t n = std::strlen(word);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

// The parser's own checks grow faster than the text (each attribute is compared with the ones
// before it), so the envelope's shape is bounded first by a look at the bytes alone: attributes of
// one element, and elements, comments and instructions of the whole text. The look assumes
// nothing the parser does not check again.
void CheckShape(const char* p, size_t size) {
  const char* end = p + size;
  size_t nodes = 0;
  auto skipTo = [&](const char* from, const char* word) {
    const char* e = std::search(from, end, word, word + std::strlen(word));
    return e == end ? end : e + std::strlen(word);
  };
  while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p))))) {
    if (++nodes > kMaxNodes)
      Malformed("The request has more than " + std::to_string(kMaxNodes) + " elements.");
    if (At(p, end, "<!--")) {
      p = skipTo(p + 4, "-->");
    } else if (At(p, end, "<![CDATA[")) {
      p = skipTo(p + 9, "]]>");
    } else if (At(p, end, "<?")) {
      p = skipTo(p + 2, "?>");
    } else {
      // A tag: the equals signs outside quoted values are its attributes.
      size_t attributes = 0;
      char quote = 0;
      for (++p; p < end; ++p) {
        char c = *p;
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '=') {
          if (++attributes > kMaxAttributes)
            Malformed("An element of the request has more than " + std::to_string(kMaxAttributes) + " attributes.");
        } else if (c == '>' || c == '<') {
          break;
        }
      }
    }
    if (p >= end) break;
  }
}
}  // namespace

const Operation* Service::Find(const std::string& opName) const {
  for (const Operation& op : operations)
    if (opName == op.name) return &op;
  return nullptr;
}

std::string XmlEscape(const std::string& s) {
  // Text that is not UTF-8 and characters that XML does not allow become U+FFFD.
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\r': out += "&#xD;"; break;
        default:
          if (c >= 0x20 || c == 0x9 || c == 0xA)
            out += static_cast<char>(c);
          else
            out += kReplacement;
      }
      continue;
    }
    uint32_t cp;
    bool valid;
    const size_t n = vtx::Utf8Next(s.data() + i, s.size() - i, &cp, &valid);
    if (valid && (cp <= 0xD7FF || (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000))
      out.append(s, i, n);
    else
      out += kReplacement;
    i += n;
  }
  return out;
}

std::string DoubleText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

bool ParseDouble(const std::string& raw, double* out) {
  std::string t = Trim(raw);
  // XML Schema spells INF and NaN; clients of other languages send inf, nan or Infinity.
  std::string lower;
  for (char c : t) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity") {
    *out = HUGE_VAL;
    return true;
  }
  if (lower == "-inf" || lower == "-infinity") {
    *out = -HUGE_VAL;
    return true;
  }
  if (lower == "nan") {
    *out = std::nan("");
    return true;
  }
  // [+-]? (digits (. digits?)? | . digits) ([eE] [+-]? digits)?
  size_t i = 0, n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  size_t mant = 0;
  while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++mant;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++mant;
  }
  if (mant == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  if (i != n) return false;
  const char* b = t.c_str();
  if (*b == '+') ++b;
  auto r = std::from_chars(b, t.c_str() + n, *out);
  return r.ec == std::errc() && r.ptr == t.c_str() + n;
}

namespace {

// The document names its own encoding: a byte order mark, UTF-16 or UTF-32 without one (zero bytes
// in its first character), or an encoding in its XML declaration.
bool NamesItsEncoding(const char* body, size_t size) {
  const auto* b = reinterpret_cast<const unsigned char*>(body);
  if (size >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE) || !b[0] || !b[1])) return true;
  if (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return true;
  if (size < 5 || std::memcmp(body, "<?xml", 5) != 0) return false;
  const char* end = static_cast<const char*>(memmem(body, size, "?>", 2));
  return end && memmem(body, static_cast<size_t>(end - body), "encoding", 8) != nullptr;
}

}  // namespace

std::string CharsetOf(const std::string& contentType) {
  for (size_t at = contentType.find(';'); at != std::string::npos; at = contentType.find(';', at + 1)) {
    std::string param = Trim(contentType.substr(at + 1, contentType.find(';', at + 1) - at - 1));
    if (param.size() < 8 || strncasecmp(param.c_str(), "charset=", 8) != 0) continue;
    std::string value = Trim(param.substr(8));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

namespace {

// The body that the parser reads in place: a copy that ends in a zero byte, kept for the thread
// (up to a size) so that it takes no allocation.
constexpr size_t kKeptBody = 64 * 1024;
thread_local std::string t_body;

// Parses the body as the library's xmlCtxtReadMemory does, into the context's handlers. A charset
// that names the document's encoding still does when it is the library's own UTF-8, so that the
// parser guesses none from the first bytes; but that needs no converter: the parser reads UTF-8
// as it stands. A body that needs no converter (nor one that the parser would pick from its first
// bytes or its declaration) is read in place, as a string, rather than from a buffer of the
// library's, of which the parser asks for more input at nearly every step (a third of its time on
// a small request); but not one that holds a zero byte, where the string would end, nor one
// beyond the parser's limit on lookahead, which it enforces on a buffer alone. False when the
// library had no memory for the input.
bool Parse(xmlParserCtxt* ctxt, const char* body, size_t size, bool named, const char* encoding,
           std::unique_ptr<xmlCharEncodingHandler, HandlerClose> converter) {
  static xmlCharEncodingHandler* const utf8 = xmlFindCharEncodingHandler("UTF-8");
  auto guessed = [&] {
    const xmlCharEncoding e = xmlDetectCharEncoding(reinterpret_cast<const unsigned char*>(body), 4);
    return e != XML_CHAR_ENCODING_NONE && e != XML_CHAR_ENCODING_UTF8;
  };
  const bool converts = encoding ? converter.get() != utf8 : named || (size >= 4 && guessed());
  const bool inPlace = !converts && size <= XML_MAX_LOOKUP_LIMIT && !std::memchr(body, 0, size);
  xmlCtxtReset(ctxt);
  xmlParserInput* input = nullptr;
  if (inPlace) {
    t_body.assign(body, size);
    input = xmlNewStringInputStream(ctxt, reinterpret_cast<const xmlChar*>(t_body.c_str()));
    if (!input) return false;
  } else {
    xmlParserInputBuffer* buffer = xmlParserInputBufferCreateMem(body, static_cast<int>(size), XML_CHAR_ENCODING_NONE);
    if (!buffer) return false;
    input = xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE);
    if (!input) {
      xmlFreeParserInputBuffer(buffer);
      return false;
    }
  }
  inputPush(ctxt, input);
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
  if (encoding) {
    ctxt->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>(encoding));
    if (converts) xmlSwitchToEncoding(ctxt, converter.release());
  }
  xmlParseDocument(ctxt);
  // A document that the library made for itself (an entity declared before the parser stopped at
  // the document type) goes with the request, which builds none.
  if (ctxt->myDoc) {
    xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
  }
  if (t_body.capacity() > kKeptBody) std::string().swap(t_body);
  return true;
}

}  // namespace

Request ParseRequest(const Service& service, const char* body, size_t size, Version version,
                     const std::string& soapAction, const std::string& charset) {
  if (size > static_cast<size_t>(INT32_MAX)) Malformed("The request is too large.");
  SilenceLibraryMessages();
  CheckShape(body, size);
  // The HTTP charset stands in for an encoding that the document does not name.
  const bool named = NamesItsEncoding(body, size);
  const char* encoding = nullptr;
  std::unique_ptr<xmlCharEncodingHandler, HandlerClose> converter;
  if (!charset.empty() && !named) {
    converter.reset(xmlFindCharEncodingHandler(charset.c_str()));
    if (!converter) Malformed("The request's charset \"" + Printable(charset) + "\" is not one the service reads.");
    encoding = charset.c_str();
  }
  xmlParserCtxt* ctxt = ThreadParser();
  Reading r(service, version);
  ctxt->_private = &r;
  const bool parsed = Parse(ctxt, body, size, named, encoding, std::move(converter));
  ctxt->_private = nullptr;
  const bool wellFormed = parsed && ctxt->wellFormed && !r.outOfMemory;
  if (r.doctype || !wellFormed) t_parser.reset();
  if (r.doctype) Malformed("A document type declaration is not allowed.");
  if (r.outOfMemory) throw std::bad_alloc();
  if (!wellFormed) Malformed("The request is not well-formed XML.");

  Request req;
  req.version = version;
  if (!r.envelope) Malformed("The request is not a SOAP envelope.");
  if (r.envelopeNs != Reading::Ns::Ours) {
    if (r.envelopeNs == Reading::Ns::OtherSoap)
      Malformed("The envelope's namespace does not match the content type's SOAP version.");
    ServiceFault f(true, "System.Web.Services.Protocols.SoapException",
                   "The envelope's namespace is not one of a SOAP version this service speaks.", "", E_INVALIDDATA);
    f.code = "VersionMismatch";
    throw f;
  }
  if (r.notUnderstood) {
    ServiceFault f(true, "System.Web.Services.Protocols.SoapHeaderException",
                   "The SOAP header " + r.blockName + " was not understood.", "", E_INVALIDARG);
    f.code = "MustUnderstand";
    f.headerName = r.blockName;
    f.headerNs = r.blockNs;
    throw f;
  }
  if (r.part != Reading::Part::Body) Malformed("The envelope has no Body.");
  if (r.bodyElements == 0) Malformed("The Body holds no operation.");
  if (r.bodyElements > 1) Malformed("The Body holds more than one element.");
  const std::string& opName = r.operationName;
  req.op = r.op;
  if (!req.op) Malformed("Unknown operation: " + opName, E_INVALIDARG);
  std::string action = soapAction;
  if (action.size() >= 2 && action.front() == '"' && action.back() == '"') action = action.substr(1, action.size() - 2);
  if (!action.empty() && action != service.ns + opName)
    Malformed("The SOAPAction \"" + action + "\" does not match the operation " + opName + ".", E_INVALIDARG);
  if (r.twice) Malformed(std::string("Parameter ") + r.twice + " is given twice.", E_INVALIDARG);
  if (r.operationText) Malformed("The operation element holds text.");
  req.args.reserve(r.args.size());
  for (size_t i = 0; i < r.args.size(); ++i) {
    const Param& p = req.op->params[i];
    if (r.args[i].found) {
      req.args.push_back(ReadValue(p, r.args[i]));
    } else if (p.type == Type::String) {
      req.args.push_back(Value::Str(std::nullopt));
    } else {
      Malformed(std::string("Parameter ") + p.name + " is required.", E_INVALIDARG);
    }
  }
  return req;
}

std::string WriteResponse(const Service& service, const Request& request, const Value& result) {
  const bool v12 = request.version == Version::Soap12;
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"";
  out += v12 ? kSoap12Ns : kSoap11Ns;
  out += "\"><soap:Body><";
  out += request.op->name;
  out += "Response xmlns=\"" + XmlEscape(service.ns) + "\">";
  if (request.op->result != Type::None && (result.type != Type::String || result.text)) {
    out.append("<").append(request.op->name).append("Result>").append(ValueText(result));
    out.append("</").append(request.op->name).append("Result>");
  }
  out += "</" + std::string(request.op->name) + "Response></soap:Body></soap:Envelope>";
  return out;
}

std::string WriteFault(const Service& service, Version version, const ServiceFault& fault) {
  char hr[11] = "0x";
  for (int i = 0; i < 8; ++i) hr[2 + i] = Hex(fault.hr >> (28 - 4 * i));
  hr[10] = 0;
  std::string detail = "<ExceptionInfo xmlns=\"" + XmlEscape(service.ns) + "\"><ExceptionType>" +
                       XmlEscape(fault.type) + "</ExceptionType>";
  if (!fault.paramName.empty()) detail += "<ParameterName>" + XmlEscape(fault.paramName) + "</ParameterName>";
  detail += std::string("<HResult>") + hr + "</HResult></ExceptionInfo>";
  std::string text = XmlEscape(fault.what());
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"";
  if (version == Version::Soap12) {
    out += kSoap12Ns;
    out += "\">";
    if (!fault.headerName.empty())
      out += "<soap:Header><soap:NotUnderstood xmlns:h=\"" + XmlEscape(fault.headerNs) + "\" qname=\"h:" +
             XmlEscape(fault.headerName) + "\"/></soap:Header>";
    out += "<soap:Body><soap:Fault><soap:Code><soap:Value>";
    out += !fault.code.empty() ? "soap:" + fault.code : fault.client ? "soap:Sender" : "soap:Receiver";
    out += "</soap:Value></soap:Code><soap:Reason><soap:Text xml:lang=\"en\">" + text +
           "</soap:Text></soap:Reason><soap:Detail>" + detail + "</soap:Detail></soap:Fault>";
  } else {
    out += kSoap11Ns;
    out += "\"><soap:Body><soap:Fault><faultcode>";
    out += !fault.code.empty() ? "soap:" + fault.code : fault.client ? "soap:Client" : "soap:Server";
    out += "</faultcode><faultstring>" + text + "</faultstring><detail>" + detail + "</detail></soap:Fault>";
  }
  out += "</soap:Body></soap:Envelope>";
  return out;
}

std::string WriteWsdl(const Service& service, const std::string& location) {
  const std::string ns = XmlEscape(service.ns);
  std::string o;
  o.reserve(16384);
  o += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
       "<wsdl:definitions xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\""
       " xmlns:soap12=\"http://schemas.xmlsoap.org/wsdl/soap12/\""
       " xmlns:s=\"http://www.w3.org/2001/XMLSchema\""
       " xmlns:http=\"http://schemas.xmlsoap.org/wsdl/http/\""
       " xmlns:tns=\"" + ns + "\" targetNamespace=\"" + ns + "\" xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\">\n"
       "<wsdl:documentation xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\">" + XmlEscape(service.description) +
       "</wsdl:documentation>\n"
       "<wsdl:types><s:schema elementFormDefault=\"qualified\" targetNamespace=\"" + ns + "\">\n";
  for (const Operation& op : service.operations) {
    o += std::string("<s:element name=\"") + op.name + "\"><s:complexType><s:sequence>";
    for (const Param& p : op.params) {
      o += std::string("<s:element minOccurs=\"") + (p.type == Type::String ? "0" : "1") + "\" maxOccurs=\"1\" name=\"" +
           p.name + "\" type=\"" + TypeName(p.type) + "\"/>";
    }
    o += "</s:sequence></s:complexType></s:element>\n";
    if (op.result == Type::None)
      o += std::string("<s:element name=\"") + op.name + "Response\"><s:complexType/></s:element>\n";
    else
      o += std::string("<s:element name=\"") + op.name + "Response\"><s:complexType><s:sequence><s:element minOccurs=\"" +
           (op.result == Type::String ? "0" : "1") + "\" maxOccurs=\"1\" name=\"" + op.name + "Result\" type=\"" +
           TypeName(op.result) + "\"/></s:sequence></s:complexType></s:element>\n";
  }
  o += "</s:schema></wsdl:types>\n";
  for (const Operation& op : service.operations) {
    std::string n = op.name;
    o += "<wsdl:message name=\"" + n + "SoapIn\"><wsdl:part name=\"parameters\" element=\"tns:" + n +
         "\"/></wsdl:message>\n";
    o += "<wsdl:message name=\"" + n + "SoapOut\"><wsdl:part name=\"parameters\" element=\"tns:" + n +
         "Response\"/></wsdl:message>\n";
  }
  o += "<wsdl:portType name=\"" + service.name + "Soap\">\n";
  for (const Operation& op : service.operations) {
    std::string n = op.name;
    o += "<wsdl:operation name=\"" + n + "\"><wsdl:documentation xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\">" +
         XmlEscape(op.description) + "</wsdl:documentation><wsdl:input message=\"tns:" + n +
         "SoapIn\"/><wsdl:output message=\"tns:" + n + "SoapOut\"/></wsdl:operation>\n";
  }
  o += "</wsdl:portType>\n";
  for (const char* prefix : {"soap", "soap12"}) {
    std::string pre = prefix;
    std::string binding = service.name + (pre == "soap" ? "Soap" : "Soap12");
    o += "<wsdl:binding name=\"" + binding + "\" type=\"tns:" + service.name + "Soap\"><" + pre +
         ":binding transport=\"http://schemas.xmlsoap.org/soap/http\"/>\n";
    for (const Operation& op : service.operations) {
      o += std::string("<wsdl:operation name=\"") + op.name + "\"><" + pre + ":operation soapAction=\"" + ns + op.name +
           "\" style=\"document\"/><wsdl:input><" + pre + ":body use=\"literal\"/></wsdl:input><wsdl:output><" + pre +
           ":body use=\"literal\"/></wsdl:output></wsdl:operation>\n";
    }
    o += "</wsdl:binding>\n";
  }
  o += "<wsdl:service name=\"" + service.name + "\"><wsdl:documentation xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\">" +
       XmlEscape(service.description) + "</wsdl:documentation>\n";
  o += "<wsdl:port name=\"" + service.name + "Soap\" binding=\"tns:" + service.name + "Soap\"><soap:address location=\"" +
       XmlEscape(location) + "\"/></wsdl:port>\n";
  o += "<wsdl:port name=\"" + service.name + "Soap12\" binding=\"tns:" + service.name +
       "Soap12\"><soap12:address location=\"" + XmlEscape(location) + "\"/></wsdl:port>\n";
  o += "</wsdl:service>\n</wsdl:definitions>\n";
  return o;
}

std::string WriteServicePage(const Service& service, const std::string& wsdlAddress) {
  const std::string name = XmlEscape(service.name);
  std::string o = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + name +
                  " Web service</title></head><body>\n<h1>" + name + "</h1>\n<p>" + XmlEscape(service.description) +
                  "</p>\n<p>The service description: <a href=\"" + XmlEscape(wsdlAddress) + "\">" +
                  XmlEscape(wsdlAddress) + "</a></p>\n<h2>Operations</h2>\n<dl>\n";
  for (const Operation& op : service.operations)
    o += "<dt>" + XmlEscape(op.name) + "</dt><dd>" + XmlEscape(op.description) + "</dd>\n";
  o += "</dl>\n</body></html>\n";
  return o;
}

namespace {
Reply FaultReply(const Service& service, Version version, const Operation* op, const ServiceFault& f) {
  const std::string ctype =
      version == Version::Soap12 ? "application/soap+xml; charset=utf-8" : "text/xml; charset=utf-8";
  int status = version == Version::Soap12 && f.client && f.code.empty() ? 400 : 500;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", f.hr);
  std::string failure = std::string(op ? op->name : "a request") + " failed with " + code + " (" + f.type +
                        (f.client ? ", the caller's fault" : ", the service's fault") + "): " + Printable(f.what());
  return Reply{status, WriteFault(service, version, f), ctype, std::move(failure)};
}

Reply OutOfMemory(const Service& service, Version version, const Operation* op) {
  return FaultReply(service, version, op,
                    ServiceFault(false, "System.OutOfMemoryException", "Out of memory.", "", E_OUTOFMEMORY));
}
}  // namespace

Prepared Prepare(const Service& service, const char* body, size_t size, const std::string& contentType,
                 const std::string& soapAction) {
  Prepared p;
  std::string media = contentType.substr(0, contentType.find(';'));
  media = Trim(media);
  for (char& c : media) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (media == "text/xml") {
    p.version = Version::Soap11;
  } else if (media == "application/soap+xml") {
    p.version = Version::Soap12;
  } else {
    p.reply = Reply{415, "Content type must be text/xml (SOAP 1.1) or application/soap+xml (SOAP 1.2).\n",
                    "text/plain; charset=utf-8", "a request refused: content type \"" + Printable(contentType) + "\""};
    return p;
  }
  try {
    p.request = ParseRequest(service, body, size, p.version, soapAction, CharsetOf(contentType));
  } catch (const ServiceFault& f) {
    p.reply = FaultReply(service, p.version, nullptr, f);
  } catch (const std::bad_alloc&) {
    p.reply = OutOfMemory(service, p.version, nullptr);
  } catch (const std::exception& e) {
    p.reply = FaultReply(service, p.version, nullptr, ServiceFault(false, "System.Exception", e.what(), "", E_FAIL));
  }
  return p;
}

Reply Run(const Service& service, Prepared& p) {
  if (!p.request) return std::move(p.reply);
  const Operation* op = p.request->op;
  try {
    Value result = op->call(p.request->args);
    const char* ctype =
        p.version == Version::Soap12 ? "application/soap+xml; charset=utf-8" : "text/xml; charset=utf-8";
    return Reply{200, WriteResponse(service, *p.request, result), ctype, {}};
  } catch (const ServiceFault& f) {
    return FaultReply(service, p.version, op, f);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(service, p.version, op);
  } catch (const std::exception& e) {
    return FaultReply(service, p.version, op, ServiceFault(false, "System.Exception", e.what(), "", E_FAIL));
  }
}

Reply Dispatch(const Service& service, const char* body, size_t size, const std::string& contentType,
               const std::string& soapAction) {
  Prepared p = Prepare(service, body, size, contentType, soapAction);
  return Run(service, p);
}

}  // namespace vtx::soap

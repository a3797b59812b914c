// ASCII literals in either character width, and UTF-8 text in another encoding, for tests.
#pragma once
#include <iconv.h>

#include <stdexcept>
#include <string>

namespace vtxtest {

template <class T>
std::basic_string<T> Str(const char* ascii) {
  std::basic_string<T> s;
  for (const char* p = ascii; *p; ++p) s.push_back(static_cast<T>(static_cast<unsigned char>(*p)));
  return s;
}

template <class T>
std::string Narrow(const T* text) {
  std::string s;
  if (text)
    for (const T* p = text; *p; ++p) s.push_back(static_cast<char>(*p));
  return s;
}

// UTF-8 text in the encoding that iconv names `charset`, as the bytes a client of it would send.
inline std::string Encode(const std::string& utf8, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("iconv knows no ") + charset);
  std::string out(utf8.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  char* to = out.data();
  size_t inLeft = utf8.size(), outLeft = out.size();
  const size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) throw std::runtime_error(std::string("not all of the text is in ") + charset);
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace vtxtest

// The operations on the rates data as a whole: their texts and times, the present time, the version.
#include "engine/foundation/timetext.h"
#include "platform/systime.h"
#include "webservice/web/operations.h"

namespace Hulvane::Web::Services {

namespace {

// Runs `work` on the call's settings after the frame's first steps.
template <class F>
auto WithSettings(const ManagedString& clientKey, F work) {
  // The session, and with it the snapshot that work reads, lives until work returns. Validation
  // runs first, so a refused client never reaches work.
  CVantrexSession session;
  Validate(session, clientKey);
  return work(session.GetSettings());
}

// A null text from the settings gives "" rather than null.
ManagedString Text(const char* text) { return text ? FromAnsi(text) : std::u16string(); }

// The present moment in UTC, which FormatTime turns into text.
FILETIME Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return now;
}

}  // namespace

// The settings go unused, but the client is still validated.
ManagedString Vantrex::CurrentTimeLocal(const ManagedString& clientKey) {
  return WithSettings(clientKey, [](const CSettings&) { return FormatTime(Now(), true); });
}

ManagedString Vantrex::CurrentTimeUT(const ManagedString& clientKey) {
  return WithSettings(clientKey, [](const CSettings&) { return FormatTime(Now(), false); });
}

ManagedString Vantrex::InformationCopyright(const ManagedString& clientKey) {
  return WithSettings(clientKey, [](const CSettings& s) { return Text(s.GetCopyright()); });
}

ManagedString Vantrex::InformationMessage(const ManagedString& clientKey) {
  return WithSettings(clientKey, [](const CSettings& s) { return Text(s.GetMessageA()); });
}

ManagedString Vantrex::InformationSource(const ManagedString& clientKey) {
  return WithSettings(clientKey, [](const CSettings& s) { return Text(s.GetSource()); });
}

ManagedString Vantrex::InformationCreationTimeLocal(const ManagedString& clientKey) {
  return WithSettings(clientKey, [](const CSettings& s) { return FormatTime(s.GetCreated(), true); });
}

ManagedString Vantrex::InformationCreationTimeUT(const ManagedString& clientKey) {
  return WithSettings(clientKey, [](const CSettings& s) { return FormatTime(s.GetCreated(), false); });
}

// A zero expiration time, one never set, gives "".
ManagedString Vantrex::InformationExpirationTimeLocal(const ManagedString& clientKey) {
  return WithSettings(clientKey, [](const CSettings& s) { return FormatTime(s.GetExpires(), true); });
}

ManagedString Vantrex::InformationExpirationTimeUT(const ManagedString& clientKey) {
  return WithSettings(clientKey, [](const CSettings& s) { return FormatTime(s.GetExpires(), false); });
}

ManagedString Vantrex::LastChangeTimeLocal(const ManagedString& clientKey) {
  return WithSettings(clientKey, [](const CSettings& s) { return FormatTime(s.GetLastChange(), true); });
}

ManagedString Vantrex::LastChangeTimeUT(const ManagedString& clientKey) {
  return WithSettings(clientKey, [](const CSettings& s) { return FormatTime(s.GetLastChange(), false); });
}

// A last change never set gives 2147483647.
int32_t Vantrex::SecondsSinceLastChange(const ManagedString& clientKey) {
  return WithSettings(clientKey, [](const CSettings& s) { return SecondsSinceClamped(s.GetLastChange()); });
}

// A fixed text, returned only to a validated client.
ManagedString Vantrex::Version(const ManagedString& clientKey) {
  return WithSettings(clientKey, [](const CSettings&) { return FromAnsi("4.0"); });
}

}  // namespace Hulvane::Web::Services

// The programs' own message table of the event log (English; a catalogue's [messages] section
// takes precedence).
#pragma once
#include <cstddef>

#include "platform/eventlog.h"

namespace vtx {
// The warnings about a service's account: the messenger's, the mail profile that the server's
// account cannot reach, an account that may not write the store.
constexpr DWORD kEventMessengerAccount = 0x80000007;
constexpr DWORD kEventMailProfileUnreachable = 0x80000008;
constexpr DWORD kEventStoreNotWritable = 0x80000009;

extern const EventMessageText kEventMessages[];
extern const size_t kEventMessageCount;
}  // namespace vtx

/*
 * Sends a run's notices to every channel its settings turn on: screen, event log, message file,
 * e-mail and the thread's collected run messages. FanOut builds the text, prefixing the data
 * source's filter name and address when the thread names a source, and masks passwords before any
 * channel sees it. Screen and mail work is posted to the notice queue when there is one, and done
 * at once otherwise. ToScreen falls back from the pipe to the message window and then to the event
 * log. ArchiveRun writes the thread's run log and messages to a new run folder.
 */
#include "engine/update/runnotify.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "engine/currency/allcurrencies.h"
#include "engine/currency/datasource.h"
#include "engine/currency/filterdef.h"
#include "engine/currency/settings.h"
#include "engine/foundation/regvalue.h"
#include "engine/foundation/resultcodes.h"
#include "engine/notify/mail.h"
#include "engine/notify/notifychannels.h"
#include "engine/update/runarchive.h"
#include "engine/update/updatesettings.h"
#include "platform/codepage.h"
#include "platform/heap.h"
#include "platform/inet.h"

namespace {

// The type of an informational notice, as NotifyInfo passes it; ToScreen shows it with the user
// icon.
constexpr UINT kNoType = 0;

// Frees a buffer that FormatMessageA or PrintFormatMessage allocated, when it goes out of scope.
struct LocalText {
  char* p = nullptr;
  ~LocalText() { LocalFree(p); }
};

// The product's own text for the code comes first, then the system's message, which may end in a
// line break. Empty when the system has none.
std::string SystemText(HRESULT hr) {
  if (const char* own = vtx::ProductCodeText(hr)) return own;
  LocalText t;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, hr, 0x400, reinterpret_cast<LPSTR>(&t.p), 0, nullptr);
  return t.p ? std::string(t.p) : std::string();
}

// Renders one insert for MissingTextNotice. An unsigned insert shows decimal and hex, e.g. 255
// gives "255 (0xFF)"; null texts give "".
std::string InsertText(const FormatInsert& insert) {
  char number[48];
  switch (insert.kind) {
    case FormatInsert::Kind::Text: return insert.text ? insert.text : "";
    case FormatInsert::Kind::WideText: return insert.wide ? vtx::WideToAnsi(insert.wide) : "";
    case FormatInsert::Kind::Signed:
      std::snprintf(number, sizeof number, "%lld", static_cast<long long>(insert.i));
      return number;
    case FormatInsert::Kind::Unsigned:
      std::snprintf(number, sizeof number, "%llu (0x%llX)", static_cast<unsigned long long>(insert.u),
                    static_cast<unsigned long long>(insert.u));
      return number;
  }
  return "";
}

// The real settings behind the thread's settings in use, or null.
const CSettings* SettingsOf(CUpdateThread& thread) {
  // Only a CUpdateSettings that has data counts. Anything else gives null, and FanOut then skips
  // every channel that the settings drive.
  auto* s = dynamic_cast<CUpdateSettings*>(&thread.GetSettings());
  return s && s->Get().GetData() ? &s->Get() : nullptr;
}

}  // namespace

namespace vtx::update {

// Builds the notice from the id and all three inserts by position, e.g. "Message 82 (text missing
// from the resource library): %1 = a, %2 = 7, %3 = x".
std::string MissingTextNotice(UINT textId, const FormatInsert& insert1, const FormatInsert& insert2,
                              const FormatInsert& insert3) {
  std::string text = "Message ";
  text += std::to_string(textId);
  text += " (text missing from the resource library)";
  const FormatInsert* inserts[] = {&insert1, &insert2, &insert3};
  for (int i = 0; i < 3; ++i) {
    text += i ? ", %" : ": %";
    text += std::to_string(i + 1);
    text += " = ";
    text += InsertText(*inserts[i]);
  }
  return text;
}

// Tells the event log which resource ids were missing; with both missing, e.g. text 82 and caption
// 81, it reads "The resource library has no text 82 and no caption 81; a notice went out without
// it."
void ReportMissingText(UINT textId, UINT captionId, bool captionMissing, bool textMissing) {
  std::string text = "The resource library has no text";
  if (textMissing) text.append(" ").append(std::to_string(textId));
  if (textMissing && captionMissing) text += " and no caption";
  if (captionMissing) text.append(" ").append(std::to_string(captionId));
  text += "; a notice went out without it.";
  CEventLog log;
  MessageToLog(text.c_str(), MB_ICONEXCLAMATION, &log);
}

// Prefixes a source's notice with its filter's display name and address, through
// kSourceNoticeText. Any failed lookup returns the plain text unchanged: a negative or
// out-of-range index, an empty slot, no Filters value in the registry, a filter list that cannot
// be created, or no matching filter.
std::string SourceNoticeText(const CSettings& settings, int32_t sourceIndex, const char* text, HMODULE module) {
  std::string plain = text ? text : "";
  if (sourceIndex < 0 || !settings.GetData()) return plain;
  const CDataSourceList& sources = settings.GetData()->Sources;
  uint32_t index = static_cast<uint32_t>(sourceIndex);
  if (index >= sources.GetCount() || !sources[index]) return plain;
  const CDataSource* source = sources[index];
  RegStringValueA folder;
  if (FAILED(folder.Load(HKEY_LOCAL_MACHINE, g_szAppKey, "Filters")) || !folder.GetString()) return plain;
  CFilterList filters;
  if (!filters.Create(folder.GetString(), false)) return plain;
  int32_t found = filters.Find(source->GetFilter());
  // A source whose filter is not listed falls back to the entry that Find returns for null.
  if (found < 0) found = filters.Find(nullptr);
  if (found < 0 || !filters[static_cast<uint32_t>(found)]) return plain;
  const CFilter* filter = filters[static_cast<uint32_t>(found)];
  const char* url = source->GetURL() ? source->GetURL() : "";
  // The filter's name for the address is used when it has one; otherwise the raw URL is shown.
  const char* address = filter->GetAddressName(url);
  const char* name = filter->GetDisplayName();
  LocalText composed{
      PrintFormatMessage(kSourceNoticeText, module, name ? name : "", address ? address : url, plain.c_str())};
  return composed.p ? std::string(composed.p) : plain;
}

}  // namespace vtx::update

void CRunNotifier::ReportMailFailure(HWND owner, HRESULT hr, const CStringA& errorText, HMODULE module,
                                     CEventLog& log) {
  // The reason is the mailer's own error text, else the product or system text, else the code in
  // hex.
  std::string reason = errorText.IsEmpty() ? SystemText(hr) : std::string(errorText.c_str());
  if (reason.empty()) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", hr);
    reason = code;
  }
  // The notice is logged here and then passed to ToScreen marked as logged, so that a screen
  // failure does not log it a second time.
  LocalText message{PrintFormatMessage(kMailFailureText, module, reason.c_str())};
  std::string text = message.p ? std::string(message.p) : "A notification could not be sent by e-mail: " + reason;
  MessageToLog(text.c_str(), MB_ICONHAND, &log);
  ToScreen(owner, text.c_str(), nullptr, MB_ICONHAND, module, true, true, &log);
}

// Tries the pipe first: a dialog for informational notices, a message box otherwise. If that
// fails, the message window takes it when there is one. Only when both fail and the text was not
// logged already does it go to the event log, as an error for hand-icon types and as a warning for
// all others.
void CRunNotifier::ToScreen(HWND owner, const char* text, const char* caption, UINT type, HMODULE module, bool info,
                            bool logged, CEventLog* log) {
  HRESULT hr = info ? PipeMessageDialog(0, text) : PipeMessageBox(nullptr, text, caption ? caption : "", type);
  if (SUCCEEDED(hr)) return;
  // An informational text (type 0) shows with the user icon.
  UINT windowType = info && type == kNoType ? MB_USERICON : type;
  if (m_pMessageWindow && SUCCEEDED(m_pMessageWindow->AddMessage(owner, text, windowType, module)))
    return;
  // No screen to show it on: the event log keeps it, at least as a warning.
  if (!logged)
    MessageToLog(text, (type & 0xF0) == MB_ICONHAND ? MB_ICONHAND : MB_ICONEXCLAMATION, log ? log : &m_EventLog);
}

void CRunNotifier::SendMail(const CSettings& settings, bool serviceFlag, HWND owner, const char* text, UINT type,
                            HMODULE module) {
  // Precondition: the settings have data, because the pointer is dereferenced without a check.
  const CSettingsData& s = *settings.GetData();
  // Everything the mail needs, copied: it may go out after these settings are gone.
  struct Mail {
    bool smtp;
    std::string profile, recipients, sender, server, text;
  };
  auto mail = std::make_shared<Mail>();
  // The SMTP path is chosen when the profile names g_szSmtpProfile. An empty or default profile
  // name passes null, so the mailer uses its default profile.
  mail->smtp = _stricmp(s.MessagesEmailProfile.c_str(), g_szSmtpProfile) == 0;
  const bool defaultProfile =
      s.MessagesEmailProfile.IsEmpty() || _stricmp(s.MessagesEmailProfile.c_str(), g_szDefaultMailProfile) == 0;
  mail->profile = defaultProfile ? "" : s.MessagesEmailProfile.c_str();
  mail->recipients = s.MessagesEmailRecipients.c_str();
  mail->sender = s.MessagesEmailSender.c_str();
  mail->server = s.MessagesEmailSmtpServer.c_str();
  mail->text = text ? text : "";
  // The job captures this, so the notifier has to outlive any queued mail. A failure code or a
  // non-empty error text is reported either way.
  auto send = [this, mail, serviceFlag, owner, type, module](CEventLog& log) {
    CStringA errorText;
    HRESULT hr =
        mail->smtp
            ? MessageToSMTPMail(mail->text.c_str(), type, mail->recipients.c_str(), mail->sender.c_str(),
                                mail->server.c_str(), module, &errorText)
            : MessageToEmail(mail->text.c_str(), type, mail->recipients.c_str(),
                             mail->profile.empty() ? nullptr : mail->profile.c_str(), serviceFlag ? TRUE : FALSE,
                             module, &errorText);
    if (FAILED(hr) || !errorText.IsEmpty()) ReportMailFailure(owner, hr, errorText, module, log);
  };
  // A posted job logs through its own CEventLog. When there is no queue or Post refuses, the mail
  // goes out on this thread and uses the notifier's log.
  if (m_pNoticeQueue && m_pNoticeQueue->Post([send] {
        CEventLog log;
        send(log);
      }))
    return;
  send(m_EventLog);
}

void CRunNotifier::FanOut(CUpdateThread& thread, HWND owner, const char* text, const char* caption, UINT type,
                          HMODULE module, bool info) {
  const CSettings* settings = SettingsOf(thread);
  std::string composed;
  // Building the prefixed text can throw bad_alloc. An empty result from any cause then falls back
  // to the raw text below.
  try {
    composed = settings ? vtx::update::SourceNoticeText(*settings, thread.GetSourceIndex(), text, module)
                        : std::string(text ? text : "");
  } catch (const std::bad_alloc&) {
    composed.clear();
  }
  if (composed.empty() && text) composed = text;
  // Addresses of sources may carry a password: no channel shows it.
  composed = vtx::inet::MaskPasswords(composed);
  const char* message = composed.c_str();
  if (settings) {
    const CSettingsData& s = *settings->GetData();
    if (s.MessagesOnScreen) {
      const bool logged = s.MessagesToLog != 0;
      std::string shown = message, title = caption ? caption : "";
      const bool titled = caption != nullptr;
      // The queued job copies the text and caption. titled keeps the difference between a null
      // caption and an empty one. If posting fails, the notice is shown at once with the
      // notifier's log.
      if (!m_pNoticeQueue || !m_pNoticeQueue->Post([=, this] {
            CEventLog log;
            ToScreen(owner, shown.c_str(), titled ? title.c_str() : nullptr, type, module, info, logged, &log);
          }))
        ToScreen(owner, message, caption, type, module, info, logged);
    }
    // Every enabled channel gets the same masked text. Without settings, only the run-message
    // collection below runs.
    if (s.MessagesToLog) MessageToLog(message, type, &m_EventLog);
    if (s.MessagesToFile) MessageToFile(message, type, s.MessagesFile, module, &m_EventLog, TRUE);
    if (s.MessagesViaEmail) SendMail(*settings, thread.GetServiceFlag(), owner, message, type, module);
  }
  // Collection is turned off during, for example, the definitions check in CheckUnknownCodes, so
  // those notices stay out of this run's messages.
  if (!thread.IsCollectingOff()) MessageToString(message, type, thread.GetRunMessages(), module);
}

void CRunNotifier::Notify(CUpdateThread& thread, HWND owner, const char* text, const char* caption, UINT type,
                          HMODULE resourceLibrary) {
  FanOut(thread, owner, text, caption, type, resourceLibrary, false);
}

void CRunNotifier::NotifyInfo(CUpdateThread& thread, HWND owner, const char* text, HMODULE resourceLibrary) {
  // Informational notices carry no caption and kNoType, so ToScreen opens the dialog rather than a
  // message box.
  FanOut(thread, owner, text, nullptr, kNoType, resourceLibrary, true);
}

// Gathers the thread's seven run-log lists and its messages and archives them under logsFolder, or
// under the default logs folder when logsFolder is null.
HRESULT CRunNotifier::ArchiveRun(CUpdateThread& thread, const char* logsFolder) {
  RunLogLists lists;
  GetRunLogLists(thread, lists);
  return ArchiveRunLog(lists, thread.GetRunMessages().c_str(), logsFolder);
}

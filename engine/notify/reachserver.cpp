/*
 * Delivers messages to the running application through its window when one exists, and otherwise
 * through its pipe. A missing pipe is reported as the server being unavailable.
 */
#include "engine/notify/reachserver.h"

#include "engine/foundation/resultcodes.h"
#include "engine/foundation/servercommands.h"
#include "engine/notify/pipemessage.h"
#include "platform/errors.h"
#include "platform/messages.h"

// A window means TRUE without looking for the pipe.
BOOL CanSendVXVMessages() {
  if (FindWindowA(g_szAppWindowClass, nullptr)) return TRUE;
  return CPipeMessageClient::PipeExists(g_szAppPipe);
}

HRESULT SendVXVMessageTimeout(UINT msg, WPARAM wParam, LPARAM lParam, DWORD timeoutMs, DWORD* result) {
  if (HWND hwnd = FindWindowA(g_szAppWindowClass, nullptr)) {
    // Time-outs of 0 and 1 mean no limit here, as they do for the pipe client.
    if (timeoutMs <= 1) {
      LRESULT r = SendMessageA(hwnd, msg, wParam, lParam);
      if (result) *result = static_cast<DWORD>(r);
      return S_OK;
    }
    DWORD_PTR r = 0;
    // Any failure of the timed send is reported as E_TIMEOUT, and *result is left untouched.
    if (!SendMessageTimeoutA(hwnd, msg, wParam, lParam, SMTO_BLOCK, timeoutMs, &r)) return E_TIMEOUT;
    if (result) *result = static_cast<DWORD>(r);
    return S_OK;
  }
  CPipeMessageClient client;
  DWORD reply = 0;
  HRESULT hr = client.SendMessageTimeoutA(g_szAppPipe, msg, wParam, lParam, timeoutMs, &reply);
  if (result) *result = reply;
  // *result is set even on failure; the pipe client makes it 0 then.
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? E_SERVER_UNAVAILABLE : hr;
}

HRESULT SendVXVMessage(UINT msg, WPARAM wParam, LPARAM lParam, DWORD* result) {
  return SendVXVMessageTimeout(msg, wParam, lParam, 0, result);
}

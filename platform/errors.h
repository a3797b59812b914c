// Last error, HRESULT helpers, the result codes the engine uses, and system error texts.
#pragma once
#include "platform/native/errors.h"
#include "platform/types.h"

// Result codes beyond those of the native seam.
constexpr HRESULT E_KILLED_BY_SIGNAL = HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED);

namespace vtx {
// The system text of a Win32 code or HRESULT, null when there is none. The texts are ours.
const char* SystemErrorText(HRESULT code);
}  // namespace vtx

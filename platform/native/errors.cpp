/*
 * Keeps a last-error code per thread and turns POSIX errno values into Win32 error codes.
 * SetLastErrorFromErrno ties the two together: it translates errno and stores the result where
 * GetLastError on the same thread finds it.
 */
#include "platform/native/errors.h"

#include <cerrno>

namespace {
// Each thread has its own code, starting at 0, so one thread's failure never overwrites another's.
thread_local DWORD t_lastError = 0;
}  // namespace

void SetLastError(DWORD e) { t_lastError = e; }
DWORD GetLastError() { return t_lastError; }

namespace vtx {

// Several errno values share one code: EBUSY, ETXTBSY and EAGAIN all give ERROR_BUSY. Any value
// not listed gives ERROR_INVALID_FUNCTION.
DWORD Win32FromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES: case EPERM: case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC: case EDQUOT: case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: case ETXTBSY: return ERROR_BUSY;
    case EAGAIN: return ERROR_BUSY;
    case EIO: return ERROR_IO_DEVICE;
    case EISDIR: return ERROR_DIRECTORY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case ENOSYS: case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case ECONNRESET: case ENOTCONN: return ERROR_PIPE_NOT_CONNECTED;
    case EINTR: case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EFAULT: return ERROR_NOACCESS;
    case ELOOP: return ERROR_INVALID_NAME;
    default: return ERROR_INVALID_FUNCTION;
  }
}

DWORD SetLastErrorFromErrno() {
  // Reads errno as it is now, so call this right after the failing call, before anything else can
  // change errno.
  DWORD e = Win32FromErrno(errno);
  SetLastError(e);
  return e;
}

}  // namespace vtx

/*
 * Exercises the platform file layer from the outside: Windows-style calls such as
 * SHGetFolderPathA, CreateDirectoryA, CopyFileA, GetTempPathA and change notifications, and the
 * vtx helpers for whole files, temporary files, listings, stamps, replaces, lock files and path
 * checks. Each test builds its case in a fresh TempDir and sets environment variables through
 * ScopedEnv for its own scope. Expected results are HRESULTs or GetLastError values checked right
 * after the failing call, because a later call can overwrite the last error. Some tests swap
 * entries of vtx::sys::Table or inject failures to reach error paths, and some fork a child to see
 * what a killed or living process leaves. The last test needs root to give its folders other
 * owners.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/heap.h"
#include "platform/native/productpaths.h"
#include "platform/native/syscalls.h"
#include "platform/sync.h"
#include "tests/support/env.h"
#include "tests/support/files.h"
#include "tests/support/iofaults.h"

using vtxtest::TempDir;

namespace {

// Writes one byte, so the file exists and is not empty; any old contents are truncated.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// An hour old, a link itself rather than what it names.
void Age(const std::string& path) {
  // Both the access and the modification time are set 3600 seconds back; lutimes changes a
  // symlink's own times and leaves its target's alone.
  struct timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(lutimes(path.c_str(), old), 0) << path;
}

}  // namespace

TEST(Files, CommonAppDataFollowsTheOverrideAndIsCreatedOnRequest) {
  TempDir dir;
  vtxtest::ScopedEnv env(vtx::env::kAppData, dir / "app/data/");
  char path[MAX_PATH];
  // Without CSIDL_FLAG_CREATE the overridden folder is only looked up, and it does not exist yet,
  // so the lookup fails.
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), 0x80070002u);
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  // The trailing slash given in the override is dropped from the returned path.
  EXPECT_EQ(std::string(path), dir / "app/data");
  EXPECT_EQ(GetFileAttributesA(path), FILE_ATTRIBUTE_DIRECTORY);
  // Once created, the same lookup without the create flag succeeds.
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), S_OK);
  EXPECT_EQ(SHGetFolderPathA(nullptr, 0x0030, nullptr, 0, path), 0x80070002u);  // a folder we do not have
}

TEST(Files, UserFoldersFollowTheBaseDirectories) {
  TempDir dir;
  vtxtest::ScopedEnv home("HOME", dir.path());
  // An empty XDG_CONFIG_HOME counts as unset, so the folder falls back to HOME plus ".config",
  // while a set XDG_DATA_HOME is used as given.
  vtxtest::ScopedEnv config("XDG_CONFIG_HOME", "");
  vtxtest::ScopedEnv data("XDG_DATA_HOME", dir / "data");
  char path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::string(path), dir / ".config");
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::string(path), dir / "data");
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::string(path), dir.path());
}

TEST(Files, CommonAppDataDefault) {
  // With the override removed the default is used; the lookup has no create flag, so it passes
  // only where /var/lib exists.
  vtxtest::ScopedEnv appdata(vtx::env::kAppData, nullptr);
  char path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), S_OK);
  EXPECT_STREQ(path, "/var/lib");
}

TEST(Files, Directories) {
  TempDir dir;
  std::string a = dir / "a";
  // A missing parent is not created here, unlike in MakeDirectories below, and it is reported as a
  // missing path rather than a missing file.
  EXPECT_FALSE(CreateDirectoryA((dir / "x/y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(CreateDirectoryA(a.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA(a.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  // Every missing level is created, and the trailing slash is accepted; the repeat call shows that
  // an existing chain is success, not an error.
  EXPECT_EQ(vtx::MakeDirectories((dir / "b/c/d/").c_str()), S_OK);
  EXPECT_EQ(GetFileAttributesA((dir / "b/c/d").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(vtx::MakeDirectories((dir / "b/c/d").c_str()), S_OK);
  Touch(dir / "file");
  // A regular file in the way fails the call, whether it stands for a parent or for the last part
  // of the path.
  EXPECT_TRUE(FAILED(vtx::MakeDirectories((dir / "file/sub").c_str())));
  EXPECT_TRUE(FAILED(vtx::MakeDirectories((dir / "file").c_str())));
  EXPECT_EQ(GetFileAttributesA((dir / "none").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Files, WholeFiles) {
  TempDir dir;
  std::string f = dir / "data.bin";
  // The bytes hold a NUL, a CR LF pair and a byte above 0x7F, so any text-mode translation or stop
  // at NUL would change the round trip.
  const char bytes[] = {'a', 0, '\r', '\n', char(0xAE)};
  ASSERT_EQ(vtx::WriteWholeFile(f.c_str(), bytes, sizeof bytes), S_OK);
  std::string back;
  ASSERT_EQ(vtx::ReadWholeFile(f.c_str(), &back), S_OK);
  EXPECT_EQ(back, std::string(bytes, sizeof bytes));
  uint64_t size = 0;
  EXPECT_EQ(vtx::FileSize(f.c_str(), &size), S_OK);
  EXPECT_EQ(size, sizeof bytes);

  // Writing 1 byte over the 5 leaves a 1-byte file, so a write replaces the whole contents and
  // leaves nothing behind.
  ASSERT_EQ(vtx::WriteWholeFile(f.c_str(), "z", 1), S_OK);  // truncated in place
  ASSERT_EQ(vtx::ReadWholeFile(f.c_str(), &back), S_OK);
  EXPECT_EQ(back, "z");

  EXPECT_EQ(vtx::ReadWholeFile((dir / "none").c_str(), &back), 0x80070002u);
  EXPECT_EQ(vtx::FileSize((dir / "none").c_str(), &size), 0x80070002u);
  // A folder given to this overload is reported as access denied; the block overload below reports
  // it as ERROR_DIRECTORY instead.
  EXPECT_EQ(vtx::ReadWholeFile(dir.path().c_str(), &back), E_ACCESSDENIED);
  // A missing parent folder gives the same code as a missing file.
  EXPECT_EQ(vtx::WriteWholeFile((dir / "no/such").c_str(), "z", 1), 0x80070002u);
  EXPECT_TRUE(DeleteFileA(f.c_str()));
  EXPECT_FALSE(DeleteFileA(f.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Files, WholeFileBlocksEndInZerosAndKeepToTheirLimit) {
  TempDir dir;
  std::string f = dir / "page.html";
  ASSERT_EQ(vtx::WriteWholeFile(f.c_str(), "abc", 3), S_OK);
  char* block = nullptr;
  size_t size = 0;
  // The 3-byte file is read with a limit of 4 and 2 zero bytes appended, so the block is 5 bytes
  // long while the size reported is 3, the data alone.
  ASSERT_EQ(vtx::ReadWholeFile(f.c_str(), 4, 2, &block, &size), S_OK);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::string(block, 5), std::string("abc\0\0", 5));
  // The block is allocated so that GlobalFree releases it.
  GlobalFree(block);
  // With a limit of 3 the same 3-byte file is refused, so the file must be shorter than the limit;
  // on failure the output pointer is left null.
  EXPECT_EQ(vtx::ReadWholeFile(f.c_str(), 3, 1, &block, &size), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(vtx::ReadWholeFile(dir.path().c_str(), 100, 1, &block, &size), HRESULT_FROM_WIN32(ERROR_DIRECTORY));
  EXPECT_EQ(vtx::ReadWholeFile((dir / "none").c_str(), 100, 1, &block, &size), 0x80070002u);
}

TEST(Files, CanonicalPathsFollowLinksAndDotsToWhatExists) {
  TempDir dir;
  // The temp folder itself can sit behind a link, so the expected results are built from its
  // resolved form rather than from dir.path().
  std::string real = vtx::CanonicalPath(dir.path().c_str());
  ASSERT_FALSE(real.empty());
  ASSERT_TRUE(CreateDirectoryA((dir / "sub").c_str(), nullptr));
  Touch(dir / "file");
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "sub/link").c_str()), 0);
  // "." and ".." are folded and the final link is followed to its target, giving the file's own
  // resolved name.
  EXPECT_EQ(vtx::CanonicalPath((dir / "sub/./../sub/link").c_str()), real + "/file");
  // A path that does not exist resolves to an empty string and sets the last error to
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(vtx::CanonicalPath((dir / "sub/none").c_str()), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(vtx::CanonicalPath(""), "");
  EXPECT_EQ(vtx::CanonicalPath(nullptr), "");
}

TEST(Files, CopyKeepsModeRefusesAnExistingTargetAndLeavesNoHalfCopy) {
  TempDir dir;
  std::string from = dir / "messages.txt", to = dir / "display.txt";
  std::string big(200000, 'x');  // more than one chunk
  ASSERT_EQ(vtx::WriteWholeFile(from.c_str(), big.data(), big.size()), S_OK);
  ASSERT_EQ(chmod(from.c_str(), 0640), 0);
  ASSERT_TRUE(CopyFileA(from.c_str(), to.c_str(), TRUE));
  std::string back;
  ASSERT_EQ(vtx::ReadWholeFile(to.c_str(), &back), S_OK);
  EXPECT_EQ(back, big);
  struct stat st;
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  // umask(umask(0)) reads the current mask and puts it back; the copy's mode is the source's 0640
  // with the mask's bits cleared, so a mask of 022 leaves 0640 and one of 077 leaves 0600.
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~static_cast<unsigned>(umask(umask(0))));

  ASSERT_EQ(vtx::WriteWholeFile(to.c_str(), "kept", 4), S_OK);
  // With the fail-if-exists flag an existing target is refused, and the read below shows its
  // contents untouched.
  EXPECT_FALSE(CopyFileA(from.c_str(), to.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  ASSERT_EQ(vtx::ReadWholeFile(to.c_str(), &back), S_OK);
  EXPECT_EQ(back, "kept");
  // Without the flag the existing target is overwritten with the full source.
  EXPECT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE));
  ASSERT_EQ(vtx::ReadWholeFile(to.c_str(), &back), S_OK);
  EXPECT_EQ(back, big);

  std::string none = dir / "none.txt";
  EXPECT_FALSE(CopyFileA(none.c_str(), (dir / "made.txt").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A failed copy from a missing source must not create the target.
  EXPECT_NE(access((dir / "made.txt").c_str(), F_OK), 0);
}

TEST(Files, PrivateTemporaryFiles) {
  TempDir dir;
  vtxtest::ScopedEnv env("TMPDIR", dir.path());
  char folder[MAX_PATH];
  // The returned length counts the slash added after TMPDIR and not the terminating NUL, so it is
  // the folder's length plus one.
  ASSERT_EQ(GetTempPathA(MAX_PATH, folder), dir.path().size() + 1);
  EXPECT_EQ(std::string(folder), dir.path() + "/");
  // A 2-character buffer is too small, and the call then returns a count above the buffer's size
  // instead of a length.
  EXPECT_GT(GetTempPathA(2, folder), 2u);

  std::string a, b;
  // With a null folder the file goes into the temp folder found above.
  ASSERT_EQ(vtx::WriteTempFile(nullptr, "HVX", ".tmp", "rates", 5, &a), S_OK);
  ASSERT_EQ(vtx::WriteTempFile(nullptr, "HVX", ".tmp", "", 0, &b), S_OK);
  EXPECT_NE(a, b);
  std::string name = a.substr(dir.path().size() + 1);
  EXPECT_EQ(name.substr(0, 3), "HVX");
  // A name is the prefix, six generated characters and the suffix, 3 + 6 + 4 = 13 here.
  EXPECT_EQ(name.size(), 3u + 6u + 4u);
  EXPECT_EQ(name.substr(9), ".tmp");
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  // The mode is 0600 exactly, whatever the umask allows.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string back;
  ASSERT_EQ(vtx::ReadWholeFile(a.c_str(), &back), S_OK);
  EXPECT_EQ(back, "rates");

  char result[MAX_PATH];
  // Of the prefix "tmpfile" only the first three characters reach the name, and the call creates
  // the file empty.
  ASSERT_NE(GetTempFileNameA(folder, "tmpfile", 0, result), 0u);
  EXPECT_EQ(std::string(result).substr(dir.path().size() + 1, 3), "tmp");
  ASSERT_EQ(stat(result, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(GetTempFileNameA((dir / "missing").c_str(), "HVX", 0, result), 0u);
  // A missing folder fails the call, and the output path is cleared instead of keeping the name
  // from the earlier call.
  EXPECT_TRUE(FAILED(vtx::WriteTempFile((dir / "missing").c_str(), "HVX", ".tmp", "x", 1, &a)));
  EXPECT_TRUE(a.empty());
}

// What a killed process left goes; what a living one holds, what is fresh and what is not ours stays.
TEST(Files, StaleTemporaryFilesAreRemoved) {
  TempDir dir;
  std::string held, left, fresh;
  vtx::ScopedFd inUse;
  // The extra argument hands back the file's open descriptor, which keeps the file counted as in
  // use while it stays open.
  ASSERT_EQ(vtx::WriteTempFile(dir.path().c_str(), "HVX", ".tmp", "a", 1, &held, &inUse), S_OK);
  ASSERT_TRUE(static_cast<bool>(inUse));
  ASSERT_EQ(vtx::WriteTempFile(dir.path().c_str(), "HVX", ".tmp", "b", 1, &left), S_OK);
  ASSERT_EQ(vtx::WriteTempFile(dir.path().c_str(), "HVX", ".tmp", "c", 1, &fresh), S_OK);
  // OTHER.tmp lacks the prefix; HVXlink.tmp has a matching name but is a symlink to OTHER.tmp.
  std::string other = dir / "OTHER.tmp", linked = dir / "HVXlink.tmp";
  std::ofstream(other) << "x";
  ASSERT_EQ(symlink(other.c_str(), linked.c_str()), 0);
  // Only held, left and other are made an hour old; fresh keeps its new times, and the link's own
  // times are not changed.
  for (const std::string& p : {held, left, other}) Age(p);

  vtx::RemoveStaleTempFiles(dir.path().c_str(), "HVX", ".tmp");
  EXPECT_EQ(access(left.c_str(), F_OK), -1);
  for (const std::string& p : {held, fresh, other, linked}) EXPECT_EQ(access(p.c_str(), F_OK), 0) << p;
  // Closing the descriptor releases the file, so the second sweep may take it while fresh still
  // stays for being new.
  inUse.Reset();  // its holder is gone
  vtx::RemoveStaleTempFiles(dir.path().c_str(), "HVX", ".tmp");
  EXPECT_EQ(access(held.c_str(), F_OK), -1);
  EXPECT_EQ(access(fresh.c_str(), F_OK), 0);
}

TEST(Files, PlainFileNames) {
  // Refused: empty, "." and "..", anything with either slash as separator, a drive prefix and an
  // absolute path.
  for (const char* bad : {"", ".", "..", "a/b", "..\\x.ini", "C:x.ini", "/etc/passwd", "../Default.ini"})
    EXPECT_FALSE(vtx::IsPlainFileName(bad)) << bad;
  EXPECT_FALSE(vtx::IsPlainFileName(nullptr));
  // Dots alone are refused only as "." and ".."; three dots, a leading dot and spaces are
  // accepted.
  for (const char* good : {"Default.ini", "...", ".hidden", "a b.INI"})
    EXPECT_TRUE(vtx::IsPlainFileName(good)) << good;
}

TEST(Files, ListByExtensionWithoutRegardToCase) {
  TempDir dir;
  Touch(dir / "b.INI");
  Touch(dir / "A.ini");
  Touch(dir / "c.Ini");
  Touch(dir / "notes.txt");
  // A file named just "ini" has no dot, so it does not end in ".ini"; the folder sub.ini is
  // skipped because only files are listed.
  Touch(dir / "ini");
  ASSERT_EQ(mkdir((dir / "sub.ini").c_str(), 0755), 0);
  std::vector<std::string> names;
  ASSERT_EQ(vtx::ListFiles(dir.path().c_str(), ".ini", &names), S_OK);
  // The extension matches in any case, and the names come back in this order.
  EXPECT_EQ(names, (std::vector<std::string>{"A.ini", "b.INI", "c.Ini"}));
  ASSERT_EQ(vtx::ListFiles(dir.path().c_str(), nullptr, &names), S_OK);
  // With no extension all five files are listed, still without the folder.
  EXPECT_EQ(names.size(), 5u);
  // A missing folder gives a different code from a missing file, and the output list is emptied.
  EXPECT_EQ(vtx::ListFiles((dir / "none").c_str(), ".ini", &names), 0x80070003u);
  EXPECT_TRUE(names.empty());
}

TEST(Files, AFolderThatFailsToBeReadMidwayIsAFailureNotAShorterList) {
  TempDir dir;
  Touch(dir / "a.ini");
  Touch(dir / "b.ini");
  std::vector<std::string> names{"left over"};
  // The calls: opendir, then readdir; the second readdir fails.
  vtx::sys::faults::FailCall(2, EIO);
  // The EIO of the failed readdir comes back as ERROR_IO_DEVICE instead of a shorter list.
  EXPECT_EQ(vtx::ListFiles(dir.path().c_str(), ".ini", &names), HRESULT_FROM_WIN32(ERROR_IO_DEVICE));
  EXPECT_STREQ(vtx::sys::faults::HitName(), "readdir");
  // Fault injection is turned off before the next listing, which must read the folder normally.
  vtx::sys::faults::FailCall(-1, 0);
  // The list is empty after the failure; even the entry it held on entry is gone.
  EXPECT_TRUE(names.empty());
  ASSERT_EQ(vtx::ListFiles(dir.path().c_str(), ".ini", &names), S_OK);
  EXPECT_EQ(names, (std::vector<std::string>{"a.ini", "b.ini"}));
}

TEST(Files, ResolveNamesWithoutRegardToCase) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "Filters").c_str(), 0755), 0);
  Touch(dir / "Filters/SovFeed.INI");
  Touch(dir / "Filters/exact.ini");
  // Both spellings exist, so the lookup has to prefer the exact match over a case-insensitive one.
  Touch(dir / "Filters/EXACT.ini");
  std::string path;
  // Every part of the relative name, the folder included, is matched without regard to case.
  ASSERT_EQ(vtx::ResolveFileName(dir.path().c_str(), "filters/sovfeed.ini", &path), S_OK);
  EXPECT_EQ(path, dir / "Filters/SovFeed.INI");
  ASSERT_EQ(vtx::ResolveFileName((dir / "Filters").c_str(), "EXACT.ini", &path), S_OK);
  EXPECT_EQ(path, dir / "Filters/EXACT.ini");
  EXPECT_EQ(vtx::ResolveFileName(dir.path().c_str(), "filters/none.ini", &path), 0x80070002u);
  // A missing folder part gives a different code from a missing last part, and a missing base
  // folder gives the folder code too.
  EXPECT_EQ(vtx::ResolveFileName(dir.path().c_str(), "nodir/sovfeed.ini", &path), 0x80070003u);
  EXPECT_EQ(vtx::ResolveFileName((dir / "gone").c_str(), "x", &path), 0x80070003u);
}

// A watch on a folder is signalled by writes, new files and renames into it, and only once per
// batch of changes until they are taken.
TEST(Files, ChangeNotificationOnAFolder) {
  TempDir dir;
  Touch(dir / "display.txt");
  mkdir((dir / "sub").c_str(), 0700);
  // The watch covers this folder only, not its subfolders, and reports last-write changes.
  HANDLE h = FindFirstChangeNotificationA(dir.path().c_str(), FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A new watch starts unsignalled.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  struct Change {
    const char* what;
    std::string command;
    bool signals;
  };
  const std::string d = dir.path();
  const Change changes[] = {
      {"a write to a file that exists", "printf more >> " + d + "/display.txt", true},
      {"another file of the folder", "printf x > " + d + "/other.txt", true},
      {"a rename into place", "printf new > " + d + "/t.tmp && mv " + d + "/t.tmp " + d + "/display.txt", true},
      {"a deletion", "rm " + d + "/other.txt", false},
      {"a file in a subfolder", "printf x > " + d + "/sub/deep.txt", false},
  };
  for (const Change& c : changes) {
    ASSERT_EQ(std::system(c.command.c_str()), 0) << c.what;
    // A change that should signal gets up to five seconds; one that should not is given 200 ms to
    // prove it stays quiet.
    EXPECT_EQ(WaitForSingleObject(h, c.signals ? 5000 : 200), c.signals ? WAIT_OBJECT_0 : WAIT_TIMEOUT) << c.what;
    // A wait does not reset the watch; it stays signalled until FindNextChangeNotification re-arms
    // it.
    EXPECT_EQ(WaitForSingleObject(h, 0), c.signals ? WAIT_OBJECT_0 : WAIT_TIMEOUT) << "stays signalled: " << c.what;
    EXPECT_TRUE(FindNextChangeNotification(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT) << "taken: " << c.what;
  }
  EXPECT_TRUE(FindCloseChangeNotification(h));
  // After the close the handle no longer names a watch, so re-arming fails.
  EXPECT_FALSE(FindNextChangeNotification(h));

  struct Refused {
    std::string path;
    BOOL subtree;
    DWORD error;
  };
  for (const Refused& r : {Refused{dir / "display.txt", FALSE, ERROR_DIRECTORY},
                           Refused{dir / "missing", FALSE, ERROR_FILE_NOT_FOUND},
                           Refused{dir.path(), TRUE, ERROR_NOT_SUPPORTED}}) {
    // A file, a missing path and a subtree watch are each refused with their own last error.
    EXPECT_EQ(FindFirstChangeNotificationA(r.path.c_str(), r.subtree, FILE_NOTIFY_CHANGE_LAST_WRITE),
              INVALID_HANDLE_VALUE)
        << r.path;
    EXPECT_EQ(GetLastError(), r.error) << r.path;
  }
}

// Only regular files are read, up to the cap, and never with a wait on a FIFO or a device; the
// stamp tells a rewritten or replaced file from the one read.
TEST(Files, RegularFilesUpToACapWithTheirStamp) {
  TempDir dir;
  std::ofstream(dir / "f") << "0123456789";
  std::string data;
  vtx::FileStamp first, again;
  // A cap of 4 on a 10-byte file reads the first 4 bytes rather than failing, unlike the limit of
  // the block ReadWholeFile.
  ASSERT_EQ(vtx::ReadRegularFile((dir / "f").c_str(), 4, &data, &first), S_OK);
  EXPECT_EQ(data, "0123");
  ASSERT_EQ(vtx::ReadRegularFile((dir / "f").c_str(), 100, &data, &again), S_OK);
  EXPECT_EQ(data, "0123456789");
  // The stamp does not depend on how much was read.
  EXPECT_EQ(first, again);
  // StampFile gives the same stamp without reading the file.
  ASSERT_EQ(vtx::StampFile((dir / "f").c_str(), &again), S_OK);
  EXPECT_EQ(first, again);
  std::ofstream(dir / "g") << "0123456789";
  // The rename puts a different file with the same size and contents at the name, so the stamp
  // must reflect which file is there and not only what it holds.
  ASSERT_EQ(std::rename((dir / "g").c_str(), (dir / "f").c_str()), 0);
  ASSERT_EQ(vtx::StampFile((dir / "f").c_str(), &again), S_OK);
  EXPECT_NE(first, again) << "same size and contents, another file";

  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const std::string& path : {dir / "fifo", std::string("/dev/zero"), dir.path()}) {
    // A FIFO, a device and a folder are all refused with one code, and the output is left empty.
    EXPECT_EQ(vtx::ReadRegularFile(path.c_str(), 100, &data, &again), HRESULT{0x8007010B}) << path;
    EXPECT_TRUE(data.empty());
  }
  EXPECT_EQ(vtx::ReadRegularFile((dir / "missing").c_str(), 100, &data, &again), HRESULT{0x80070002});
}

// A file that must not be read through a link is not, nor through a second name; a replace puts a
// file of its own in place of a link, with a mode that is no mode of the link's target.
TEST(Files, LinksAreRefusedOnReadingAndReplacedWithoutTheirTargetsMode) {
  TempDir dir;
  const std::string target = dir / "target", link = dir / "link", second = dir / "second";
  ASSERT_TRUE(vtxtest::WriteFile(target, "target's text"));
  ASSERT_EQ(chmod(target.c_str(), 0666), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(target.c_str(), second.c_str()), 0);
  std::string data;
  vtx::FileStamp stamp;
  // By default a link is followed and its target read.
  ASSERT_EQ(vtx::ReadRegularFile(link.c_str(), 100, &data, &stamp), S_OK);
  EXPECT_EQ(data, "target's text");
  for (const std::string& path : {link, second}) {
    // With Links::kRefuse both the symlink and the second hard link are refused, so the target's
    // own name is refused too while a second name exists.
    EXPECT_EQ(vtx::ReadRegularFile(path.c_str(), 100, &data, &stamp, vtx::Links::kRefuse), E_ACCESSDENIED) << path;
    EXPECT_TRUE(data.empty());
  }
  // With the second name gone the target has one name again and is read.
  ASSERT_EQ(unlink(second.c_str()), 0);
  ASSERT_EQ(vtx::ReadRegularFile(target.c_str(), 100, &data, &stamp, vtx::Links::kRefuse), S_OK);

  // The replace puts a new regular file in place of the link; the lstat below checks the name
  // itself, not what it pointed at.
  ASSERT_EQ(vtx::WriteFileReplacing(link.c_str(), "new", 3, 0640), S_OK);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(vtxtest::ReadFile(target), "target's text");
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The target keeps its contents and its 0666 mode, so the new file takes nothing from it.
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

ssize_t KillingWrite(int, const void*, size_t) {
  // SIGKILL ends the process in the middle of the replace, with no chance to clean up, like a
  // crash.
  kill(getpid(), SIGKILL);
  _exit(3);  // not reached
}

// Replaces `target` in a child that is killed while it writes the new contents; the folder's names
// afterwards.
std::vector<std::string> NamesAfterAKilledReplace(const TempDir& dir, const std::string& target, bool nameless) {
  pid_t child = fork();
  if (child == 0) {
    // When nameless is false, open is swapped for vtxtest::OpenWithoutNamelessFiles, so the
    // replace has to fall back to a temporary file with a name.
    std::optional<vtx::sys::ScopedReplace<decltype(vtx::sys::Table::open)>> named;
    if (!nameless) named.emplace(&vtx::sys::Table::open, vtxtest::OpenWithoutNamelessFiles);
    // Every write the replace makes goes through KillingWrite, so the first one kills the child.
    vtx::sys::ScopedReplace killed(&vtx::sys::Table::write, KillingWrite);
    vtx::WriteFileReplacing(target.c_str(), "new", 3, 0600);
    // Reached only if the replace returned without writing, which the check for SIGKILL below
    // would catch.
    _exit(2);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // The old contents are still whole, so the new ones were never written in place.
  EXPECT_EQ(vtxtest::ReadFile(target), "old");
  return vtxtest::FolderNames(dir.path());
}

// A replace killed halfway leaves no file behind; without nameless files it leaves its temporary
// file, which the next replace of that path deletes, and nothing else of the folder.
TEST(Files, AReplaceKilledWhileWritingLeavesNothingForGood) {
  TempDir dir;
  const std::string target = dir / "site.vx-cnf";
  ASSERT_TRUE(vtxtest::WriteFile(target, "old"));
  // With nameless files the killed replace leaves only the target.
  EXPECT_EQ(NamesAfterAKilledReplace(dir, target, true), std::vector<std::string>{"site.vx-cnf"});

  std::vector<std::string> names = NamesAfterAKilledReplace(dir, target, false);
  ASSERT_EQ(names.size(), 2u);
  ASSERT_EQ(names[0], "site.vx-cnf");
  const std::string left = dir / names[1];
  // The leftover is the target's name, ".vx-tmp." and six more characters, 8 + 6 = 14 longer.
  ASSERT_EQ(left.size(), target.size() + 14) << left;
  ASSERT_EQ(left.compare(0, target.size() + 8, target + ".vx-tmp."), 0) << left;

  const std::string outside = dir / "outside";
  Touch(outside);
  Age(outside);
  // Beside it, what must stay: names of another pattern (an operator's copy among them), a link, a
  // folder, another account's file, a fresh file and one that a living process holds.
  for (const char* name : {"site.vx-cnf.backup", "site.vx-cnf.vx-tmp.ABCDEFG", "site.vx-cnf.vx-tmp.AB-DEF",
                           "other.vx-cnf.vx-tmp.ABCDEF", "site.vx-cnf.vx-tmp.Theirs", "site.vx-cnf.vx-tmp.Fresh1",
                           "site.vx-cnf.vx-tmp.Held01"})
    Touch(dir / name);
  ASSERT_EQ(symlink(outside.c_str(), (dir / "site.vx-cnf.vx-tmp.Link01").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "site.vx-cnf.vx-tmp.Fold01").c_str(), 0700), 0);
  // Giving the file to account 65534 needs root.
  ASSERT_EQ(chown((dir / "site.vx-cnf.vx-tmp.Theirs").c_str(), 65534, 65534), 0);
  vtx::ScopedFd held(open((dir / "site.vx-cnf.vx-tmp.Held01").c_str(), O_RDONLY | O_CLOEXEC));
  // A shared flock stands for a living process that holds the file.
  ASSERT_EQ(flock(held.Get(), LOCK_SH), 0);
  std::vector<std::string> kept = vtxtest::FolderNames(dir.path());
  // What must remain afterwards is the folder as it is now, less the leftover temporary file.
  kept.erase(std::find(kept.begin(), kept.end(), names[1]));
  // Everything but Fresh1 is aged, so age alone cannot explain why the others stay; lutimes ages
  // the link itself.
  for (const std::string& name : vtxtest::FolderNames(dir.path()))
    if (name != "site.vx-cnf.vx-tmp.Fresh1") Age(dir / name);

  {
    // The replace runs with named temporary files, as the killed one did.
    vtx::sys::ScopedReplace named(&vtx::sys::Table::open, vtxtest::OpenWithoutNamelessFiles);
    ASSERT_EQ(vtx::WriteFileReplacing(target.c_str(), "new", 3, 0600), S_OK);
  }
  EXPECT_EQ(vtxtest::ReadFile(target), "new");
  // Only the leftover is gone; the lookalike names, the link, the folder, the other account's
  // file, the fresh file and the held file all remain.
  EXPECT_EQ(vtxtest::FolderNames(dir.path()), kept);
  // The link was not followed: the file it names is unchanged.
  EXPECT_EQ(vtxtest::ReadFile(outside), "x");
}

// The next holder learns what the last one left in the file: a holder that let go in order
// emptied it, one that died did not.
TEST(Files, LockFileTellsAnOrderlyHolderFromADeadOne) {
  TempDir dir;
  std::string path = dir / "vtxmanager.lock";
  vtx::LockFile lock;
  std::string previous = "x";
  // The first take of a new file finds nothing left in it.
  ASSERT_EQ(lock.Take(path, nullptr, &previous), S_OK);
  EXPECT_EQ(previous, "");
  EXPECT_EQ(lock.Clear(), S_OK);
  lock.Release();
  // Clear needs the lock held; after Release it returns E_HANDLE.
  EXPECT_EQ(lock.Clear(), E_HANDLE);
  ASSERT_EQ(lock.Take(path, nullptr, &previous), S_OK);
  EXPECT_EQ(previous, "");
  lock.Release();  // without clearing, as a killed holder leaves it
  ASSERT_EQ(lock.Take(path, nullptr, &previous), S_OK);
  // A release without Clear leaves the holder's process number and a newline for the next take to
  // find.
  EXPECT_EQ(previous, std::to_string(getpid()) + "\n");
  // What a holder writes in place of its number is what the next one finds, whole.
  EXPECT_EQ(lock.Write("123456789 42\n"), S_OK);
  // The shorter write replaces the longer one entirely, so no tail of "123456789 42\n" survives.
  EXPECT_EQ(lock.Write("7 42\n"), S_OK);
  lock.Release();
  // Like Clear, Write needs the lock held.
  EXPECT_EQ(lock.Write("8\n"), E_HANDLE);
  ASSERT_EQ(lock.Take(path, nullptr, &previous), S_OK);
  EXPECT_EQ(previous, "7 42\n");
  lock.Release();
}

// One holder at a time; the others learn who holds it; the lock goes with its holder, also when
// the holding process dies.
TEST(Files, LockFileHasOneHolderAndNamesIt) {
  TempDir dir;
  std::string path = dir / "registry.db.lock";
  vtx::LockFile first, second;
  ASSERT_EQ(first.Take(path), S_OK);
  long holder = -1;
  // A second LockFile in the same process is refused, so the lock is not shared within a process,
  // and the holder's number is reported.
  EXPECT_EQ(second.Take(path, &holder), 0x80070021u);
  EXPECT_EQ(holder, static_cast<long>(getpid()));
  // A refused take leaves the object not holding the lock.
  EXPECT_FALSE(second.Held());
  first.Release();
  EXPECT_EQ(second.Take(path, &holder), S_OK);
  second.Release();

  pid_t child = fork();
  if (child == 0) {
    vtx::LockFile lock;
    while (lock.Take(path) != S_OK) usleep(1000);
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  // Until the child holds it and has written its number (until then the file may still hold this
  // process's number, written by a take of the loop before the child's).
  holder = 0;
  // At most 1000 rounds of 5 ms, about five seconds; a take the parent wins is released at once so
  // the child can get in.
  for (int i = 0; i < 1000 && holder != static_cast<long>(child); ++i) {
    if (first.Take(path, &holder) == S_OK) first.Release();
    usleep(5000);
  }
  EXPECT_EQ(holder, static_cast<long>(child));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // Once the child is killed and reaped, its lock is free again.
  EXPECT_EQ(first.Take(path), S_OK);
}

TEST(Files, TrustedPathsBelongToRootOrUsAndNobodyElseMayChangeThem) {
  TempDir dir;  // 0700 root under the sticky /tmp
  ASSERT_EQ(geteuid(), 0u) << "the owners of the cases need root";
  const uid_t nobody = 65534;
  // Each folder is made 0700, then given its owner, then its final mode.
  auto folder = [&](const std::string& name, unsigned mode, uid_t owner) {
    std::string p = dir / name;
    EXPECT_EQ(mkdir(p.c_str(), 0700), 0) << p;
    EXPECT_EQ(chown(p.c_str(), owner, static_cast<gid_t>(-1)), 0) << p;
    EXPECT_EQ(chmod(p.c_str(), mode), 0) << p;
    return p;
  };
  std::string good = folder("good", 0755, 0);
  std::string shared = folder("shared", 0775, 0);
  std::string others = folder("others", 0755, nobody);
  // A root folder writable by all with the sticky bit, as /tmp.
  std::string sticky = folder("sticky", 01777, 0);
  Touch(good + "/prog");
  Touch(shared + "/prog");
  Touch(others + "/prog");
  Touch(sticky + "/prog");
  std::string writable = good + "/writable";
  Touch(writable);
  // The file becomes writable by any account.
  chmod(writable.c_str(), 0666);
  // A link inside a root folder that leads to a file of another account's folder.
  ASSERT_EQ(symlink((others + "/prog").c_str(), (good + "/link").c_str()), 0);
  // A link that stays within the root folder.
  ASSERT_EQ(symlink((good + "/prog").c_str(), (good + "/fine-link").c_str()), 0);
  struct Case {
    std::string path;
    const char* refusal;  // a part of the reason, "" when the path is trusted
  } cases[] = {
      {good + "/prog", ""},
      {good, ""},
      {good + "/fine-link", ""},
      {sticky + "/prog", ""},  // a root folder with the sticky bit above it, as /tmp
      {sticky, "may be changed by other accounts"},
      {shared + "/prog", "may be changed by other accounts"},
      {others + "/prog", "belongs to another account"},
      {writable, "may be changed by other accounts"},
      {good + "/link", "belongs to another account"},
      {good + "/../good/prog", "\"..\""},
      {"relative/prog", "not an absolute path"},
      {good + "/missing", "No such file"},
  };
  for (const Case& c : cases) {
    std::string why = vtx::UntrustedPathReason(c.path);
    // An empty refusal means the path must give an empty reason.
    if (!*c.refusal) {
      EXPECT_EQ(why, "") << c.path;
    } else {
      // A refusal needs only to appear within the reason, which can say more, such as the path.
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.path << ": " << why;
    }
  }
}

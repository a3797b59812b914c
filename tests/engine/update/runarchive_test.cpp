#include "engine/update/runarchive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/notify/notifychannels.h"
#include "platform/files.h"
#include "platform/native/productpaths.h"
#include "platform/systime.h"
#include "tests/support/accounts.h"
#include "tests/support/dates.h"
#include "tests/support/env.h"
#include "tests/support/files.h"
#include "tests/support/iofaults.h"

namespace {

using vtxtest::ReadFile;

// Seven lists as the update thread keeps them.
struct Lists {
  CStringList<char> store[RunLogListCount];
  RunLogLists lists;
  Lists() {
    for (uint32_t i = 0; i < RunLogListCount; ++i) lists[i] = &store[i];
  }
};

TEST(RunArchive, ExtensionOfTheLastPathSegment) {
  struct Case {
    const char* url;
    const char* ext;
  } cases[] = {
      {"http://x.org/rates/eurofxref.xml?d=2005.08.22", ".xml"},
      {"http://x.org/a.b/file", ".txt"},
      {"ftp://x.org/pub/list.csv", ".csv"},
      {"file:C:\\data\\rates.htm", ".htm"},
      {"http://x.org/page.", ".txt"},
      {"http://x.org/f.abcdefghijklmnopqrst", ".abcdefghijklmn"},  // 15 characters at most
      {"http://x.org/p/", ".txt"},
  };
  for (const Case& c : cases) {
    CStringA ext;
    RunFileExtension(c.url, ext);
    EXPECT_STREQ(ext.c_str(), c.ext) << c.url;
  }
}

TEST(RunArchive, TwoSourcesEveryFileWithItsBytes) {
  vtxtest::TempDir dir;
  Lists log;
  const std::string binary("PK\x03\x04\0\0\xff\xfe\r\n\0end", 14);
  ASSERT_TRUE(AddRunLogPage(log.lists, "http://x.org/eurofxref.xml?x=1", "ECB", "Euro reference rates", binary.data(),
                          static_cast<uint32_t>(binary.size()), "2005-08-22T09:57:19Z", "[EUR]\r\nUSD = 1.2\r\n"));
  ASSERT_TRUE(AddRunLogPage(log.lists, "http://y.org/daily/", "Other", nullptr, "a;b", 3, "2005-08-22T09:57:21Z", ""));
  FILETIME now = vtxtest::Utc(2005, 8, 22, 9, 57, 19);
  CStringA folder;
  ASSERT_EQ(ArchiveRunLog(log.lists, "---\r\nmessages\r\n", dir.path().c_str(), &now, &folder), S_OK);
  EXPECT_EQ(std::string(folder.c_str()), dir / "20050822T095719Z");

  std::vector<std::string> names;
  ASSERT_EQ(vtx::ListFiles(folder, nullptr, &names), S_OK);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0000_contents.xml", "0000_filtered.ini", "0000_info.txt",
                                             "0001_contents.txt", "0001_filtered.ini", "0001_info.txt",
                                             "messages.txt"}));
  std::string f = folder.c_str();
  EXPECT_EQ(ReadFile(f + "/0000_contents.xml"), binary);
  EXPECT_EQ(ReadFile(f + "/0000_info.txt"),
            "Data source: ECB\r\nAddress: Euro reference rates\r\nURL: http://x.org/eurofxref.xml?x=1\r\n"
            "Time: 2005-08-22T09:57:19Z\r\n");
  EXPECT_EQ(ReadFile(f + "/0000_filtered.ini"), "[EUR]\r\nUSD = 1.2\r\n");
  EXPECT_EQ(ReadFile(f + "/0001_contents.txt"), "a;b");
  EXPECT_EQ(ReadFile(f + "/0001_info.txt"),
            "Data source: Other\r\nAddress: \r\nURL: http://y.org/daily/\r\nTime: 2005-08-22T09:57:21Z\r\n");
  EXPECT_EQ(ReadFile(f + "/0001_filtered.ini"), "");
  EXPECT_EQ(ReadFile(f + "/messages.txt"), "---\r\nmessages\r\n");
}

// An archive is for the product's people only, and the passwords of addresses stay out of it.
TEST(RunArchive, PrivateFilesWithoutPasswords) {
  vtxtest::TempDir dir;
  Lists log;
  ASSERT_TRUE(AddRunLogPage(log.lists, "http://bob:secret@x.org/r.csv", "S", "ftp://ann:pw@y.org/", "a", 1, "", ""));
  FILETIME now = vtxtest::Utc(2006, 1, 2, 3, 4, 5);
  CStringA folder;
  ASSERT_EQ(ArchiveRunLog(log.lists, "Failed: http://bob:secret@x.org/r.csv\r\n", dir.path().c_str(), &now, &folder),
            S_OK);
  std::string f = folder.c_str();
  EXPECT_EQ(ReadFile(f + "/0000_info.txt"),
            "Data source: S\r\nAddress: ftp://ann:***@y.org/\r\nURL: http://bob:***@x.org/r.csv\r\nTime: \r\n");
  EXPECT_EQ(ReadFile(f + "/messages.txt"), "Failed: http://bob:***@x.org/r.csv\r\n");
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  for (const char* name : {"/0000_info.txt", "/0000_contents.csv", "/messages.txt"}) {
    ASSERT_EQ(stat((f + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
  }
}

TEST(RunArchive, RecordedLengthIsHonouredButNeverOverread) {
  vtxtest::TempDir dir;
  Lists log;
  CStringList<char>& lengths = log.store[RunLogLength];
  ASSERT_TRUE(AddRunLogPage(log.lists, "http://x.org/a.csv", "S", "", "abcdef", 6, "", ""));
  // A length text that claims less, or more than the block holds.
  lengths.Remove(0u);
  ASSERT_TRUE(lengths.Add("4"));
  ASSERT_TRUE(AddRunLogPage(log.lists, "http://x.org/b.csv", "S", "", "xyz", 3, "", ""));
  lengths.Remove(1u);
  ASSERT_TRUE(lengths.Add("1000000"));
  FILETIME now = vtxtest::Utc(2006, 1, 2, 3, 4, 5);
  CStringA folder;
  ASSERT_EQ(ArchiveRunLog(log.lists, nullptr, dir.path().c_str(), &now, &folder), S_OK);
  EXPECT_EQ(ReadFile(std::string(folder.c_str()) + "/0000_contents.csv"), "abcd");
  EXPECT_EQ(ReadFile(std::string(folder.c_str()) + "/0001_contents.csv"), "xyz");
  EXPECT_EQ(ReadFile(std::string(folder.c_str()) + "/messages.txt"), "");
}

TEST(RunArchive, RunsInTheSameSecondGetNumberedFolders) {
  vtxtest::TempDir dir;
  FILETIME now = vtxtest::Utc(2005, 8, 22, 9, 57, 19);
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    CStringA folder;
    ASSERT_EQ(CreateRunFolder(dir.path().c_str(), folder, &now), S_OK);
    made.push_back(folder.c_str());
  }
  EXPECT_EQ(made, (std::vector<std::string>{dir / "20050822T095719Z", dir / "20050822T095719Z-1",
                                            dir / "20050822T095719Z-2"}));
  // A file of that name counts as taken too.
  std::ofstream(dir / "20050822T095720Z") << "x";
  FILETIME later = vtxtest::Utc(2005, 8, 22, 9, 57, 20);
  CStringA folder;
  ASSERT_EQ(CreateRunFolder(dir.path().c_str(), folder, &later), S_OK);
  EXPECT_EQ(std::string(folder.c_str()), dir / "20050822T095720Z-1");

  std::string deep = dir.path() + "/" + std::string(250, 'd');
  EXPECT_EQ(CreateRunFolder(deep.c_str(), folder, &now), 0x800700CEu);
  EXPECT_EQ(WriteRunFile(dir.path().c_str(), 0, std::string(230, 'n').c_str(), ".txt", "x", 1), 0x800700CEu);
}

// Each file of the archive by its name.
std::map<std::string, std::string> FilesOf(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::vector<std::string> names;
  if (SUCCEEDED(vtx::ListFiles(folder.c_str(), nullptr, &names)))
    for (const std::string& name : names) files[name] = ReadFile(folder + "/" + name);
  return files;
}

// An archive fails at each system call in turn. A failure is reported and leaves either no run
// folder or one that holds only whole files, each with exactly its bytes, and is private once it
// holds any: a file that failed is not there at all. A success has every file.
TEST(RunArchive, AFailedArchiveLeavesOnlyWholeFilesWhateverCallFails) {
  vtxtest::TempDir dir;
  Lists log;
  ASSERT_TRUE(AddRunLogPage(log.lists, "http://x.org/r.csv", "S", "A", "1;2;3", 5, "t", "[EUR]\r\n"));
  ASSERT_TRUE(AddRunLogPage(log.lists, "http://y.org/", "T", "B", "xyz", 3, "u", ""));
  FILETIME now = vtxtest::Utc(2005, 8, 22, 9, 57, 19);
  CStringA folder;
  ASSERT_EQ(ArchiveRunLog(log.lists, "messages", dir.path().c_str(), &now, &folder), S_OK);
  const std::map<std::string, std::string> whole = FilesOf(folder.c_str());
  ASSERT_EQ(whole.size(), 7u);
  const std::string logs = dir / "logs", run = logs + "/20050822T095719Z";
  for (bool sticky : {false, true}) {
    SCOPED_TRACE(sticky ? "full disk from there on" : "one call fails");
    vtxtest::WalkIoFaults<HRESULT>(
        [&] {
          std::filesystem::remove_all(logs);
          ASSERT_TRUE(std::filesystem::create_directory(logs));
        },
        [&] { return ArchiveRunLog(log.lists, "messages", logs.c_str(), &now); },
        [&](const vtxtest::IoFault&, const HRESULT& hr) {
          std::vector<std::string> runs;
          for (const auto& entry : std::filesystem::directory_iterator(logs)) runs.push_back(entry.path());
          if (SUCCEEDED(hr)) {
            ASSERT_EQ(runs, std::vector<std::string>{run});
            EXPECT_EQ(FilesOf(run), whole);
            return;
          }
          if (runs.empty()) return;
          ASSERT_EQ(runs, std::vector<std::string>{run});
          size_t pages = 0;
          for (const auto& [name, bytes] : FilesOf(run)) {
            // Under a full disk from there on, the removal of a temporary fails as well.
            if (!whole.count(name)) {
              EXPECT_TRUE(sticky) << "a stray file " << name;
              continue;
            }
            ++pages;
            EXPECT_EQ(bytes, whole.at(name)) << name;
          }
          EXPECT_LT(pages, whole.size()) << "a failure with every file written";
          struct stat st{};
          ASSERT_EQ(stat(run.c_str(), &st), 0);
          if (pages) {
            EXPECT_EQ(st.st_mode & 0777, 0750u) << "pages in a folder open to others";
          }
        },
        sticky ? ENOSPC : EIO, sticky);
  }
}

TEST(RunArchive, LogsFolderUnderTheCommonApplicationData) {
  vtxtest::TempDir dir;
  vtxtest::ScopedEnv appdata(vtx::env::kAppData, dir.path());
  CStringA folder;
  ASSERT_EQ(GetRunLogsFolder(folder), S_OK);
  EXPECT_EQ(std::string(folder.c_str()), dir / "Hulvane/Vantrex/Logs");
  EXPECT_NE(GetFileAttributesA(folder) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  Lists empty;
  CStringA run;
  EXPECT_EQ(ArchiveRunLog(empty.lists, "m", nullptr, nullptr, &run), S_OK);
  EXPECT_EQ(ReadFile(std::string(run.c_str()) + "/messages.txt"), "m");
}

// A server that root started by hand, where the product's account exists: the folders of the logs
// are made as the installation makes them, so that a messages file there, which the server writes
// with the account's rights, is written; a run's archive is the account's; and a link that the
// group put in place of a folder of the logs is not followed.
TEST(RunArchive, RootMakesTheLogsFoldersForTheProductsAccount) {
  ASSERT_EQ(geteuid(), 0u) << "the case is root's";
  vtxtest::ThrowawayProductAccount account("l");
  uid_t uid;
  gid_t gid;
  ASSERT_TRUE(account.Make(&uid, &gid));
  vtxtest::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  vtxtest::ScopedEnv appdata(vtx::env::kAppData, dir.path());
  // The messages file's order is a value of the store.
  vtxtest::ScopedEnv store(vtx::env::kRegistry, dir / "store/registry.db");
  mode_t mask = umask(022);
  CStringA logs;
  HRESULT made = GetRunLogsFolder(logs);
  umask(mask);
  ASSERT_EQ(made, S_OK);
  struct Case {
    std::string path;
    uid_t uid;
    gid_t gid;
    unsigned mode;
  } cases[] = {
      {dir / "Hulvane", 0, 0, 0755},
      {dir / "Hulvane/Vantrex", uid, gid, 02770},
      {dir / "Hulvane/Vantrex/Logs", uid, gid, 02770},
  };
  for (const Case& c : cases) {
    struct stat st{};
    ASSERT_EQ(lstat(c.path.c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_uid, c.uid) << c.path;
    EXPECT_EQ(st.st_gid, c.gid) << c.path;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
  }
  // Folders that root made before (as a server run by root did) are given to the account too.
  ASSERT_EQ(chown(logs.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(logs.c_str(), 0755), 0);
  ASSERT_EQ(GetRunLogsFolder(logs), S_OK);
  struct stat given{};
  ASSERT_EQ(lstat(logs.c_str(), &given), 0);
  EXPECT_EQ(given.st_uid, uid);
  EXPECT_EQ(given.st_mode & 07777, 02770u);
  std::string file = std::string(logs.c_str()) + "/server.log";
  EXPECT_EQ(MessageToFile("kept", 0, file.c_str(), nullptr, nullptr, FALSE), S_OK);
  Lists empty;
  CStringA run;
  ASSERT_EQ(ArchiveRunLog(empty.lists, "m", nullptr, nullptr, &run), S_OK);
  for (const std::string& path : {file, std::string(run.c_str()), std::string(run.c_str()) + "/messages.txt"}) {
    struct stat st{};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, uid) << path;
    EXPECT_EQ(st.st_gid, gid) << path;
  }

  std::string target = dir / "roots";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(rename(logs.c_str(), (dir / "Hulvane/Vantrex/Logs.old").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), logs.c_str()), 0);
  ASSERT_EQ(lchown(logs.c_str(), uid, gid), 0);
  CStringA followed;
  EXPECT_TRUE(FAILED(GetRunLogsFolder(followed))) << followed.c_str();
  EXPECT_TRUE(FAILED(ArchiveRunLog(empty.lists, "m", nullptr, nullptr, &run)));
  struct stat st{};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(target));
}

}  // namespace

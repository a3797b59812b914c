// The display-messages file as the manager reads and deletes it and the messenger writes it, also
// under a failing system call, and the message window of a process that shows no dialogs.
#include "engine/notify/displayfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "engine/notify/messagewindow.h"
#include "messenger/messenger.h"
#include "platform/resources.h"
#include "tests/support/files.h"
#include "tests/support/iofaults.h"
#include "tests/support/paths.h"

namespace {

using vtx::notify::kDisplaySeparator;

TEST(DisplayFile, ALongFileKeepsItsNewestWholeEntries) {
  vtxtest::TempDir dir;
  const std::string path = dir / "display.txt";
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
  const std::string whole = a + kDisplaySeparator + b + kDisplaySeparator + c;
  struct Case {
    size_t cap;
    std::string shown;
  };
  const Case cases[] = {
      {whole.size(), whole},                        // fits exactly
      {whole.size() - 1, a + kDisplaySeparator + b},  // the last entry is cut off whole
      {60, a},                                      // the cap falls inside the second entry
      {30, a.substr(0, 30)},                        // no separator before the cap
  };
  ASSERT_TRUE(vtxtest::WriteFile(path, whole));
  for (const Case& k : cases) {
    std::string text;
    vtx::FileStamp stamp;
    ASSERT_EQ(vtx::notify::ReadDisplayFile(path.c_str(), k.cap, &text, &stamp), S_OK) << k.cap;
    EXPECT_EQ(text, k.shown) << k.cap;
  }
}

// The file goes only while it holds exactly what was shown: a message written since then, a part
// that was never shown, a file of the same length with other bytes, or a link in its place stays.
TEST(DisplayFile, DeletedOnlyAsItWasShown) {
  vtxtest::TempDir dir;
  const std::string path = dir / "display.txt";
  const std::string shownText = std::string("older") + kDisplaySeparator + "oldest";
  struct Case {
    const char* what;
    std::string now;  // what the file holds when the delete comes; "<link>": a link to the shown text
    bool deleted;
  };
  const Case cases[] = {
      {"as shown", shownText, true},
      {"a newer entry on top", std::string("newer") + kDisplaySeparator + shownText, false},
      {"the same length, other bytes", "OLDER" + shownText.substr(5), false},
      {"more than was shown", shownText + kDisplaySeparator + "never shown", false},
      {"less than was shown", "older", false},
      {"empty", "", false},
      {"a link to the shown text", "<link>", false},
  };
  const vtx::notify::ShownDisplayText shown = vtx::notify::DescribeShownText(shownText);
  EXPECT_EQ(shown.length, shownText.size());
  for (const Case& k : cases) {
    const std::string target = dir / "elsewhere.txt";
    if (k.now == "<link>") {
      ASSERT_TRUE(vtxtest::WriteFile(target, shownText));
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    } else {
      ASSERT_TRUE(vtxtest::WriteFile(path, k.now));
    }
    EXPECT_EQ(vtx::notify::DeleteDisplayFileIfShown(path, shown), k.deleted) << k.what;
    EXPECT_EQ(access(path.c_str(), F_OK) != 0, k.deleted) << k.what;
    if (!k.deleted) {
      EXPECT_EQ(vtxtest::ReadFile(path), k.now == "<link>" ? shownText : k.now) << k.what;
    }
    unlink(path.c_str());
    unlink(target.c_str());
  }
  EXPECT_FALSE(vtx::notify::DeleteDisplayFileIfShown(path, shown)) << "nothing left to delete";
  // No viewer shows more than kDisplayViewCap: a request for a longer text deletes nothing.
  const std::string huge(vtx::notify::kDisplayViewCap + 1, 'x');
  ASSERT_TRUE(vtxtest::WriteFile(path, huge));
  EXPECT_FALSE(vtx::notify::DeleteDisplayFileIfShown(path, vtx::notify::DescribeShownText(huge)));
  EXPECT_EQ(vtxtest::ReadFile(path).size(), huge.size());
}

TEST(DisplayFile, ALockFileThatIsALinkIsNotFollowed) {
  vtxtest::TempDir dir;
  const std::string path = dir / "display.txt";
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (path + ".lock").c_str()), 0);
  vtx::notify::DisplayFileLock lock(path);
  EXPECT_FALSE(lock.held());
  EXPECT_NE(access((dir / "elsewhere").c_str(), F_OK), 0) << "nothing made where the link points";
}

// An entry on top fails at each system call in turn: the file holds the old entries, or the new
// one whole above them, and no temporary file stays.
TEST(DisplayFile, AnEntryOnTopIsWholeOrAbsentWhateverCallFails) {
  HMODULE lib = LoadLibraryA(vtxtest::SourcePath("resources/0409/vantrex.cat").c_str());
  ASSERT_NE(lib, nullptr);
  vtxtest::TempDir dir;
  const std::string path = dir / "display.txt";
  const std::string old = std::string("older entry") + kDisplaySeparator + "oldest entry";
  ASSERT_EQ(vtx::msg::WriteDisplayLog(path, "fresh", 0x40, lib), S_OK);
  const std::string alone = vtxtest::ReadFile(path);  // the new entry by itself, for its length
  ASSERT_NE(alone.find("fresh"), std::string::npos);
  const std::vector<std::string> files = vtxtest::FolderNames(dir.path());
  for (bool sticky : {false, true}) {
    vtxtest::WalkIoFaults<HRESULT>(
        [&] { ASSERT_TRUE(vtxtest::WriteFile(path, old)); },
        [&] { return vtx::msg::WriteDisplayLog(path, "fresh", 0x40, lib); },
        [&](const vtxtest::IoFault&, const HRESULT& hr) {
          std::string now = vtxtest::ReadFile(path);
          if (now != old) {
            ASSERT_EQ(now.size(), alone.size() + std::strlen(kDisplaySeparator) + old.size());
            EXPECT_EQ(now.substr(alone.size()), kDisplaySeparator + old);
            EXPECT_NE(now.find("fresh"), std::string::npos);
          }
          if (SUCCEEDED(hr)) {
            EXPECT_NE(now, old) << "a success without the entry";
          }
          if (FAILED(hr)) {
            EXPECT_EQ(now, old);
          }
          if (!sticky) {
            EXPECT_EQ(vtxtest::FolderNames(dir.path()), files);
          }
        },
        sticky ? ENOSPC : EIO, sticky);
  }
  FreeLibrary(lib);
}

// The delete of a shown file fails at each system call in turn: the file is gone when the call
// said so, and else still holds what was shown.
TEST(DisplayFile, TheDeleteOfAShownFileSaysWhatItDidWhateverCallFails) {
  vtxtest::TempDir dir;
  const std::string path = dir / "display.txt";
  const vtx::notify::ShownDisplayText shown = vtx::notify::DescribeShownText("shown");
  for (int way = 0; way < 2; ++way) {
    vtxtest::WalkIoFaults<bool>(
        [&] { ASSERT_TRUE(vtxtest::WriteFile(path, "shown")); },
        [&] {
          return way == 0 ? vtx::notify::DeleteDisplayFileIfShown(path, shown) : vtx::msg::DeleteDisplayLog(path, shown);
        },
        [&](const vtxtest::IoFault&, const bool& deleted) {
          EXPECT_EQ(deleted, access(path.c_str(), F_OK) != 0);
          if (!deleted) {
            EXPECT_EQ(vtxtest::ReadFile(path), "shown");
          }
        });
  }
}

// Without a screen (the server, the services) the window refuses at once, so the caller can take
// another way; a null text is refused before that.
TEST(MessageWindow, AProcessWithoutDialogsRefuses) {
  CMessageWindow window;
  EXPECT_EQ(window.AddMessage(nullptr, "Rates are late.", 0x30, nullptr), E_NOTIMPL);
  EXPECT_EQ(window.SetText(nullptr, "whole text", nullptr), E_NOTIMPL);
  EXPECT_EQ(window.AddMessage(nullptr, nullptr, 0x30, nullptr), E_POINTER);
  EXPECT_EQ(window.SetText(nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_FALSE(window.IsShowing());
  EXPECT_EQ(CMessageDialog::ShowId(nullptr, nullptr, 101, 422, 0, "report"), -1);
}

}  // namespace

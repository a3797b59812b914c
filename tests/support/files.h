// Private temporary folders and whole files, for tests.
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/paths.h"

namespace vtxtest {

// The whole file, or an empty text when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::string data;
  return vtx::ReadWholeFile(path.c_str(), &data) == S_OK ? data : std::string();
}

// Writes the bytes as the whole file; false when it cannot be written.
inline bool WriteFile(const std::string& path, const std::string& bytes) {
  return vtx::WriteWholeFile(path.c_str(), bytes.data(), bytes.size()) == S_OK;
}

// The names in a folder, sorted; none when it is missing. What a failed write left behind shows here.
inline std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The descriptors this process holds, to see that a failed operation left none open.
inline std::set<int> OpenDescriptors() {
  std::set<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(d)) fds.insert(std::atoi(e->d_name));
    closedir(d);
  }
  return fds;
}

// Writes a shell script that its owner may run: "#!/bin/sh", then the body.
inline bool WriteScript(const std::string& path, const std::string& body) {
  return WriteFile(path, "#!/bin/sh\n" + body) && chmod(path.c_str(), 0700) == 0;
}

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vtxtest-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) std::abort();  // every test would otherwise share /tmp
    path_ = d;
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file of the checkout (source or build tree) copied, once per test program, into a temporary
// folder that every account may enter, with its mode: a program that a test runs as another account
// (or with another account's rights) cannot reach a checkout in a home folder. `name` is the copy's
// path inside that folder; the folder goes when the program that made it ends.
inline std::string SharedCopy(const std::string& path, const std::string& name) {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/vtxtest-shared-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d || chmod(d, 0755) != 0) std::abort();
    static const std::string made = d;
    static const pid_t owner = getpid();
    std::atexit([] {
      std::error_code ignored;
      if (getpid() == owner) std::filesystem::remove_all(made, ignored);
    });
    return made;
  }();
  const std::string copy = folder + "/" + name;
  std::error_code e;
  std::filesystem::create_directories(std::filesystem::path(copy).parent_path(), e);
  if (access(copy.c_str(), F_OK) != 0 &&
      !std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, e))
    std::abort();  // the tests that need it could not run
  return copy;
}

// The English catalogue, where every account may read it (in a folder "0409", as installed).
inline std::string SharedCatalogue() {
  return SharedCopy(SourcePath("resources/0409/vantrex.cat"), "0409/vantrex.cat");
}

// LSAN_OPTIONS as this program has them, its suppressions file read from a shared copy: the leak
// checker of a program run as another account ends that program when it cannot read the file.
inline std::string SharedLeakOptions() {
  const char* options = std::getenv("LSAN_OPTIONS");
  std::string text = options ? options : "";
  const std::string key = "suppressions=";
  size_t at = text.find(key);
  if (at == std::string::npos) return text;
  at += key.size();
  size_t end = text.find(':', at);
  if (end == std::string::npos) end = text.size();
  return text.substr(0, at) + SharedCopy(text.substr(at, end - at), "lsan.supp") + text.substr(end);
}

}  // namespace vtxtest

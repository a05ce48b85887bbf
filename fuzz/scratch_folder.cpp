// SPDX-License-Identifier: MIT
#include "scratch_folder.h"
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

// Leftovers are named PREFIX<pid>-XXXXXX; one of a process that still runs
// stays.
void RemoveLeftovers(const std::string& base, const std::string& prefix) {
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr)
    return;
  while (const dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
      continue;
    char* end = nullptr;
    const long pid = strtol(entry->d_name + prefix.size(), &end, 10);
    if (pid <= 0 || *end != '-' || kill(pid_t(pid), 0) == 0 || errno != ESRCH)
      continue;
    nftw((base + "/" + entry->d_name).c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
  }
  closedir(dir);
}

} // namespace

std::string MakeScratchFolder(const char* harness) {
  struct stat shm;
  const std::string base =
      stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
  const std::string prefix = std::string("varnok-") + harness + "-";
  RemoveLeftovers(base, prefix);
  std::string pattern = base + "/" + prefix + std::to_string(getpid()) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    abort();
  if (base == "/tmp")
    return pattern;
  // A missing file under /dev is a drive that does not respond, not a blank
  // diskette: the harnesses name their files through a link outside /dev.
  RemoveLeftovers("/tmp", prefix);
  const std::string link = "/tmp/" + pattern.substr(base.size() + 1);
  if (symlink(pattern.c_str(), link.c_str()) != 0)
    abort();
  return link;
}

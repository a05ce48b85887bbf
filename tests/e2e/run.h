// SPDX-License-Identifier: MIT
// Runs the built program as a user would, with pipes for its three streams,
// and makes scratch folders and disk images for it.
#ifndef VARNOK_TESTS_E2E_RUN_H
#define VARNOK_TESTS_E2E_RUN_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TRunResult {
  int status = -1; // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct TRunOptions {
  std::map<std::string, std::string> env; // added to a clean environment
  std::string input;                      // standard input (a pipe)
  std::string cwd;                        // working folder, if not the current one
  std::string argv0 = "varnok";
  std::string stdoutPath;  // standard output to this file (/dev/full, say), not a pipe
  std::vector<int> closed; // descriptors the program starts without
};

// Runs the program with `args`. VARNOK_DRIVE_A, VARNOK_DRIVE_B and
// POSIXLY_CORRECT are taken out of the inherited environment first.
TRunResult RunVarnok(const std::vector<std::string>& args, const TRunOptions& options = {});

// The inherited environment without the drive bindings and POSIXLY_CORRECT,
// with `extra` added (replacing what it names).
std::vector<std::string> TestEnvironment(const std::map<std::string, std::string>& extra);

// A null-terminated vector of pointers into `words`, with `first` in front
// when it is given, as execve takes argv and envp.
std::vector<char*> CStrings(const std::vector<std::string>& words,
                            const std::string* first = nullptr);

// The command line that repeats a run by hand, for failure messages.
std::string Describe(const std::vector<std::string>& args, const TRunOptions& options);

// A scratch folder, removed with everything in it.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  const std::string& Dir() const { return dir; }

private:
  std::string dir;
};

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& data);
bool FileExists(const std::string& path);

// An image of `bytes` bytes in which every 512-byte sector differs from
// every other, so that a misplaced sector shows at once.
std::vector<uint8_t> PatternImage(size_t bytes, uint8_t seed = 0);

// True when process `pid` is blocked in the system call `number` (SYS_read,
// SYS_openat...), as /proc/PID/syscall tells, within `timeoutMs`.
bool WaitsInSyscall(int pid, long number, int timeoutMs = 5000);

// Runs a shell command; returns its exit status and fills `output` with its
// standard output and error.
int Shell(const std::string& command, std::string* output = nullptr);

#endif

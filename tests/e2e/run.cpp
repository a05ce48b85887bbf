// SPDX-License-Identifier: MIT
#include "e2e/run.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts the built program in a child process with chosen arguments, environment, folder and
// streams, and collects what it prints and how it ends. RunVarnok prepares argv and envp before it
// forks; the child wires up its descriptors and execs, while the parent feeds input and drains
// both outputs in one poll loop, then reaps the child. The file, folder, shell and wait helpers
// set up what a run needs and check what it leaves.
extern char** environ;

std::vector<std::string> TestEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // Names in extra are dropped here and added below, so a replaced variable appears only once.
    if (name == "VARNOK_DRIVE_A" || name == "VARNOK_DRIVE_B" || name == "POSIXLY_CORRECT" ||
        extra.count(name))
      continue;
    env.push_back(entry);
  }
  for (const auto& [name, value] : extra)
    env.push_back(name + "=" + value);
  return env;
}

// The pointers borrow the strings' own storage, so words and first must outlive the vector and
// stay unmodified while it is in use.
std::vector<char*> CStrings(const std::vector<std::string>& words, const std::string* first) {
  std::vector<char*> pointers;
  if (first)
    pointers.push_back(const_cast<char*>(first->c_str()));
  for (const std::string& w : words)
    pointers.push_back(const_cast<char*>(w.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

TRunResult RunVarnok(const std::vector<std::string>& args, const TRunOptions& options) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err))
    return {};
  std::vector<std::string> env = TestEnvironment(options.env);
  std::vector<char*> argv = CStrings(args, &options.argv0);
  std::vector<char*> envp = CStrings(env);

  // VARNOK_TEST_WRAPPER ("valgrind --quiet ...") runs the program under a
  // tool: its words, then the program and its arguments. The tool gives the
  // program the name it was started by as argv[0]: a plain name (no slash)
  // is kept by starting the program through a link of that name on PATH; a
  // path cannot be kept, the program's own path stands in for it.
  std::vector<std::string> wrapperWords;
  std::string program = VARNOK_BINARY;
  if (const char* wrapper = getenv("VARNOK_TEST_WRAPPER")) {
    std::string word;
    for (const char* p = wrapper;; p++) {
      // The terminating null ends a word just as a space does, so the last word is kept; repeated
      // spaces add no empty words.
      if (*p == ' ' || *p == '\0') {
        if (!word.empty())
          wrapperWords.push_back(word);
        word.clear();
        if (*p == '\0')
          break;
      } else {
        word += *p;
      }
    }
  }
  std::vector<char*> wrappedArgv;
  std::string path;
  if (!wrapperWords.empty()) {
    if (!options.argv0.empty() && options.argv0.find('/') == std::string::npos) {
      static TTempDir links;
      std::string link = links.Path(options.argv0);
      // The static folder serves all runs of this process, so a later run with the same argv0
      // finds its link already there, and EEXIST counts as success.
      if (symlink(VARNOK_BINARY, link.c_str()) == 0 || errno == EEXIST) {
        program = options.argv0;
        const char* inherited = getenv("PATH");
        path = "PATH=" + links.Dir() + ":" + (inherited ? inherited : "/usr/bin:/bin");
        for (char*& e : envp)
          if (e && strncmp(e, "PATH=", 5) == 0)
            e = path.data();
        // Goes in before the closing null pointer, which must stay last.
        if (!inherited)
          envp.insert(envp.end() - 1, path.data());
      }
    }
    for (std::string& w : wrapperWords)
      wrappedArgv.push_back(w.data());
    wrappedArgv.push_back(program.data());
    wrappedArgv.insert(wrappedArgv.end(), argv.begin() + 1, argv.end());
  }

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The dup2 copies remain as 0, 1 and 2. If the child kept in[1], it would hold its own input
    // open and never see its end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      close(fd);
    if (!options.stdoutPath.empty()) {
      int fd = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0)
        _exit(126);
      close(fd);
    }
    // Comes after the redirections, so that even streams 0 to 2, just set up, can be taken away.
    for (int fd : options.closed)
      close(fd);
    signal(SIGPIPE, SIG_DFL); // as a shell starts a program, not as this process runs
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
      _exit(126);
    if (!wrappedArgv.empty())
      execvpe(wrappedArgv[0], wrappedArgv.data(), envp.data());
    else
      execve(VARNOK_BINARY, argv.data(), envp.data());
    // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  // With the parent's write ends closed, the reads below reach end of file once no other process
  // holds them.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A program that exits without reading its input then makes write fail with EPIPE instead of
  // killing the tests.
  signal(SIGPIPE, SIG_IGN);

  TRunResult result;
  size_t written = 0;
  if (options.input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    // The minute applies to each wait, not to the whole run. A program silent that long is killed,
    // which gives status 128 + 9 = 137.
    int n = poll(fds, in[1] >= 0 ? 3 : 2, 60000);
    if (n <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char buffer[65536];
    for (int i = 0; i < 2; i++) {
      // A hangup may arrive with data still in the pipe, so the stream counts as ended only when
      // read returns nothing.
      if (fds[i].revents & (POLLIN | POLLHUP)) {
        ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
        if (got > 0)
          (i == 0 ? result.out : result.err).append(buffer, size_t(got));
        else
          (i == 0 ? outOpen : errOpen) = false;
      }
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(in[1], options.input.data() + written, options.input.size() - written);
      if (put > 0)
        written += size_t(put);
      if (put <= 0 || written == options.input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0)
    close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string Describe(const std::vector<std::string>& args, const TRunOptions& options) {
  std::string line;
  if (!options.cwd.empty())
    line += "cd '" + options.cwd + "' && ";
  for (const auto& [name, value] : options.env)
    line += name + "='" + value + "' ";
  line += VARNOK_BINARY;
  for (const std::string& a : args)
    line += " '" + a + "'";
  if (!options.stdoutPath.empty())
    line += " >'" + options.stdoutPath + "'";
  for (int fd : options.closed)
    line += " " + std::to_string(fd) + "<&-";
  if (!options.input.empty())
    line += " (with input)";
  return line;
}

TTempDir::TTempDir() {
  char pattern[] = "/tmp/varnok-test-XXXXXX";
  char* made = mkdtemp(pattern);
  dir = made ? made : "/tmp";
}

TTempDir::~TTempDir() {
  // Permissions are restored first, because rm cannot empty a folder that a test made unwritable.
  // The /tmp fallback of the constructor must never be deleted.
  if (dir != "/tmp")
    Shell("chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'");
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// stat follows links, so a link whose target is missing counts as absent.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The bytes depend only on position and seed, so a test can rebuild the expected image at will.
// With seed 0, sector 1 begins 7, 20, 33.
std::vector<uint8_t> PatternImage(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> image(bytes);
  for (size_t i = 0; i < bytes; i++) {
    size_t sector = i / 512;
    image[i] = uint8_t(sector * 7 + (i % 512) * 13 + seed + (sector >> 8));
  }
  return image;
}

bool WaitsInSyscall(int pid, long number, int timeoutMs) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  for (int waited = 0;; waited += 10) {
    std::ifstream in(path);
    long current = -1;
    // The file begins with a number only while the process is blocked; for a running one it holds
    // a word, and the extraction fails.
    if (in >> current && current == number)
      return true;
    if (waited >= timeoutMs)
      return false;
    usleep(10000);
  }
}

int Shell(const std::string& command, std::string* output) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p)
    return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  // Reads to the end before pclose, so the command cannot stall on a full pipe.
  while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0)
    text.append(buffer, n);
  int status = pclose(p);
  if (output)
    *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

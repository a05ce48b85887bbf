// SPDX-License-Identifier: MIT
#include "e2e/pty.h"
#include "e2e/run.h"
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

namespace {

// Programs on a terminal see a TERM; a known one makes what they draw
// predictable.
std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> withTerm = extra;
  withTerm.emplace("TERM", "xterm");
  return TestEnvironment(withTerm);
}

using TClock = std::chrono::steady_clock;

int MsLeft(TClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

int Status(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

} // namespace

TPty::TPty(const std::vector<std::string>& args, const TPtyOptions& options) {
  int slave = -1;
  winsize size = {24, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
    return;
  // Cooked, echoing settings as a shell leaves them, with an erase
  // character the kernel would not choose itself, so that settings lost
  // rather than restored show up as a difference.
  termios modes;
  if (tcgetattr(slave, &modes) == 0) {
    modes.c_iflag |= ICRNL;
    modes.c_oflag |= OPOST | ONLCR;
    modes.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    modes.c_cc[VERASE] = 0x08;
    tcsetattr(slave, TCSANOW, &modes);
  }
  tcgetattr(master, &start);

  std::vector<std::string> env = Environment(options.env);
  std::vector<char*> argv = CStrings(args, &options.argv0);
  std::vector<char*> envp = CStrings(env);

  pid = fork();
  if (pid == 0) {
    close(master);
    if (login_tty(slave) != 0)
      _exit(126);
    if (!options.stderrFile.empty()) {
      int err = open(options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || dup2(err, STDERR_FILENO) < 0)
        _exit(126);
      close(err);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
      _exit(126);
    signal(SIGPIPE, SIG_DFL); // as a shell starts a program, not as this process runs
    execve(options.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(slave);
  if (pid < 0) {
    close(master);
    master = -1;
  }
}

TPty::~TPty() {
  if (pid > 0 && status < 0) {
    kill(pid, SIGKILL);
    int raw;
    waitpid(pid, &raw, 0);
  }
  if (master >= 0)
    close(master);
}

bool TPty::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = write(master, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    sent += size_t(n);
  }
  return true;
}

// False when the output has ended (the terminal's last user closed it).
bool TPty::ReadSome(int timeoutMs) {
  if (master < 0)
    return false;
  pollfd fd = {master, POLLIN, 0};
  int ready = poll(&fd, 1, timeoutMs);
  if (ready < 0)
    return errno == EINTR;
  if (ready == 0)
    return true;
  char buffer[4096];
  ssize_t n = read(master, buffer, sizeof(buffer));
  if (n > 0) {
    output.append(buffer, size_t(n));
    return true;
  }
  return n < 0 && errno == EINTR; // EIO: no one holds the terminal any more
}

bool TPty::WaitFor(const std::string& text, int timeoutMs) {
  auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t at = output.find(text, found);
    if (at != std::string::npos) {
      found = at + text.size();
      return true;
    }
    int left = MsLeft(deadline);
    if (left == 0 || !ReadSome(left))
      return false;
  }
}

void TPty::Signal(int signal) {
  if (pid > 0 && status < 0)
    kill(pid, signal);
}

int TPty::Wait(int timeoutMs) {
  if (pid <= 0)
    return -1;
  auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  bool open = true;
  while (status < 0) {
    int raw;
    pid_t done = waitpid(pid, &raw, WNOHANG);
    if (done == pid) {
      status = Status(raw);
      break;
    }
    if (MsLeft(deadline) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      status = -2; // reaped; reported as not ended in time
      return -1;
    }
    if (open)
      open = ReadSome(20);
    else
      usleep(5000);
  }
  while (open) { // what it wrote before it ended
    size_t before = output.size();
    open = ReadSome(50) && output.size() != before;
  }
  return status;
}

termios TPty::Modes() const {
  termios modes{};
  if (master >= 0)
    tcgetattr(master, &modes);
  return modes;
}

std::string ModesText(const termios& modes) {
  char text[32];
  std::string result;
  snprintf(text, sizeof(text), "%x:%x:%x:%x", unsigned(modes.c_iflag), unsigned(modes.c_oflag),
           unsigned(modes.c_cflag), unsigned(modes.c_lflag));
  result = text;
  for (cc_t c : modes.c_cc) {
    snprintf(text, sizeof(text), ":%x", unsigned(c));
    result += text;
  }
  return result;
}

std::vector<std::string> ScreenLines(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); i++) {
    char c = bytes[i];
    std::string& line = lines.back();
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\b') {
      column = column > 0 ? column - 1 : 0;
    } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t end = i + 2;
      while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e))
        end++;
      if (end < bytes.size() && bytes[end] == 'K' && end == i + 2 && column < line.size())
        line.erase(column);
      i = end;
    } else {
      if (column >= line.size())
        line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  return lines;
}

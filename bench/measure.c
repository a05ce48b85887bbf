/* SPDX-License-Identifier: MIT */
/* measure STDIN LOG -- command args... [--- command args...]...
 *
 * Runs the commands one after another, each with standard input read from
 * STDIN and standard output and error appended to LOG, and prints one line:
 *
 *   <user s> <system s> <wall s> <peak RSS KB> <status>
 *
 * user and system are the sums over the commands (wait4 of each child),
 * wall is the time from the first start to the last exit, peak RSS is the
 * largest ru_maxrss of any command, status is 0 when every command exited
 * with 0, else the first other status (128 + signal for a signal).
 *
 * Leading words of a command of the form NAME=value are set in the
 * environment of that command alone, as env(1) would, without its exec.
 *
 * A small C program and a plain fork keep the measurer out of the figures:
 * a child's ru_maxrss starts from the memory it shares with its parent at
 * the exec, which would be the whole interpreter for a script. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds(struct timeval tv) { return (double)tv.tv_sec + (double)tv.tv_usec / 1e6; }

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 5 || strcmp(argv[3], "--") != 0) {
    fprintf(stderr, "usage: measure STDIN LOG -- command args... [--- command args...]...\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  int log = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (in < 0 || log < 0) {
    perror("measure: open");
    return 2;
  }

  double user = 0, sys = 0;
  long maxrss = 0;
  int status = 0;
  double start = now();
  int i = 4;
  while (i < argc) {
    int end = i;
    while (end < argc && strcmp(argv[end], "---") != 0)
      end++;
    argv[end] = NULL; /* argv[argc] is NULL already */
    lseek(in, 0, SEEK_SET); /* every command reads STDIN from its start */
    pid_t pid = fork();
    if (pid < 0) {
      perror("measure: fork");
      return 2;
    }
    if (pid == 0) {
      dup2(in, 0);
      dup2(log, 1);
      dup2(log, 2);
      while (i < end && argv[i][0] != '=' && strchr(argv[i], '=') != NULL)
        putenv(argv[i++]);
      if (i == end)
        _exit(127);
      execvp(argv[i], argv + i);
      perror(argv[i]);
      _exit(127);
    }
    int ws;
    struct rusage ru;
    if (wait4(pid, &ws, 0, &ru) != pid) {
      perror("measure: wait4");
      return 2;
    }
    user += seconds(ru.ru_utime);
    sys += seconds(ru.ru_stime);
    if (ru.ru_maxrss > maxrss)
      maxrss = ru.ru_maxrss;
    int st = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    if (status == 0)
      status = st;
    i = end + 1;
  }
  double wall = now() - start;
  printf("%.6f %.6f %.6f %ld %d\n", user, sys, wall, maxrss, status);
  return 0;
}

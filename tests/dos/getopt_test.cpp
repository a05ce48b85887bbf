// SPDX-License-Identifier: MIT
// The 16-bit programs' option scanner against the C library's, on this host:
// for every command line of the table, both scan it with the same option
// list, in the forms the front end uses; every result, optind, optarg and
// optopt along the way, the messages on standard error and the order argv
// is left in must be the same.
#include "platform/pc16/getopt_gnu.h"
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <getopt.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

typedef std::vector<std::string> TWords;

// One call of the scanner and what it left behind.
struct TStep {
  int result;
  int optind;
  int optopt;
  bool hasArg;
  std::string optarg;
  bool operator==(const TStep&) const = default;
};

struct TScan {
  std::vector<TStep> steps;
  TWords argv; // after the scan
  std::string messages;
};

void PrintTo(const TStep& s, std::ostream* os) {
  *os << "{result " << s.result << ", optind " << s.optind << ", optopt " << s.optopt << ", optarg "
      << (s.hasArg ? "\"" + s.optarg + "\"" : "null") << "}";
}

// Words the scanner may move about, as writable strings.
struct TArgv {
  explicit TArgv(const TWords& words) : storage(words) {
    for (std::string& w : storage)
      pointers.push_back(w.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return int(storage.size()); }
  char** argv() { return pointers.data(); }
  TWords Order() const {
    TWords order;
    for (size_t i = 0; i + 1 < pointers.size(); i++)
      order.push_back(pointers[i]);
    return order;
  }
  TWords storage;
  std::vector<char*> pointers;
};

// The front end's long options: no flags, values beyond any letter.
const option FrontEndOptions[] = {
    {"help", no_argument, nullptr, 0x100},
    {"version", no_argument, nullptr, 0x101},
    {"rescue", no_argument, nullptr, 0x102},
    {"image-format", required_argument, nullptr, 0x103},
    {"comment", required_argument, nullptr, 0x104},
    {nullptr, 0, nullptr, 0},
};

// More of the same kind, so that abbreviations name several.
const option PrefixOptions[] = {
    {"help", no_argument, nullptr, 0x100},
    {"version", no_argument, nullptr, 0x101},
    {"rescue", no_argument, nullptr, 0x102},
    {"verbose", no_argument, nullptr, 0x103},
    {"verify", no_argument, nullptr, 'c'},
    {"verify-all", no_argument, nullptr, 'c'}, // an abbreviation of both is no ambiguity
    {"comment", required_argument, nullptr, 0x104},
    {"commit", required_argument, nullptr, 0x105},
    {nullptr, 0, nullptr, 0},
};

// Long options that take an argument, beside ones that take none.
const option ArgumentOptions[] = {
    {"auto", no_argument, nullptr, 0x100},
    {"count", required_argument, nullptr, 0x101},
    {"log", required_argument, nullptr, 0x102},
    {"logo", no_argument, nullptr, 0x103},
    {nullptr, 0, nullptr, 0},
};
// The front end's option letters, and a shorter list of the same forms.
struct TConfig {
  const char* optstring;
  const option* longopts;
};
const TConfig Configs[] = {
    {"?bvrwcd:f:FCIN:Bt", FrontEndOptions},
    {"?bvrwcd:f:FCIN:Bt", PrefixOptions},
    {"ab:c", PrefixOptions},
    {"?bvrwcd:f:FCIN:Bt", ArgumentOptions},
};

const std::vector<TWords> CommandLines = {
    {},
    {"-r", "a.img"},
    {"a.img", "-r", "b.img"},
    {"a", "b", "-r", "c", "-w", "d", "--", "-e", "f"},
    {"-vr", "-f1440", "x", "-c"},
    {"-f", "1440", "x"},
    {"-f"},
    {"-r", "-f"},
    {"-d", "-r", "x"},
    {"-x"},
    {"-xyz", "-r"},
    {"-?"},
    {"-?x", "-b?"},
    {"-", "-r"},
    {"--"},
    {"x", "--"},
    {"a", "--", "-r", "b"},
    {"-r", "--", "-x"},
    {"-N1234ABCD", "x", "-C", "y", "-I"},
    {"-:", "-;"},
    {"-t", "-b", "-b", "-B"},
    {"-ab", "-bfoo", "-c", "-cbar", "z", "-b"},
    {"-c", "bar", "x", "-a"},
    {"--help"},
    {"x", "--help", "y"},
    {"--he"},
    {"--h"},
    {"--ve"},
    {"--veri"},
    {"--verb"},
    {"--vers=1"},
    {"--help=x"},
    {"--rescue"},
    {"--rescue=a"},
    {"--rescue", "b", "c"},
    {"--rescue", "--help"},
    {"--bogus", "-r"},
    {"--bogus=1"},
    {"--=x"},
    {"--verbose=2", "--verbose", "3"},
    {"-x", "-?"},
    {"--bogus", "-?"},
    {"-r", "---", "x"},
    {"--count", "5", "-r", "x"},
    {"--count=5", "x", "--log=", "--auto"},
    {"--count"},
    {"-r", "--log"},
    {"--cou", "-r", "x"},
    {"--lo", "f"},
    {"--log", "--auto", "x"},
    {"x", "--count", "--", "y"},
    {"--image-format=imd", "x"},
    {"--image-format", "raw", "x"},
    {"--image", "-r", "x"},
    {"--image-format="},
    {"--image-format"},
    {"-r", "--comment"},
    {"--comment", "--help", "x"},
    {"--comment=a=b", "--com", "c"},
    {"--comm", "x"},
    {"x", "--commit", "y", "z"},
    {"--help", "--image-format", "imd"},
};

std::string ReadAll(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char chunk[512];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof(chunk))) > 0)
    text.append(chunk, size_t(n));
  return text;
}

TStep Step(int result, int optind, int optopt, const char* optarg) {
  return TStep{result, optind, optopt, optarg != nullptr, optarg != nullptr ? optarg : ""};
}

TScan ScanWithLibrary(const TConfig& config, const TWords& words) {
  TArgv args(words);
  TScan scan;
  // The library writes to standard error: catch it in a file.
  char name[] = "/tmp/varnok-getopt-XXXXXX";
  int file = mkstemp(name);
  unlink(name);
  fflush(stderr);
  int saved = dup(2);
  dup2(file, 2);
  optind = 0;
  opterr = 1;
  for (int guard = 0; guard < 100; guard++) {
    int result = getopt_long(args.argc(), args.argv(), config.optstring, config.longopts, nullptr);
    scan.steps.push_back(Step(result, optind, optopt, optarg));
    if (result == -1)
      break;
  }
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  scan.messages = ReadAll(file);
  close(file);
  scan.argv = args.Order();
  return scan;
}

std::string* Collected;
bool Collect(int, const char* text, unsigned length) {
  Collected->append(text, length);
  return true;
}

// Kept across command lines, as the library keeps its own.
TGetoptState State;

TScan ScanWithOurs(const TConfig& config, const TWords& words) {
  TArgv args(words);
  TScan scan;
  Collected = &scan.messages;
  State.sink = Collect;
  State.optind = 0;
  State.opterr = 1;
  for (int guard = 0; guard < 100; guard++) {
    int result = GnuGetopt(State, args.argc(), args.argv(), config.optstring, config.longopts);
    scan.steps.push_back(Step(result, State.optind, State.optopt, State.optarg));
    if (result == -1)
      break;
  }
  scan.argv = args.Order();
  return scan;
}

void CompareAll(bool posixlyCorrect) {
  if (posixlyCorrect)
    setenv("POSIXLY_CORRECT", "1", 1);
  else
    unsetenv("POSIXLY_CORRECT");
  for (const TConfig& config : Configs) {
    for (const TWords& line : CommandLines) {
      TWords words = {"C:\\VARNOK.EXE"};
      words.insert(words.end(), line.begin(), line.end());
      std::string shown;
      for (const std::string& w : words)
        shown += " " + w;
      SCOPED_TRACE(std::string("optstring \"") + config.optstring + "\"" +
                   (config.longopts == FrontEndOptions ? " with the front end's long options"
                                                       : " with more long options") +
                   (posixlyCorrect ? ", POSIXLY_CORRECT" : "") + ", command line" + shown);
      TScan library = ScanWithLibrary(config, words);
      TScan ours = ScanWithOurs(config, words);
      EXPECT_EQ(ours.steps, library.steps);
      EXPECT_EQ(ours.messages, library.messages);
      EXPECT_EQ(ours.argv, library.argv);
    }
  }
  unsetenv("POSIXLY_CORRECT");
}

TEST(DosGetopt, SameAsTheLibraryInDefaultOrder) {
  CompareAll(false);
}

TEST(DosGetopt, SameAsTheLibraryWithPosixlyCorrect) {
  CompareAll(true);
}

// The table must reach the cases it is there for; a scanner that printed
// nothing, or never moved a word, would agree with nothing but itself.
TEST(DosGetopt, TableCoversMessagesAndPermutation) {
  unsetenv("POSIXLY_CORRECT");
  TScan stray = ScanWithLibrary(Configs[0], {"C:\\VARNOK.EXE", "-x"});
  EXPECT_EQ(stray.messages, "C:\\VARNOK.EXE: invalid option -- 'x'\n");
  TScan mixed = ScanWithOurs(Configs[0], {"C:\\VARNOK.EXE", "a.img", "-r", "b.img"});
  EXPECT_EQ(mixed.argv, (TWords{"C:\\VARNOK.EXE", "-r", "a.img", "b.img"}));
  EXPECT_EQ(mixed.steps.back().optind, 2);
  TScan ambiguous = ScanWithOurs(Configs[1], {"C:\\VARNOK.EXE", "--ve"});
  // Each candidate is weighed against the first one found: --verify-all
  // means the same as --verify, but not the same as --version.
  EXPECT_EQ(ambiguous.messages, "C:\\VARNOK.EXE: option '--ve' is ambiguous; possibilities: "
                                "'--version' '--verbose' '--verify' '--verify-all'\n");
  TScan missing = ScanWithLibrary(Configs[0], {"C:\\VARNOK.EXE", "-r", "--comment"});
  EXPECT_EQ(missing.messages, "C:\\VARNOK.EXE: option '--comment' requires an argument\n");
  TScan separate = ScanWithOurs(Configs[0], {"C:\\VARNOK.EXE", "--comment", "-r", "x"});
  EXPECT_EQ(separate.steps[0], (TStep{0x104, 3, separate.steps[0].optopt, true, "-r"}));
}

} // namespace

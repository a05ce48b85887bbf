// SPDX-License-Identifier: MIT
// The command line: every option scanned, checked and reported, the checks
// after scanning, and the exit statuses. Drive A: is an empty drive here, so
// a run that reaches a disk shows it.
#include "core/formats.h"
#include "e2e/run.h"
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// The usage screen's line of each format listed there, in the table's
// order: the code after "-f:" padded to nine columns, then right-aligned in
// four after "Diskformat: ".
std::string UsageFormatLines() {
  std::string lines;
  for (const TFormatRow& row : FormatTable) {
    if (!row.listed)
      continue;
    const std::string code = std::to_string(row.code);
    lines += "-f:" + code + std::string(9 - code.size(), ' ') +
             "Diskformat: " + std::string(4 - code.size(), ' ') + code + "K\n";
  }
  return lines;
}

// The format codes in ascending order that -f takes by their first two
// digits (`prefix`), or in full only, as the long help names them.
std::string LongHelpCodes(bool prefix) {
  std::vector<int> codes;
  for (const TFormatRow& row : FormatTable)
    if (row.prefix == prefix)
      codes.push_back(row.code);
  std::sort(codes.begin(), codes.end());
  std::string text;
  for (size_t i = 0; i < codes.size(); i++) {
    if (i > 0)
      text += i + 1 < codes.size() ? ", " : " or ";
    text += std::to_string(codes[i]);
    if (codes[i] == 1440)
      text += " (the default)";
  }
  return text;
}

const std::string Banner =
    "Varnok " VARNOK_VERSION " - reads, writes, compares and formats PC floppy disks\n";
const std::string Usage = "Usage: varnok [-?bvrwdfFCI] filename \n"
                          "\n"
                          "Available options:\n"
                          "\n"
                          "-?          Print this help screen\n"
                          "-b          Print out banner\n"
                          "-v          Verbose mode\n"
                          "\n"
                          "-r          Read a complete disk into a file\n"
                          "-w          Write a complete disk from a file\n"
                          "-c          Compare a disk with a file\n"
                          "-d:{x}      Work on drive x (default=A:)\n" +
                          UsageFormatLines() +
                          "-F          Really FORMAT the disk to be written\n"
                          "-C          Really CLEAR a disk\n"
                          "-I          Initialize the disk (i.e., rewrite boot/root/FAT)\n"
                          "-Nxxxxyyyy  Assign the volume serial no. xxxx-yyyy to the disk\n"
                          "            (only with -F, -C, -I)\n"
                          "-B          Write a new boot sector\n"
                          "\n"
                          "<ESC> aborts immediately\n";
const std::string LongHelp =
    "\n"
    "-d x, -dx   Work on drive x: 0, A, a or A: for A:; 1, B, b or B: for B:\n"
    "-f n, -fn   Diskformat n: " +
    LongHelpCodes(true) +
    ", by\n"
    "            its first two digits; " +
    LongHelpCodes(false) +
    " in full\n"
    "-f auto     Each disk read or compared in the format found on it\n"
    "--help      Print this help screen on standard output\n"
    "--version   Print the banner with the version number\n"
    "--image-format=imd|raw\n"
    "            Image files as ImageDisk IMD files or as raw sectors, whatever\n"
    "            their names; by default a name ending in .imd is an IMD file\n"
    "--comment TEXT\n"
    "            With -r into an IMD file: the comment of its header\n"
    "--rescue    With -r: read a damaged disk whole, trying failed sectors again,\n"
    "            into a full-size image with a map of the unread sectors beside\n"
    "            it (IMAGE.map); run again, it reads only what is still unread\n"
    "\n"
    "The manual (man varnok) tells every option in full.\n";
// A word that -f does not take: the message, then every word it takes.
const std::string BadFormat =
    "Format must be 360, 720, 1200, or 1440!\n"
    "-f takes 160, 180, 320, 360, 720, 1200, 1440, 1680, 1720, 2880, or auto\n";
const std::string NoOperation = "At least one of -r, -w, -c, -F, -C or -I has to be specified\n";
const std::string Missing = "File missing.img does not exist!\nError processing disk(s)!\n";
const std::string Multiple(char c) {
  return std::string("Option -") + c + " specified multiple times\n";
}

struct TCliCase {
  std::vector<std::string> args;
  std::string err;
  int status;
  std::string out = "";
  std::map<std::string, std::string> env = {};
};

void Check(const TCliCase& c) {
  TRunOptions options;
  options.env = c.env;
  options.env.emplace("VARNOK_DRIVE_A", "");
  TRunResult r = RunVarnok(c.args, options);
  SCOPED_TRACE(Describe(c.args, options));
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
}

TEST(CommandLine, BannerAndHelp) {
  const TCliCase cases[] = {
      {{}, NoOperation, 2},
      {{"-b"}, Banner + NoOperation, 2},
      {{"-b", "-b"}, Banner + NoOperation, 2},
      {{"-?"}, Banner + Usage, 0},
      {{"-?", "-?"}, Banner + Usage, 0},
      {{"-b", "-?"}, Banner + Usage, 0},
      {{"-x"}, "varnok: invalid option -- 'x'\n" + Banner + Usage, 2},
      {{"-x", "-y"},
       "varnok: invalid option -- 'x'\n" + Banner + Usage + "varnok: invalid option -- 'y'\n",
       2},
      {{"-?", "-x"}, Banner + Usage + "varnok: invalid option -- 'x'\n", 2},
      {{"-c", "-d"}, "varnok: option requires an argument -- 'd'\n" + Banner + Usage, 2},
  };
  for (const TCliCase& c : cases)
    Check(c);
}

// --help and --version are options exactly where a letter would be one; the
// first of them answers the run and the rest of the line is not looked at.
TEST(CommandLine, LongOptions) {
  const TCliCase cases[] = {
      {{"--version"}, "", 0, Banner},
      {{"--help"}, "", 0, Banner + Usage + LongHelp},
      {{"--he"}, "", 0, Banner + Usage + LongHelp}, // a unique abbreviation
      {{"-r", "a.img", "--help"}, "", 0, Banner + Usage + LongHelp},
      {{"--version", "--help", "-x"}, "", 0, Banner},
      {{"-?", "--version"}, Banner + Usage, 0, Banner},
      {{"-c", "--", "--help"}, "File --help does not exist!\nError processing disk(s)!\n", 1},
      // Inside the argument of an option, a long option is only a word.
      {{"-c", "-d", "--help", "x.img"}, "Please enter drive letter with option -d\n", 2},
      {{"-c", "-d--help", "x.img"}, "Please enter drive letter with option -d\n", 2},
      {{"-N", "--version", "-I"}, "unknown hex-digit-\n", 2},
      {{"-c", "-f", "--help", "x.img"}, BadFormat, 2},
      // After the first name with POSIXLY_CORRECT, every word is a name.
      {{"-c", "missing.img", "--help"}, Missing, 1, "", {{"POSIXLY_CORRECT", "1"}}},
      // Unknown or misused long options are reported by the scanner, like a
      // stray letter.
      {{"--foo"}, "varnok: unrecognized option '--foo'\n" + Banner + Usage, 2},
      {{"--foo", "-x"},
       "varnok: unrecognized option '--foo'\n" + Banner + Usage + "varnok: invalid option -- 'x'\n",
       2},
      {{"--help=x"}, "varnok: option '--help' doesn't allow an argument\n" + Banner + Usage, 2},
      // A rejected option before --help still fails the run.
      {{"-t", "--help"}, "Unknow option -t\n", 2, Banner + Usage + LongHelp},
  };
  for (const TCliCase& c : cases)
    Check(c);
}

// -? alone (or repeated) is a success; any other rejected option beside it
// fails the run, in either order.
TEST(CommandLine, HelpWithARejectedOptionFailsInEitherOrder) {
  const std::string rw = "Read and write cannot be used concurrently!\n";
  const std::string drive = "Please enter drive letter with option -d\n";
  const TCliCase cases[] = {
      {{"-?", "-t"}, Banner + Usage + "Unknow option -t\n", 2},
      {{"-t", "-?"}, "Unknow option -t\n" + Banner + Usage, 2},
      {{"-?", "-v", "-v"}, Banner + Usage + Multiple('v'), 2},
      {{"-v", "-v", "-?"}, Multiple('v') + Banner + Usage, 2},
      {{"-?", "-N", "123"}, Banner + Usage + "hex value not long enough\n", 2},
      {{"-?", "-d", "Z"}, Banner + Usage + drive, 2},
      {{"-?", "-r", "-w"}, Banner + Usage + rw, 2},
      {{"-?", "-?", "-?"}, Banner + Usage, 0},
      {{"-?", "-r", "a.img"}, Banner + Usage, 0},
      {{"-v?b"}, Banner + Usage, 0},         // inside a word of letters
      {{"a.img", "-b?"}, Banner + Usage, 0}, // ending one, after a name
      {{"-?", "--foo"}, Banner + Usage + "varnok: unrecognized option '--foo'\n", 2},
      {{"--foo", "-?b"}, "varnok: unrecognized option '--foo'\n" + Banner + Usage, 2},
  };
  for (const TCliCase& c : cases)
    Check(c);
}

TEST(CommandLine, ProgramNameIsCutAtTheFirstDotOfItsLastComponent) {
  const struct {
    std::string argv0, name, scannerName;
  } cases[] = {
      {"varnok", "varnok", "varnok"},
      {"./build/varnok", "varnok", "./build/varnok"},
      {"C:\\V1.0\\VARNOK.EXE", "VARNOK", "C:\\V1.0\\VARNOK"},
      {"/opt/v1.0/varnok.bin", "varnok", "/opt/v1.0/varnok"},
      {"vark.tool.exe", "vark", "vark"},
  };
  for (const auto& c : cases) {
    TRunOptions options;
    options.argv0 = c.argv0;
    TRunResult r = RunVarnok({"-?", "-q"}, options);
    SCOPED_TRACE(c.argv0);
    EXPECT_NE(r.err.find("\nUsage: " + c.name + " [-?bvrwdfFCI] filename \n"), std::string::npos)
        << r.err;
    // The scanner heads its later messages with the same, now shortened, text.
    EXPECT_NE(r.err.find(c.scannerName + ": invalid option -- 'q'\n"), std::string::npos) << r.err;
  }
}

TEST(CommandLine, RejectedOptionsAreAllReportedAndNothingRuns) {
  const TCliCase cases[] = {
      {{"-t"}, "Unknow option -t\n", 2},
      {{"-v", "-v", "-r", "a.img"}, Multiple('v'), 2},
      {{"-r", "-r", "a.img"}, Multiple('r'), 2},
      {{"-r", "-w", "a.img"}, "Read and write cannot be used concurrently!\n", 2},
      {{"-w", "-r", "a.img"}, "Read and write cannot be used concurrently!\n", 2},
      {{"-c", "-c", "a.img"}, Multiple('c'), 2},
      {{"-F", "-F"}, Multiple('F'), 2},
      {{"-C", "-C"}, Multiple('C'), 2},
      {{"-I", "-I"}, Multiple('I'), 2},
      {{"-B", "-B", "-w", "a.img"}, Multiple('B'), 2},
      {{"-r", "-I", "a.img"}, "Initializing cannot be used concurrently to read or write\n", 2},
      {{"-w", "-I", "a.img"}, "Initializing cannot be used concurrently to read or write\n", 2},
      {{"-t", "-r", "-w", "-x"},
       "Unknow option -t\nRead and write cannot be used concurrently!\n"
       "varnok: invalid option -- 'x'\n" +
           Banner + Usage,
       2},
  };
  for (const TCliCase& c : cases)
    Check(c);
}

// --rescue reads, and may compare what it read; it goes with nothing else,
// in either order.
TEST(CommandLine, RescueGoesOnlyWithReadAndCompare) {
  const std::string conflict = "Option --rescue can only be used with -r, alone or with -c\n";
  const TCliCase cases[] = {
      {{"--rescue", "-w", "a.img"}, conflict, 2},
      {{"-w", "--rescue", "a.img"}, conflict, 2},
      {{"--rescue", "a.img"}, conflict, 2},
      {{"--rescue", "-c", "a.img"}, conflict, 2},
      {{"-I", "-r", "--rescue", "a.img"}, conflict, 2},
      {{"-r", "-B", "--rescue", "a.img"}, conflict, 2},
      {{"-r", "--rescue", "-N", "12345678", "a.img"}, conflict, 2},
      {{"--rescue", "-F"}, conflict, 2},
      {{"--rescue", "--rescue", "-r", "a.img"}, "Option --rescue specified multiple times\n", 2},
      {{"--rescue=1", "-r", "a.img"},
       "varnok: option '--rescue' doesn't allow an argument\n" + Banner + Usage,
       2},
      {{"-r", "--rescue", "-r", "a.img"}, Multiple('r'), 2},
      // -? answers the run, but the conflict still fails it, in any order.
      {{"-?", "--rescue", "-w"}, Banner + Usage + conflict, 2},
      {{"--rescue", "-w", "-?"}, Banner + Usage + conflict, 2},
      {{"-?", "-r", "--rescue"}, Banner + Usage, 0},
  };
  for (const TCliCase& c : cases)
    Check(c);
}

TEST(CommandLine, DriveLetters) {
  const std::string bad = "Please enter drive letter with option -d\n";
  const TCliCase cases[] = {
      {{"-d", "A:", "-c", "missing.img"}, Missing, 1},
      {{"-da", "-c", "missing.img"}, Missing, 1},
      {{"-dB", "-c", "missing.img"}, Missing, 1},
      {{"-d0", "-c", "missing.img"}, Missing, 1},
      {{"-d1", "-c", "missing.img"}, Missing, 1},
      {{"-d", "b:", "-c", "missing.img"}, Missing, 1},
      {{"-d:A", "-c", "missing.img"}, bad, 2},
      {{"-d:{x}", "-c", "missing.img"}, bad, 2},
      {{"-d", "C", "-c", "missing.img"}, bad, 2},
      {{"-d", "AB", "-c", "missing.img"}, bad, 2},
      {{"-d", "A:\\", "-c", "missing.img"}, bad, 2},
      {{"-d", "", "-c", "missing.img"}, bad, 2},
      {{"-dA", "-dB", "-c", "missing.img"}, Multiple('d'), 2},
      {{"-dC", "-dB", "-c", "missing.img"}, bad, 2}, // the second is taken as the first
  };
  for (const TCliCase& c : cases)
    Check(c);
}

TEST(CommandLine, Formats) {
  const std::string& bad = BadFormat;
  const std::string warning = "Warning: Format 2880 KB is not officially implemented!\n";
  const TCliCase cases[] = {
      {{"-f360", "-c", "missing.img"}, Missing, 1},
      {{"-f", "360", "-c", "missing.img"}, Missing, 1},
      {{"-f", "36xyz", "-c", "missing.img"}, Missing, 1},
      {{"-f", "14", "-c", "missing.img"}, Missing, 1},
      {{"-f", "144K", "-c", "missing.img"}, Missing, 1},
      {{"-f", "720", "-c", "missing.img"}, Missing, 1},
      {{"-f", "1200", "-c", "missing.img"}, Missing, 1},
      {{"-f:360", "-c", "missing.img"}, bad, 2},
      {{"-f", "1.44", "-c", "missing.img"}, bad, 2},
      {{"-f", "3", "-c", "missing.img"}, bad, 2},
      {{"-f", "", "-c", "missing.img"}, bad, 2},
      {{"-f", "720", "-f", "1440", "-c", "missing.img"}, Multiple('f'), 2},
      {{"-f", "99", "-f", "720", "-c", "missing.img"}, bad, 2},
      {{"-f", "2880", "-c", "missing.img"}, warning + Missing, 1},
      // Every format is formatted; the empty drive fails it.
      {{"-f", "2880", "-F"},
       warning + "Drive A: no disk\nError formatting track 79, side 1.\nError formatting disk.",
       1},
      {{"-f", "720", "-r"}, "\n\nNo file for processing specified!\n", 2},
  };
  for (const TCliCase& c : cases)
    Check(c);

  // Every format -f takes by its first two digits: by them alone, with
  // anything after them, by its whole code, in the same word or the next.
  for (const TFormatRow& row : FormatTable) {
    if (!row.prefix)
      continue;
    const std::string code = std::to_string(row.code);
    const std::string err = (row.code == 2880 ? warning : "") + Missing;
    for (const std::string& arg : {code.substr(0, 2), code.substr(0, 2) + "x", code}) {
      Check({{"-f", arg, "-c", "missing.img"}, err, 1});
      Check({{"-f" + arg, "-c", "missing.img"}, err, 1});
    }
  }
  // Every other format only by its whole code: its first two digits, or its
  // code with anything after it, are no format.
  for (const TFormatRow& row : FormatTable) {
    if (row.prefix)
      continue;
    const std::string code = std::to_string(row.code);
    Check({{"-f", code, "-c", "missing.img"}, Missing, 1});
    Check({{"-f" + code, "-c", "missing.img"}, Missing, 1});
    for (const std::string& arg :
         {code.substr(0, 2), code + "x", code + "0", code.substr(0, code.size() - 1)})
      Check({{"-f", arg, "-c", "missing.img"}, bad, 2});
  }
  for (const char* arg : {"AUTO", "aut", "autox", "auto ", "0"})
    Check({{"-f", arg, "-c", "missing.img"}, bad, 2});

  // -f auto finds the format of a disk to be read or compared, and of no
  // disk to be written, formatted, cleared or initialised.
  const std::string noFormat = "Drive A: no disk\n"
                               "Drive A: no format found: sector 1 of track 0 does not read (no "
                               "disk, or an unformatted one)\n"
                               "Error processing disk(s)!\n";
  const std::string onlyReading = "Option -f auto can only be used with -r or -c\n";
  const TCliCase autoCases[] = {
      {{"-f", "auto", "-c", "missing.img"}, noFormat, 1},
      {{"-fauto", "-r", "-c", "new.img"}, noFormat, 1},
      {{"-f", "auto", "-r", "--rescue", "new.img"}, noFormat, 1},
      {{"-f", "auto", "-r"}, "\n\nNo file for processing specified!\n", 2},
      {{"-f", "auto", "-w", "missing.img"}, onlyReading, 2},
      {{"-w", "-f", "auto", "-c", "missing.img"}, onlyReading, 2},
      {{"-f", "auto", "-F"}, onlyReading, 2},
      {{"-C", "-f", "auto"}, onlyReading, 2},
      {{"-f", "auto", "-I"}, onlyReading, 2},
      {{"-f", "auto", "-f", "auto", "-c", "missing.img"}, Multiple('f'), 2},
  };
  for (const TCliCase& c : autoCases)
    Check(c);
}

// The help screens stay within a terminal of 80 columns, whatever the
// format table lists.
TEST(CommandLine, HelpFitsEightyColumns) {
  TRunResult r = RunVarnok({"--help"});
  ASSERT_EQ(r.status, 0);
  size_t start = 0;
  for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LT(end - start, 80u) << r.out.substr(start, end - start);
}

TEST(CommandLine, SerialNumbers) {
  const TCliCase cases[] = {
      {{"-N", "1234567", "-I"}, "hex value not long enough\n", 2},
      {{"-N", "", "-I"}, "hex value not long enough\n", 2},
      {{"-N", "123456789", "-I"}, "Hex value too long\n", 2},
      {{"-N", "1234G678", "-I"},
       "unknown hex-digit"
       "G\n",
       2},
      {{"-N", "1234-5678", "-I"}, "unknown hex-digit-\n", 2},
      {{"-N", "0x123456", "-I"}, "unknown hex-digitx\n", 2},
      {{"-N", "12 45678", "-I"}, "unknown hex-digit \n", 2},
      {{"-N",
        "1234\xE9"
        "678",
        "-I"},
       "unknown hex-digit\xE9\n",
       2},
      {{"-N", "12345678", "-N", "abcdefAB", "-I"}, Multiple('N'), 2},
      {{"-N", "123", "-N", "12345678", "-c", "missing.img"}, "hex value not long enough\n", 2},
  };
  for (const TCliCase& c : cases)
    Check(c);
}

TEST(CommandLine, RoadsThatTouchNoDisk) {
  const TCliCase cases[] = {
      {{"-r"}, "\n\nNo file for processing specified!\n", 2},
      {{"-c"}, "\n\nNo file for processing specified!\n", 2},
      {{"-F", "a.img"}, "a.img needs -r, -w or -c\nError processing disk(s)!\n", 1},
      {{"-I", "-B", "a.img"}, "a.img needs -r, -w or -c\nError processing disk(s)!\n", 1},
      {{"-c", "missing.img", "other.img"}, Missing, 1},
      {{"-c", "--", "-x.img"}, "File -x.img does not exist!\nError processing disk(s)!\n", 1},
      {{"missing.img", "-c"}, Missing, 1},
      {{"-c", "/"}, "Cannot open /: Is a directory\nError processing disk(s)!\n", 1},
      {{"missing.img", "-c"}, NoOperation, 2, "", {{"POSIXLY_CORRECT", "1"}}},
      {{"-v", "-c", "missing.img"},
       "Drive not specified. Assuming A:.\nFormat not specified. Assuming 1440K.\nmissing.img\n" +
           Missing,
       1,
       "\nProcessing files:\n"},
      {{"-v", "-dB", "-f720", "-c", "missing.img"},
       "missing.img\n" + Missing,
       1,
       "\nProcessing files:\n"},
  };
  for (const TCliCase& c : cases)
    Check(c);
}

} // namespace

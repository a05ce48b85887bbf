// SPDX-License-Identifier: MIT
// --auto with reads and rescues into IMD files: the line per disk and the
// log count the sectors the file holds, which neither a map beside it nor
// its length (compressed records) tells.
#include "e2e/run.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const size_t DiskBytes = 1474560;

TEST(AutoImdRescue, CountsComeFromTheFileItself) {
  TTempDir dir;
  WriteFile(dir.Path("bound.img"), PatternImage(DiskBytes, 5));
  const std::string log = dir.Path("log.json");
  TRunOptions options;
  options.cwd = dir.Dir();
  // Sectors 100 and 2000 never read; sector 700 reads on the second try.
  options.env = {{"VARNOK_DRIVE_A", dir.Path("bound.img")},
                 {"LD_PRELOAD", VARNOK_READFAULTS},
                 {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                 {"VARNOK_FAULT_FILE", "/bound.img"},
                 {"VARNOK_FAULTS", "100:EIO:1000,2000:EIO:1000,700:EIO:1"}};
  TRunResult r =
      RunVarnok({"-r", "--rescue", "--auto", "--count", "1", "--log", log, "box-#.imd"}, options);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("box-1.imd: 1440 KB, 2878 sectors read, 2 bad, failed\n"), std::string::npos)
      << r.out;

  // A later pass over the same file, the faults gone: the two sectors it
  // reads are the ones the first pass left bad.
  options.env.erase("VARNOK_FAULTS");
  r = RunVarnok({"-r", "--rescue", "--auto", "--count", "1", "--log", log, "box-1.imd"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("box-1.imd: 1440 KB, 2880 sectors read, 0 bad, SHA-256 "), std::string::npos)
      << r.out;

  std::string out;
  ASSERT_EQ(Shell("jq -r '[.image, .outcome, .read, .recovered, .bad, (.sha256 // \"none\")] | "
                  "@tsv' " +
                      log,
                  &out),
            0);
  std::string digest;
  ASSERT_EQ(Shell("sha256sum < " + dir.Path("box-1.imd") + " | cut -c1-64", &digest), 0);
  EXPECT_EQ(out, "box-1.imd\tfailed\t2878\t0\t2\tnone\n"
                 "box-1.imd\tdone\t2880\t2\t0\t" +
                     digest);
}

// A plain read into IMD files: a disk of uniform sectors, whose records are
// compressed to a few bytes each, and one that fails at track 40.
TEST(AutoImdRead, CountsTheSectorsReadNotTheFilesLength) {
  TTempDir dir;
  WriteFile(dir.Path("bound.img"), std::vector<uint8_t>(DiskBytes, 0xF6));
  const std::string log = dir.Path("log.json");
  TRunOptions options;
  options.cwd = dir.Dir();
  options.env = {{"VARNOK_DRIVE_A", dir.Path("bound.img")},
                 {"LD_PRELOAD", VARNOK_READFAULTS},
                 {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                 {"VARNOK_FAULT_FILE", "/bound.img"}};
  TRunResult r = RunVarnok({"-r", "--auto", "--count", "1", "--log", log, "blank-#.imd"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("blank-1.imd: 1440 KB, 2880 sectors read, 0 bad, SHA-256 "),
            std::string::npos)
      << r.out;

  options.env["VARNOK_FAULTS"] = std::to_string(40 * 2 * 18 + 5) + ":EIO:1000";
  r = RunVarnok({"-r", "--auto", "--count", "1", "--log", log, "cut-#.imd"}, options);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("cut-1.imd: 1440 KB, 1440 sectors read, 1440 bad, failed\n"),
            std::string::npos)
      << r.out;
  std::string out;
  ASSERT_EQ(Shell("jq -r '[.image, .outcome, .read, .bad] | @tsv' " + log, &out), 0);
  EXPECT_EQ(out, "blank-1.imd\tdone\t2880\t0\ncut-1.imd\tfailed\t1440\t1440\n");
}

} // namespace

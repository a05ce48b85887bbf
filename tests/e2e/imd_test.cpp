// SPDX-License-Identifier: MIT
// IMD files against libdsk's dsktrans, which reads and writes them on its
// own: every IMD that -r writes must turn back into the disk's bytes, and an
// IMD that dsktrans writes must go onto a disk and compare equal.
#include "core/formats.h"
#include "e2e/run.h"
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const std::string Ok = "Disk(s) successfully processed\n";

class ImdRun : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(Shell("command -v dsktrans"), 0) << "dsktrans missing (scripts/deps.sh installs it)";
  }
  TTempDir tmp;
  std::string disk = tmp.Path("drive-a.img");
  TRunResult Run(const std::vector<std::string>& args) {
    TRunOptions options;
    options.env["VARNOK_DRIVE_A"] = disk;
    options.cwd = tmp.Dir();
    last = Describe(args, options);
    return RunVarnok(args, options);
  }
  std::string last;
};

// A disk with some sectors all alike, as formatting leaves them, so that
// both kinds of record are written.
std::vector<uint8_t> DiskContent(const TFormatRow& row, uint8_t seed) {
  std::vector<uint8_t> content = PatternImage(DiskBytes(row), seed);
  for (size_t at = 0; at < content.size(); at += 512 * 7)
    std::fill_n(content.begin() + long(at), 512, uint8_t(0xF6));
  return content;
}

TEST_F(ImdRun, EveryImdThatReadWritesIsTheDiskToDsktrans) {
  const std::pair<int, const char*> formats[] = {
      {360, "ibm360"}, {720, "ibm720"}, {1200, "ibm1200"}, {1440, "ibm1440"}};
  for (auto [code, name] : formats) {
    SCOPED_TRACE(name);
    const TFormatRow& row = *FormatOfCode(code);
    const std::vector<uint8_t> content = DiskContent(row, uint8_t(code));
    WriteFile(disk, content);
    unlink(tmp.Path("x.imd").c_str());
    TRunResult r = Run({"-f", std::to_string(code), "-r", "-c", "x.imd"});
    EXPECT_EQ(r.err, Ok) << last;
    EXPECT_EQ(r.status, 0);
    std::string out;
    ASSERT_EQ(Shell("cd '" + tmp.Dir() + "' && dsktrans -itype imd x.imd -otype raw -format " +
                        name + " out.img",
                    &out),
              0)
        << out;
    EXPECT_EQ(ReadFile(tmp.Path("out.img")), content);
    unlink(tmp.Path("out.img").c_str());
  }
}

TEST_F(ImdRun, AnImdThatDsktransWritesGoesOntoTheDiskAndComparesEqual) {
  const TFormatRow& row = *FormatOfCode(1440);
  const std::vector<uint8_t> content = DiskContent(row, 9);
  WriteFile(tmp.Path("in.img"), content);
  std::string out;
  ASSERT_EQ(
      Shell("cd '" + tmp.Dir() + "' && dsktrans -itype raw -format ibm1440 in.img -otype imd x.imd",
            &out),
      0)
      << out;
  WriteFile(disk, std::vector<uint8_t>(content.size(), 0));
  TRunResult r = Run({"-w", "-c", "x.imd"});
  EXPECT_EQ(r.err, Ok) << last;
  EXPECT_EQ(r.out, "") << last;
  EXPECT_EQ(ReadFile(disk), content);

  // The same file under another name, by the option.
  ASSERT_EQ(rename(tmp.Path("x.imd").c_str(), tmp.Path("x.bin").c_str()), 0);
  r = Run({"--image-format=imd", "-c", "x.bin"});
  EXPECT_EQ(r.err, Ok) << last;
  r = Run({"-c", "x.bin"});
  EXPECT_EQ(r.err, "Error while reading input file!\nError processing disk(s)!\n") << last;
}

TEST_F(ImdRun, OptionsAreChecked) {
  TRunResult r = Run({"--image-format=tar", "-r", "x.imd"});
  EXPECT_EQ(r.err, "Image format must be imd or raw!\n") << last;
  EXPECT_EQ(r.status, 2);
  r = Run({"-r", "x.imd", "--comment"});
  EXPECT_NE(r.err.find("option '--comment' requires an argument"), std::string::npos) << last;
  EXPECT_EQ(r.status, 2);
  r = Run({"-f", "2880", "-r", "x.imd"});
  EXPECT_NE(r.err.find("An IMD file cannot hold a 2880 KB disk: it has no mode for 1000 kbit/s\n"),
            std::string::npos)
      << last;
  EXPECT_FALSE(FileExists(tmp.Path("x.imd")));
}

} // namespace

// SPDX-License-Identifier: MIT
#include "platform/linux/process/posix_io.h"
#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A read that the other end feeds in small pieces gathers them all, and
// stops at the end of the data.
TEST(PosixIo, AWholeReadGathersPiecesUpToTheEnd) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::thread writer([&] {
    for (int i = 0; i < 10; i++) {
      const std::string piece(100, char('a' + i));
      EXPECT_EQ(write(ends[1], piece.data(), piece.size()), 100);
      usleep(1000);
    }
    close(ends[1]);
  });
  std::vector<byte> data(2000, 0);
  const TIoResult io = ReadFull(ends[0], data.data(), data.size());
  writer.join();
  close(ends[0]);
  EXPECT_EQ(io.done, 1000u);
  EXPECT_EQ(io.error, 0);
  EXPECT_EQ(data[950], 'j');
  EXPECT_EQ(data[1000], 0);
}

TEST(PosixIo, ARepeatedWriteLaysTheBlockEndToEnd) {
  char name[] = "/tmp/posix_io_test_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  const byte block[3] = {'x', 'y', 'z'};
  const size_t length = 3 * 300 + 2; // more blocks than one call takes, and a part
  const TIoResult io = WriteRepeatedAt(fd, block, sizeof block, length, 5);
  EXPECT_EQ(io.done, length);
  EXPECT_EQ(io.error, 0);
  std::vector<byte> data(length + 10, 0);
  EXPECT_EQ(ReadFullAt(fd, data.data(), data.size(), 0).done, length + 5);
  close(fd);
  for (size_t i = 0; i < length; i++)
    ASSERT_EQ(data[5 + i], block[i % 3]) << "byte " << i;
  EXPECT_EQ(data[0], 0);
}

TEST(PosixIo, AFailedCallTellsItsErrno) {
  const byte data[4] = {};
  const TIoResult io = WriteFull(-1, data, sizeof data);
  EXPECT_EQ(io.done, 0u);
  EXPECT_EQ(io.error, EBADF);
}

} // namespace

// The applied-lines file that lets a restarted daemon remove what its
// predecessor set up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "qos/qos.h"

namespace {

namespace fs = std::filesystem;

class AppliedLines : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qosappliedXXXXXX";
    // mkdtemp fills in the X's in place, so the template must be a writable array. It creates the
    // directory with mode 0700, which the other tests need because a directory that others can
    // write is refused.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = qos::AppliedLinesPathFor(dir_ + "/qos.pid");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
  std::string path_;
};

config::LineInfo line(std::string name, int64_t inode) {
  config::LineInfo l;
  l.Line = std::move(name);
  l.NetNSInode = inode;
  return l;
}

TEST_F(AppliedLines, RoundTripReplacingThePreviousList) {
  EXPECT_EQ(path_, dir_ + "/qos-applied-lines");
  ASSERT_FALSE(qos::detail::writeAppliedLines(path_, {line("eth0", 0), line("wan1", 4026532001)}));
  ASSERT_FALSE(qos::detail::writeAppliedLines(path_, {line("eth1", 0)}));
  auto got = qos::detail::readAppliedLines(path_);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Line, "eth1");
  EXPECT_EQ((*got)[0].NetNSInode, 0);
  // no temporary file is left beside it
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  qos::detail::removeAppliedLines(path_);
  EXPECT_TRUE(errors::IsNotExist(qos::detail::readAppliedLines(path_).error()));
}

TEST_F(AppliedLines, RowsThatNameNoInterfaceAreDropped) {
  // The explicit length of 40 keeps the text after the embedded NUL, where a plain C string would
  // end. The dropped rows have, in turn, a NUL in the name, an inode that is no number, no name at
  // all, and a slash in the name.
  std::string text = std::string("0 eth0\n12 a0\0zz\nx eth1\n0\n5 wan/1\n7 wan1\n", 40);
  auto got = qos::detail::parseAppliedLines(text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Line, "eth0");
  EXPECT_EQ(got[1].Line, "wan1");
  EXPECT_EQ(got[1].NetNSInode, 7);
}

// What the file holds decides which roots are removed: in a directory that
// others can write it is neither read nor written.
TEST_F(AppliedLines, ADirectoryOthersCanWriteIsNotUsed) {
  // The sticky bit makes no difference: mode 01777 still lets others write, so the directory is
  // refused.
  ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
  std::ofstream(path_) << "0 eth0\n";
  auto got = qos::detail::readAppliedLines(path_);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Message().find("writable by others"), std::string::npos);
  EXPECT_TRUE(qos::detail::writeAppliedLines(path_, {line("eth1", 0)}));
}

TEST_F(AppliedLines, APlantedLinkIsNotFollowed) {
  std::ofstream(dir_ + "/elsewhere") << "0 eth0\n";
  // The target holds a valid row and the directory is private, which leaves the link itself as the
  // reason to refuse.
  ASSERT_EQ(::symlink((dir_ + "/elsewhere").c_str(), path_.c_str()), 0);
  EXPECT_FALSE(qos::detail::readAppliedLines(path_).has_value());
}

}  // namespace

// The local file of an upload on each platform: only a regular file of the
// stated size opens, under a UTF-8 path with any letters, and reads whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "upload_file.h"

namespace pellix::tunnel {
namespace {

namespace fs = std::filesystem;

// u8string returns a std::string in C++17 and a std::u8string in C++20; copying through iterators
// compiles with either.
std::string utf8(const fs::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

class UploadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder's name, so one test's TearDown does not delete the
    // files of another.
    dir = fs::temp_directory_path() /
          ("pellix-upload-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    // u8path reads the bytes as UTF-8 whatever the platform's native encoding; the Cyrillic
    // letters and spaces are there to expose a path converted through a narrower one.
    file = dir / fs::u8path("отчёт за май.bin");
    std::ofstream(file, std::ios::binary) << content;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir, file;
  // 300003 bytes, more than four times the 65536-byte read buffer, with a distinct tail that shows
  // whether the last, partial read arrived.
  const std::string content = std::string(300000, 'a') + "end";
};

TEST_F(UploadFileTest, ARegularFileOfTheStatedSizeReadsWhole) {
  auto opened = UploadFile::open(utf8(file), content.size());
  ASSERT_TRUE(opened);
  std::string read;
  char buf[65536];
  while (std::size_t n = opened->read(buf, sizeof buf)) read.append(buf, n);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both 300 KB strings.
  EXPECT_TRUE(read == content);
}

TEST_F(UploadFileTest, RefusesWhatIsNotThatFile) {
  struct Case {
    const char* what;
    std::string path;
    std::uint64_t size;
  } cases[] = {
      {"a size one short", utf8(file), content.size() - 1},
      {"a size one long", utf8(file), content.size() + 1},
      {"a folder", utf8(dir), 0},
      {"a missing file", utf8(dir / "missing.bin"), 1},
      {"an empty path", "", 0},
  };
  for (const auto& c : cases) EXPECT_FALSE(UploadFile::open(c.path, c.size)) << c.what;
}

TEST_F(UploadFileTest, OnlyAnAbsolutePathIsTaken) {
  EXPECT_TRUE(UploadFile::absolute(utf8(file)));
  for (const char* path : {"", "file.bin", "folder/file.bin", "./file.bin", "../file.bin"})
    EXPECT_FALSE(UploadFile::absolute(path)) << path;
}

}  // namespace
}  // namespace pellix::tunnel

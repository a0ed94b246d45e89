// File layer: temp names (shape, exclusive creation, mode 0600), restricted
// opens, file copies, read buffers, the memory writer and media guards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "lumbrin/common/file_handler.h"
#include "lumbrin/common/ini_file.h"
#include "lumbrin/common/media.h"
#include "lumbrin/common/read_buffer.h"
#include "test_support.h"

namespace {
// Keeps the nine permission bits. A file that can't be read by stat gives 0, so a comparison with
// 0600 fails for a missing file.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}
}  // namespace

TEST(TempNames, GuidNamesKeepTheirShapeAndAreCreatedPrivately) {
  TempDir dir;
  cString plain = CFileHandler::makeTemp("dct");
  ASSERT_FALSE(plain.empty());
  // No temp path is set before the first makeTemp, so the test relies on TempDir having pointed
  // CFileHandler at its directory.
  std::string prefix = dir.path() + "/dct";
  EXPECT_EQ(std::string(plain.c_str()).compare(0, prefix.size(), prefix), 0);
  // A GUID in text form has 32 hex digits and 4 hyphens, which makes the 36 characters after the
  // prefix.
  EXPECT_EQ(plain.length(), static_cast<int>(prefix.size()) + 36);
  EXPECT_TRUE(exists(plain.c_str()));
  EXPECT_EQ(modeOf(plain.c_str()), 0600u);
  CFileHandler::SetTempPath((dir.path() + "/").c_str());
  cString slashed = CFileHandler::makeTemp("dct");
  EXPECT_EQ(std::string(slashed.c_str()).compare(0, prefix.size(), prefix), 0);  // "/" not doubled
  EXPECT_NE(std::string(plain.c_str()), std::string(slashed.c_str()));
  CFileHandler::SetTempPath(dir.file("missing").c_str());
  EXPECT_TRUE(CFileHandler::makeTemp("dct").empty());  // nothing to create in
  // The temp path is static state that outlasts this call, so the missing directory must not stay
  // in force.
  CFileHandler::SetTempPath(dir.path().c_str());
}

TEST(TempNames, NumberedNamesAndProfileTempNames) {
  TempDir dir;
  // The numbers are printed in hex, padded to four digits: 0x1234 gives "1234" and 0x5 gives
  // "0005". A last argument of 0 ends the name at ".tmp", while 7 appends "-0007".
  cString a = CFileHandler::makeTemp("lbd", 0x1234, 0x5, 0);
  std::string s = a.c_str();
  std::string head = dir.path() + "/lbd-1234-0005-";
  ASSERT_EQ(s.compare(0, head.size(), head), 0) << s;
  EXPECT_EQ(s.substr(s.size() - 4), ".tmp");
  EXPECT_EQ(modeOf(s), 0600u);
  cString b = CFileHandler::makeTemp("lbd", 0x1234, 0x5, 7);
  EXPECT_EQ(std::string(b.c_str()).substr(b.length() - 9), ".tmp-0007");
  cString tmp;
  GetTempFileNameEx(dir.path().c_str(), "pre", 0, tmp);
  EXPECT_FALSE(tmp.empty());
  EXPECT_EQ(modeOf(tmp.c_str()), 0600u);
}

TEST(RestrictedFiles, OwnerOnlyWhateverTheUmask) {
  TempDir dir;
  // With a umask of 0 nothing is masked off, so the 0600 below can come only from
  // OpenRestrictedFile itself.
  mode_t old = umask(0);
  FILE* f = CFileHandler::OpenRestrictedFile(dir.file("r.bin").c_str(), "wb");
  // Setting a umask is also how the current one is read. This runs before the assertion, so a
  // failure can't leave the process with a umask of 0.
  mode_t now = umask(old);
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(now, 0u);  // the process umask was left alone
  EXPECT_EQ(modeOf(dir.file("r.bin")), 0600u);
  EXPECT_EQ(CFileHandler::OpenRestrictedFile(dir.file("no/r").c_str(), "wb"), nullptr);
  // 1 is for a directory; an ordinary file that exists gives 0.
  EXPECT_EQ(CFileHandler::CheckIfPathExist(dir.path().c_str()), 1);
  EXPECT_EQ(CFileHandler::CheckIfPathExist(dir.file("r.bin").c_str()), 0);
  // A missing file reports the same size as an empty one.
  EXPECT_EQ(CFileHandler::getTextFileSize(dir.file("none").c_str()), 0);
}

TEST(RestrictedFiles, CopyFileResults) {
  TempDir dir;
  std::string src = dir.file("src"), dst = dir.file("dst");
  std::string data(20000, 'z');
  writeFile(src, data);
  // The third argument 1 forbids overwriting: the first call creates dst, and the same call again
  // returns -1. The other codes separate a source that can't be opened (-3) from a target that
  // can't be created (-4).
  EXPECT_EQ(CopyFile(src.c_str(), dst.c_str(), 1), 1);
  EXPECT_EQ(readFile(dst), data);
  EXPECT_EQ(modeOf(dst), 0600u);
  EXPECT_EQ(CopyFile(src.c_str(), dst.c_str(), 1), -1);
  EXPECT_EQ(CopyFile(dir.file("none").c_str(), dir.file("d2").c_str(), 0), -3);
  EXPECT_EQ(CopyFile(src.c_str(), dir.file("no/d").c_str(), 0), -4);
  cString backup = CFileHandler::backupFile(src.c_str());
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(readFile(backup.c_str()), data);
  EXPECT_EQ(DeleteFile(backup.c_str()), 1);
  EXPECT_EQ(DeleteFile(backup.c_str()), 0);
}

TEST(ReadBuffers, MemoryLinesSeeksAndReads) {
  const char bytes[] = {'a', '\r', '\n', 'b'};
  CMemReadBuffer mem(bytes, sizeof bytes);
  cString line;
  ASSERT_EQ(mem.GetLine(line), 1);
  // Lines are cut at the newline and the carriage return stays, so a caller reading CRLF text must
  // strip it. A last line without a newline still counts as a line.
  EXPECT_STREQ(line.c_str(), "a\r");
  ASSERT_EQ(mem.GetLine(line), 1);
  EXPECT_STREQ(line.c_str(), "b");
  EXPECT_EQ(mem.GetLine(line), 0);
  EXPECT_TRUE(mem.IsEOC());
  const char ten[] = "0123456789";
  CMemReadBuffer seek(ten, 10);
  // Seeks are relative to the origin and clamped to the content: -5 from the end of 10 bytes gives
  // 5, and 20 from the start gives 10.
  seek.SeekTo(-5, CReadBufBase::ORIGIN_END);
  EXPECT_EQ(seek.position(), 5u);
  seek.SeekTo(20, CReadBufBase::ORIGIN_START);
  EXPECT_EQ(seek.position(), 10u);
  seek.SeekTo(2, CReadBufBase::ORIGIN_START);
  cString out;
  EXPECT_EQ(seek.ReadData(out, 3), 3u);
  EXPECT_STREQ(out.c_str(), "234");
  // A read past the end returns what is left: after "234" the position is 5, so asking for 100
  // bytes yields 5, and the next read yields 0.
  EXPECT_EQ(seek.ReadData(out, 100), 5u);
  EXPECT_EQ(seek.ReadData(out, 1), 0u);
}

TEST(ReadBuffers, WriteLineKeepsOneByteFree) {
  struct Case {
    int length;
    bool crlf;
    int written;
  } cases[] = {{9, false, 1}, {10, false, 0}, {7, true, 1}, {8, true, 0}};
  for (const Case& c : cases) {
    char buffer[10];
    memset(buffer, '.', sizeof buffer);
    CMemWriteBuffer w(buffer, sizeof buffer);
    EXPECT_EQ(w.WriteLine(cString(std::string(static_cast<size_t>(c.length), 'x').c_str()), c.crlf), c.written)
        << c.length << " crlf " << c.crlf;
    if (!c.written) {
      // A refused line is not written in part.
      EXPECT_EQ(buffer[0], '.');
    }
  }
}

TEST(ReadBuffers, FileReaderLinesAndErrors) {
  TempDir dir;
  std::string path = dir.file("f.txt");
  std::string longLine(3000, 'L');
  writeFile(path, longLine);
  CFileReadBuffer file(path.c_str());
  EXPECT_EQ(file.GetContentSize(), 3000u);
  cString line;
  ASSERT_EQ(file.GetLine(line), 1);
  EXPECT_EQ(line.length(), 3000);
  EXPECT_EQ(file.GetLine(line), 0);
  // The explicit length 5 is needed because the literal would otherwise end at the embedded zero
  // byte.
  writeFile(path, std::string("ab\0cd", 5));
  CFileReadBuffer bin(path.c_str());
  cString out;
  EXPECT_EQ(bin.ReadData_utf16(out, 10), 5u);
  EXPECT_EQ(out.length(), 5);
  try {
    // The constructor itself throws on a missing file, so FAIL is reached only when it returns.
    CFileReadBuffer missing(dir.file("none").c_str());
    FAIL();
  } catch (const CStdRuntimeErrWrapper& e) {
    EXPECT_STREQ(e.what(), "Open file error.");
  }
}

TEST(Media, SentryReleasesOnlyWhenOwning) {
  TempDir dir;
  std::string owned = dir.file("owned"), kept = dir.file("kept");
  writeFile(owned, "12345");
  writeFile(kept, "1");
  {
    CFileMedia* media = new CFileMedia(owned.c_str());
    EXPECT_EQ(media->GetMediaSize(), 5u);
    EXPECT_EQ(media->GetMediaType(), 2);
    // Owning means the file on disk goes too when the sentry leaves scope, not just the media
    // object.
    CMediaSentry sentry(media, true);
  }
  EXPECT_FALSE(exists(owned));
  { CMediaSentry sentry(new CFileMedia(kept.c_str()), false); }
  EXPECT_TRUE(exists(kept));
  char* buffer = new char[4];
  {
    CMemoryMedia* media = new CMemoryMedia(buffer, 4);
    // The name of a memory medium is the buffer's own address, so this compares pointers, not
    // text.
    EXPECT_EQ(media->GetMediaName(), buffer);
    EXPECT_EQ(media->GetMediaType(), 1);
    CMediaSentry sentry(media, true);  // frees the buffer (checked by ASan builds)
  }
  // Unlike CFileReadBuffer, a medium for a missing file can be constructed and reports size 0.
  CFileMedia none(dir.file("none").c_str());
  EXPECT_EQ(none.GetMediaSize(), 0u);
  { CMediaSentry nothing(nullptr, true); }
}

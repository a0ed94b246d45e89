// The file an OLE1 packaged object carries: its bytes and the name it is
// written out under, or no file when the object is no embedded package.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../src/ole_package.h"
#include "sample_files.h"

namespace {

std::string Le(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string Z(const std::string& text) { return text + std::string(1, '\0'); }

// A package object of hand-set fields.
struct PackageFields {
  uint32_t format = 2;
  std::string className = "Package";
  std::string label = "invoice.pdf";
  std::string source = "C:\\docs\\invoice.pdf";
  uint16_t kind = 3;
  std::string temp = "C:\\Temp\\run.vbs";
  std::string bytes = "WScript.Echo 1";
  int64_t sizeSlack = 0;  // added to the declared size of the file
  std::string Object() const {
    const std::string native = Le(2, 2) + Z(label) + Z(source) + Le(0, 2) + Le(kind, 2) +
                               Le(static_cast<uint32_t>(temp.size() + 1), 4) + Z(temp) +
                               Le(static_cast<uint32_t>(bytes.size() + sizeSlack), 4) + bytes;
    return Le(0x501, 4) + Le(format, 4) + Le(static_cast<uint32_t>(className.size() + 1), 4) + Z(className) + Le(0, 4) +
           Le(0, 4) + Le(static_cast<uint32_t>(native.size()), 4) + native;
  }
};

bool Read(const std::string& object, noksi::PackagedFile* file) {
  noksi::Blob blob = noksi::Blob::View(reinterpret_cast<const uint8_t*>(object.data()), object.size());
  return noksi::OlePackage::Read(blob, file);
}

// The name is the temporary path's (the file the packager writes and
// opens), whatever the label shows; without it the source path's, then the
// label's.
TEST(OlePackageTest, TheFileIsNamedAsItIsWrittenOut) {
  PackageFields noTemp;
  noTemp.temp.clear();
  PackageFields labelOnly = noTemp;
  labelOnly.source.clear();
  PackageFields upperClass;
  upperClass.className = "PACKAGE";
  const struct {
    const char* what;
    std::string object;
    const char* name;
  } cases[] = {
      {"temporary path", PackageFields().Object(), "run.vbs"},
      {"source path", noTemp.Object(), "invoice.pdf"},
      {"label alone", labelOnly.Object(), "invoice.pdf"},
      {"class name in capitals", upperClass.Object(), "run.vbs"},
      {"written by the sample maker", noksi_test::OlePackagedFile("setup.exe", "MZ program"), "setup.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    noksi::PackagedFile file;
    ASSERT_TRUE(Read(c.object, &file));
    EXPECT_EQ(file.name, c.name);
    const std::string bytes = c.object.substr(file.offset, file.size);
    EXPECT_EQ(bytes, std::string(c.what) == "written by the sample maker" ? "MZ program" : "WScript.Echo 1");
  }
}

TEST(OlePackageTest, WhatIsNoEmbeddedPackageHoldsNoFile) {
  PackageFields link, linked, other, past;
  link.kind = 1;
  linked.format = 1;
  other.className = "Word.Document.8";
  past.sizeSlack = 1;
  const std::string whole = PackageFields().Object();
  const struct {
    const char* what;
    std::string object;
  } cases[] = {
      {"a link to a file", link.Object()},
      {"a linked object", linked.Object()},
      {"another class", other.Object()},
      {"a file running past the object", past.Object()},
      {"cut inside the temporary path", whole.substr(0, whole.find("Temp"))},
      {"cut inside the header", whole.substr(0, 10)},
      {"no object at all", noksi_test::Eicar()},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    noksi::PackagedFile file;
    EXPECT_FALSE(Read(c.object, &file));
  }
}

}  // namespace

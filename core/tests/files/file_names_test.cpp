// Cleaning names that come from mail into one safe file name, and cutting them to what a file
// system accepts without losing the kind of file.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "files/file_names.h"
#include "support/texts.h"

namespace velmio {
namespace {

using testing::repeat;

TEST(SafeFileName, CleansWhatMailCanPutInAName) {
  struct Case {
    const char* why;
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "report.pdf", "report.pdf"},
      {"folders climbed out of", "../../.ssh/authorized_keys", "authorized_keys"},
      {"Windows folders", "C:\\Users\\x\\evil.exe", "evil.exe"},
      {"colon and controls", "a:b\tc\x01\x7f.txt", "abc.txt"},
      {"C1 control", "a\xc2\x85z.txt", "az.txt"},
      {"right-to-left override hiding the kind", "photo\xe2\x80\xaegpj.exe", "photogpj.exe"},
      {"isolates and marks", "\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f.md", "x.md"},
      {"zero-width and byte order mark", "\xef\xbb\xbf" "a\xe2\x80\x8b" "b\xe2\x80\x8d.txt", "ab.txt"},
      {"hidden names lose their leading stops", "..hidden", "hidden"},
      {"spaces and stops trimmed", "  . . name.txt  ", "name.txt"},
      {"a stop revealed by a dropped character", "\xe2\x80\x8b.profile", "profile"},
      {"nothing left", " ./.. ", "attachment"},
      {"empty", "", "attachment"},
      {"only a folder", "dir/", "attachment"},
      {"ill-formed bytes read as U+FFFD", "a\xff.txt", "a\xef\xbf\xbd.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(files::safe_file_name(c.name), c.want) << c.why;
}

TEST(SafeFileName, KeepsTwoHundredCharactersAndTheExtension) {
  EXPECT_EQ(files::safe_file_name(repeat("a", 200)), repeat("a", 200));
  EXPECT_EQ(files::safe_file_name(repeat("a", 201)), repeat("a", 200));
  // A long name gives up characters of its stem, never its kind.
  EXPECT_EQ(files::safe_file_name(repeat("\xe6\x97\xa5", 250) + ".pdf"), repeat("\xe6\x97\xa5", 196) + ".pdf");
  // White space the cut leaves at the stem's end goes.
  EXPECT_EQ(files::safe_file_name(repeat("a", 195) + "     b.txt"), repeat("a", 195) + ".txt");
}

TEST(FitFileName, CutsBytesAtACharacterBoundaryKeepingTheExtension) {
  // 200 Japanese characters are 600 bytes: more than any Linux file system takes in one name.
  const std::string japanese = repeat("\xe8\xab\x8b\xe6\xb1\x82", 98) + "\xe6\x9b\xb8" ".pdf";  // 197 characters + ".pdf"
  const std::string fitted = files::fit_file_name(japanese, 246);
  EXPECT_LE(fitted.size(), 246u);
  EXPECT_TRUE(utf8::is_valid(fitted)) << fitted;
  EXPECT_TRUE(fitted.ends_with(".pdf"));
  EXPECT_EQ(fitted.size(), 4u + 3u * 80u);  // every whole character that fits
  EXPECT_EQ(fitted.substr(0, fitted.size() - 4), japanese.substr(0, 240));

  EXPECT_EQ(files::fit_file_name("short.txt", 246), "short.txt");
  // Four-byte characters without an extension: cut at the last whole one.
  EXPECT_EQ(files::fit_file_name(repeat("\xf0\x9f\x98\x80", 3), 10), repeat("\xf0\x9f\x98\x80", 2));
  // An extension that leaves no room for a character is no extension.
  EXPECT_EQ(files::fit_file_name("ab." + repeat("x", 20), 10), "ab." + repeat("x", 7));
  // A hidden name's stop does not start an extension.
  EXPECT_EQ(files::fit_file_name(".yyyyyyyyyyyyyyyyyyyy", 6), ".yyyyy");
}

}  // namespace
}  // namespace velmio

/*
 * Pins down how CINIFile parses, looks up, changes and saves a document. Parse results are
 * flattened by Dump into one string, so a stray section or key shows up as well as a missing one,
 * while saved output is compared byte for byte. A parsed document starts with a nameless section
 * for the keys before any header; a failed Load leaves not even that one, which decides whether a
 * store to section "" succeeds.
 */
#include "config/IniFile.h"

#include <gtest/gtest.h>

#include "config/TestFiles.h"

namespace launcher {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

// Every section and key of a document, one line each, for comparing whole parses.
std::string Dump(CINIFile& ini) {
  std::string out;
  for (int s = 0; s < ini.GetSectionCount(); ++s) {
    SectionItem* section = ini.GetSection(s);
    out += "[" + section->GetName() + "]";
    for (int k = 0; k < section->GetKeyCount(); ++k) {
      // The angle brackets make empty names and values visible: "=v w" dumps as "<>=<v w>".
      out += " <" + section->GetKey(k)->GetName() + ">=<" + section->GetKey(k)->GetValue() + ">";
    }
    out += "\n";
  }
  return out;
}

TEST(CINIFile, LoadNormalisesAndSaveWritesCrLf) {
  ScratchDir dir;
  const auto path = dir.path() / "Core.ini";
  WriteFile(path, "a=1\r\n\r\n[S]\r\nb = 2 ; note\r\n");
  CINIFile ini;
  ASSERT_TRUE(ini.Load(path.string().c_str()));
  EXPECT_EQ(Dump(ini), "[] <a>=<1>\n[S] <b>=<2>\n");
  ASSERT_TRUE(ini.Save(path.string().c_str()));
  // The document holds no comments, blank lines or spacing around "=", so saving drops them; the
  // nameless section is written without a header line.
  EXPECT_EQ(ReadFile(path), "a=1\r\n[S]\r\nb=2\r\n");

  CINIFile lfOnly;
  WriteFile(path, "a=1\n\n[S]\nb = 2 ; note\n");
  ASSERT_TRUE(lfOnly.Load(path.string().c_str()));
  EXPECT_EQ(Dump(lfOnly), Dump(ini));
}

TEST(CINIFile, LineRules) {
  struct Case {
    const char* text;
    const char* parsed;
  };
  // A field stops at the first ";", so "[a;b]" shrinks to "[a", which is no header and becomes a
  // key. Only a ";" in the first column makes a comment: "  ; indented" still adds a key, with
  // empty name and value. Headers of equal name stay separate sections, and keys go to the latest.
  const Case cases[] = {
      {"k=", "[] <k>=<>\n"},
      {"=v w", "[] <>=<v w>\n"},
      {"  just a name \t", "[] <just a name>=<>\n"},
      {"[]", "[] <[]>=<>\n"},
      {"[a;b]", "[] <[a>=<>\n"},
      {"[ a ]\nk=v", "[]\n[ a ] <k>=<v>\n"},
      {"  [S]  ; c\nk=v", "[]\n[S] <k>=<v>\n"},
      {"k=a;b", "[] <k>=<a>\n"},
      {"k= ;b", "[] <k>=<>\n"},
      {"; comment\nk=v", "[] <k>=<v>\n"},
      {"  ; indented", "[] <>=<>\n"},
      {" ;x=1", "[] <x>=<1>\n"},
      {"   ", "[] <>=<>\n"},
      {"k\x14=\x14v\x14", "[] <k>=<v>\n"},
      {"k = a ; b = c", "[] <k>=<a>\n"},
      {"a=1\r\r\n\n\rb=2", "[] <a>=<1> <b>=<2>\n"},
      {"k=v\n[s]\n[s]\nx=1\nk=w\nk=z", "[] <k>=<v>\n[s]\n[s] <x>=<1> <k>=<w> <k>=<z>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CINIFile ini;
    ini.Parse(c.text);
    EXPECT_EQ(Dump(ini), c.parsed);
  }
}

// A saved document reads back as itself, also with keys named like section headers (from a
// damaged line, or set so): the keys after them stay in their section.
TEST(CINIFile, SavedKeysNamedLikeSectionsReadBackAsKeys) {
  // The explicit length 15 keeps the leading NULs, which would otherwise end the literal at once.
  // In the first text the name runs up to "=", giving a key "[S];x"; a saved line starting that
  // way could be taken for a header.
  const std::string texts[] = {" ;[S];x = 2\r\nb=3\r\n[T]\r\nc=4\r\n", std::string("\0\0;[S] ;x=1\nb=2", 15)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    CINIFile ini;
    ini.Parse(text);
    ini.SetString("", "new", "1");
    const std::string saved = ini.Serialize();
    CINIFile again;
    again.Parse(saved);
    EXPECT_EQ(Dump(again), Dump(ini));
    EXPECT_EQ(again.Serialize(), saved);
  }
  CINIFile set;
  set.Parse("[T]\r\nc=4\r\n");
  // Joined plainly, this pair reads "[a=b]", which has the form of a header.
  set.SetString("T", "[a", "b]");
  CINIFile again;
  again.Parse(set.Serialize());
  EXPECT_EQ(Dump(again), "[]\n[T] <c>=<4> <[a>=<b]>\n");
}

TEST(CINIFile, LookupsAreCaseInsensitiveAndSeeTheFirstMatch) {
  CINIFile ini;
  ini.Parse("top=0\n[s]\nKey=1\nkey=2\n[S]\nkey=3\n[Video]\nWidth=800\nMode=12px\nName=abc\nNeg= -7\n");
  std::string value = "untouched";
  EXPECT_TRUE(ini.GetString("S", "KEY", value));
  EXPECT_EQ(value, "1");
  EXPECT_EQ(ini.FindSectionIndex("S"), ini.FindSectionIndex("s"));
  EXPECT_TRUE(ini.GetString("", "TOP", value));
  EXPECT_EQ(value, "0");
  value = "untouched";
  // "top" stands before the first header, so a named section does not fall back to it.
  EXPECT_FALSE(ini.GetString("s", "top", value));
  EXPECT_FALSE(ini.GetString("none", "key", value));
  EXPECT_EQ(value, "untouched");
  EXPECT_EQ(ini.FindSection("missing"), nullptr);
  EXPECT_EQ(ini.GetSection(-1), nullptr);
  EXPECT_EQ(ini.GetSection(ini.GetSectionCount()), nullptr);
  EXPECT_EQ(ini.FindSection("s")->GetKey(2), nullptr);
  EXPECT_EQ(ini.FindSection("s")->FindKeyIndex("KEY"), 0);

  struct IntCase {
    const char* key;
    int expected;
  };
  // Digits count up to the first other character, so "12px" gives 12 and "abc" gives 0; the
  // default 99 is only for a key that is absent.
  const IntCase ints[] = {{"width", 800}, {"Mode", 12}, {"name", 0}, {"neg", -7}, {"missing", 99}};
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ini.GetInt("video", c.key, 99), c.expected);
  }
  EXPECT_EQ(ini.GetInt("nosection", "width", 5), 5);
}

TEST(CINIFile, StoresChangeOnlyExistingSections) {
  CINIFile ini;
  ini.Parse("[s]\nk=1\n[S]\nk=2\n");
  const std::string before = ini.Serialize();
  EXPECT_FALSE(ini.SetString("other", "k", "x"));
  EXPECT_FALSE(ini.SetInt("other", "k", 1));
  EXPECT_EQ(ini.Serialize(), before);

  EXPECT_TRUE(ini.SetString("S", "K", "changed"));
  EXPECT_TRUE(ini.SetInt("s", "new", -42));
  // The nameless section exists although the text begins with a header, so this store succeeds and
  // its key is saved first.
  EXPECT_TRUE(ini.SetInt("", "top", 7));
  EXPECT_EQ(ini.Serialize(), "top=7\r\n[s]\r\nk=changed\r\nnew=-42\r\n[S]\r\nk=2\r\n");
}

TEST(CINIFile, FailedLoadLeavesNothingToFind) {
  ScratchDir dir;
  const auto empty = dir.path() / "empty.ini";
  WriteFile(empty, "");
  // The third path is the scratch folder itself, which exists but cannot be read as a file.
  const std::string paths[] = {empty.string(), (dir.path() / "missing.ini").string(), dir.str()};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    CINIFile ini;
    EXPECT_FALSE(ini.Load(path.c_str()));
    EXPECT_EQ(ini.GetSectionCount(), 0);
    EXPECT_EQ(ini.GetInt("", "a", 3), 3);
    EXPECT_FALSE(ini.SetString("", "a", "1"));
  }
  CINIFile ini;
  EXPECT_FALSE(ini.Load(nullptr));
  EXPECT_FALSE(ini.Save((dir.path() / "no" / "such.ini").string().c_str()));
}

}  // namespace
}  // namespace launcher

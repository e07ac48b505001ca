// The launcher's own model of an initialization file (used to rewrite the game's Core.ini):
// sections and keys in file order, looked up by case-insensitive name, saved back whole.
// Its parsing rules are its own, not the platform's profile functions'; the game reads files
// written this way.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace launcher {

// Trims a field of a line: it ends at `end` when given, otherwise at the first ";" or the end of
// the line; then blanks, tabs, CR, LF, NUL, ";" and 0x14 are stripped from both ends.
std::string TrimField(const char* begin, const char* lineEnd, const char* end = nullptr);

// Names compare with A-Z matching a-z; every other byte must be equal.
bool NamesEqual(const std::string& a, const std::string& b);

class KeyItem {
 public:
  KeyItem() = default;
  KeyItem(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
  KeyItem(const KeyItem&) = default;
  KeyItem& operator=(const KeyItem&) = default;
  virtual ~KeyItem() = default;

  virtual std::string GetName() const { return name_; }
  virtual std::string GetValue() const { return value_; }

  // Takes a key line apart; false for a comment (a line whose first character is ";").
  bool Parse(const std::string& line);
  void SetValue(std::string value) { value_ = std::move(value); }

 private:
  std::string name_;
  std::string value_;
};

class SectionItem {
 public:
  SectionItem() = default;
  explicit SectionItem(std::string name) : name_(std::move(name)) {}
  SectionItem(const SectionItem&) = default;
  SectionItem& operator=(const SectionItem&) = default;
  virtual ~SectionItem() = default;

  virtual int FindKeyIndex(const std::string& name) const;
  virtual KeyItem* GetKey(int index);
  virtual KeyItem* FindKey(const std::string& name) { return GetKey(FindKeyIndex(name)); }
  virtual int GetKeyCount() const { return static_cast<int>(keys_.size()); }

  // Recognises "[name]" (after TrimField, at least 3 characters) and takes the name as written.
  bool ParseHeader(const std::string& line);
  void AddKey(const KeyItem& key) { keys_.push_back(key); }
  const std::string& GetName() const { return name_; }
  const std::vector<KeyItem>& Keys() const { return keys_; }

 private:
  std::vector<KeyItem> keys_;
  std::string name_;
};

class CINIFile {
 public:
  CINIFile() = default;
  virtual ~CINIFile() = default;

  // Reads a whole file; false (and an empty document) when it is missing, unreadable or empty.
  bool Load(const char* path);
  // Replaces the document by the parse of text (what Load does with the file's contents).
  void Parse(const std::string& text);
  // Writes every section and key in order, lines ended by CR LF.
  bool Save(const char* path) const;
  // The document as Save writes it.
  std::string Serialize() const;

  bool GetString(const std::string& section, const std::string& key, std::string& out) const;
  int GetInt(const std::string& section, const std::string& key, int defaultValue) const;
  bool SetString(const std::string& section, const std::string& key, const std::string& value);
  bool SetInt(const std::string& section, const std::string& key, int value);

  int FindSectionIndex(const std::string& name) const;
  SectionItem* GetSection(int index);
  const SectionItem* GetSection(int index) const;
  SectionItem* FindSection(const std::string& name) { return GetSection(FindSectionIndex(name)); }
  int GetSectionCount() const { return static_cast<int>(sections_.size()); }

 private:
  std::vector<SectionItem> sections_;
};

}  // namespace launcher

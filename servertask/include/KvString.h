// KvString, a growable byte string for comma lists of names, and
// KvStringToken, an LMBCS-aware splitter that keeps quoted text together;
// plus trimming, wildcard comparison, case-insensitive replacement and a
// splitter into a vector.
#ifndef SERVERTASK_KVSTRING_H
#define SERVERTASK_KVSTRING_H

#include <stddef.h>
#include <string>
#include <vector>

struct KvNABdn;  // directory name record (directory names module)

class KvString {
 public:
  KvString() : buffer_(nullptr), length_(0), capacity_(0), noFree_(0) {}
  // noFree non-zero: the caller takes the buffer with data() and frees it.
  explicit KvString(int noFree) : buffer_(nullptr), length_(0), capacity_(0), noFree_(noFree) {}
  ~KvString();
  KvString(const KvString&) = delete;
  KvString& operator=(const KvString&) = delete;

  void cpy(const char* text);
  // Appends text, then sep when not 0; null or empty text changes nothing.
  void cat(const char* text, char sep);
  // Appends the record's first name form and "@domain" when it has one.
  void catDN(const KvNABdn* dn, char sep);
  void catDN2(const KvNABdn* dn, char sep);
  // Drops the last character (the trailing separator of a list).
  void done();
  void reset();
  char* data() { return buffer_; }
  size_t len() const { return length_; }
  size_t capacity() const { return capacity_; }

 private:
  bool Reserve(size_t extra);  // grows for length_ + extra bytes
  void Append(const char* bytes, size_t count);

  char* buffer_;     // owned unless noFree_
  size_t length_;    // text bytes without the zero
  size_t capacity_;  // bytes allocated
  int noFree_;
};

class KvStringToken {
 public:
  KvStringToken(const char* text, const char* delimiters);
  ~KvStringToken();
  KvStringToken(const KvStringToken&) = delete;
  KvStringToken& operator=(const KvStringToken&) = delete;

  int getTokenCount() const { return count_; }
  const char* getToken(int i) const;
  // Copies token i with its zero only when its length is below size.
  void getToken(int i, char* buf, size_t size) const;
  int getTokenSize(int i) const;

 private:
  bool Record(char* token, size_t length);

  char* text_;        // private copy; tokens point into it
  char* delimiters_;  // private copy
  char** tokens_;
  size_t* lengths_;
  int count_;
  int capacity_;
};

char* KvStringTrim(char* text);
// 0 when the native text matches the pattern ignoring ASCII case, else 1.
int wildcardComp(const char* pattern, const char* text);
int wildcardLmbcsCaseComp(const char* pattern, const char* text);
std::string StringReplace(const std::string& text, const std::string& find, const std::string& replacement);
void StringToVector(const std::string& text, const std::string& delimiters, std::vector<std::string>& vector);

#endif  // SERVERTASK_KVSTRING_H

// lb_string.h - the filtering library's two string classes.
//
// lbString keeps texts of up to 510 characters in an inline buffer and only
// moves to the heap (in steps of 511 bytes) when a text outgrows it; cString
// adds formatting, trims, case changes and number parsing. Both are plain
// value classes: deep copies, no sharing, no locking. Running out of memory
// throws CLbError with code 5; the object then keeps its previous text.
#ifndef LUMBRIN_COMMON_LB_STRING_H
#define LUMBRIN_COMMON_LB_STRING_H

#include <cstdarg>
#include <cstddef>
#include <string>

class lbString {
 public:
  static constexpr int kInlineSize = 512;      // bytes of the inline buffer
  static constexpr int kInlineCapacity = 511;  // capacity reported while inline
  static constexpr int kGrowStep = 511;        // heap blocks are multiples of this

  lbString();
  lbString(const char* text);  // text must not be null
  lbString(const char* text, int n);
  lbString(const lbString& other);
  ~lbString();

  lbString& operator=(const lbString& other);
  lbString& operator=(const char* text);
  lbString& operator+=(const lbString& other);
  lbString& operator+=(const char* text);
  lbString& operator+=(char c);
  lbString operator+(const char* text) const;

  void assign(const char* p, int n);
  void assign(const char* p);
  void assign(const lbString& s);
  void assign(const lbString& s, int pos, int n);
  void resize(int n, char fill);

  lbString substr(int pos, int n) const;
  void erase(int pos, int n);
  void replace(int pos, int n, const lbString& s);
  int find(const lbString& s, int start) const;
  int find(const char* p, int start) const;
  int find_first_of(const char* set, int start) const;
  int find_last_of(const char* set, int start) const;
  int find_first_of(char c, int start) const;
  int find_last_of(char c, int start) const;
  void trim(const char* set, int fromRight);
  void upper();
  void lower();

  const char* c_str() const { return text_; }
  char* data() { return text_; }
  int length() const { return length_; }
  int size() const { return length_; }
  bool empty() const { return length_ == 0; }
  int capacity() const { return capacity_; }
  bool ownsHeap() const { return ownsHeap_ != 0; }
  // Sets the length after a caller wrote into data(); n must be below the capacity.
  void setLength(int n);

  bool operator==(const lbString& o) const;
  bool operator!=(const lbString& o) const { return !(*this == o); }
  bool operator<(const lbString& o) const;  // byte-wise (strcmp)
  bool operator==(const char* o) const;
  bool operator!=(const char* o) const { return !(*this == o); }

 protected:
  // Makes room for n characters and a terminating zero, keeping the text.
  void reserveFor(int n);
  // Makes room for n characters without keeping the old text.
  void reserveDiscard(int n);

 private:
  static int grownCapacity(int n) { return ((n + kGrowStep) / kGrowStep) * kGrowStep; }

  char inline_[kInlineSize];  // holds the text while it fits
  int ownsHeap_;              // 1 when text_ is a heap block this object frees
  char* text_;                // inline_ or the heap block; always zero-terminated
  int length_;                // bytes before the terminating zero
  int capacity_;              // 511 inline, else the heap block size
};

lbString operator+(const char* text, const lbString& s);

class cString : public lbString {
 public:
  cString() {}
  cString(const char* text);  // null gives the empty text
  cString(const char* text, int n) : lbString(text ? text : "", text ? n : 0) {}
  cString(const cString& other);
  cString(const std::string& text);
  cString(const lbString& other);
  ~cString() {}

  cString& operator=(const cString& other);
  cString& operator=(const char* text);

  // printf-style formatting into this object; 0, or 2 when the C library
  // reports a formatting error.
  int format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  int format_v(const char* fmt, va_list args);
  // Size estimate of a format and its arguments (never used to bound the write).
  static int guess__buffer_size(const char* fmt, va_list args);

  cString& make_lower();
  cString& make_upper();
  cString& trim_right(const char* set);
  cString& trim_left(const char* set);
  long str_to_l() const;
  static long str_to_l(const char* text);
};

#endif

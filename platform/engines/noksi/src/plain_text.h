// plain_text.h - the cheap test that lets the file typer skip libmagic's
// text tests, by far its costliest part (about 2 ms of a 4 KB text, against
// well under 1 ms for all its binary tests).
//
// libmagic types printable ASCII that none of its binary tests matched as
// "<what its text tests found>, ASCII text...". The types the engine tells
// apart come out of those text tests only for markup, mail and news
// headers, scripts, PDF or PostScript text and BinHex: in the magic
// database of libmagic 5.44 every such test needs one of the characters
// < % # : { \ ( in the data, or an "@" first. Data of printable ASCII (tab,
// CR and LF included) without them is therefore plain text to the engine
// whatever the text tests would add to the description. The unit test holds
// this against libmagic's full run on the installed database.
#ifndef NOKSI_PLAIN_TEXT_H
#define NOKSI_PLAIN_TEXT_H

#include <cstddef>
#include <cstdint>

namespace noksi {

class PlainText {
 public:
  // True when libmagic's text tests cannot give the data a type other than
  // text (its binary tests must still be asked).
  static bool TextTestsCannotMatter(const uint8_t* data, size_t size);
  // True for a byte such text may hold.
  static bool IsPlainByte(uint8_t c);
};

}  // namespace noksi

#endif  // NOKSI_PLAIN_TEXT_H

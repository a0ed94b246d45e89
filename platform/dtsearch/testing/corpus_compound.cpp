// corpus_compound.cpp - compound-file test documents written through
// libgsf: Word (file information block, piece table in the 1Table
// stream), Excel (BIFF8 workbook stream) and PowerPoint (record tree),
// and encrypted Office Open XML.
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "document_corpus.h"

namespace dts_corpus {

namespace {

// Stores the low byte first whatever the host's byte order, and grows the string when the field
// reaches past its end; resize fills a gap with zeros. 0x0409 goes out as 09 04.
void put16(std::string* out, size_t offset, uint16_t value) {
  if (out->size() < offset + 2) out->resize(offset + 2);
  (*out)[offset] = static_cast<char>(value & 0xFF);
  (*out)[offset + 1] = static_cast<char>(value >> 8);
}

// Low half first, so 0x40001000 becomes the bytes 00 10 00 40.
void put32(std::string* out, size_t offset, uint32_t value) {
  put16(out, offset, static_cast<uint16_t>(value & 0xFFFF));
  put16(out, offset + 2, static_cast<uint16_t>(value >> 16));
}

// An append is a put at the current end, where put16 finds no room and grows the string by the
// field's size.
void append16(std::string* out, uint16_t value) { put16(out, out->size(), value); }
void append32(std::string* out, uint32_t value) { put32(out, out->size(), value); }

// UTF-8 to UTF-16 code units.
std::vector<uint16_t> utf16(const std::string& text) {
  std::vector<uint16_t> units;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    uint32_t code = lead;
    // The lead byte tells how many continuation bytes follow. The input is taken to be valid
    // UTF-8: a stray continuation byte passes through here as a character of its own.
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // The mask keeps the payload bits of the lead: 0x1F for one extra byte, 0x0F for two, 0x07 for
    // three. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    if (extra > 0) code = lead & (0x3F >> extra);
    // The size check stops a sequence cut off by the end of the text from reading past it.
    for (int k = 1; k <= extra && i + k < text.size(); ++k) code = (code << 6) | (text[i + k] & 0x3F);
    i += 1 + extra;
    // Code points above the 16-bit range take two units: U+1F600 leaves 0xF600, which splits into
    // 0xD83D and 0xDE00. Counts taken from the result are therefore units, not characters.
    if (code >= 0x10000) {
      code -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(code));
    }
  }
  return units;
}

// Frames one workbook record: id, length, data. The length field has 16 bits, so data must stay
// below 65536 bytes; longer content has to be divided by the caller.
std::string record(uint16_t id, const std::string& data) {
  std::string out;
  append16(&out, id);
  append16(&out, static_cast<uint16_t>(data.size()));
  return out + data;
}

// The length covers the body alone, not these eight header bytes. A record that holds others needs
// its body finished first, so trees are built from the inside out.
std::string pptRecord(uint16_t versionInstance, uint16_t type, const std::string& body) {
  std::string out;
  append16(&out, versionInstance);
  append16(&out, type);
  append32(&out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// True when strtod consumes the whole text: "1e3" and "-2.5" pass, "12a" and "" do not. Leading
// blanks and words such as "nan" pass too, because strtod takes them.
bool isNumber(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  strtod(text.c_str(), &end);
  return *end == '\0';
}

}  // namespace

std::string CompoundFile(const std::vector<std::pair<std::string, std::string>>& streams) {
  static std::once_flag once;
  // libgsf must be initialised before its first use, and documents may be built from several
  // threads.
  std::call_once(once, [] { gsf_init(); });
  GsfOutput* sink = gsf_output_memory_new();
  GsfOutfile* ole = gsf_outfile_msole_new(sink);
  for (const auto& stream : streams) {
    GsfOutput* child = gsf_outfile_new_child(ole, stream.first.c_str(), FALSE);
    gsf_output_write(child, stream.second.size(), reinterpret_cast<const guint8*>(stream.second.data()));
    // Each stream is closed before the next one is opened, and all of them before the container,
    // whose own close completes the file.
    gsf_output_close(child);
    g_object_unref(child);
  }
  // The container's tables are written on this close, so the bytes in the sink are a whole
  // compound file only afterwards.
  gsf_output_close(GSF_OUTPUT(ole));
  g_object_unref(ole);
  const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
  // The buffer belongs to the sink, so it is copied before the last reference to the sink is
  // dropped.
  std::string out(reinterpret_cast<const char*>(bytes), static_cast<size_t>(gsf_output_size(sink)));
  g_object_unref(sink);
  return out;
}

std::string WordDoc(const std::string& text, const WordOptions& options) {
  // The text with paragraph marks, a field appended when asked.
  std::vector<uint16_t> characters;
  // Line feeds become 0x0D, the paragraph mark in Word's text.
  for (uint16_t unit : utf16(text)) characters.push_back(unit == '\n' ? 0x0D : unit);
  // A field is stored inline: 0x13 opens it, 0x14 parts the code from the result and 0x15 closes
  // it. The marks count as characters in every position below.
  if (!options.fieldCode.empty()) {
    characters.push_back(0x13);
    for (uint16_t unit : utf16(" " + options.fieldCode + " ")) characters.push_back(unit);
    characters.push_back(0x14);
    for (uint16_t unit : utf16("FIELDRESULT")) characters.push_back(unit);
    characters.push_back(0x15);
  }
  // The closing paragraph mark also means that count is at least 1, even for an empty text.
  characters.push_back(0x0D);
  const uint32_t count = static_cast<uint32_t>(characters.size());
  // Positions are in UTF-16 units. For "abcd" count is 5 with the closing mark, and two pieces
  // cover 0 to 2 and 2 to 5.
  const uint32_t split = options.twoPieces ? count / 2 : count;

  // File information block, then the text from offset 0x800.
  std::string word(0x800, '\0');
  put16(&word, 0x00, 0xA5EC);
  put16(&word, 0x02, 0x00C1);
  put16(&word, 0x06, 0x0409);
  // The 0x0200 bit sends readers to the stream named 1Table, so it must agree with the name used
  // at the end. Encryption is only flagged here; the text itself is written plain.
  put16(&word, 0x0A, static_cast<uint16_t>(0x0200 | (options.encrypted ? 0x0100 : 0)));
  put16(&word, 0x0C, 0x00BF);
  // The counts have to match the fixed offsets: 14 values of 16 bits run from 0x22 to 0x3E, and 22
  // values of 32 bits run from 0x40 to 0x98.
  put16(&word, 0x20, 14);
  put16(&word, 0x3E, 22);
  put32(&word, 0x4C, count);
  put16(&word, 0x98, 0x5D);
  struct PieceSpec {
    uint32_t cpStart, cpEnd, fc;
  };
  std::vector<PieceSpec> pieces;
  // With two pieces the first is 8-bit and the second UTF-16 whatever options.unicode says, so one
  // document exercises both encodings.
  const bool firstCompressed = !options.unicode || options.twoPieces;
  uint32_t fc = 0x800;
  for (int part = 0; part < (options.twoPieces ? 2 : 1); ++part) {
    const uint32_t start = part == 0 ? 0 : split;
    const uint32_t end = part == 0 ? split : count;
    const bool compressed = part == 0 ? firstCompressed : false;
    // Fills the gap up to the piece's rounded start with zeros. For the first piece the size is
    // already 0x800 and nothing changes.
    word.resize(fc);
    // An 8-bit piece turns units above 0xFF into '?', which keeps one byte for each position.
    for (uint32_t i = start; i < end; ++i) {
      if (compressed)
        word += static_cast<char>(characters[i] < 0x100 ? characters[i] : '?');
      else
        append16(&word, characters[i]);
    }
    // An 8-bit piece records twice its offset with bit 30 set: 0x800 becomes 0x40001000. A UTF-16
    // piece records the plain offset.
    pieces.push_back({start, end, compressed ? ((fc * 2) | 0x40000000u) : fc});
    // The next piece starts on a 512-byte boundary: an end at 0x802 gives 0xA00.
    fc = static_cast<uint32_t>((word.size() + 0x1FF) & ~0x1FFu);
  }
  // Where the text starts and ends in the stream (older readers take the
  // text from there rather than from the piece table).
  put32(&word, 0x18, 0x800);
  // Taken before the padding below, so that the padding is not counted as text.
  put32(&word, 0x1C, static_cast<uint32_t>(word.size()));
  // Word's main stream is never smaller than a big block of the compound file.
  if (word.size() < 0x1000) word.resize(0x1000);
  put32(&word, 0x40, static_cast<uint32_t>(word.size()));
  // The table stream: a style sheet with no styles (its header only; Word
  // always writes one and older readers expect it), then the piece table.
  std::string table;
  append16(&table, 18);  // size of the style sheet header
  append16(&table, 0);   // styles
  append16(&table, 10);  // size of a style's fixed part
  // These zeros and the one after them bring the header to the 18 bytes announced first; with the
  // length field the piece table starts at offset 20.
  for (int i = 0; i < 6; ++i) append16(&table, 0);
  append16(&table, 0);
  put32(&word, 0xA2, 0);
  put32(&word, 0xA6, static_cast<uint32_t>(table.size()));
  const uint32_t clxOffset = static_cast<uint32_t>(table.size());
  std::string plc;
  // All the positions come first, one more than there are pieces, and then an 8-byte entry for
  // each piece: 16 bytes for one piece, 28 for two.
  for (const PieceSpec& piece : pieces) append32(&plc, piece.cpStart);
  append32(&plc, pieces.back().cpEnd);
  for (const PieceSpec& piece : pieces) {
    append16(&plc, 0);
    append32(&plc, piece.fc);
    append16(&plc, 0);
  }
  table += '\x02';
  append32(&table, static_cast<uint32_t>(plc.size()));
  table += plc;
  put32(&word, 0x1A2, clxOffset);
  // The size includes the marker byte and the 4-byte length in front of the table: 21 bytes for
  // one piece, 33 for two.
  put32(&word, 0x1A6, static_cast<uint32_t>(table.size() - clxOffset));
  return CompoundFile({{"WordDocument", word}, {"1Table", table}});
}

std::string ExcelXls(const std::vector<Rows>& sheets, const ExcelOptions& options) {
  std::vector<std::string> strings;
  // Equal texts share one entry. The index is what the cell stores, so the order of strings must
  // not change once a cell has been written.
  auto stringIndex = [&strings](const std::string& text) {
    for (size_t i = 0; i < strings.size(); ++i)
      if (strings[i] == text) return static_cast<uint32_t>(i);
    strings.push_back(text);
    return static_cast<uint32_t>(strings.size() - 1);
  };
  // Sheets first, so that the string table knows every string.
  std::vector<std::string> sheetStreams;
  for (const Rows& rows : sheets) {
    std::string bof;
    append16(&bof, 0x0600);
    append16(&bof, 0x0010);
    bof.append(12, '\0');
    std::string sheet = record(0x0809, bof);
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < rows[r].size(); ++c) {
        std::string cell;
        append16(&cell, static_cast<uint16_t>(r));
        append16(&cell, static_cast<uint16_t>(c));
        append16(&cell, 0x0F);
        // An empty cell is not a number, so it is written as a reference to an empty string rather
        // than left out.
        if (isNumber(rows[r][c])) {
          const double value = strtod(rows[r][c].c_str(), nullptr);
          char bytes[8];
          // Copies the double in the host's byte order, which has to be little-endian to match the
          // other fields.
          memcpy(bytes, &value, 8);
          cell.append(bytes, 8);
          sheet += record(0x0203, cell);
        } else {
          append32(&cell, stringIndex(rows[r][c]));
          sheet += record(0x00FD, cell);
        }
      }
    }
    sheet += record(0x000A, std::string());
    sheetStreams.push_back(sheet);
  }
  // The shared string table: 8-bit strings where they fit, UTF-16 otherwise.
  std::vector<std::string> sstBlocks(1);
  append32(&sstBlocks[0], static_cast<uint32_t>(strings.size()));
  append32(&sstBlocks[0], static_cast<uint32_t>(strings.size()));
  for (size_t i = 0; i < strings.size(); ++i) {
    const std::vector<uint16_t> units = utf16(strings[i]);
    bool wide = false;
    // One option byte governs a run of characters, so a single unit above 0xFF makes the whole
    // string 16-bit.
    for (uint16_t unit : units) wide = wide || unit > 0xFF;
    std::string header;
    append16(&header, static_cast<uint16_t>(units.size()));
    header += static_cast<char>(wide ? 1 : 0);
    sstBlocks.back() += header;
    // With splitStrings the characters of the second string go on in a
    // CONTINUE record, which starts with the option byte again.
    const size_t cut = options.splitStrings && i == 1 ? units.size() / 2 : units.size();
    for (size_t k = 0; k < units.size(); ++k) {
      if (k == cut) {
        sstBlocks.push_back(std::string(1, static_cast<char>(wide ? 1 : 0)));
      }
      if (wide)
        append16(&sstBlocks.back(), units[k]);
      else
        sstBlocks.back() += static_cast<char>(units[k]);
    }
  }
  std::string globals;
  std::string bof;
  append16(&bof, 0x0600);
  append16(&bof, 0x0005);
  bof.append(12, '\0');
  globals += record(0x0809, bof);
  // Only the record that announces encryption is added, with filler as its data; the cells stay
  // readable.
  if (options.encrypted) globals += record(0x002F, std::string(54, '\x01'));
  std::string codePage;
  append16(&codePage, 1200);
  globals += record(0x0042, codePage);
  // BOUNDSHEET positions are known once the globals' size is.
  std::vector<std::string> names;
  for (size_t i = 0; i < sheets.size(); ++i) names.push_back("Sheet" + std::to_string(i + 1));
  size_t boundSize = 0;
  // Each entry takes a 4-byte record header, 8 fixed bytes and the name: 18 bytes for "Sheet1".
  // This must change together with the fields written below.
  for (const std::string& name : names) boundSize += 4 + 8 + name.size();
  std::string sst = record(0x00FC, sstBlocks[0]);
  for (size_t i = 1; i < sstBlocks.size(); ++i) sst += record(0x003C, sstBlocks[i]);
  // The last 4 bytes are the empty record that closes the globals. The sum is the offset of the
  // first sheet, and each later one adds the sizes before it.
  size_t position = globals.size() + boundSize + sst.size() + 4;
  for (size_t i = 0; i < sheets.size(); ++i) {
    std::string bound;
    append32(&bound, static_cast<uint32_t>(position));
    bound += static_cast<char>(options.hiddenSecondSheet && i == 1 ? 1 : 0);
    bound += '\0';
    bound += static_cast<char>(names[i].size());
    bound += '\0';
    bound += names[i];
    globals += record(0x0085, bound);
    position += sheetStreams[i].size();
  }
  globals += sst;
  globals += record(0x000A, std::string());
  std::string workbook = globals;
  // Sheets must follow in the order in which their positions were handed out.
  for (const std::string& sheet : sheetStreams) workbook += sheet;
  return CompoundFile({{"Workbook", workbook}});
}

std::string PowerPointPpt(const std::vector<std::string>& slides, const std::string& masterText, bool encrypted) {
  auto textAtom = [](const std::string& text) {
    std::string chars;
    // Text goes out as UTF-16 units, with line feeds turned into 0x0D paragraph breaks.
    for (uint16_t unit : utf16(text)) append16(&chars, unit == '\n' ? 0x0D : unit);
    std::string header;
    append32(&header, 1);  // body text
    return pptRecord(0, 0x0F9F, header) + pptRecord(0, 0x0FA0, chars);
  };
  std::string slideList;
  for (size_t i = 0; i < slides.size(); ++i) {
    std::string persist(20, '\0');
    // Slides are numbered from 1 in the first field; the other 16 bytes stay zero.
    put32(&persist, 0, static_cast<uint32_t>(i + 1));
    slideList += pptRecord(0, 0x03F3, persist) + textAtom(slides[i]);
  }
  std::string document = pptRecord(0x000F, 0x0FF0, slideList);
  // Appended before the document record is framed, so that its length includes this one.
  if (encrypted) document += pptRecord(0x000F, 0x2F14, std::string(16, '\x02'));
  std::string stream = pptRecord(0x000F, 0x03E8, document);
  stream += pptRecord(0x000F, 0x03F8, textAtom(masterText));
  std::string currentUser(20, '\0');
  return CompoundFile({{"PowerPoint Document", stream}, {"Current User", currentUser}});
}

// Nothing is really encrypted: the streams have the names and outline of a protected package
// around filler.
std::string EncryptedOoxml() {
  std::string info;
  append16(&info, 4);
  append16(&info, 4);
  append32(&info, 0x40);
  info += "<?xml version=\"1.0\"?><encryption/>";
  std::string package(4096, '\0');
  // Since 131 is odd, the pattern runs through all 256 byte values before it repeats, beginning 7,
  // 138, 13. It is the same on every run.
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return CompoundFile({{"EncryptionInfo", info}, {"EncryptedPackage", package}});
}

// The subject and body are inserted as they are, so the subject must be a single header line and
// the body must not contain the boundary line.
std::string Mail(const std::string& subject, const std::string& body, const std::vector<MailAttachment>& attachments) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto base64 = [](const std::string& data) {
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
      // Bytes are widened as unsigned, or values from 0x80 up would spill sign bits over the
      // group. Missing bytes count as zero and show as '=': "Ma" gives "TWE=".
      uint32_t group = static_cast<unsigned char>(data[i]) << 16;
      if (i + 1 < data.size()) group |= static_cast<unsigned char>(data[i + 1]) << 8;
      if (i + 2 < data.size()) group |= static_cast<unsigned char>(data[i + 2]);
      out += kAlphabet[(group >> 18) & 63];
      out += kAlphabet[(group >> 12) & 63];
      out += i + 1 < data.size() ? kAlphabet[(group >> 6) & 63] : '=';
      out += i + 2 < data.size() ? kAlphabet[group & 63] : '=';
      // 19 groups of 4 characters make the 76 that MIME allows on a line.
      if ((i / 3 + 1) % 19 == 0) out += "\r\n";
    }
    return out + "\r\n";
  };
  std::string mail =
      "From: Alice Sender <alice@example.com>\r\nTo: Bob Receiver <bob@example.com>\r\nSubject: " + subject +
      "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <corpus@example.com>\r\nMIME-Version: 1.0\r\n";
  if (attachments.empty())
    return mail + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + body + "\r\n";
  mail += "Content-Type: multipart/mixed; boundary=\"corpus-boundary\"\r\n\r\n--corpus-boundary\r\n"
          "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
          body + "\r\n";
  for (const MailAttachment& attachment : attachments)
    mail += "--corpus-boundary\r\nContent-Type: " + attachment.contentType + "; name=\"" + attachment.name +
            "\"\r\nContent-Disposition: attachment; filename=\"" + attachment.name +
            "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64(attachment.data);
  return mail + "--corpus-boundary--\r\n";
}

}  // namespace dts_corpus

// excel97_text.cpp - text of Excel workbooks in compound files (BIFF8, and
// BIFF5/7 in the "Book" stream).
//
// The workbook stream is a run of records {id, length, data}. The globals
// hold the sheet names (BOUNDSHEET) and the shared string table (SST, its
// strings continued across CONTINUE records, where a string cut in its
// characters starts again with an option byte). Each sheet's records then
// give its cells: strings by index into the table (LABELSST), inline
// strings (LABEL, RSTRING, the STRING after a FORMULA), numbers (NUMBER,
// RK, MULRK, FORMULA) and booleans (BOOLERR). A FILEPASS record marks an
// encrypted workbook.
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "binary_reader.h"
#include "converters.h"
#include "ole_storage.h"
#include "text_charset.h"

namespace dtskit {

namespace {

enum RecordId : uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kCodePage = 0x0042,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kRString = 0x00D6,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kBof = 0x0809,
};
constexpr uint16_t kBiff8 = 0x0600;
constexpr uint16_t kSheetBof = 0x0010;

struct Record {
  uint16_t id;
  ByteView data;
};

std::vector<Record> splitRecords(const ByteView& stream) {
  std::vector<Record> records;
  size_t offset = 0;
  while (stream.Has(offset, 4)) {
    const uint16_t id = stream.U16(offset);
    const uint16_t length = stream.U16(offset + 2);
    if (!stream.Has(offset + 4, length)) break;  // a cut last record
    records.push_back({id, stream.Slice(offset + 4, length)});
    offset += 4 + length;
  }
  return records;
}

std::string formatNumber(double value) {
  if (!std::isfinite(value)) return std::string();
  char text[40];
  snprintf(text, sizeof text, "%.15g", value);
  return text;
}

double decodeRk(uint32_t rk) {
  double value;
  if ((rk & 2) != 0) {
    value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    memcpy(&value, &bits, sizeof value);
  }
  return (rk & 1) != 0 ? value / 100 : value;
}

// Reads the strings of the SST over its CONTINUE records.
class SstReader {
 public:
  explicit SstReader(std::vector<ByteView> blocks) : blocks_(std::move(blocks)) {}

  void ReadAll(std::vector<std::string>* strings) {
    const uint32_t unique = blocks_.empty() ? 0 : blocks_[0].U32(4);
    block_ = 0;
    offset_ = 8;
    for (uint32_t i = 0; i < unique && !exhausted_; ++i) {
      std::string text;
      if (!ReadString(&text)) break;
      strings->push_back(text);
    }
  }

 private:
  // Moves to the next CONTINUE when the current block is used up.
  bool Room() {
    while (block_ < blocks_.size() && offset_ >= blocks_[block_].size()) {
      ++block_;
      offset_ = 0;
    }
    if (block_ >= blocks_.size()) exhausted_ = true;
    return !exhausted_;
  }
  uint8_t Byte() {
    if (!Room()) return 0;
    return blocks_[block_].U8(offset_++);
  }
  uint16_t Word() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
  uint32_t Long() {
    const uint32_t low = Word();
    return low | (static_cast<uint32_t>(Word()) << 16);
  }
  void Skip(uint64_t bytes) {
    while (bytes > 0 && Room()) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(bytes, blocks_[block_].size() - offset_));
      offset_ += take;
      bytes -= take;
    }
  }
  bool ReadString(std::string* text) {
    const uint16_t characters = Word();
    uint8_t options = Byte();
    if (exhausted_) return false;
    uint16_t runs = 0;
    uint32_t extension = 0;
    if ((options & 0x08) != 0) runs = Word();
    if ((options & 0x04) != 0) extension = Long();
    size_t block = block_;
    for (uint16_t i = 0; i < characters && Room(); ++i) {
      // Characters that go on in the next CONTINUE record are preceded there
      // by a fresh option byte saying how wide they are.
      if (block_ != block) {
        block = block_;
        options = static_cast<uint8_t>((options & ~0x01) | (Byte() & 0x01));
        if (!Room()) break;
      }
      if ((options & 0x01) != 0) {
        AppendUtf8(Word(), text);
      } else {
        AppendUtf8(Byte(), text);
      }
    }
    Skip(4ull * runs + extension);
    return !exhausted_ || text->size() > 0;
  }

  std::vector<ByteView> blocks_;
  size_t block_ = 0;
  size_t offset_ = 0;
  bool exhausted_ = false;
};

class CellWriter {
 public:
  explicit CellWriter(Conversion* conversion) : conversion_(conversion) {}
  void Cell(uint16_t row, const std::string& text) {
    if (text.empty()) return;
    if (hasRow_ && row != row_) conversion_->EndLine();
    hasRow_ = true;
    row_ = row;
    conversion_->Emit(text);
    conversion_->EndCell();
  }
  void EndSheet() {
    conversion_->EndLine();
    hasRow_ = false;
  }

 private:
  Conversion* conversion_;
  bool hasRow_ = false;
  uint16_t row_ = 0;
};

}  // namespace

void ConvertExcel97(const Document& document, Conversion* conversion) {
  OleStorage storage(document.data(), document.size());
  if (!storage.Open()) {
    conversion->Fail(dtsErDamaged, "the compound file cannot be read");
    return;
  }
  std::string bytes;
  if (!storage.Read(storage.Has("Workbook") ? "Workbook" : "Book", conversion, &bytes)) return;
  const std::vector<Record> records = splitRecords(ByteView(bytes));
  if (records.empty() || records[0].id != kBof) {
    conversion->Fail(dtsErDamaged, "the workbook stream does not begin with a BOF record");
    return;
  }
  const bool biff8 = records[0].data.U16(0) == kBiff8;
  const bool skipHidden = conversion->settings().Has(dtsoFfOfficeSkipHiddenContent);
  std::string codePage = "windows-1252";
  std::vector<std::string> sheetNames;
  std::vector<bool> sheetHidden;
  std::vector<std::string> strings;
  CellWriter cells(conversion);
  int sheet = -1;  // index of the sheet whose records are read; -1 = globals
  bool inHiddenSheet = false;
  bool formulaString = false;  // the next STRING record holds a formula's result
  uint16_t formulaRow = 0;

  // BIFF8 strings: 16-bit count, option byte, then 8- or 16-bit characters;
  // BIFF5 strings: 8- or 16-bit count and bytes in the workbook's code page.
  auto inlineString = [&](const ByteView& data, size_t offset, bool shortCount) {
    std::string text;
    const uint16_t count = shortCount ? data.U8(offset) : data.U16(offset);
    offset += shortCount ? 1 : 2;
    if (biff8) {
      const bool wide = (data.U8(offset++) & 0x01) != 0;
      const ByteView chars = data.Slice(offset, static_cast<size_t>(count) * (wide ? 2 : 1));
      if (wide) {
        AppendUtf16Le(chars.data(), chars.size() / 2, &text);
      } else {
        for (size_t i = 0; i < chars.size(); ++i) AppendUtf8(chars.U8(i), &text);
      }
    } else {
      const ByteView chars = data.Slice(offset, count);
      text = TextCharset::ToUtf8(chars.data(), chars.size(), codePage);
    }
    return text;
  };

  for (size_t i = 0; i < records.size() && !conversion->ShouldStop(); ++i) {
    const Record& record = records[i];
    const ByteView& data = record.data;
    switch (record.id) {
      case kFilePass:
        conversion->Fail(dtsErEncrypted, "the workbook is encrypted");
        return;
      case kCodePage: {
        const uint16_t page = data.U16(0);
        if (page != 1200 && page != 0) codePage = "windows-" + std::to_string(page);
        if (page == 0x8000) codePage = "macintosh";
        break;
      }
      case kBoundSheet:
        sheetNames.push_back(inlineString(data, 6, true));
        sheetHidden.push_back((data.U8(4) & 0x03) != 0);
        break;
      case kSst: {
        std::vector<ByteView> blocks = {data};
        while (i + 1 < records.size() && records[i + 1].id == kContinue) blocks.push_back(records[++i].data);
        SstReader(blocks).ReadAll(&strings);
        break;
      }
      case kBof:
        if (data.U16(2) == kSheetBof) {
          ++sheet;
          inHiddenSheet = skipHidden && static_cast<size_t>(sheet) < sheetHidden.size() && sheetHidden[sheet];
          if (!inHiddenSheet && static_cast<size_t>(sheet) < sheetNames.size() && !sheetNames[sheet].empty()) {
            conversion->Emit(sheetNames[sheet]);
            conversion->EndLine();
          }
        }
        break;
      case kEof:
        if (sheet >= 0) cells.EndSheet();
        break;
      default:
        break;
    }
    if (sheet < 0 || inHiddenSheet) continue;
    const uint16_t row = data.U16(0);
    switch (record.id) {
      case kLabelSst: {
        const uint32_t index = data.U32(6);
        if (index < strings.size()) cells.Cell(row, strings[index]);
        break;
      }
      case kLabel:
      case kRString:
        cells.Cell(row, inlineString(data, 6, false));
        break;
      case kNumber:
        if (data.Has(6, 8)) {
          double value;
          memcpy(&value, data.data() + 6, sizeof value);
          cells.Cell(row, formatNumber(value));
        }
        break;
      case kRk:
        cells.Cell(row, formatNumber(decodeRk(data.U32(6))));
        break;
      case kMulRk:
        for (size_t offset = 4; data.Has(offset, 6 + 2); offset += 6)
          cells.Cell(row, formatNumber(decodeRk(data.U32(offset + 2))));
        break;
      case kFormula:
        if (data.Has(6, 8) && data.U16(12) == 0xFFFF) {
          const uint8_t kind = data.U8(6);
          if (kind == 0) {
            formulaString = true;
            formulaRow = row;
          } else if (kind == 1) {
            cells.Cell(row, data.U8(8) != 0 ? "TRUE" : "FALSE");
          }
        } else if (data.Has(6, 8)) {
          double value;
          memcpy(&value, data.data() + 6, sizeof value);
          cells.Cell(row, formatNumber(value));
        }
        break;
      case kString:
        if (formulaString) cells.Cell(formulaRow, inlineString(data, 0, false));
        formulaString = false;
        break;
      case kBoolErr:
        if (data.U8(7) == 0) cells.Cell(row, data.U8(6) != 0 ? "TRUE" : "FALSE");
        break;
      default:
        break;
    }
  }
  conversion->EndLine();
}

}  // namespace dtskit

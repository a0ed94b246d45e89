// archive_reader.cpp - reading archives from memory with libarchive, and
// writing them again with members replaced or removed.
#include "archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>

#include "noksi/nkapi.h"

namespace noksi {

namespace {

archive* NewReader(bool raw) {
  archive* reader = archive_read_new();
  if (reader == nullptr) return nullptr;
  archive_read_support_filter_all(reader);
  if (raw) {
    archive_read_support_format_raw(reader);
  } else {
    archive_read_support_format_all(reader);
  }
  return reader;
}

bool IsPasswordError(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr && (strcasestr(text, "passphrase") != nullptr || strcasestr(text, "encrypt") != nullptr ||
                             strcasestr(text, "password") != nullptr);
}

}  // namespace

ArchiveReader::~ArchiveReader() {
  if (archive_ != nullptr) archive_read_free(archive_);
}

bool ArchiveReader::Open(const uint8_t* data, size_t size) {
  // Archive formats first; a lone compressed stream (a .gz of one file) is
  // then read through the raw format as one member.
  for (bool raw : {false, true}) {
    archive* reader = NewReader(raw);
    if (reader == nullptr) return false;
    if (archive_read_open_memory(reader, data, size) == ARCHIVE_OK) {
      if (raw && archive_filter_count(reader) <= 1) {
        // Raw without a compression filter is any file at all: not an archive.
        archive_read_free(reader);
        return false;
      }
      archive_ = reader;
      return true;
    }
    archive_read_free(reader);
  }
  return false;
}

int ArchiveReader::Next(ArchiveMember* member) {
  int result = archive_read_next_header(archive_, &entry_);
  if (result == ARCHIVE_EOF) return 0;
  if (result != ARCHIVE_OK && result != ARCHIVE_WARN) return NK_ERR_ARCHIVE_DAMAGED;
  const char* path = archive_entry_pathname(entry_);
  member->path = path != nullptr ? path : "data";
  member->regular = archive_entry_filetype(entry_) == AE_IFREG;
  member->encrypted = archive_entry_is_data_encrypted(entry_) == 1;
  member->declaredSize = archive_entry_size_is_set(entry_) ? archive_entry_size(entry_) : -1;
  return 1;
}

int ArchiveReader::ReadData(uint64_t limit, std::vector<uint8_t>* out) {
  out->clear();
  uint8_t buffer[65536];
  while (true) {
    la_ssize_t got = archive_read_data(archive_, buffer, sizeof(buffer));
    if (got == 0) return NK_OK;
    if (got < 0) return IsPasswordError(archive_) ? NK_ERR_MEMBER_PASSWORD : NK_ERR_ARCHIVE_DAMAGED;
    if (limit != 0 && out->size() + static_cast<size_t>(got) > limit) return NK_ERR_EXTRACT_SIZE;
    out->insert(out->end(), buffer, buffer + got);
  }
}

namespace {

la_ssize_t AppendToVector(archive*, void* target, const void* data, size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(target);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return static_cast<la_ssize_t>(size);
}

// Sets the writer to the reader's format and filters; false when unsupported.
bool MatchFormat(archive* reader, archive* writer) {
  int format = archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK;
  if (format == ARCHIVE_FORMAT_ZIP) {
    if (archive_write_set_format_zip(writer) != ARCHIVE_OK) return false;
  } else if (format == ARCHIVE_FORMAT_TAR) {
    if (archive_write_set_format_pax_restricted(writer) != ARCHIVE_OK) return false;
  } else {
    return false;
  }
  // Filter 0 is the outermost; the last one is "none".
  for (int i = archive_filter_count(reader) - 1; i >= 0; --i) {
    int code = archive_filter_code(reader, i);
    if (code == ARCHIVE_FILTER_NONE) continue;
    if (archive_write_add_filter(writer, code) != ARCHIVE_OK) return false;
  }
  return true;
}

}  // namespace

bool RewriteArchive(const uint8_t* data, size_t size, const std::map<size_t, MemberChange>& changes,
                    std::vector<uint8_t>* out) {
  archive* reader = NewReader(false);
  if (reader == nullptr) return false;
  if (archive_read_open_memory(reader, data, size) != ARCHIVE_OK) {
    archive_read_free(reader);
    return false;
  }
  archive_entry* entry = nullptr;
  int first = archive_read_next_header(reader, &entry);  // format and filters are known after a header
  archive* writer = archive_write_new();
  std::vector<uint8_t> written;
  bool ok = writer != nullptr && (first == ARCHIVE_OK || first == ARCHIVE_WARN || first == ARCHIVE_EOF) &&
            MatchFormat(reader, writer) && archive_write_set_bytes_in_last_block(writer, 1) == ARCHIVE_OK &&
            archive_write_open(writer, &written, nullptr, AppendToVector, nullptr) == ARCHIVE_OK;
  size_t index = 0;
  int result = first;
  while (ok && result != ARCHIVE_EOF) {
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
      ok = false;
      break;
    }
    auto change = changes.find(index++);
    std::vector<uint8_t> bytes;
    if (change != changes.end()) {
      bytes = change->second.bytes;
    } else if (archive_entry_filetype(entry) == AE_IFREG) {
      uint8_t buffer[65536];
      la_ssize_t got;
      while ((got = archive_read_data(reader, buffer, sizeof(buffer))) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
      if (got < 0) ok = false;
    }
    if (ok && (change == changes.end() || !change->second.removed)) {
      archive_entry* copy = archive_entry_clone(entry);
      if (archive_entry_filetype(copy) == AE_IFREG) archive_entry_set_size(copy, static_cast<la_int64_t>(bytes.size()));
      ok = archive_write_header(writer, copy) == ARCHIVE_OK &&
           (bytes.empty() ||
            archive_write_data(writer, bytes.data(), bytes.size()) == static_cast<la_ssize_t>(bytes.size()));
      archive_entry_free(copy);
    }
    if (ok) result = archive_read_next_header(reader, &entry);
  }
  if (writer != nullptr) {
    if (archive_write_close(writer) != ARCHIVE_OK) ok = false;
    archive_write_free(writer);
  }
  archive_read_free(reader);
  if (ok) *out = std::move(written);
  return ok;
}

}  // namespace noksi

// ole_storage.cpp - libgsf's compound-file reader over memory.
#include "ole_storage.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <mutex>

#include "conversion.h"

namespace dtskit {

namespace {
void dropLibraryMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// libgsf reports a damaged compound file with critical log messages on
// standard error as well as with its result; the result is what counts.
void initGsfOnce() {
  // Log handlers are global to the process, and each registration adds another one, so this must
  // run once even with several threads converting.
  static std::once_flag once;
  std::call_once(once, [] {
    gsf_init();
    // G_LOG_LEVEL_ERROR is not in the mask: such messages are fatal in GLib and keep their default
    // handling.
    const GLogLevelFlags levels =
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE);
    for (const char* domain : {"libgsf", "libgsf:msole"}) g_log_set_handler(domain, levels, dropLibraryMessage, nullptr);
  });
}
}  // namespace

OleStorage::OleStorage(const uint8_t* data, size_t size) : data_(data), size_(size) {}

// Drops the references taken by Open, the compound file before the input it reads from. Both are
// null when Open was not called.
OleStorage::~OleStorage() {
  if (infile_ != nullptr) g_object_unref(G_OBJECT(infile_));
  if (input_ != nullptr) g_object_unref(G_OBJECT(input_));
}

bool OleStorage::Open() {
  if (infile_ != nullptr) return true;
  initGsfOnce();
  // FALSE leaves the buffer with the caller: libgsf reads it in place and does not free it, so the
  // bytes must outlive this object.
  GsfInput* input = gsf_input_memory_new(data_, static_cast<gsf_off_t>(size_), FALSE);
  if (input == nullptr) return false;
  // Stored before the compound file is tried, so the destructor releases the input even when the
  // next step fails.
  input_ = input;
  GError* error = nullptr;
  GsfInfile* infile = gsf_infile_msole_new(input, &error);
  if (error != nullptr) g_error_free(error);
  if (infile == nullptr) return false;
  infile_ = infile;
  return true;
}

bool OleStorage::Has(const char* stream) const {
  if (infile_ == nullptr) return false;
  // The lookup returns a new reference, which is dropped again as only the existence matters.
  GsfInput* child = gsf_infile_child_by_name(GSF_INFILE(infile_), stream);
  if (child == nullptr) return false;
  g_object_unref(G_OBJECT(child));
  return true;
}

bool OleStorage::Read(const char* stream, Conversion* conversion, std::string* out) const {
  // Cleared first, so that a failed read does not leave an earlier stream's content with the
  // caller.
  out->clear();
  GsfInput* child = infile_ != nullptr ? gsf_infile_child_by_name(GSF_INFILE(infile_), stream) : nullptr;
  if (child == nullptr) {
    conversion->Fail(dtsErDamaged, std::string("the compound file lacks the stream ") + stream);
    return false;
  }
  const gsf_off_t size = gsf_input_size(child);
  // The size is charged before the string grows, so a stream over the budget is refused before
  // memory is taken for it.
  bool ok = size >= 0 && conversion->ChargeExpanded(static_cast<uint64_t>(size));
  if (ok) {
    out->resize(static_cast<size_t>(size));
    // An empty stream skips the read and succeeds with an empty string.
    if (size > 0 && gsf_input_read(child, static_cast<size_t>(size), reinterpret_cast<guint8*>(&(*out)[0])) == nullptr) {
      conversion->Fail(dtsErDamaged, std::string("the stream cannot be read: ") + stream);
      out->clear();
      ok = false;
    }
  }
  g_object_unref(G_OBJECT(child));
  return ok;
}

}  // namespace dtskit

// body_codec.cpp - transfer decoding of an entity's body and encoding of a
// new body, both through GMime's filters, chunk by chunk, so that a large
// attachment is never held in memory whole.
#include <cstring>
#include <vector>

#include "message_impl.h"
#include "transfer_decoder.h"

namespace kvmsg {
namespace {

// Runs chunks through a chain of GMime filters into a callback.
class FilterChain {
 public:
  // Takes over one reference to each filter and drops it in the destructor, so the caller must not
  // unref them once the chain exists.
  explicit FilterChain(std::vector<GMimeFilter*> filters) : filters_(std::move(filters)) {}
  ~FilterChain() {
    for (GMimeFilter* filter : filters_) g_object_unref(filter);
  }
  // A copy would hold the same raw pointers and unref each filter a second time.
  FilterChain(const FilterChain&) = delete;
  FilterChain& operator=(const FilterChain&) = delete;

  // Passes one chunk through the filters in order, each reading what the one before produced.
  // Filters keep state between calls, so a body needs its chunks in sequence and then one call
  // with last set. A chunk that yields no output counts as success and does not reach out.
  template <typename Out>
  bool Feed(const char* data, size_t length, bool last, Out out) {
    // GMime takes a non-const buffer, so the filters get a copy instead of the caller's bytes.
    scratch_.assign(data, data + length);
    char* buffer = scratch_.data();
    size_t size = scratch_.size();
    for (GMimeFilter* filter : filters_) {
      char* produced = nullptr;
      size_t produced_length = 0;
      size_t prespace = 0;
      if (last) {
        // Completing front to back lets bytes held by an earlier filter still pass through the
        // later ones.
        g_mime_filter_complete(filter, buffer, size, 0, &produced, &produced_length, &prespace);
      } else {
        g_mime_filter_filter(filter, buffer, size, 0, &produced, &produced_length, &prespace);
      }
      buffer = produced;
      size = produced_length;
    }
    return size == 0 || out(buffer, size);
  }

 private:
  std::vector<GMimeFilter*> filters_;
  std::vector<char> scratch_;
};

}  // namespace

// Takes the content from one of three places: the replacement body, GMime's own object, or the
// entity's byte range in the parsed mail.
int EntityImpl::DecodeContent(SpillingBuffer* out) {
  auto append = [out](const char* data, size_t n) { return out->Append(data, n); };
  if (body_changed_) {
    // A replacement body is handed out as it is held, with no transfer decoding.
    if (!new_body_) return KVMSG_CONTENT_NONE;
    KvMsgReader* reader = new_body_->OpenReader();
    if (!reader) return KVMSG_ERR_IO;
    char chunk[65536];
    long got;
    while ((got = reader->Read(chunk, sizeof chunk)) > 0) out->Append(chunk, static_cast<size_t>(got));
    new_body_->ReleaseReader(reader);
    return got < 0 || out->Failed() ? KVMSG_ERR_IO : KVMSG_OK;
  }
  if (!Editable()) {
    // In a part of the mail whose bytes could not be located: GMime's content.
    if (!object_ || !GMIME_IS_PART(object_)) return KVMSG_CONTENT_NONE;
    GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object_));
    if (!wrapper) return KVMSG_CONTENT_NONE;
    GMimeStream* memory = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(wrapper, memory);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory));
    // The byte array belongs to the memory stream, so it must be appended before the unref below.
    bool ok = out->Append(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(memory);
    return ok ? KVMSG_CONTENT_DAMAGED : KVMSG_ERR_IO;
  }
  const ByteSource& source = message_->Source();
  uint64_t begin = body_begin_;
  // An end before the start gives an empty body; the unsigned subtraction would otherwise wrap to
  // a huge length.
  uint64_t length = range_.end > begin ? range_.end - begin : 0;
  // Without a decoder the stored bytes are copied unchanged, as for a message/partial fragment.
  std::unique_ptr<TransferDecoder> decoder =
      type_ == KVMSG_ENTITY_PARTIAL ? nullptr : TransferDecoder::For(TransferEncoding());
  bool ok;
  if (!decoder) {
    ok = source.ForEachChunk(begin, length, append);
  } else {
    TransferDecoder::Output sink = append;
    constexpr size_t kSlice = 65536;
    // Larger chunks reach the decoder in slices: 150000 bytes go in as 65536, 65536 and 18928.
    ok = source.ForEachChunk(begin, length, [&](const char* data, size_t n) {
      for (size_t done = 0; done < n; done += kSlice)
        if (!decoder->Feed(data + done, std::min(kSlice, n - done), sink)) return false;
      return true;
    });
    ok = ok && decoder->Finish(sink);
  }
  if (!ok || out->Failed()) return KVMSG_ERR_IO;
  return damaged_ ? KVMSG_CONTENT_DAMAGED : KVMSG_OK;
}

bool EncodeContent(KvMsgResourceLocator* content, const std::string& encoding, const std::string& newline,
                   OutputSink* sink) {
  std::vector<GMimeFilter*> filters;
  // Any encoding but these three leaves the filter list empty, so the bytes are copied as they are
  // and newline has no effect.
  GMimeContentEncoding kind = g_mime_content_encoding_from_string(encoding.c_str());
  if (kind == GMIME_CONTENT_ENCODING_BASE64 || kind == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
      kind == GMIME_CONTENT_ENCODING_UUENCODE) {
    // Quoted-printable text: line breaks are the encoder's, never "=0D".
    if (kind == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE) filters.push_back(g_mime_filter_dos2unix_new(FALSE));
    filters.push_back(g_mime_filter_basic_new(kind, TRUE));
    // The encoders end their lines with LF alone.
    if (newline == "\r\n") filters.push_back(g_mime_filter_unix2dos_new(FALSE));
  }
  KvMsgReader* reader = content->OpenReader();
  if (!reader) {
    // No chain owns the filters yet, so they are released here.
    for (GMimeFilter* filter : filters) g_object_unref(filter);
    return false;
  }
  auto put = [sink](const char* data, size_t n) { return sink->Put(data, n); };
  char chunk[65536];
  long got;
  bool ok = true;
  if (filters.empty()) {
    while (ok && (got = reader->Read(chunk, sizeof chunk)) > 0) ok = sink->Put(chunk, static_cast<size_t>(got));
  } else {
    FilterChain chain(filters);
    while (ok && (got = reader->Read(chunk, sizeof chunk)) > 0)
      ok = chain.Feed(chunk, static_cast<size_t>(got), false, put);
    // The closing call flushes what the encoder holds back: a 4-byte base64 body has one byte
    // beyond its full group of three, written with padding only now. A read error (-1) skips it
    // and fails.
    ok = ok && got == 0 && chain.Feed("", 0, true, put);
  }
  content->ReleaseReader(reader);
  return ok && !sink->Failed();
}

}  // namespace kvmsg

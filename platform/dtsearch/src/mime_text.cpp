// mime_text.cpp - text of mail messages through GMime: the sender,
// recipients, subject and date, then every text part in its charset (HTML
// parts through the HTML converter), then the attachments: converted as
// documents of their own with dtsoFfMimeConvertAttachments (down to the
// nesting limit), else named. Attached messages are written the same way.
#include <gmime/gmime.h>

#include <string>

#include "converters.h"
#include "text_charset.h"

namespace dtskit {

namespace {

// Multiparts nested deeper than this are not walked (no mail needs it).
constexpr int kMaxMultipartDepth = 64;

// GMime counts its users: the kit's use ends when the kit is unloaded (or
// the process ends), so that what GMime set up for it is freed then.
void initGMimeOnce() {
  struct GMimeUse {
    GMimeUse() { g_mime_init(); }
    ~GMimeUse() { g_mime_shutdown(); }
  };
  // The first conversion builds this object and later calls find it ready. C++ guards the
  // construction of a local static, so two threads that arrive together still run g_mime_init
  // once.
  static GMimeUse use;
}

// Owns one GObject reference and drops it at the end of the scope, which lets the functions below
// return early without leaking. Wrap only references the caller owns: an object borrowed from a
// message or part would be released once too often. A null pointer is accepted and ignored.
template <typename T>
struct GObjectHolder {
  T* object;
  explicit GObjectHolder(T* held) : object(held) {}
  ~GObjectHolder() {
    if (object != nullptr) g_object_unref(object);
  }
  // A copy would drop the same reference a second time.
  GObjectHolder(const GObjectHolder&) = delete;
  GObjectHolder& operator=(const GObjectHolder&) = delete;
};

// Walks one mail recursively: Message writes the headers and hands the body to Part, Part descends
// through multiparts and attached messages, and Leaf writes a single part. An attached message
// goes back through Message on the same writer, so multipartDepth_ carries on across message
// borders.
class MessageWriter {
 public:
  explicit MessageWriter(Conversion* conversion) : conversion_(conversion) {}

  void Message(GMimeMessage* message) {
    Addresses("From", g_mime_message_get_from(message));
    Addresses("To", g_mime_message_get_to(message));
    Addresses("Cc", g_mime_message_get_cc(message));
    Field("Subject", g_mime_message_get_subject(message));
    // The date is written as the header's text, not parsed, so an unusual date format still comes
    // through.
    Field("Date", g_mime_object_get_header(GMIME_OBJECT(message), "Date"));
    conversion_->EndLine();
    GMimeObject* body = g_mime_message_get_mime_part(message);
    if (body != nullptr) Part(body);
  }

 private:
  // An absent or empty header gives no line at all, not a bare "Subject: ".
  void Field(const char* name, const char* value) {
    if (value == nullptr || value[0] == '\0') return;
    conversion_->Emit(std::string(name) + ": " + value);
    conversion_->EndLine();
  }
  void Addresses(const char* name, InternetAddressList* list) {
    if (list == nullptr || internet_address_list_length(list) == 0) return;
    // GMime allocates this string for the caller, hence the g_free after Field has copied it into
    // the output.
    char* text = internet_address_list_to_string(list, nullptr, FALSE);
    Field(name, text);
    g_free(text);
  }
  void Part(GMimeObject* object) {
    if (conversion_->ShouldStop()) return;
    if (GMIME_IS_MULTIPART(object)) {
      // With a limit of 64, the 64th nested multipart is still opened (the counter is 63 on entry)
      // and one inside it is passed over without recording a failure.
      if (multipartDepth_ >= kMaxMultipartDepth) return;
      ++multipartDepth_;
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      const int count = g_mime_multipart_get_count(multipart);
      // The stop is asked for again before each child, because the previous child may have used up
      // what the conversion allows. The loop then ends normally and the counter below is still
      // restored.
      for (int i = 0; i < count && !conversion_->ShouldStop(); ++i) Part(g_mime_multipart_get_part(multipart, i));
      --multipartDepth_;
      return;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
      if (inner == nullptr) return;
      // The limit is tested before Enter, so each Enter here has its Leave. A message at the limit
      // is left out without a failure.
      if (conversion_->depth() >= conversion_->settings().maxNestingDepth) return;
      conversion_->Enter();
      Message(inner);
      conversion_->Leave();
      return;
    }
    if (GMIME_IS_PART(object)) Leaf(GMIME_PART(object));
  }
  void Leaf(GMimePart* part) {
    GMimeObject* object = GMIME_OBJECT(part);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    const bool attachment = disposition != nullptr && g_mime_content_disposition_is_attachment(disposition);
    const char* fileName = g_mime_part_get_filename(part);
    const bool plain = type != nullptr && g_mime_content_type_is_type(type, "text", "plain");
    const bool html = type != nullptr && g_mime_content_type_is_type(type, "text", "html");
    // A file name alone makes a part an attachment: text/plain named "notes.txt" is not written as
    // body text, even when no disposition says attachment.
    const bool inlineText = (plain || html) && !attachment && fileName == nullptr;
    const bool convertAttachments = conversion_->settings().Has(dtsoFfMimeConvertAttachments) &&
                                    conversion_->depth() < conversion_->settings().maxNestingDepth;
    // At the nesting limit, or without the option, an attachment is reduced to its name; a part
    // that has no name either, such as an unnamed inline image, leaves nothing.
    if (!inlineText && !convertAttachments) {
      if (fileName != nullptr) Field("Attachment", fileName);
      return;
    }
    std::string bytes;
    if (!Decode(part, &bytes)) return;
    const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
    if (inlineText) {
      const Document text = Document::View(std::string(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      if (html) {
        ConvertHtml(text, charset, conversion_);
      } else {
        const std::string& fallback = conversion_->settings().fallbackCharset;
        // A charset declared by the part wins; the bytes are examined only when none is declared.
        const std::string from = charset != nullptr ? charset : TextCharset::Detect(text.data(), text.size(), fallback);
        TextCharset::Emit(text.data(), text.size(), from, fallback, conversion_);
      }
      conversion_->EndLine();
      return;
    }
    // The view is made over bytes, which is declared at function level and so outlives the nested
    // conversion. The file name goes along for the type detection.
    const Document nested = Document::View(fileName != nullptr ? fileName : std::string(),
                                           reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // Enter and Leave bracket the nested conversion so that containers inside the attachment count
    // their depth from one level further down. ForgetNestedFailure follows Leave, when the
    // conversion is back at the mail's own level.
    conversion_->Enter();
    ConvertDocument(nested, DocumentTyper::Detect(nested), conversion_);
    conversion_->Leave();
    conversion_->ForgetNestedFailure();
    conversion_->EndLine();
  }
  // The part's content with its transfer encoding undone.
  bool Decode(GMimePart* part, std::string* out) {
    // The content object is borrowed from the part, so it gets no holder.
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (content == nullptr) return false;
    GObjectHolder<GMimeStream> stream(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(content, stream.object) < 0) return false;
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.object));
    // The decoded length is what counts against the budget: four base64 characters are charged as
    // at most three bytes. The charge comes before the copy into out.
    if (array == nullptr || !conversion_->ChargeExpanded(array->len)) return false;
    // The byte array belongs to the stream, which is released on return, so the bytes must be
    // copied out here.
    out->assign(reinterpret_cast<const char*>(array->data), array->len);
    return true;
  }

  Conversion* conversion_;
  int multipartDepth_ = 0;
};

}  // namespace

// The holders are released in reverse order: message, parser, then stream. The message therefore
// stays alive for the whole walk, as the parts and header strings the writer uses are borrowed
// from it.
void ConvertMime(const Document& document, Conversion* conversion) {
  initGMimeOnce();
  GObjectHolder<GMimeStream> stream(
      g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(document.data()), document.size()));
  GObjectHolder<GMimeParser> parser(g_mime_parser_new_with_stream(stream.object));
  GObjectHolder<GMimeMessage> message(g_mime_parser_construct_message(parser.object, nullptr));
  if (message.object == nullptr) {
    conversion->Fail(dtsErDamaged, "the mail message cannot be parsed");
    return;
  }
  MessageWriter(conversion).Message(message.object);
}

}  // namespace dtskit

// entity_impl.cpp - the entity operations: tree navigation, header fields,
// body attributes, content and body replacement.
#include <strings.h>

#include <cstring>
#include <memory>

#include "charset.h"
#include "delimiter_watch.h"
#include "message_impl.h"
#include "parameter_list.h"

namespace kvmsg {
namespace {

// Answers and carries out operations on one entity of a message's tree. An entity without headers
// of its own uses its parent's, so a header edit there lands in the parent's block. Edits check
// their arguments and Editable first, then change the data, set a changed flag and tell the
// message, whose edit count decides when cached body attributes are rebuilt. Header values and
// parameters are handed out from answer_, so such a pointer holds until the next of these calls on
// the same entity.
bool HasLineBreakOrNul(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

bool ValidFieldName(const char* name) {
  if (!name || !*name) return false;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Leaves the printable ASCII characters 33 to 126 without the colon, which would end the name
    // early.
    if (c <= 32 || c >= 127 || c == ':') return false;
  }
  return true;
}

void CopyCharset(char* out, const std::string& charset) {
  if (!out) return;
  // The caller's buffer must hold KVMSG_CHARSET_MAX bytes: strncpy fills the unused part with
  // zeros, and a longer name is cut.
  std::strncpy(out, charset.c_str(), KVMSG_CHARSET_MAX - 1);
  out[KVMSG_CHARSET_MAX - 1] = '\0';
}

}  // namespace

EntityImpl::EntityImpl(MessageImpl* message, EntityImpl* parent, int type)
    : message_(message), parent_(parent), type_(type) {}

EntityImpl::~EntityImpl() = default;

KvMsgEntity* EntityImpl::GetChild(int index) {
  if (index < 0 || index >= static_cast<int>(children_.size())) return nullptr;
  return children_[static_cast<size_t>(index)].get();
}

int EntityImpl::RemoveChild(int index) {
  if (index < 0 || index >= static_cast<int>(children_.size())) return KVMSG_ERR_NOT_FOUND;
  if (type_ != KVMSG_ENTITY_MULTIPART) return KVMSG_ERR_ARGUMENT;
  if (!Editable()) return KVMSG_ERR_MALFORMED;
  // Destroys the child with everything below it, so pointers to those entities end here.
  children_.erase(children_.begin() + index);
  // delimiters_ runs parallel to children_, so both lose the same position.
  delimiters_.erase(delimiters_.begin() + index);
  // GetNextEntity finds siblings through index_, which must equal the position in children_. After
  // removing child 1 of 4, the former 2 and 3 become 1 and 2.
  for (size_t i = static_cast<size_t>(index); i < children_.size(); ++i) children_[i]->index_ = i;
  children_changed_ = true;
  message_->NoteEdit();
  return KVMSG_OK;
}

// Walks the tree depth first: the first child, else the next sibling of this entity or of the
// nearest ancestor that has one. Null comes after the last entity of the whole message, so a walk
// begun in a subtree runs on beyond it.
KvMsgEntity* EntityImpl::GetNextEntity() {
  if (!children_.empty()) return children_[0].get();
  const EntityImpl* current = this;
  while (current->parent_) {
    const auto& siblings = current->parent_->children_;
    if (current->index_ + 1 < siblings.size()) return siblings[current->index_ + 1].get();
    current = current->parent_;
  }
  return nullptr;
}

void EntityImpl::AddChild(std::unique_ptr<EntityImpl> child) {
  // Sets the position only; the parent pointer must already have been given to the constructor.
  child->index_ = children_.size();
  children_.push_back(std::move(child));
}

unsigned char EntityImpl::GetEntityCode() const {
  if (type_ == KVMSG_ENTITY_MESSAGE) return KVMSG_CODE_MESSAGE;
  if (type_ == KVMSG_ENTITY_MULTIPART) return KVMSG_CODE_MULTIPART;
  // GetBodyAttributes fills a cache and is not const, though the entity's content stays the same.
  auto* self = const_cast<EntityImpl*>(this);
  const KvMsgBodyAttributes* attributes = self->GetBodyAttributes();
  // Tested before the type, so a text/plain part with a file name counts as an attachment.
  if (attributes && attributes->isAttachment) return KVMSG_CODE_ATTACHMENT;
  std::string type = ContentType();
  if (type == "text/plain") return KVMSG_CODE_TEXT_PLAIN;
  if (type == "text/html") return KVMSG_CODE_TEXT_HTML;
  return KVMSG_CODE_OTHER;
}

HeaderBlock* EntityImpl::Headers() { return own_headers_ || !parent_ ? &headers_ : parent_->Headers(); }
const HeaderBlock* EntityImpl::Headers() const { return own_headers_ || !parent_ ? &headers_ : parent_->Headers(); }

void EntityImpl::MarkHeadersChanged() {
  message_->NoteEdit();
  // Follows the same rule as Headers(), so the flag is set on the entity whose block was edited.
  if (own_headers_ || !parent_) {
    headers_changed_ = true;
  } else {
    parent_->MarkHeadersChanged();
  }
}

// Looks at this entity and those below it; a change in an ancestor does not show here.
bool EntityImpl::Changed() const {
  if (headers_changed_ || children_changed_ || body_changed_) return true;
  for (const auto& child : children_)
    if (child->Changed()) return true;
  return false;
}

// One entity on the way up to the root that is not located rules out edits to everything below it.
bool EntityImpl::Editable() const {
  for (const EntityImpl* e = this; e; e = e->parent_)
    if (!e->located_) return false;
  return true;
}

// Climbs past entities that have no header block or an empty one, so the answer comes from the
// nearest headers that hold fields, or else from the root.
std::string EntityImpl::Newline() const {
  const EntityImpl* e = this;
  while (e->parent_ && (!e->own_headers_ || e->headers_.Count() == 0)) e = e->parent_;
  return e->Headers()->Newline();
}

int EntityImpl::GetHeaderFieldCount() const { return Headers()->Count(); }

int EntityImpl::GetHeaderField(int index, KvMsgHeaderField* field) {
  HeaderField found;
  if (!field || !Headers()->At(index, &found)) return KVMSG_ERR_NOT_FOUND;
  field->name = found.name;
  field->value = found.value;
  field->decoded = found.decoded;
  field->charset = found.charset;
  return KVMSG_OK;
}

const char* EntityImpl::GetHeaderValue(const char* name, char* charset) {
  if (!name) return nullptr;
  const char* field = Headers()->FindValue(name);
  if (!field) return nullptr;
  // charset works both ways: on entry it names the charset to assume for the raw value, on return
  // it may hold "utf-8".
  std::string hint = charset ? charset : "";
  std::string declared;
  std::string value = ToUtf8(field, hint);
  answer_ = DecodeHeaderText(value, &declared);
  // A plain ASCII value without a declared charset leaves the caller's buffer untouched.
  if (!declared.empty() || HasEightBit(answer_)) CopyCharset(charset, "utf-8");
  return answer_.c_str();
}

std::string EntityImpl::HeaderParam(const char* field_name, const char* param, const std::string& hint) const {
  const char* field = Headers()->FindValue(field_name);
  if (!field) return "";
  return ParameterList(ToUtf8(field, hint)).Get(param);
}

const char* EntityImpl::GetHeaderParameter(const char* name, const char* param, char* charset) {
  if (!name || !param) return nullptr;
  if (!Headers()->FindValue(name)) return nullptr;
  answer_ = HeaderParam(name, param, charset ? charset : "");
  if (answer_.empty()) {
    // Absent and empty parameters alike: the callers test for a value.
    const char* field = Headers()->FindValue(name);
    // With an empty answer, the parameter's name occurring in the field makes the result "", as
    // for filename="", and its absence makes it null.
    if (!field || Lower(field).find(Lower(param)) == std::string::npos) return nullptr;
  }
  if (HasEightBit(answer_)) CopyCharset(charset, "utf-8");
  return answer_.c_str();
}

int EntityImpl::AddHeaderField(int position, const char* name, const char* value, int flags) {
  // A line break in the value would start another header line. Failure is 0 and success 1 here,
  // unlike the KVMSG codes of the two methods that follow.
  if (flags != 0 || !ValidFieldName(name) || !value || HasLineBreakOrNul(value)) return 0;
  if (!Editable()) return 0;
  Headers()->Add(position, name, value);
  MarkHeadersChanged();
  return 1;
}

int EntityImpl::RemoveHeaderField(const char* name) {
  if (!name) return KVMSG_ERR_ARGUMENT;
  if (!Editable()) return KVMSG_ERR_MALFORMED;
  // Takes out all fields of that name. When there are none, nothing is marked as changed.
  if (Headers()->RemoveAll(name) == 0) return KVMSG_ERR_NOT_FOUND;
  MarkHeadersChanged();
  return KVMSG_OK;
}

int EntityImpl::SetHeaderField(const char* name, const char* value) {
  if (!ValidFieldName(name) || !value || HasLineBreakOrNul(value)) return KVMSG_ERR_ARGUMENT;
  if (!Editable()) return KVMSG_ERR_MALFORMED;
  Headers()->Set(name, value);
  MarkHeadersChanged();
  return KVMSG_OK;
}

std::string EntityImpl::ContentType() const {
  const char* field = Headers()->FindValue("Content-Type");
  if (field) {
    std::string value = Lower(field);
    size_t end = value.find_first_of("; \t");
    std::string type = value.substr(0, end);
    // "Text/HTML; charset=x" gives "text/html". A value without a slash is treated like a missing
    // field and falls through to the defaults.
    if (type.find('/') != std::string::npos) return type;
  }
  // RFC 2046: parts of a multipart/digest default to message/rfc822.
  if (parent_ && parent_->type_ == KVMSG_ENTITY_MULTIPART) {
    const char* parent_type = parent_->Headers()->FindValue("Content-Type");
    if (parent_type && Lower(parent_type).rfind("multipart/digest", 0) == 0) return "message/rfc822";
  }
  return "text/plain";
}

std::string EntityImpl::TransferEncoding() const {
  const char* field = Headers()->FindValue("Content-Transfer-Encoding");
  if (!field) return "";
  std::string value = Lower(field);
  // Cuts parameters and comments off: "Base64 (note)" gives "base64".
  size_t end = value.find_first_of(" \t;(");
  return value.substr(0, end);
}

const KvMsgBodyAttributes* EntityImpl::GetBodyAttributes() {
  if (type_ == KVMSG_ENTITY_MULTIPART || type_ == KVMSG_ENTITY_MESSAGE) return nullptr;
  // The type, parameters and name come from this entity's headers and its
  // parent's: unchanged while the message is.
  if (attributes_ready_ && attributes_edits_ == message_->Edits()) return &attributes_;
  attr_type_ = ContentType();
  // Content-Type's list is parsed once for its charset and its name, unless
  // the charset found makes the field's UTF-8 text another one.
  const char* type_field = Headers()->FindValue("Content-Type");
  std::unique_ptr<ParameterList> type_params;
  // Read without a hint, because the charset that would serve as one is itself a parameter of this
  // list.
  if (type_field) type_params = std::make_unique<ParameterList>(ToUtf8(type_field, ""));
  attr_charset_ = type_params ? Lower(type_params->Get("charset")) : "";
  attr_encoding_ = TransferEncoding();
  std::string hint = attr_charset_;
  // The disposition's filename comes first; Content-Type's name is used only when that is empty.
  attr_file_ = HeaderParam("Content-Disposition", "filename", hint);
  if (attr_file_.empty() && type_params) {
    std::string hinted = ToUtf8(type_field, hint);
    // The list already parsed serves when the hint leaves the text the same; otherwise the field
    // is parsed again from the newly converted text.
    attr_file_ =
        hinted == type_params->Value() ? type_params->Get("name") : ParameterList(std::move(hinted)).Get("name");
  }
  attr_file_ = ToUtf8(attr_file_, hint);
  attr_file_charset_ = attr_file_.empty() ? "" : "utf-8";
  attr_disposition_.clear();
  if (const char* field = Headers()->FindValue("Content-Disposition")) {
    std::string value = Lower(field);
    attr_disposition_ = value.substr(0, value.find_first_of("; \t"));
  }
  // These pointers lead into the entity's own strings, so they hold only until the attributes are
  // rebuilt after an edit.
  attributes_.contentType = attr_type_.c_str();
  attributes_.charset = attr_charset_.c_str();
  attributes_.transferEncoding = attr_encoding_.c_str();
  attributes_.fileName = attr_file_.c_str();
  attributes_.disposition = attr_disposition_.c_str();
  // A file name is enough: a part with disposition "inline" and a name gets 1 too.
  attributes_.isAttachment = (!attr_file_.empty() || attr_disposition_ == "attachment") ? 1 : 0;
  attributes_.fileNameCharset = attr_file_charset_.c_str();
  attributes_ready_ = true;
  attributes_edits_ = message_->Edits();
  return &attributes_;
}

int EntityImpl::SetBody(KvMsgResourceLocator* content, const char* content_type, const char* charset,
                        const char* transfer_encoding) {
  if (!content || !content_type || !*content_type || HasLineBreakOrNul(content_type)) return KVMSG_ERR_ARGUMENT;
  if (charset && HasLineBreakOrNul(charset)) return KVMSG_ERR_ARGUMENT;
  if (transfer_encoding && HasLineBreakOrNul(transfer_encoding)) return KVMSG_ERR_ARGUMENT;
  if (type_ == KVMSG_ENTITY_MESSAGE) {
    // A message keeps its headers; its body is what changes.
    if (children_.empty() || !Editable()) return KVMSG_ERR_ARGUMENT;
    // The headers of a message's body may be the message's own, in which case the fields set there
    // land in the message's block.
    return children_[0]->SetBody(content, content_type, charset, transfer_encoding);
  }
  if (!Editable()) return KVMSG_ERR_MALFORMED;
  // The new body is copied in full before the entity is touched, so a read error leaves the old
  // body and headers in place.
  SpillingBuffer copy;
  KvMsgReader* reader = content->OpenReader();
  if (!reader) return KVMSG_ERR_IO;
  DelimiterWatch watch(this);
  char chunk[65536];
  long got;
  while ((got = reader->Read(chunk, sizeof chunk)) > 0) {
    copy.Append(chunk, static_cast<size_t>(got));
    // The watch sees the same bytes as the copy, in order, so a delimiter split between two chunks
    // is found as well.
    watch.Feed(chunk, static_cast<size_t>(got));
  }
  // Released before got is examined, so the failing path gives the reader back too.
  content->ReleaseReader(reader);
  if (got < 0) return KVMSG_ERR_IO;
  ResourceLocator* stored = copy.Take();
  if (!stored) return KVMSG_ERR_IO;
  new_body_.reset(stored);
  std::string type_value = content_type;
  if (charset && *charset) type_value += std::string("; charset=") + charset;
  Headers()->Set("Content-Type", type_value);
  std::string encoding = transfer_encoding && *transfer_encoding ? Lower(transfer_encoding) : "";
  // Base64 holds no "--": a delimiter of a multipart around stays text of
  // this body.
  if (encoding != "base64" && watch.Found()) encoding = "base64";
  if (encoding.empty()) {
    // A field left from the old body would misdescribe the new one.
    Headers()->RemoveAll("Content-Transfer-Encoding");
  } else {
    Headers()->Set("Content-Transfer-Encoding", encoding);
  }
  MarkHeadersChanged();
  if (type_ == KVMSG_ENTITY_MULTIPART || type_ == KVMSG_ENTITY_PARTIAL) {
    // The new body replaces the parts: the children are destroyed and the entity becomes a simple
    // part, so pointers to the former children end here.
    children_.clear();
    delimiters_.clear();
    type_ = KVMSG_ENTITY_PART;
    children_changed_ = true;
  }
  body_changed_ = true;
  damaged_ = false;
  message_->NoteEdit();
  return KVMSG_OK;
}

// The content is set, and passes to the caller, with KVMSG_OK and with KVMSG_CONTENT_DAMAGED; with
// other answers it stays null.
int EntityImpl::GetContent(KvMsgResourceLocator** content) {
  if (!content) return KVMSG_ERR_ARGUMENT;
  *content = nullptr;
  if (type_ == KVMSG_ENTITY_MULTIPART || type_ == KVMSG_ENTITY_MESSAGE) return KVMSG_CONTENT_NONE;
  SpillingBuffer buffer;
  int status = DecodeContent(&buffer);
  if (status != KVMSG_OK && status != KVMSG_CONTENT_DAMAGED) return status;
  // An empty body counts as no content only when it decoded cleanly. A damaged one that yielded
  // nothing goes on, so its status still reaches the caller.
  if (buffer.Size() == 0 && status == KVMSG_OK) return KVMSG_CONTENT_NONE;
  ResourceLocator* locator = buffer.Take();
  if (!locator) return KVMSG_ERR_IO;
  *content = locator;
  return status;
}

}  // namespace kvmsg

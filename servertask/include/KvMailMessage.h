// KvMailMessage.h - the mail (or document) a task thread scans and acts on.
//
// A KvNote over an already open note with typed access to the mail's header
// items, writers for the recipient lists, RFC822 header items of MIME mail,
// the mail classification made by Initialize, three marks the task sets and
// the per-scan caches the scanners fill. Text insertion (disclaimers, stamps,
// notification texts) lives in kv_mail_disclaimer.cpp. One thread owns an
// instance; nothing is locked.
#ifndef SERVERTASK_KVMAILMESSAGE_H
#define SERVERTASK_KVMAILMESSAGE_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KvMailProperties.h"
#include "KvMailRuleParties.h"
#include "KvMimeParseMemo.h"
#include "KvNote.h"
#include "KvRichText.h"
#include "KvText.h"
#include "notes/ods.h"

class KvDateTimes;
class KvMIMEBodies;
class KvMimePartTrees;
class KvMIMEStream;
class KvMsgMessage;

struct VecTextData;

// The text a scanner made of one attachment, kept with the mail so that the
// other scanners of the same mail (content filter, URL scanner) never
// convert it again. Either the filtering library's extracted texts (freed
// with the record through freeTexts) or the attachment's raw bytes.
struct KvMailAttachmentTEXT {
  FILEOBJECT fileObject = {};        // the attachment's file object: the whole record finds the entry
  std::string name;                  // the attachment's file name (LMBCS)
  std::string charset = "us-ascii";  // "UTF-8" for extracted texts, "" for raw text
  VecTextData* texts = nullptr;      // extracted texts, or null
  char* rawText = nullptr;           // malloc'd, NUL-terminated raw text, or null
  size_t rawLength = 0;              // bytes of rawText before the NUL
  // Frees texts (the record itself included): the caller that made them
  // knows the library that owns their buffers.
  void (*freeTexts)(VecTextData*) = nullptr;
};

// The product's own result codes of the mail classes (callers test the low
// 16 bits).
constexpr int KV_MAIL_ERR_GET_SUBJECT = -22521;
constexpr int KV_MAIL_ERR_GET_RECIPIENTS = -22523;
constexpr int KV_MAIL_ERR_GET_CC = -22524;
constexpr int KV_MAIL_ERR_SET_SENDTO = -22525;
constexpr int KV_MAIL_ERR_GET_SENDTO = -22526;
constexpr int KV_MAIL_ERR_SET_CC = -22527;
constexpr int KV_MAIL_ERR_SET_RECIPIENTS = -22528;
constexpr int KV_MAIL_ERR_RFC822_ITEM = -22532;
constexpr int KV_MAIL_ERR_PRIORITY = -22485;
constexpr int KV_MAIL_ERR_XHEADER = -22484;
constexpr int KV_MAIL_ERR_INSERT = -22497;

// Mail direction from the rule matching (1 to 6); 0 until set.
typedef int KV_MAIL_BOUND;

// Where InsertDisclaimer puts its text.
enum : WORD {
  KV_INSERT_AFTER_SUBJECT = 1,
  KV_INSERT_BEFORE_SUBJECT = 2,
  KV_INSERT_BODY_TOP = 4,
  KV_INSERT_BODY_BOTTOM = 8,
};

class KvMailMessage : public KvNote {
 public:
  KvMailMessage();
  // Frees the MIME stream and the per-scan caches; the note stays open.
  ~KvMailMessage() override;
  KvMailMessage(const KvMailMessage&) = delete;
  KvMailMessage& operator=(const KvMailMessage&) = delete;

  // KvNote::Initialize, then the mail classification (see IsMail).
  void Initialize(NOTEHANDLE note) override;
  STATUS Save(DWORD updateFlags) override;
  bool IsMail() const { return m_isMail != 0; }

  int GetCC(KvTextList* list);
  int GetSendTo(KvTextList* list);
  int GetRecipients(KvTextList* list);
  int GetSubject(KvText* text);
  int GetDateSent(KvDateTimes* time);
  int GetNoteBodies(KvRichTexts* bodies);
  // The "Body" items that are not rich text (a text or a text list, which
  // the client shows all the same), in note order, one line each.
  int GetNoteBodyTexts(std::string* text);
  // The body as the client shows it (LMBCS): the rich-text "Body" items one
  // after the other (GetShownText), then the "Body" items of text. A body of
  // no rich text, or none, is no failure; 0, or the failing status of the
  // rich text's reading. `bodies` keeps the rich-text items bound.
  int GetNoteShownBody(KvRichTexts* bodies, std::string* text);
  // The stored names of the "$FILE" attachments of a MIME mail with a
  // rich-text "Body" beside its parts that no part keeps its body in (nor
  // the whole mail): files of the rich-text reading alone. Empty for a
  // mail of MIME parts only or of rich text only; 0, or the status of the
  // reading that failed.
  int GetFilesBesideMime(std::set<std::string>* names);

  // Address lists separated by "," or ";"; duplicates are stored once.
  int SetCC(const char* text, int length);
  int SetSendTo(const char* text, int length);
  int SetRecipients(const char* text, int length);
  STATUS SetSubject(const char* text, int length);
  // "From" then "Principal"; stops at the first failure.
  STATUS SetSender(const char* text, int length);
  // The sender, with "@" and "FromDomain" added to a bare name; always 0.
  int GetSender(char* buffer, int size);
  // The From header field of a mail received over SMTP as the mail carries
  // it (encoded words intact, unfolded): the server stores the From item
  // decoded. Empty for other mail or without the field.
  std::string GetFromField();
  // The address of the From item (display names, quotes and comments taken
  // off, see KvMailAddress): what rules and sender lists compare.
  std::string GetSenderAddress();
  // The sender that decides the mail's direction: the envelope sender
  // ("SMTPOriginator") when the mail has one, else the From address.
  std::string GetDirectionSender();
  // 0 high ("H"), 1 normal (item removed), 2 low ("L"); other values: no change.
  int SetDeliveryPriority(int priority);
  int IsSMTPFromNotes();
  int IsRFC822Message();
  // The header value of an RFC822-text item of a MIME mail.
  int GetRFC822Text(const char* itemName, std::string* text);
  int GetMailer(std::string* text);
  // Writes an RFC822-text header item on a MIME mail (no change otherwise).
  int AddXHeader(const char* itemName, const char* value, const char* headerName);

  // The parsed MIME message of the whole mail (borrowed; made on first
  // demand), or null without MIME or when the parse failed.
  KvMsgMessage* GetMimeMsg();
  // The "Body" parts; their parses share this mail's kept part trees (an
  // unchanged tree of the same bytes serves the next scanner).
  int GetMIMEBodies(KvMIMEBodies* bodies);
  // The trees kept now (for the tests).
  const KvMimePartTrees& GetPartTrees() const { return *m_partTrees; }
  // Lends the bound note's parts a shelf kept beyond this note (null: the
  // note's own); called after Initialize and before the first part is read.
  void SharePartTrees(std::shared_ptr<KvMimePartTrees> trees) {
    if (trees) m_partTrees = std::move(trees);
  }
  // The shelf that takes over the trees kept at the end of this mail (the
  // mail threads leave them for the rescan of the delivered copies); null:
  // they go with the mail.
  void HandPartTreesTo(std::shared_ptr<KvMimePartTrees> heir) { m_partTreesHeir = std::move(heir); }
  // Adds a header field to the parsed message only (not to the note).
  int InsertMIMEXheader(const char* name, const char* value);

  // Text insertion: types 1 and 2 around the subject, 4 and 8 at the top and
  // bottom of the body. MIME mail needs the parsed part collection.
  int InsertDisclaimer(WORD type, const char* text, int length, KvMIMEBodies* bodies);

  void SetDelay(int value) { m_delay = value; }
  int IsDelayMsg() const { return m_delay; }
  void SetResend(int value) { m_resend = value; }
  int IsResendMsg() const { return m_resend; }
  void SetBound(KV_MAIL_BOUND bound) { m_bound = bound; }
  KV_MAIL_BOUND GetBound() const { return m_bound; }
  void SetDisclaimerCharset(const char* charset);
  const char* GetDisclaimerCharset() const { return m_disclaimerCharset; }

  int GetAllTextField(KvRichTexts* bodies, std::string* text);
  bool IsFormNeedScan(const std::vector<std::string>& forms);
  int GetNoteBodiesByForms(const std::vector<std::string>& forms, bool checkForms, KvRichTexts* bodies,
                           std::string* text);

  // The mail owns the record from now on.
  void AddMailAttachmentText(KvMailAttachmentTEXT* record);
  // The record of the attachment with this file object, or null.
  const KvMailAttachmentTEXT* FindMailAttachmentText(const FILEOBJECT& object) const;
  const std::vector<KvMailAttachmentTEXT*>& GetMailAttachmentTexts() const { return m_attachmentTexts; }
  void AddNoPlainTextAttachment(const FILEOBJECT& object) { m_noTextAttachments.push_back(object); }
  bool IsNoPlainTextAttachment(const FILEOBJECT& object) const;
  void AddReplacedTxtAttachment(const std::string& name, DWORD size) { m_replacedTexts[name] = size; }
  bool IsReplacedTxtAttachment(const char* name, DWORD size) const;
  // How many replacement text files the mail carries (names them _0, _1 ...).
  size_t GetReplacedTxtAttachmentCount() const { return m_replacedTexts.size(); }
  std::set<std::string>& GetURLs() { return m_urls; }

  // Whether the stored note carries the scanning mark ("ZRN_Skip_Mail"):
  // set once the mark was saved, brought up to date by every Save. The
  // rules of one mail then save the mark once instead of once per rule.
  void SetCrashMarkStored(bool stored) { m_crashMarkStored = stored; }
  bool IsCrashMarkStored() const { return m_crashMarkStored; }
  // The scanning mark on the open note for one rule's filters: set (and
  // saved when `save`) / removed, with the mark's state kept for the sizes
  // of the mail's properties; the status of the write.
  STATUS SetScanMark(bool save);
  STATUS RemoveScanMark();
  // A save that may wait for the next update of the open note, which stores
  // the whole note with it: the scan flow lets saves wait only while nothing
  // reads the stored note, copies, moves or releases the mail, and stores
  // what waits before any such step (StorePendingSave). Without that leave
  // SaveOrLetWait saves at once.
  void LetSavesWait(bool allowed) { m_savesMayWait = allowed; }
  STATUS SaveOrLetWait(DWORD updateFlags);
  // The save that waits, unless an update of the note since stored it.
  STATUS StorePendingSave();
  bool HasPendingSave() const { return m_savePending; }
  // What the message-property checks read, answered from the mail's
  // properties while the mail stays as it is (KvMailProperties): the size of
  // the open note (KvNote::GetSize), whether it is encrypted, whether it has
  // MIME parts (IsRFC822Message).
  DWORD GetPropertySize();
  bool IsPropertyEncrypted();
  bool IsPropertyMime();
  KvMailProperties& GetProperties() { return m_properties; }
  // The parse statuses of this mail's MIME bytes, for checks every rule
  // repeats on the same mail.
  KvMimeParseMemo& GetMimeParseMemo() { return m_mimeParseMemo; }
  // The sender and recipients the rules match, read once per mail and
  // dropped by SetRecipients, SetSender and Initialize (nothing else here
  // writes those items); 0, or the status of reading the recipients.
  int GetRuleParties(const KvMailRuleParties::Parties** parties);
  // The directions the rules found for this mail's parties.
  KvMailRuleParties& GetRuleBounds() { return m_ruleParties; }

  // Whether a database of this canonical path lies under notes.ini's
  // QuickPlaceSubdirectory as the file reads now.
  static bool IsQuickPlacePath(const char* canonical);
  // The bound note's database's answer to that, known to a caller that
  // scans one database and asked once for all its notes; the next
  // Initialize forgets it.
  void KnowQuickPlaceDatabase(bool inside) { m_quickPlaceDatabase = inside ? 1 : 0; }

  static const char m_FORM_TEXT[];
  static const char* const m_MAILFORMS[2];

 private:
  int SetAddressList(const char* item, const char* text, int length, int failCode);
  int InsertIntoSubject(WORD type, const char* text, int length);
  int InsertIntoNotesBody(WORD type, const char* text, int length);
  int InsertIntoMIMEBody(WORD type, const char* text, int length, KvMIMEBodies* bodies);
  // Whether the note's database lies under notes.ini's
  // QuickPlaceSubdirectory: read once per bound note (unless a caller
  // told it), since every filter asks IsRFC822Message of the same note.
  bool InQuickPlaceDatabase();

  std::vector<KvMailAttachmentTEXT*> m_attachmentTexts;  // owned
  std::vector<FILEOBJECT> m_noTextAttachments;
  std::map<std::string, DWORD> m_replacedTexts;
  int m_delay = 0;
  int m_resend = 0;
  KV_MAIL_BOUND m_bound = 0;
  KvMIMEStream* m_mimeStream = nullptr;  // owned
  char m_disclaimerCharset[256] = {0};
  std::set<std::string> m_urls;
  unsigned char m_isMail = 0;
  bool m_crashMarkStored = false;
  bool m_savesMayWait = false;
  bool m_savePending = false;
  DWORD m_pendingFlags = 0;
  DWORD m_pendingSequence = 0;  // the note's sequence when the save began to wait
  KvMimeParseMemo m_mimeParseMemo;
  std::shared_ptr<KvMimePartTrees> m_partTrees;  // the parts' bodies hold it too
  std::shared_ptr<KvMimePartTrees> m_partTreesHeir;
  KvMailRuleParties m_ruleParties;
  KvMailProperties m_properties;
  signed char m_quickPlaceDatabase = -1;  // InQuickPlaceDatabase: -1 not read yet
};

// Keeps a mail's properties (KvMailProperties) while it lives: the rules of
// one mail, whose steps that write the note behind the mail's back drop
// them. Nothing read is kept past it.
class KvMailPropertiesKept {
 public:
  explicit KvMailPropertiesKept(KvMailMessage* mail) : m_mail(mail) { m_mail->GetProperties().SetKeep(true); }
  ~KvMailPropertiesKept() { m_mail->GetProperties().SetKeep(false); }
  KvMailPropertiesKept(const KvMailPropertiesKept&) = delete;
  KvMailPropertiesKept& operator=(const KvMailPropertiesKept&) = delete;

 private:
  KvMailMessage* m_mail;
};

#endif  // SERVERTASK_KVMAILMESSAGE_H

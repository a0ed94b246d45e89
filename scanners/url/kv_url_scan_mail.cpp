// kv_url_scan_mail.cpp - where the URL scanner looks for URLs: the body and
// the attachments of a Notes mail, the entities of a MIME mail
// (KvUrlScanner.h).
//
// An attachment is converted to text through the filtering library when it
// can be; the text is kept on the mail so later scanners convert it no
// more. An attachment whose type has no plain text gives no URLs; any other
// attachment that does not convert is searched in its raw bytes.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <set>

#include "CUrlExtractor.h"
#include "KvAttachment.h"
#include "KvCommonUtil.h"
#include "KvHtmlLinks.h"
#include "KvLumbrinScanner.h"
#include "KvScanText.h"
#include "KvI18NMessage.h"
#include "KvMIMEBody.h"
#include "KvMimeReadings.h"
#include "KvMailMessage.h"
#include "KvRichText.h"
#include "KvUrlBodyText.h"
#include "KvUrlScanner.h"
#include "lumbrin/api/kvlb.h"
#include "notes/addin.h"
#include "notes/compound.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"

namespace {

constexpr int kMsgBody = 70041;  // "Mail body"

// The URL without an http:// or https:// prefix, for the seen-URL test.
std::string WithoutScheme(const std::string& url) {
  if (url.compare(0, 7, "http://") == 0) return url.substr(7);
  if (url.compare(0, 8, "https://") == 0) return url.substr(8);
  return url;
}

struct LocatorGuard {
  KvMsgResourceLocator* locator = nullptr;
  ~LocatorGuard() {
    if (locator != nullptr) KvMsg_DeleteResourceLocator(locator);
  }
};

// The URL texts of the link records of a rich-text value.
struct LinkCollector {
  std::set<std::string>* urls;
};

STATUS CollectLink(char* record, WORD type, DWORD length, void* context) {
  if (type != SIG_CD_URLLINK) return NOERROR;
  if (length < ODSLength(_CDURLLINK)) return NOERROR;
  CDURLLINK link;
  void* cursor = record;
  ODSReadMemory(&cursor, _CDURLLINK, &link, 1);
  if (link.Type != 1 || link.Length == 0 || (link.Flags & 1) != 0) return NOERROR;
  DWORD fixed = ODSLength(_CDURLLINK);
  if (fixed + link.Length > length) return NOERROR;
  static_cast<LinkCollector*>(context)->urls->insert(std::string(record + fixed, link.Length));
  return NOERROR;
}

// An attachment a browser opens as a page when the reader opens it.
bool IsHtmlAttachment(const std::string& name, const char* contentType) {
  if (contentType != nullptr && strcasecmp(contentType, "text/html") == 0) return true;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  for (const char* page : {"htm", "html", "xhtml", "shtml"})
    if (strcasecmp(name.c_str() + dot + 1, page) == 0) return true;
  return false;
}

// The whole file at path; false when it cannot be read to its end.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char chunk[65536];
  for (size_t got = 0; (got = fread(chunk, 1, sizeof chunk, file)) > 0;) bytes->append(chunk, got);
  const bool whole = ferror(file) == 0;
  fclose(file);
  return whole;
}

// The URLs of an HTML page as a browser that opens it follows them (its
// bytes in UTF-8 and the links they do not show, KvHtmlLinks), in one run of
// the URL limit; those the attachment's text gave already are not repeated.
void AddPageLinks(std::string html, const char* charset, unsigned long limit, std::vector<std::string>& urls) {
  const bool utf8 = KvUrlBodyText::ToUtf8(&html, "text/html", charset);
  const std::string hidden =
      KvHtmlLinks::HiddenLinks(html, utf8 ? KvHtmlLinks::kUnicodeReferences : KvHtmlLinks::kAsciiReferences);
  if (!hidden.empty()) html += "\n" + hidden;
  CUrlExtractor extractor(limit, utf8 ? CUrlExtractor::kUtf8Text : CUrlExtractor::kLmbcsText);
  extractor.Run(html.data(), html.data() + html.size());
  std::vector<std::string> found;
  extractor.GetResult(found);
  for (const std::string& url : found)
    if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(url);
}

}  // namespace

bool KvUrlScanner::UrlsFromKeptText(KvMailMessage* mail, const FILEOBJECT& object, std::vector<std::string>& urls) {
  const KvMailAttachmentTEXT* kept = mail->FindMailAttachmentText(object);
  if (kept == nullptr) return false;
  if (kept->texts != nullptr) {
    CUrlExtractor extractor(GetMaxURLToScan(), CUrlExtractor::kUtf8Text);  // extracted texts are UTF-8
    for (uint32_t i = 0; i < kept->texts->uiCount; ++i) {
      const tagExtractTextData& text = kept->texts->pData[i];
      if (text.pText == nullptr) continue;
      extractor.Run(text.pText, text.pText + text.uiSize);
      extractor.GetResult(urls);
    }
  } else if (kept->rawText != nullptr) {
    CUrlExtractor extractor(GetMaxURLToScan());
    extractor.Run(kept->rawText, kept->rawText + kept->rawLength);
    extractor.GetResult(urls);
  }
  return true;
}

bool KvUrlScanner::ExtractAttachmentUrls(KvMailMessage* mail, const std::string& name, const char* data, size_t size,
                                         const std::string& path, KvAttachment* attachment,
                                         std::vector<std::string>& urls, const char* contentType,
                                         const char* charset) {
  CUrlExtractor extractor(GetMaxURLToScan());
  const FILEOBJECT* object = attachment != nullptr ? &attachment->GetFileObject() : nullptr;
  // A page is also read as the browser that opens it reads it.
  const bool page = IsHtmlAttachment(name, contentType);
  auto addPageLinks = [&] {
    if (!page) return;
    std::string html;
    if (data != nullptr)
      html.assign(data, size);
    else if (!ReadWholeFile(path, &html))
      return;  // said where the raw bytes are read
    AddPageLinks(std::move(html), charset, GetMaxURLToScan(), urls);
  };
  if (object != nullptr && UrlsFromKeptText(mail, *object, urls)) {
    addPageLinks();
    return true;
  }
  VecTextData* texts = new VecTextData{nullptr, 0, 18};
  KvlbErrorCode error = 0x01D10000;
  kvlb_uint32 type = 0;
  const std::string utf8Name = KvScanText::LmbcsToUtf8(name.c_str());
  if (data != nullptr)
    kvlb_hf_extractTextM(&error, utf8Name.c_str(), data, size, texts, 0, &type);
  else
    kvlb_hf_extractTextF(&error, path.c_str(), texts, 0, &type);
  if (static_cast<int32_t>(error) >= 0 && texts->uiCount > 0) {
    CUrlExtractor textExtractor(GetMaxURLToScan(), CUrlExtractor::kUtf8Text);  // extracted texts are UTF-8
    for (uint32_t i = 0; i < texts->uiCount; ++i) {
      const tagExtractTextData& text = texts->pData[i];
      if (text.pText == nullptr) continue;
      textExtractor.Run(text.pText, text.pText + text.uiSize);
      textExtractor.GetResult(urls);
    }
    addPageLinks();
    if (object == nullptr) {
      KvLumbrinScanner::FreeExtractedTexts(texts);
      return true;
    }
    KvMailAttachmentTEXT* record = new KvMailAttachmentTEXT;
    record->fileObject = *object;
    record->name = name;
    record->charset = "UTF-8";
    record->texts = texts;
    record->freeTexts = &KvLumbrinScanner::FreeExtractedTexts;
    mail->AddMailAttachmentText(record);
    return true;
  }
  KvLumbrinScanner::FreeExtractedTexts(texts);
  if (KvLumbrinScanner::CheckGenericFileType(static_cast<int>(type)) == 2) {
    if (object != nullptr) mail->AddNoPlainTextAttachment(*object);
    KVLOG(3, "%s is a file not contain plain text, return", name.c_str());
    return false;
  }
  std::string raw;
  if (data != nullptr) {
    raw.assign(data, size);
  } else {
    // A read error ends here, said, rather than as a throw out of the scan.
    FILE* file = fopen(path.c_str(), "rb");
    bool whole = file != nullptr;
    char chunk[65536];
    for (size_t got = 0; whole && (got = fread(chunk, 1, sizeof chunk, file)) > 0;) raw.append(chunk, got);
    if (file != nullptr) {
      whole = ferror(file) == 0;
      fclose(file);
    }
    if (!whole) {
      KVLOG(0, "%s cannot be read for its URLs", name.c_str());
      AddInLogMessageText("ZRN: the attachment %s cannot be read; its URLs are not checked", NOERROR, name.c_str());
      return false;
    }
  }
  extractor.Run(raw.data(), raw.data() + raw.size());
  extractor.GetResult(urls);
  if (page) AddPageLinks(raw, charset, GetMaxURLToScan(), urls);
  if (object == nullptr) return true;
  char* copy = static_cast<char*>(malloc(raw.size() + 1));
  if (copy == nullptr) {
    KVLOG(0, "malloc(%d) failed", static_cast<int>(raw.size() + 1));
    return true;
  }
  memcpy(copy, raw.data(), raw.size());
  copy[raw.size()] = 0;
  KvMailAttachmentTEXT* record = new KvMailAttachmentTEXT;
  record->fileObject = *object;
  record->name = name;
  record->charset = "";
  record->rawText = copy;
  record->rawLength = raw.size();
  mail->AddMailAttachmentText(record);
  return true;
}

int KvUrlScanner::extractUrlsFromNotesMessageBody(KvMailMessage* mail, std::vector<std::string>& urls) {
  // Every item as the client shows them one after the other (a URL at the
  // end of one item never runs into the first word of the next), then the
  // "Body" items of text.
  KvRichTexts bodies;
  std::string text;
  int status = mail->GetNoteShownBody(&bodies, &text);
  if (status != 0) {
    KVLOG(1, "can't read notes bodies: %d", status);
    return status;
  }
  CUrlExtractor extractor(GetMaxURLToScan());
  extractor.Run(text.data(), text.data() + text.size());
  extractor.GetResult(urls);
  if (OSGetEnvironmentLong("ZRN_SCAN_RICHTEXT_BODY") != 1) return 0;
  // The link records of every rich-text item, not only of the first.
  std::set<std::string> sorted(urls.begin(), urls.end());
  LinkCollector collector{&sorted};
  for (size_t i = 0; i < bodies.GetCount(); ++i) {
    if (EnumCompositeBuffer(bodies[i].GetValueBlock(), bodies[i].GetValueLength(), CollectLink, &collector) !=
        NOERROR)
      return kErrRichTextLinks;
  }
  urls.assign(sorted.begin(), sorted.end());
  if (urls.size() > GetMaxURLToScan()) urls.resize(GetMaxURLToScan());
  return 0;
}

void KvUrlScanner::extractUrlsFromNotesMessageAtta(KvMailMessage* mail, KvAttachment& attachment,
                                                   std::vector<std::string>& urls) {
  // Text another scanner of this mail made of the attachment is used as it
  // is; an attachment known to hold no text gives no URLs.
  if (mail->IsNoPlainTextAttachment(attachment.GetFileObject())) return;
  char original[1024] = {0};
  attachment.GetOriginalAttachmentName(original);
  // A page's bytes are read for its links even when its text is kept.
  if (!IsHtmlAttachment(original, nullptr) && UrlsFromKeptText(mail, attachment.GetFileObject(), urls)) return;
  KvNoteEntity entity;
  memset(&entity, 0, sizeof entity);
  if (_createEntity(&attachment, &entity) != 0) {
    KVLOG(1, "Fail to create entity");
    return;
  }
  if (_load2Mem(&entity, &attachment) != 0 || entity.memory == nullptr) {
    KVLOG(1, "_load2Mem failed");
    _releaseResEntity(&entity);
    return;
  }
  size_t size = entity.size < m_inMemSize ? entity.size : m_inMemSize - 1;
  ExtractAttachmentUrls(mail, entity.originalName, entity.memory, size, std::string(), &attachment, urls);
  _releaseResEntity(&entity);
}

int KvUrlScanner::ScanNotesMessage(KvMailMessage* mail, uint16_t* outcome) {
  bool modified = false;
  int removed = 0;
  if (m_settings.bodyEnabled) {
    std::vector<std::string> urls;
    // A body that cannot be read is not passed as read: the rule's action
    // for unreadable content.
    if (extractUrlsFromNotesMessageBody(mail, urls) != 0 &&
        UnreadablePart(mail, outcome, "the rich text cannot be read"))
      return 0;
    if (urls.empty()) {
      KVLOG(3, "No Urls need to be scanned");
    } else {
      for (const std::string& url : urls) KVLOG(3, "extracted url: %s", url.c_str());
      URLScanResult result;
      ScanUrls(mail, urls, result);
      if (!result.maliciousUrls.empty()) {
        URLActionParas parameters;
        parameters.handle = m_pActionHandle;
        parameters.mail = mail;
        m_stopped = HandleDetection(mail, result, false, false, parameters, outcome, &modified, &removed);
      }
    }
  }
  if (m_settings.attachmentEnabled && !m_stopped) {
    KvAttachments attachments;
    int status = mail->GetAttachments(&attachments);
    if (status != 0) {
      KVLOG(1, "can't get attachment: %d", status);
      return 0;
    }
    for (size_t i = 0; i < attachments.GetItemCount() && !m_stopped; ++i) {
      KvAttachment& attachment = attachments[static_cast<WORD>(i)];
      char original[1024] = {0};
      attachment.GetOriginalAttachmentName(original);
      DWORD size = attachment.GetFileSize();
      if (ms_sizeLimit != 0 && size > ms_sizeLimit) {
        KVLOG(3, "%s is larger than ZRKQ_ZQV_SCAN_SIZE_RESTRICTION_M (%u bytes), not scanned", original, ms_sizeLimit);
        continue;
      }
      if (mail->IsReplacedTxtAttachment(original, size)) {
        KVLOG(3, "%s is a replaced txt attachment, do not scan it", original);
        continue;
      }
      std::vector<std::string> urls;
      extractUrlsFromNotesMessageAtta(mail, attachment, urls);
      if (urls.empty()) continue;
      URLScanResult result;
      ScanUrls(mail, urls, result);
      if (result.maliciousUrls.empty()) continue;
      URLActionParas parameters;
      parameters.handle = m_pActionHandle;
      parameters.mail = mail;
      parameters.attachmentName = original;
      parameters.attachment = &attachment;
      m_stopped = HandleDetection(mail, result, true, false, parameters, outcome, &modified, &removed);
    }
  }
  if (m_notificationPending && m_pActionHandle != nullptr) {
    m_pActionHandle->Notification(&m_notifyTokens, mail, KvActionHandle::kURL);
    m_notificationPending = 0;
  }
  return 0;
}

int KvUrlScanner::ScanRFC822Message(KvMailMessage* mail, uint16_t* outcome) {
  m_seenUrls.clear();
  KvMIMEBodies bodies;
  int status = mail->GetMIMEBodies(&bodies);
  if (status != 0) {
    KVLOG(1, "encountered an error in getting MIME bodies: %d", status);
    return 0;
  }
  bool simple = bodies.bIsSimpleMIMEMail();
  bool tooLarge = false;
  // The URLs of one entity not seen before in the mail; false when the
  // entity is not to be scanned.
  auto entityUrls = [&](KvMIMEbody& body, KvMsgEntity* entity, KvMsgResourceLocator* content, bool isAttachment,
                        char* name, size_t nameSize, std::vector<std::string>& urls) {
    uint64_t size = content->GetSize();
    bool inMemory = content->GetKind() == KVMSG_RESOURCE_MEMORY;
    const char* data = inMemory ? static_cast<const char*>(content->GetData()) : nullptr;
    if (isAttachment) {
      if (!m_settings.attachmentEnabled) return false;
      _getAttachnameLMBCS(entity, name, nameSize);
      if (ms_sizeLimit != 0 && size > ms_sizeLimit) {
        KVLOG(3, "%s is larger than ZRKQ_ZQV_SCAN_SIZE_RESTRICTION_M (%u bytes), not scanned", name, ms_sizeLimit);
        return false;
      }
      if (mail->IsReplacedTxtAttachment(name, static_cast<DWORD>(size))) {
        KVLOG(3, "%s is a replaced txt attachment, do not scan it", name);
        return false;
      }
      KvAttachment* attachment = body.GetAttachment();
      if (attachment != nullptr && attachment->GetFileSize() != size) attachment = nullptr;
      if (attachment == nullptr) KVLOG(3, "Fail to get the attachment instance");
      const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
      ExtractAttachmentUrls(mail, name, data, static_cast<size_t>(size),
                            inMemory ? std::string() : std::string(content->GetPath()), attachment, urls,
                            attributes != nullptr ? attributes->contentType : "",
                            attributes != nullptr ? attributes->charset : "");
      return true;
    }
    if (!m_settings.bodyEnabled) return false;
    std::string text;
    if (inMemory) {
      text.assign(data ? data : "", static_cast<size_t>(size));
    } else if (KvMsgReader* reader = content->OpenReader()) {
      char chunk[65536];
      long got_bytes;
      while ((got_bytes = reader->Read(chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got_bytes));
      content->ReleaseReader(reader);
    }
    // A text in another charset is read in UTF-8, as a mail program shows
    // it; an HTML link that a browser reads differently from its bytes is
    // read as the browser reads it, in the same run (the same URL limit).
    const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
    const bool utf8 = attributes != nullptr && KvUrlBodyText::ToUtf8(&text, attributes->contentType, attributes->charset);
    if (attributes != nullptr && strcmp(attributes->contentType, "text/html") == 0) {
      const std::string hidden =
          KvHtmlLinks::HiddenLinks(text, utf8 ? KvHtmlLinks::kUnicodeReferences : KvHtmlLinks::kAsciiReferences);
      if (!hidden.empty()) text += "\n" + hidden;
    }
    CUrlExtractor extractor(GetMaxURLToScan(), utf8 ? CUrlExtractor::kUtf8Text : CUrlExtractor::kLmbcsText);
    extractor.Run(text.data(), text.data() + text.size());
    std::vector<std::string> found;
    extractor.GetResult(found);
    for (const std::string& url : found) {
      if (!m_seenUrls.insert(WithoutScheme(url)).second) continue;
      urls.push_back(url);
    }
    return true;
  };
  // The other readings of a part: a malicious URL there cannot be taken out
  // alone, so the rule's action is taken on the whole mail (an attachment of
  // a reading counts as the mail's own text).
  auto scanReadings = [&](KvMIMEbody& body, KvMimeReadings::Result (*walk)(KvMIMEbody&, const KvMimeReadings::Visitor&)) {
    auto visit = [&](KvMsgEntity* entity) {
      const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
      if (attributes == nullptr) return false;
      LocatorGuard content;
      int got = entity->GetContent(&content.locator);
      if (content.locator == nullptr) {
        if (got != KVMSG_CONTENT_NONE && got != 0) KVLOG(1, "failed to GetContent of another reading: %d", got);
        return false;
      }
      std::vector<std::string> urls;
      char name[1024] = {0};
      const bool isAttachment = _isAttachment(attributes);
      if (!entityUrls(body, entity, content.locator, isAttachment, name, sizeof name, urls) || urls.empty())
        return false;
      URLScanResult result;
      ScanUrls(mail, urls, result);
      if (result.maliciousUrls.empty()) return false;
      KVLOG(1, "a malicious URL in another reading of the mail: the mail is acted on whole");
      return ActOnWholeMail(mail, result, outcome);
    };
    if (walk(body, visit) == KvMimeReadings::kCannotMake)
      KVLOG(1, "another reading of the mail cannot be made: its URLs are not known");
  };
  for (size_t i = 0; i < bodies.GetItemCount() && !m_stopped; ++i) {
    KvMIMEbody& body = bodies[i];
    if (body.IsTooLargeToRead()) {
      tooLarge = true;  // judged once the rest is read
      continue;
    }
    if (body.IsEpilogue()) {
      scanReadings(body, [](KvMIMEbody& part, const KvMimeReadings::Visitor& visit) {
        return KvMimeReadings::WalkEpilogue(part, visit);
      });
      continue;
    }
    if (!body.IsRealBody() || body.GetRawContentLen() == 0) continue;
    status = body.ParseRawContent(simple);
    if (status != 0) {
      if (KvIsPartialMailStatus(status))
        KVLOG(1, "encountered partial mail, break");
      else
        KVLOG(1, "encountered an error in parsing MIME body: %d", status);
      UnreadablePart(mail, outcome, "a MIME part does not parse");
      return 0;
    }
    // The entities are listed first: removing one changes the walk.
    std::vector<KvMsgEntity*> entities;
    for (KvMsgEntity* entity = body.GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity())
      entities.push_back(entity);
    bool modified = false;
    int removed = 0;
    for (KvMsgEntity* entity : entities) {
      if (m_stopped) break;
      const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
      if (attributes == nullptr) continue;
      bool isAttachment = _isAttachment(attributes);
      LocatorGuard content;
      int got = entity->GetContent(&content.locator);
      if (content.locator == nullptr) {
        if (got != KVMSG_CONTENT_NONE) KVLOG(1, "failed to GetContent: %d", got);
        continue;
      }
      std::vector<std::string> urls;
      char name[1024] = {0};
      if (!entityUrls(body, entity, content.locator, isAttachment, name, sizeof name, urls)) continue;
      if (urls.empty()) {
        KVLOG(3, "No urls to scan for this message entity");
        continue;
      }
      URLScanResult result;
      ScanUrls(mail, urls, result);
      if (result.maliciousUrls.empty()) continue;
      URLActionParas parameters;
      parameters.handle = m_pActionHandle;
      parameters.mail = mail;
      parameters.entity = entity;
      if (isAttachment) parameters.attachmentName = name;
      m_stopped = HandleDetection(mail, result, isAttachment, true, parameters, outcome, &modified, &removed);
    }
    if (!m_stopped) {
      scanReadings(body, [](KvMIMEbody& part, const KvMimeReadings::Visitor& visit) {
        return KvMimeReadings::Walk(part.GetParsedMessage(), visit);
      });
    }
    if (modified && !m_stopped) {
      int written = _rewriteMIMEbody(body, removed);
      if (written != 0) {
        // The part could not be written back: what should be gone is still
        // in the mail, which stays held for the administrator.
        KVLOG(0, "unable to write the MIME part back, return %d: the mail stays held", written);
        _dropQueuedTxtAttachments();
        *outcome = kOutcomeActionFailed;
        m_stopped = true;
      } else {
        _addQueuedTxtAttachments();
      }
    }
  }
  if (m_settings.bodyEnabled && !m_stopped) ScanRichBodyBesideMime(mail, outcome);
  if (tooLarge && !m_stopped && *outcome < kOutcomeBlocked)
    UnreadablePart(mail, outcome, "a MIME part is too large to read");
  if (m_notificationPending && m_pActionHandle != nullptr && !m_stopped) {
    m_pActionHandle->Notification(&m_notifyTokens, mail, KvActionHandle::kURL);
    m_notificationPending = 0;
  }
  return 0;
}

void KvUrlScanner::ScanRichBodyBesideMime(KvMailMessage* mail, uint16_t* outcome) {
  std::vector<std::string> found;
  if (extractUrlsFromNotesMessageBody(mail, found) != 0) {
    UnreadablePart(mail, outcome, "the rich text cannot be read");
    return;
  }
  std::vector<std::string> urls;
  for (const std::string& url : found)
    if (m_seenUrls.insert(WithoutScheme(url)).second) urls.push_back(url);
  if (urls.empty()) return;
  URLScanResult result;
  ScanUrls(mail, urls, result);
  if (result.maliciousUrls.empty()) return;
  ActOnWholeMail(mail, result, outcome);
}

bool KvUrlScanner::ActOnWholeMail(KvMailMessage* mail, const URLScanResult& result, uint16_t* outcome) {
  URLActionParas parameters;
  parameters.handle = m_pActionHandle;
  parameters.mail = mail;
  parameters.entity = nullptr;
  bool modified = false;
  int removed = 0;
  m_stopped = HandleDetection(mail, result, false, true, parameters, outcome, &modified, &removed);
  return m_stopped;
}

bool KvUrlScanner::UnreadablePart(KvMailMessage* mail, uint16_t* outcome, const std::string& problem) {
  mail->StorePendingSave();  // before the mail is acted on or logged
  uint16_t action = m_unscannable.ActionFor(KvUnscannableSettings::kOther);
  // The part was not read: an action that removes one attachment takes the
  // whole mail out of the way instead.
  if (action == kActionDelete) action = kActionQuarantine;
  const char* reason = KvI18NMessage::GetMessage(KvUnscannableSettings::CauseOf(KvUnscannableSettings::kOther));
  std::string cause = std::string(reason) + ": " + problem;
  KVLOG(1, "URL scan: %s", cause.c_str());
  if (action != kActionPass) _doAction(action, mail, outcome, KvActionHandle::kURL, "UR");
  if (cause.size() > 254) cause.resize(254);
  m_scannerLog.AddLog(KvI18NMessage::GetMessage(kMsgBody), cause.c_str(), _loggedActionId(action, *outcome), 'N',
                      nullptr, 'N');
  m_scannerLog.WriteToDB(static_cast<KvActionHandle::TaskType>(m_taskType));
  const bool stops = *outcome >= kOutcomeBlocked || *outcome == kOutcomeActionFailed;
  if (stops) m_stopped = true;
  return stops;
}

// entity_scan.cpp - the scan of one entity: a body, an attachment or an
// archive member, with the header fields of its part.
//
// The entity's charset is the declared one, else the one detected from its
// content, else the default; a charset without converter fails the entity
// before anything is scanned. When DLP scanning is on, the DLP header fields
// and the content are handed to the DLP bridge once per entity. The keyword
// engine then runs one pass per distinct separator set of the scan option:
// the header fields (or the entity's name), then the content converted to
// UTF-8 once, each pass followed by the evaluation of the filters whose
// separator set it is.
#include <cstring>
#include <memory>
#include <string>

#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_state.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/api/utf8_converter.h"
#include "lumbrin/common/dynamic_library.h"
#include "lumbrin/config/filter_types.h"
#include "lumbrin/config/scan_option.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/dispatch/filter_dispatcher.h"
#include "lumbrin/extract/text_extraction.h"
#include "lumbrin/dlp/dlp_scan.h"
#include "lumbrin/expr/filter_eval.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"
#include "varnexapi/varnex_log.h"

namespace {

// The UTF-8 text of a converted media: its bytes, or a file's bytes read
// whole with a leading byte order mark dropped.
class ConvertedText {
 public:
  // False when a file cannot be read.
  bool load(CMediaBase* media) {
    if (media->GetMediaType() == 1) {
      data_ = media->GetMediaName();
      size_ = (size_t)media->GetMediaSize();
      return true;
    }
    if (media->GetMediaType() != 2 || !lb_ReadWholeFile(media->GetMediaName(), file_)) return false;
    data_ = file_.data();
    size_ = file_.size();
    if (size_ > 2 && memcmp(data_, "\xEF\xBB\xBF", 3) == 0) {
      data_ += 3;
      size_ -= 3;
    }
    return true;
  }
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  std::string file_;
  const char* data_ = "";
  size_t size_ = 0;
};

// The keyword scan needs the content when some filter other than size,
// attachment and DLP filters reads it (a content filter only when it scans
// bodies).
bool contentNeeded(const LbScanOption* option) {
  for (uint32_t i = 0; option && i < option->filterCount; ++i) {
    const tagLbSFilterOption* f = option->filters[i];
    if (!f) continue;
    switch (f->eType) {
      case LB_OPT_SIZE:
      case LB_OPT_ATTACHMENT:
      case LB_OPT_DLP:
      case LB_OPT_DLP2:
      case LB_OPT_DLP3:
        break;
      case LB_OPT_CONTENT: {
        const tagLbSContentFilter* c = static_cast<const tagLbSContentFilter*>(f->pFilter);
        if (c && c->fLexAnalysis.fScanPart.bScanBody) return true;
        break;
      }
      default:
        return true;
    }
  }
  return false;
}

bool hasThirdForm(const LbScanOption* option) {
  for (uint32_t i = 0; option && i < option->filterCount; ++i)
    if (option->filters[i] && option->filters[i]->eType == LB_OPT_DLP3) return true;
  return false;
}

int dlpFormOf(const LbScanOption* option) {
  if (!option) return 0;
  if (!option->templateIds.empty() || !option->entityIds.empty() || !option->dictionaryIds.empty()) return 1;
  return option->textIds.empty() ? 0 : 2;
}

// Holds the converted media from its first use to the end of the entity.
class ConvertedMedia {
 public:
  ~ConvertedMedia() { CMediaSentry release(media_, converted_); }
  // Null when the content cannot be converted (the caller answers 0x81D11307).
  CMediaBase* get(CMediaBase* source, cString& charset, int form) {
    if (media_) return media_;
    bool multiByte = false;
    try {
      media_ = _convertContent2UTF8(source, charset, converted_, multiByte, form);
    } catch (const CLbError& e) {
      LB_TRACEF(kLbTraceEnd, "convert content to utf-8 failed, error code = %x", e.GetErrorCode());
      media_ = nullptr;
    }
    return media_;
  }

 private:
  CMediaBase* media_ = nullptr;
  bool converted_ = false;
};

}  // namespace

KvlbErrorCode _processEntity(CClassifyInfo& info, kvlb_bool isBody, int flags, LbFieldValueVect& fields,
                             CMediaBase* media, const char* name, const char* charsetIn, int depth, int fileClass,
                             int fileType, int64_t fileSize) {
  CStopWatch watch;
  watch.startTimer();
  if (lb_isTimeOut(10)) {
    LB_TRACEF(kLbTraceEnd, " scan FileName[%s] time out ! ", name ? name : "");
    return 0x81D10025u;
  }
  LbScanSection* section = info.m_pScanSection;
  CLbSScanOption* scanOption = info.m_pScanOption;
  LbScanOption* compiled = section ? section->option : nullptr;
  if (!section || !scanOption || !compiled) return 0x81D11306u;

  const bool hasContent = media && !info.m_bNoContent;
  cString charset(charsetIn);
  if (charset.empty() && hasContent) {
    char detected[1024] = {0};
    _getCharset(media, detected, 1023);
    charset = detected;
  }
  if (charset.empty()) charset = lb_GetDefaultCharset(compiled).c_str();
  bool singleByte;
  {
    CUtf8Converter converter(charset.c_str());
    if (!converter.IsUsable()) {
      LB_TRACEF(kLbTraceEnd, "Cannot create UTF-8 converter : charset = %s, error code = %d", charset.c_str(),
                converter.GetLastError());
      LB_THROW(LB_ERR_NO_UTF8);
    }
    singleByte = converter.IsSingleByte();
  }

  const int form = dlpFormOf(compiled);
  const bool thirdForm = hasThirdForm(compiled);
  ConvertedMedia converted;
  if (form != 0 && lb_op_GetIniOption_Bool("DLP_EnableComplianceScan", false, nullptr)) {
    auto dlpScan = [&](const char* text, size_t length, const char* field, int cls, int type, int64_t size) {
      if (form == 1) {
        _DLP_Compliance_Scan_And_Eval(text, (kvlb_uint32)length, &info, compiled, isBody, field);
        return;
      }
      CStopWatch dlpWatch;
      dlpWatch.startTimer();
      if (thirdForm)
        ScanDLPFilter3(text, (kvlb_uint32)length, &info, compiled, isBody, field, cls, type, size);
      else
        ScanDLPFilter2(text, (kvlb_uint32)length, &info, compiled, isBody, field);
      dlpWatch.stopTimer();
      section->dlpTime += dlpWatch.getElapsedTime();
      LB_TRACEF(kLbTraceInternal, "ScanDLPFilter %d Elapsed %f", thirdForm ? 9 : 8, dlpWatch.getElapsedTime());
    };
    for (const auto& field : fields) {
      if (scanOption->GetDLPHeaderFiledIndex(field.first.c_str()) < 0) continue;
      LB_TRACEF(kLbTraceResult, "Scan field=%s", field.first.c_str());
      section->dlpHeaderMarker = 1;
      dlpScan(field.second.c_str(), (size_t)field.second.length(), field.first.c_str(), -1, -1, -1);
    }
    const bool dlpContent = hasContent && (isBody ? info.m_bDLPScanBody : info.m_bDLPScanAttachment);
    if (dlpContent) {
      if (!isBody) LB_TRACEF(kLbTraceResult, "Scan attachment...");
      section->dlpHeaderMarker = 0;
      CMediaBase* utf8 = converted.get(media, charset, form);
      if (!utf8) return 0x81D11307u;
      ConvertedText text;
      if (text.load(utf8)) {
        bool tooLarge = fileSize > info.m_lFAScanSizeLimit && info.m_lFAScanSizeLimit > 0;
        dlpScan(text.data(), text.size(), nullptr, tooLarge ? -1 : fileClass, tooLarge ? -1 : fileType,
                tooLarge ? -1 : fileSize);
      } else {
        LB_TRACEF(kLbTraceError, "fail to open the content file [%s]", utf8->GetMediaName());
      }
    }
  }

  if (flags & kLbEntityDlpOnly) return kLbSuccess;

  bool contentFlag = !info.m_bNoContent && (flags & kLbEntityContent) != 0;
  if (!isBody && info.m_bNoAttachContent) contentFlag = false;
  const int passes = scanOption->GetSeparatorCount();
  const bool considerContent = !isBody || contentNeeded(compiled);
  for (int p = 0; p < passes; ++p) {
    lb_core_ScanSection_reset(section);
    if (isBody || info.m_bNeedAttachment) {
      CStopWatch keywordWatch;
      keywordWatch.startTimer();
      if (flags & kLbEntityHeader) {
        for (const auto& field : fields) {
          int index = scanOption->GetHeaderFiledIndex(field.first.c_str());
          if (index < 0) continue;
          lb_core_ScanSection_scan(section, field.second.c_str(), (unsigned)field.second.length(), singleByte,
                                   (unsigned)p, true, index);
        }
      } else if ((flags & kLbEntityName) && name) {
        lb_core_ScanSection_scan(section, name, (unsigned)strlen(name), singleByte, (unsigned)p, true, -1);
      }
      if (considerContent && contentFlag) {
        CMediaBase* utf8 = converted.get(media, charset, 0);
        if (!utf8) return 0x81D11307u;
        if (utf8->GetMediaType() != 1 && utf8->GetMediaType() != 2) return 0x81D11301u;
        ConvertedText text;
        if (!text.load(utf8)) {
          LB_TRACEF(kLbTraceError, "fail to open the content file [%s]", utf8->GetMediaName());
          return 0x81D10018u;
        }
        lb_core_ScanSection_scan(section, text.data(), (unsigned)text.size(), singleByte, (unsigned)p, false, -1);
      } else if (!considerContent) {
        LB_TRACEF(kLbTraceInternal, "skip content scanning");
      }
      keywordWatch.stopTimer();
      section->keywordTime += keywordWatch.getElapsedTime();
    }
    lb_core_ScanSection_eval(&info, isBody != 0, &fields, (unsigned)p, depth > 0 ? kLbPassInsideFile : 0);
  }
  return kLbSuccess;
}

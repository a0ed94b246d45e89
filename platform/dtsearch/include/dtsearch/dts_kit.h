/*
 * dts_kit.h - programming interface of the document-conversion kit
 * (libdtsearch.so): conversion of documents to UTF-8 text and detection of a
 * document's type.
 *
 * The library is opened at run time (dlopen) by its users. This C++ header gives
 * the records shared between the kit and its callers (both sides compile the
 * same inline code of dtsErrorInfo), the type ids the kit reports, the flags
 * and message codes, and the prototype of every exported entry point, so that
 * a binding can declare its function pointers with decltype(&dtssConvertFile2)
 * and friends.
 *
 * Threads: conversions run on the calling thread, several at once, each with
 * its own job, error handler, input stream and output. The stream and output
 * callbacks are called on that thread before dtssConvertFile2 returns. The
 * options are process-wide: set them once, before conversions start.
 */
#ifndef DTSEARCH_DTS_KIT_H
#define DTSEARCH_DTS_KIT_H

#include <cstdint>
#include <cstring>

/* ---- Document type ids (the kit's numbering, 201 to 342) ------------------ */
enum dtsTypeId {
  dtsitAsciiText = 202,      /* 7-bit text                                         */
  dtsitAnsiText = 203,       /* text in a single-byte or legacy multi-byte charset */
  dtsitEmpty = 204,          /* a document without a byte                          */
  dtsitOleUnknown = 205,     /* compound file of no known application              */
  dtsitBinary = 207,         /* no document: binary data                           */
  dtsitUnicodeText = 208,    /* UTF-16 text with a byte order mark                 */
  dtsitRtf = 212,            /* Rich Text Format: typed, not converted             */
  dtsitZip = 223,            /* ZIP archive: typed, not converted                  */
  dtsitHtml = 226,           /* HTML                                               */
  dtsitPdf = 227,            /* PDF                                                */
  dtsitWord97 = 228,         /* Word document in a compound file                   */
  dtsitExcel97 = 229,        /* Excel workbook in a compound file (BIFF8/BIFF5)    */
  dtsitPowerPoint97 = 230,   /* PowerPoint presentation in a compound file         */
  dtsitXhtml = 231,          /* XML whose root element is html                     */
  dtsitXml = 234,            /* XML                                                */
  dtsitUtf8Text = 238,       /* UTF-8 text (also the output format id)             */
  dtsitMimeMessage = 241,    /* RFC 822 / MIME mail message                        */
  dtsitXps = 246,            /* XPS fixed-layout document                          */
  dtsitOpenDocument = 260,   /* OpenDocument text, spreadsheet or presentation     */
  dtsitCsv = 261,            /* comma-separated values (text named *.csv)          */
  dtsitGzip = 266,           /* gzip stream: typed, not converted                  */
  dtsitTar = 275,            /* tar archive: typed, not converted                  */
  dtsitRar = 290,            /* RAR archive: typed, not converted                  */
  dtsitExcel2007 = 292,      /* Office Open XML workbook                           */
  dtsitWord2007 = 295,       /* Office Open XML word-processing document           */
  dtsitPowerPoint2007 = 328  /* Office Open XML presentation                       */
};

/* Output format of a conversion: UTF-8 text. */
#define dtsOutputUtf8Text 238

/* dtsFileConvertJob2.flags */
#define dtsConvertJustDetectType 0x80 /* detect the type; write no text */

/* dtsOptions.fieldFlags */
#define dtsoFfSkipFilenameField 0x1          /* no "Filename:" line before the text          */
#define dtsoFfSkipDocumentProperties 0x2     /* leave out title, subject, author, keywords   */
#define dtsoFfHtmlShowLinks 0x4              /* write the target of every HTML link          */
#define dtsoFfHtmlNoHeaderFields 0x200       /* leave out HTML meta fields                   */
#define dtsoFfOfficeSkipHiddenContent 0x400  /* leave out hidden Word runs and sheets        */
#define dtsoFfXmlHideFieldNames 0x800        /* XML: text only, without element names        */
#define dtsoFfTableCellTabs 0x10000          /* table cells end with a tab, rows with a line */
#define dtsoFfMimeConvertAttachments 0x20000 /* mail: convert attachments, not only name them */

/* Message codes in dtsErrorInfo. */
enum dtsMessageCode {
  dtsErFileNotFound = 2,   /* the input file cannot be opened        */
  dtsErReadFailed = 3,     /* the input could not be read whole      */
  dtsErDamaged = 9,        /* the document is damaged                */
  dtsErUnsupported = 11,   /* the document kind is not converted     */
  dtsErOutputFailed = 12,  /* the output could not be written        */
  dtsErTooLarge = 14,      /* expansion or output over the budget    */
  dtsErEncrypted = 17,     /* the file is encrypted                  */
  dtsErInternal = 21       /* a conversion library failed unexpectedly */
};

/* Results of the entry points (16-bit). */
#define dtsResultOk 0
#define dtsResultFailed (-1)  /* messages in the job's error handler      */
#define dtsResultBadJob 1     /* malformed job or options; no message     */

/* ---- Records ----------------------------------------------------------- */

/* Process-wide options (dtssGetOptions / dtssSetOptions). */
struct dtsOptions {
  int32_t structSize = sizeof(dtsOptions);
  uint32_t fieldFlags = 0;       // dtsoFf* bits
  char homeDir[200] = {};        // the kit's home folder (NUL-terminated)
  char tempFileDir[200] = {};    // folder for the kit's own work files
  int64_t maxExpandedBytes = 0;  // bytes a conversion may decompress, over all members
  int64_t maxOutputBytes = 0;    // bytes of text a conversion may write
  int32_t maxNestingDepth = 0;   // mail inside mail inside ... converted to this depth
};

/* Further process-wide options whose values are texts. dtssGetOptions2 fills
   the pointers with texts it copies into the caller's buffer. */
struct dtsOptions2 {
  int32_t structSize = sizeof(dtsOptions2);
  const char* htmlIgnoreTags = nullptr;   // ";"-separated HTML elements whose content is left out
  const char* fallbackCharset = nullptr;  // charset of 8-bit text when detection is unsure
};

/* A document held by the caller. The kit seeks before every read; read
   returns the number of bytes copied (0 or less ends the input). */
struct dtsInputStream {
  const char* name = nullptr;  // used for typing (extension) and messages; may be null
  int64_t size = 0;
  void* userData = nullptr;
  void (*seek)(void* userData, int64_t position) = nullptr;
  long (*read)(void* userData, void* buffer, long length) = nullptr;
};

/* Where the text goes: a file, a fixed buffer, or a callback (first one set
   wins, in that order). The callback returns 0, or -1 to stop the conversion. */
struct dtsOutputInfo {
  const char* outputFile = nullptr;
  int32_t outputFormat = dtsOutputUtf8Text;
  char* outputBuffer = nullptr;  // text beyond its length is dropped, not an error
  int64_t outputBufferLength = 0;
  int64_t outputBytes = 0;  // out: bytes written (to the buffer: at most its length)
  int (*outputCallback)(void* callbackData, const char* text, int length) = nullptr;
  void* callbackData = nullptr;
};

/* Messages of one conversion. Made and destroyed by the caller with room for
   a number of messages and of text bytes; the kit only appends into that
   room (a message that does not fit is dropped). */
class dtsErrorInfo {
 public:
  dtsErrorInfo(int maxMessages, int maxBytes)
      : maxMessages_(maxMessages > 0 ? maxMessages : 0),
        maxBytes_(maxBytes > 0 ? maxBytes : 0),
        count_(0),
        used_(0),
        codes_(new int[maxMessages_ > 0 ? maxMessages_ : 1]),
        offsets_(new int[maxMessages_ > 0 ? maxMessages_ : 1]),
        text_(new char[maxBytes_ > 0 ? maxBytes_ : 1]) {}
  ~dtsErrorInfo() {
    delete[] codes_;
    delete[] offsets_;
    delete[] text_;
  }
  dtsErrorInfo(const dtsErrorInfo&) = delete;
  dtsErrorInfo& operator=(const dtsErrorInfo&) = delete;

  int getCount() const { return count_; }
  /* The code of message i, or 0 when there is none. */
  int getMessageCode(int i) const { return i >= 0 && i < count_ ? codes_[i] : 0; }
  /* The text of message i ("" when there is none). */
  const char* getMessage(int i) const { return i >= 0 && i < count_ ? text_ + offsets_[i] : ""; }
  void clear() {
    count_ = 0;
    used_ = 0;
  }
  /* Used by the kit: appends a message when there is room for it. */
  void handleMessage(int code, const char* text) {
    if (count_ >= maxMessages_) return;
    if (text == nullptr) text = "";
    const int length = static_cast<int>(strlen(text));
    if (used_ + length + 1 > maxBytes_) return;
    memcpy(text_ + used_, text, length + 1);
    codes_[count_] = code;
    offsets_[count_] = used_;
    used_ += length + 1;
    ++count_;
  }

 private:
  int maxMessages_;
  int maxBytes_;
  int count_;
  int used_;
  int* codes_;    /* one per message */
  int* offsets_;  /* start of each message in text_ */
  char* text_;    /* the messages, each NUL-terminated */
};

/* One conversion or type detection. */
struct dtsFileConvertJob2 {
  int32_t structSize = sizeof(dtsFileConvertJob2);
  const char* inputFile = nullptr;        // a file, or null when inputStream is set
  dtsInputStream* inputStream = nullptr;
  dtsOutputInfo* output = nullptr;        // may be null with dtsConvertJustDetectType
  uint32_t flags = 0;                     // dtsConvertJustDetectType or 0
  int32_t typeId = 0;                     // the input's type when known; 0 = detect
  dtsErrorInfo* errorHandler = nullptr;   // may be null: messages are then lost
  int32_t detectedTypeId = 0;             // out: the type the kit found (0 when none)
};

/* ---- Entry points -------------------------------------------------------- */
extern "C" {

/* Converts or types one document; *result is dtsResultOk, dtsResultFailed
   (messages in the job's error handler) or dtsResultBadJob. */
void dtssConvertFile2(dtsFileConvertJob2* job, short* result);

void dtssGetOptions(dtsOptions* options, short* result);
void dtssSetOptions(const dtsOptions* options, short* result);

/* With a null buffer or a size of 0: *size := the bytes the texts of
   dtsOptions2 need. With a buffer of at least that size: the texts are
   copied into it and the pointers of options2 point at them. */
void dtssGetOptions2(dtsOptions2* options2, char* buffer, int32_t bufferSize, int32_t* size);
void dtssSetOptions2(const dtsOptions2* options2, short* result);

/* External viewers are not offered by this kit: *result is dtsResultBadJob. */
void dtsRegisterViewer(int32_t typeId, void* viewer, short* result);

/* Starts the kit's debug log (path null or empty stops it). */
void dtssDebugLogEx(const char* path, uint32_t flags);

}

#endif /* DTSEARCH_DTS_KIT_H */

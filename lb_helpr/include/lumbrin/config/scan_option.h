// scan_option.h - the scan option: the set of filters a host scans with.
//
// Filters are added while the scan option is the host's alone; the first
// scan section prepares it once (separator table, compiled keyword option,
// header fields, summed needs) and from then on it is read-only and shared by
// all scan threads. The scan-option string (save, import, dump) is its text form.
#ifndef LUMBRIN_CONFIG_SCAN_OPTION_H
#define LUMBRIN_CONFIG_SCAN_OPTION_H

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "lumbrin/api/lb_data.h"
#include "lumbrin/common/lb_string.h"
#include "lumbrin/config/filter_types.h"

struct LbScanOption;
struct tagLbSRoot;

struct tagLbNameInfo {
  cString strName;     // name
  cString strCharset;  // charset of the name
  int32_t iNumber;     // running number
};

// Growable array of filter option pointers (malloc'd, zero-filled growth).
class CVec_FilterOptionPtr {
 public:
  CVec_FilterOptionPtr(uint32_t capacity = 32, uint32_t step = 16);
  ~CVec_FilterOptionPtr();
  CVec_FilterOptionPtr(const CVec_FilterOptionPtr&) = delete;
  CVec_FilterOptionPtr& operator=(const CVec_FilterOptionPtr&) = delete;

  uint32_t size() const { return count_; }
  uint32_t capacity() const { return capacity_; }
  tagLbSFilterOption* elementAt(unsigned i) const;
  bool push_back(tagLbSFilterOption* option);
  void erase();
  void freeElements();  // clears and frees every option
  tagLbSFilterOption** data() { return items_; }

 private:
  uint32_t step_;               // growth step
  tagLbSFilterOption** items_;  // malloc'd array
  uint32_t count_;              // used entries
  uint32_t capacity_;           // allocated entries
};

class CLbSScanOption {
 public:
  static const char* const m_szNameSep;        // "\t"
  static const char* const m_szFilterInfoSep;  // "\r\n"

  CLbSScanOption(const char* name, const char* charset);
  ~CLbSScanOption();
  CLbSScanOption(const CLbSScanOption&) = delete;
  CLbSScanOption& operator=(const CLbSScanOption&) = delete;

  // Takes the option and its handle (both malloc'd) when it returns true and
  // the UUID is new; a filter whose UUID is already held is accepted but
  // stays the caller's. Refused (false) once prepared.
  bool AddFilter(tagLbData* filter);
  // A kind-2 handle kept and freed by the scan option; null outside the filters.
  tagLbData* GetFilterByIndex(int i);
  cString GetFilterUtf8NameByIndex(int i, int* type);
  cString GetScanOptionUtf8Name();

  // Preparation steps, in this order.
  bool BuildSortedSeperator(const char* defaultSet);
  bool InitLbScanOption();
  bool InitializeExportedFieldVect();
  bool InitializeScanFlag();

  int GetIndexOfSeperator(const char* set) const;
  int GetHeaderFiledIndex(const char* name) const;
  int GetDLPHeaderFiledIndex(const char* name) const;
  void ClearScanOption();

  // Scan-option string. Gen/Dump throw CLbError 23 (no temp name), 24 (a
  // file did not open) or 5 (text did not fit); Import throws 0x1305 for a
  // line without its TAB separators and leaves the option empty on failure.
  tagLbSRoot* GetNativeSetting();
  int CalcuateSize4FilterInfo();
  char* GenScanOptionString();
  bool ImportScanOptionString(const char* text);
  bool DumpScanOptionString(char* path);

  // Accessors.
  const cString& GetName() const { return m_nameInfo.strName; }
  const cString& GetCharset() const { return m_nameInfo.strCharset; }
  uint32_t GetFilterCount() const { return m_filters.size(); }
  tagLbSFilterOption** GetFilterArray() { return m_filters.data(); }
  tagLbSFilterOption* GetFilter(unsigned i) const { return m_filters.elementAt(i); }
  char** GetSeparatorTable() const { return m_ppSeparators; }
  int GetSeparatorCount() const { return m_iSeparatorCount; }
  LbScanOption* GetCompiledOption() const { return m_pCompiled; }
  LbScanOption** GetCompiledOptionSlot() { return &m_pCompiled; }
  // The prepared bit is read without a lock by every thread that opens a
  // section and set once under the preparation lock: acquire and release
  // make the prepared state visible with the bit.
  bool IsPrepared() const { return (m_uiState.load(std::memory_order_acquire) & 1u) != 0; }
  void SetPrepared() { m_uiState.fetch_or(1u, std::memory_order_release); }
  uint8_t NeedAttachment() const { return m_bNeedAttachment; }
  uint64_t MaxAttachSize() const { return m_uiMaxAttachSize; }
  uint8_t NeedAttachContent() const { return m_bNeedAttachContent; }
  uint32_t ScanFlags() const { return m_uiScanFlags; }
  uint8_t DLPScanBody() const { return m_bDLPScanBody; }
  uint8_t DLPScanAttachment() const { return m_bDLPScanAttachment; }
  const std::vector<cString>& ExportedFields() const { return m_exportedFields; }
  const std::vector<cString>& DLPHeaderFields() const { return m_dlpHeaderFields; }
  bool HasContentTypeName() const { return m_bContentTypeName != 0; }
  void* GetDLPEngine() const { return m_pDLPEngine; }
  void SetDLPEngine(void* engine) { m_pDLPEngine = engine; }

 private:
  bool collectFilterNames(const tagLbSFilterOption* option, std::vector<cString>& names,
                          std::vector<cString>& dlpNames) const;
  bool setHeaderFieldFlags(tagLbSFilterOption* option);
  bool buildFilterLines(cString& out, std::vector<cString>* pieces);

  tagLbNameInfo m_nameInfo;
  std::map<tagLbUuidStruc, int32_t, LbUuidLess> m_uuidMap;  // UUID -> 1-based position
  CVec_FilterOptionPtr m_filters;                           // owned options
  LbScanOption* m_pCompiled;                                // keyword engine's compiled option
  char** m_ppSeparators;                                    // separator table (malloc'd texts)
  int32_t m_iSeparatorCount;
  std::vector<tagLbData*> m_handles;  // kind-2 handles owned
  std::atomic<uint32_t> m_uiState;    // bit 0 prepared
  uint8_t m_bDLPScanBody;
  uint8_t m_bDLPScanAttachment;
  uint8_t m_bNeedAttachment;
  uint64_t m_uiMaxAttachSize;
  uint8_t m_bNeedAttachContent;
  uint32_t m_uiScanFlags;
  std::vector<cString> m_exportedFields;   // lower case
  std::vector<cString> m_dlpHeaderFields;  // lower case
  uint8_t m_bContentTypeName;              // "content-type/name" exported
  void* m_pDLPEngine;                      // DLP policy engine or null
};

// Trace dumps of the exported-field record (trace level 60).
void dump_str_2_pair(const tagLbSStr2PairLink* record);
void dump_a_pair(const tagLbSPairLink* chain);

#endif

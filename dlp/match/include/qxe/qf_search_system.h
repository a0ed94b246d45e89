// qf_search_system.h - the fingerprint search system of the DLP matching
// core: which registered files hold the signatures of a scanned document,
// how strongly (match level) and under which fingerprint source.
//
// A repository is a directory of four files built offline (see
// FidIndexSearchEngine below for the layout). The system is configured once
// per process (qfInitSearchSystem), started over one repository
// (qfStartSearchEngine), searched by any number of threads at once and
// stopped again. Starts are counted: each successful start is matched by one
// stop, and the tables are released with the last stop, never while a search
// reads them (searches hold the tables shared; start and stop exclusively).
//
// Codes: 0 success; -1 wrong state; -3 invalid argument; -4 no memory; -5 a
// table or header file that cannot be opened, read or has a wrong size; -8
// configuration errors; -9 invalid table name; -112 and -113 a weak or strong
// table that does not agree with its block index.
#ifndef QXE_QF_SEARCH_SYSTEM_H
#define QXE_QF_SEARCH_SYSTEM_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "qxe/qf_config.h"
#include "qxe/qxeLog.h"

enum { QF_SEARCH_WEAK = 0x01, QF_SEARCH_STRONG = 0x10 };
enum { QF_MATCH_LOW = 0, QF_MATCH_MEDIUM = 1, QF_MATCH_HIGH = 2 };

#pragma pack(push, 1)
struct SearchTableMetaData {  // 12 bytes, little-endian
  int64_t fid_base;
  int32_t sig_gen_level;
};
struct _SearchTableElement {  // 16 bytes, little-endian
  unsigned char signature[8];
  int32_t fid;
  int32_t srcID;
};
struct SigBlockIndexEntry {
  uint32_t start;
  uint32_t end;  // one past the last entry; 0: empty block
};
#pragma pack(pop)

const uint32_t kSigBlockCount = 65536;

struct FileSourceIDInfo {
  int32_t fid;
  int32_t srcID;
};

struct SigSearchFidRet {
  uint32_t sig_find_num;
  uint32_t fid_num;
  int64_t* fileID;
  int32_t* srcID;
  uint32_t* freq;
  int32_t* match_level;
};

struct SigSearchFidResult {
  uint32_t sig_find_num;
  uint32_t fid_num;
  int64_t* fileID;
  int32_t* srcID;
  uint32_t* freq;
  int32_t* match_level;
  uint32_t* bFind;  // per query signature
  uint32_t* st_pos;
  uint32_t* en_pos;
};

// The tables of one repository: only the two block indexes are resident,
// the tables stay in their files and every search opens its own handles.
// Files: T.wtbl sorted signatures; T.stbl sorted 16-byte elements; T.wmeta
// and T.smeta a 12-byte header and 65536 block entries over the first two
// signature bytes (big-endian block number).
class FidIndexSearchEngine {
 public:
  FidIndexSearchEngine();
  ~FidIndexSearchEngine();
  FidIndexSearchEngine(const FidIndexSearchEngine&) = delete;
  FidIndexSearchEngine& operator=(const FidIndexSearchEngine&) = delete;

  int32_t setConfig(const IndexSysConfiguration& config);
  int32_t Init(const char* directory, int32_t type, SearchTableMetaData& header);
  int32_t Clear();
  bool isLoaded() const { return loaded; }
  // Strong search of n signatures (ascending): found flag and element range.
  int32_t SearchSignatures(const unsigned char* sigs, uint32_t n, uint32_t& found, uint32_t* bFind, uint32_t* stPos,
                           uint32_t* enPos) const;
  // The same strong search one signature at a time, without batching: the
  // reference the batched search must agree with.
  int32_t SearchSignaturesEach(const unsigned char* sigs, uint32_t n, uint32_t& found, uint32_t* bFind, uint32_t* stPos,
                               uint32_t* enPos) const;
  // Weak search: found flag and index (or insertion index) per signature.
  int32_t SearchSignatures(const unsigned char* sigs, uint32_t n, uint32_t& found, uint32_t* bFind,
                           uint32_t* pos) const;
  // Reads elements [first, first + count) of the strong table.
  int32_t ReadStrongElements(uint32_t first, uint32_t count, _SearchTableElement* out) const;
  int32_t getSearchTableMetaData(int32_t type, SearchTableMetaData& header) const;
  int32_t getSearchTableMetaData(const char* directory, int32_t type, SearchTableMetaData& header) const;
  int32_t gen_search_table_path(const char* directory, char* weakTable, char* weakHeader, char* strongTable,
                                char* strongHeader) const;
  uint32_t strongChunk() const { return strongChunkSize; }

 private:
  int32_t loadIndex(const char* tablePath, const char* headerPath, bool strong, SearchTableMetaData& header,
                    SigBlockIndexEntry*& index);

  bool configured = false;
  bool loaded = false;
  uint32_t weakChunkSize = 0;
  uint32_t strongChunkSize = 0;
  char fileNames[4][40];
  char paths[4][210];
  SigBlockIndexEntry* weakIndex = nullptr;
  SigBlockIndexEntry* strongIndex = nullptr;
};

int CompareSignature(const unsigned char* a, const unsigned char* b);
uint32_t getSignatureBlockNo(const unsigned char* s);
int32_t QuickSortSignature(unsigned char* sigs, uint32_t n);
// True when all 8 bytes are equal; when the first two (the block) are.
bool IsSignatureEqual(const unsigned char* a, const unsigned char* b);
bool IsSignatureInSameBlock(const unsigned char* a, const unsigned char* b);
// Every 8-byte value is a signature.
bool IsValidSignature(const unsigned char* s);
void SwapSignature(unsigned char* a, unsigned char* b);
// Called where a search reports a failure; writes nothing.
void LogSignature(LogLevel_e level, const unsigned char* s);

// Table readers over an open table file (0, or -5 with the table's message):
// count strong elements (16 bytes) from index; one weak signature (8 bytes).
int32_t get_sig_fid_ele(FILE* file, uint32_t index, uint32_t count, _SearchTableElement* out);
int32_t get_sig_in_weak_search_table(FILE* file, uint32_t index, unsigned char sig[8]);
// Entry counts from the file size (the position is kept): strong elements
// (size a non-zero multiple of 16), weak signatures (0, or a multiple of 8),
// and the 8-byte records of a file-id file (at least one) for the building
// tools.
int32_t chk_search_table_ele_num(FILE* file, uint32_t& count);
int32_t chk_sig_num_in_weak_search_table(FILE* file, uint32_t* count);
int32_t get_search_table_ele_num(FILE* file, uint32_t& count);
int32_t get_sig_num_in_weak_search_table(FILE* file, uint32_t* count);
int32_t get_search_table_fid_num(FILE* file, uint32_t& count);

int32_t qfInitSearchSystem(const char* configPath);
int32_t qfStartSearchEngine(const char* directory, int32_t type, int32_t* level);
int32_t qfStopSearchEngine();
int32_t qfDestroySearchSystem();
int32_t qfSearchSignatures(uint32_t sigNum, const unsigned char* sigs, uint32_t fsz, SigSearchFidResult& result);
int32_t qfSearchSignatures(uint32_t sigNum, const unsigned char* sigs, uint32_t fsz, SigSearchFidRet& result);
int32_t qfSearchSignatures(uint32_t sigNum, const unsigned char* sigs, uint32_t& fidNum, int64_t** fileID,
                           int32_t** srcID);
int32_t qfSearchSignatures(uint32_t sigNum, const unsigned char* sigs, uint32_t& sigFindNum, uint32_t* bFind,
                           uint32_t* pos);
int32_t qfSearchSignatures(uint32_t sigNum, const unsigned char* sigs, uint32_t& sigFindNum);
void qfFreeSigSearchFidResultStruct(SigSearchFidResult& result);
void qfFreeSigSearchFidRetStruct(SigSearchFidRet& result);
int32_t qfGetSearchTableSigGenLevel(int32_t& level, int32_t type);
// The level of another directory's tables, without starting anything.
int32_t qfGetSearchTableSigGenLevel(int32_t& level, const char* directory, int32_t type);
int32_t getSigMatchLevel(int32_t& level, const char* name);
int32_t getSigMatchLevelName(char* dst, int32_t size, int32_t level);
int32_t is_search_system_init(uint32_t* out);
// Match level of a file with freq hits among n query signatures.
int32_t calcMatchLevel(uint32_t freq, uint32_t n, uint32_t fsz);

#endif  // QXE_QF_SEARCH_SYSTEM_H

// text_cache.h - converted texts kept per thread for reuse.
//
// With option EnableTextExtractCache on, the document conversion keeps each
// work file it produced under the entity's cache key, so that the next
// conversion of the same key on the same thread reuses the file. One
// process-wide map holds a sub-map per thread (kernel thread id); the
// library's own reader/writer lock guards it. Each thread sees and clears
// only its own entries; files stay until that thread clears them.
#ifndef LUMBRIN_EXTRACT_TEXT_CACHE_H
#define LUMBRIN_EXTRACT_TEXT_CACHE_H

#include <cstddef>
#include <string>

// The cached file of the key on the calling thread, or null. The text stays
// valid until the thread's entries are cleared.
const char* getTextExtractCacheFile(const char* key);
// Adds (key, path) for the calling thread unless the key is there already.
void updateCacheFileMappingInfo(const char* key, const char* path);
// Removes the calling thread's cached files and forgets them.
void clearTextExtractCacheFiles();
// True when the path is a cache file of the calling thread (such an output
// is kept when the extraction output is released).
bool isTextExtractCacheFile(const char* path);

// The cache key of content: "%s_%d" of a file path and its size, or "%p_%d"
// of a memory address and its size; with content given (the cache is on),
// followed by "_" and the SHA-256 of it in hex, so that a reused address or
// path with other content never finds an earlier text, crafted content
// included. At most 2047 characters.
std::string lb_MakeTextCacheKey(const char* pathOrAddress, bool isFile, const char* data, size_t size);

#endif

// kvmsg_bench - the MIME library stand-in beside GMime alone on the same
// mail files.
//
// parse_walk_write/<size>/{kvmsg,gmime}: parse a mail file, walk every
//   entity decoding its body, write the message back to a file. Sizes 100KB,
//   1MB, 30MB (a text/HTML alternative and one base64 attachment) and an
//   adversarial 1MB mail of 2000 small parts.
// headers/50000/{kvmsg,gmime}: parse a 880 KB mail whose header section is
//   50,000 short lines (an EICAR attachment behind them), read every header
//   field of every entity (name and value), write it back; counter: the
//   peak resident size above the size before the runs (MB).
// insert_text/10KB/{kvmsg,gmime}: parse a 10 KB mail from memory, put a
//   disclaimer at the bottom of its plain and HTML bodies, write it back.
// stream/50MB/{kvmsg,gmime}: the mail model's streaming of a 50 MB mail
//   (2 MB memory resource, moved to a file when full), then parse, walk and
//   write; counters: peak resident memory above the resident size before
//   the runs (MB) and the
//   largest memory resource (MB), which must stay at the 2 MB bound.
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kvmsg/kvmsg.h"

namespace {

// Puts a CR before each LF, so "a\nb" becomes "a\r\nb". It does not look for a CR already there,
// so pass it only text with bare LF; the builders below append their ready CRLF pieces outside
// this call.
std::string Crlf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Builds the attachment body. g_base64_encode gives one unbroken string, which is cut here into
// the 76-character lines of MIME; for 0 raw bytes the result is empty.
std::string Base64Lines(size_t raw_bytes) {
  std::string raw(raw_bytes, '\0');
  // The bytes depend on the index alone, so every run and both libraries get the same mail. Byte
  // 1, for example, is 2654435761 >> 13 = 324027, of which the cast keeps the low eight bits, 187.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>((i * 2654435761u) >> 13);
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
  std::string flat(encoded);
  g_free(encoded);
  std::string lines;
  // Each 76 characters gain a CRLF, which is one extra byte per 38: 760 characters need 20 more
  // for ten lines. A shorter last line may need a little more, and the string then grows by
  // itself.
  lines.reserve(flat.size() + flat.size() / 38);
  for (size_t i = 0; i < flat.size(); i += 76) lines += flat.substr(i, 76) + "\r\n";
  return lines;
}

// The 40 text lines go in twice, as plain text and inside the HTML, and take 4140 bytes after
// Crlf. The attachment fills what is left, so the size asked for is met closely but not to the
// byte.
std::string MailOfSize(size_t total) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Line " + std::to_string(i) + " of the quarterly report, numbers attached.\n";
  std::string head = Crlf(
      "From: Alice <alice@example.com>\nTo: bob@example.com\nSubject: =?UTF-8?Q?Quartalsbericht_f=C3=BCr_Q3?=\n"
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"outer\"\n\n--outer\n"
      "Content-Type: multipart/alternative; boundary=\"alt\"\n\n--alt\nContent-Type: text/plain; charset=utf-8\n\n" +
      text + "--alt\nContent-Type: text/html; charset=utf-8\n\n<html><body><pre>" + text +
      "</pre></body></html>\n--alt--\n\n--outer\nContent-Type: application/octet-stream; name=\"report.bin\"\n"
      "Content-Disposition: attachment; filename=\"report.bin\"\nContent-Transfer-Encoding: base64\n\n");
  std::string tail = "--outer--\r\n";
  // The sizes are unsigned, so the comparison must come before the subtraction. A total smaller
  // than the fixed parts gives room 0 and an empty attachment, not a wrapped huge number.
  size_t room = total > head.size() + tail.size() ? total - head.size() - tail.size() : 0;
  // 57 raw bytes make one line of 76 characters plus CRLF, 78 bytes in the mail. A room of 780
  // therefore takes 570 raw bytes, which come out as ten full lines.
  return head + Base64Lines(room * 57 / 78) + tail;
}

// Each part takes about 500 bytes, 400 of them the letter q, so 2000 parts come to about 1 MB. The
// =3D at the end of each body is an escaped equals sign, which gives the quoted-printable decoder
// something to replace.
std::string ManyPartsMail(int parts) {
  std::string mail = Crlf("From: a@example.com\nSubject: many\nContent-Type: multipart/mixed; boundary=\"m\"\n\n");
  for (int i = 0; i < parts; ++i)
    mail += Crlf("--m\nContent-Type: text/plain; name=\"p" + std::to_string(i) +
                 ".txt\"\nContent-Transfer-Encoding: quoted-printable\n\n" + std::string(400, 'q') + "=3D\n");
  return mail + "--m--\r\n";
}

// A mail whose header section is `lines` short fields in front of a
// multipart with an attachment.
std::string ManyHeadersMail(int lines) {
  // The numbered fields stand before From and Content-Type, so a parser has to get through all of
  // them before it learns that the mail is a multipart. The index is in the name too, so no two of
  // these fields share a name.
  std::string mail;
  for (int i = 0; i < lines; ++i) mail += "X-H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
  return mail + Crlf(
                    "From: a@example.com\nSubject: many headers\nMIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"m\"\n\n--m\nContent-Type: text/plain\n\n"
                    "The file is attached.\n--m\nContent-Type: application/octet-stream; name=\"eicar.com\"\n"
                    "Content-Transfer-Encoding: base64\n\n"
                    "WDVPIVAlQEFQWzRcUFpYNTQoUF4pN0NDKTd9JEVJQ0FSLVNUQU5EQVJELUFOVElWSVJVUy1URVNULUZJTEUhJEgrSCo=\n"
                    "--m--\n");
}

// Mail files written once per process into a private folder.
class Samples {
 public:
  // The files are written on the first call, by whichever benchmark gets there first, and the
  // object lives until the process exits. References from Path and Folder therefore stay valid
  // throughout a benchmark.
  static Samples& Get() {
    static Samples samples;
    return samples;
  }
  // The name is a key given to Write in the constructor, such as "1MB_2000parts", not a file name.
  // An unknown key makes at() throw std::out_of_range.
  const std::string& Path(const std::string& name) { return paths_.at(name); }
  const std::string& Folder() const { return folder_; }
  ~Samples() {
    std::string command = "rm -rf '" + folder_ + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", folder_.c_str());
  }

 private:
  Samples() {
    char pattern[] = "/tmp/kvmsg_benchXXXXXX";
    folder_ = mkdtemp(pattern) ? pattern : "/tmp";
    Write("100KB", MailOfSize(100 << 10));
    Write("1MB", MailOfSize(1 << 20));
    Write("30MB", MailOfSize(30 << 20));
    Write("50MB", MailOfSize(50 << 20));
    Write("1MB_2000parts", ManyPartsMail(2000));
    Write("10KB", MailOfSize(10 << 10));
    Write("50000headers", ManyHeadersMail(50000));
  }
  // The temporary stream is closed at the end of its statement, so the file is complete on disk
  // before its path can be looked up.
  void Write(const std::string& name, const std::string& text) {
    std::string path = folder_ + "/" + name + ".eml";
    std::ofstream(path, std::ios::binary) << text;
    paths_[name] = path;
  }
  std::string folder_;
  std::map<std::string, std::string> paths_;
};

// Setup shared by both libraries' benchmarks. Each benchmark function has its own static Started,
// so the constructor runs once per function, on first entry and ahead of the timed loop, and not
// just once per process.
struct Started {
  Started() {
    KvMsg_Initialize();
    // 2097152 bytes is 2 MB, the same bound as kChunk in StreamKvmsg; change both together.
    KvMsg_SetMaxBytesUsingMemResource(2097152);
    // This call to Samples::Get also writes the sample files if they are not there yet, which
    // keeps that work out of the timings. The string belongs to the static Samples object, so the
    // pointer stays good until exit.
    KvMsg_SetTmpDirPath(Samples::Get().Folder().c_str());
  }
};

// Opening with ate puts the position at the end, so tellg is the size. The path must be one that
// opens, because tellg answers -1 on a failed stream and the result here is unsigned.
uint64_t FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return static_cast<uint64_t>(in.tellg());
}

// kvmsg: parse + walk with content + write back. Answers false on a failure.
bool KvmsgParseWalkWrite(KvMsgResourceLocator* input, const std::string& out_path) {
  KvMsgMessage* message = KvMsg_CreateMailMessage(0);
  int status = message->Parse(input);
  bool ok = status == KVMSG_OK;
  // After a failed parse the walk starts at null and does nothing, and the && below skips the
  // write. There is no early return, so the output locator and the message are deleted on both
  // paths.
  for (KvMsgEntity* e = ok ? message->GetRootEntity() : nullptr; e; e = e->GetNextEntity()) {
    // Reset for each entity, so a GetContent that sets nothing cannot leave the pointer on the
    // locator deleted in the round before.
    KvMsgResourceLocator* content = nullptr;
    e->GetContent(&content);
    benchmark::DoNotOptimize(content);
    KvMsg_DeleteResourceLocator(content);
  }
  KvMsgResourceLocator* output = KvMsg_CreateResourceLocator(out_path.c_str(), KVMSG_RESOURCE_FILE, 0, 0, 1);
  ok = ok && message->WriteTo(output) == KVMSG_OK;
  KvMsg_DeleteResourceLocator(output);
  KvMsg_DeleteMailMessage(message);
  return ok;
}

// Callback for g_mime_message_foreach. Containers such as multiparts are not GMimePart objects and
// carry no body of their own, so they are passed over.
void DecodePart(GMimeObject*, GMimeObject* part, gpointer) {
  if (!GMIME_IS_PART(part)) return;
  // The wrapper still belongs to the part and must not be released here, unlike the sink created
  // below. It is null for a part without content.
  GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(part));
  if (!wrapper) return;
  GMimeStream* sink = g_mime_stream_null_new();
  // Writing the wrapper out is what undoes the base64 or quoted-printable encoding. The null
  // stream drops the decoded bytes, so only the decoding is measured and not the storing.
  g_mime_data_wrapper_write_to_stream(wrapper, sink);
  g_object_unref(sink);
}

bool GmimeParseWalkWrite(GMimeStream* input, const std::string& out_path) {
  GMimeParser* parser = g_mime_parser_new_with_stream(input);
  // With a persistent stream the parts refer back to the input instead of holding copies of their
  // bodies. The input must therefore stay open until the message has been walked and written,
  // which is why the callers release it only afterwards.
  g_mime_parser_set_persist_stream(parser, TRUE);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  if (!message) return false;
  g_mime_message_foreach(message, DecodePart, nullptr);
  GMimeStream* output = g_mime_stream_file_open(out_path.c_str(), "wb", nullptr);
  // The null test comes first, so an output file that cannot be opened makes the run a failure
  // without a write being tried.
  bool ok = output && g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, output) >= 0;
  if (output) g_object_unref(output);
  g_object_unref(message);
  unlink(out_path.c_str());
  return ok;
}

void ParseWalkWriteKvmsg(benchmark::State& state, const std::string& name) {
  static Started started;
  const std::string& path = Samples::Get().Path(name);
  std::string out = Samples::Get().Folder() + "/kvmsg_out.eml";
  for (auto _ : state) {
    KvMsgResourceLocator* input = KvMsg_CreateResourceLocator(path.c_str(), KVMSG_RESOURCE_FILE, 0, 0, 0);
    if (!KvmsgParseWalkWrite(input, out)) state.SkipWithError("kvmsg failed");
  }
  // Counts the mail's size once per iteration, so the reported rate is input mail per second,
  // although each run also writes the mail out.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(path)));
}

void ParseWalkWriteGmime(benchmark::State& state, const std::string& name) {
  static Started started;
  const std::string& path = Samples::Get().Path(name);
  std::string out = Samples::Get().Folder() + "/gmime_out.eml";
  for (auto _ : state) {
    GMimeStream* input = g_mime_stream_file_open(path.c_str(), "rb", nullptr);
    if (!GmimeParseWalkWrite(input, out)) state.SkipWithError("gmime failed");
    // Released only now because the message read its part bodies from this stream while it was
    // being written.
    g_object_unref(input);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(path)));
}

// istreambuf_iterator takes the bytes as they are, so blanks and CRLF survive. A file that cannot
// be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void InsertTextKvmsg(benchmark::State& state) {
  static Started started;
  std::string mail = ReadFile(Samples::Get().Path("10KB"));
  // One output buffer of 1 MB for all iterations, far more than a 10 KB mail with two short
  // disclaimers needs. The mail, the disclaimer and this buffer are made outside the loop, so they
  // outlast the locators built on them.
  std::vector<char> out(1 << 20);
  const std::string disclaimer = "This mail was scanned. Confidential: do not forward.";
  for (auto _ : state) {
    KvMsgMessage* message = KvMsg_CreateMailMessage(0);
    message->Parse(KvMsg_CreateResourceLocator(mail.data(), KVMSG_RESOURCE_MEMORY, mail.size(), mail.size(), 1));
    KvMsgResourceLocator* text =
        KvMsg_CreateResourceLocator(disclaimer.data(), KVMSG_RESOURCE_MEMORY, disclaimer.size(), disclaimer.size(), 0);
    // The two flags are joined, so one call covers both the plain and the HTML body; the GMime
    // side has to edit them one after the other.
    int status =
        message->InsertText(KVMSG_INSERT_BOTTOM, text, KVMSG_INSERT_PLAIN | KVMSG_INSERT_HTML, "utf-8", "utf-8");
    KvMsg_DeleteResourceLocator(text);
    KvMsgResourceLocator* output =
        KvMsg_CreateResourceLocator(out.data(), KVMSG_RESOURCE_MEMORY, out.size(), out.size(), 0);
    if (status != KVMSG_OK || message->WriteTo(output) != KVMSG_OK) state.SkipWithError("kvmsg insert failed");
    KvMsg_DeleteResourceLocator(output);
    KvMsg_DeleteMailMessage(message);
  }
  state.SetItemsProcessed(state.iterations());
}

// What FindText hands back. The pointers are borrowed from the message and are good only until it
// is released; null means that no such body was found.
struct TextParts {
  GMimePart* plain = nullptr;
  GMimePart* html = nullptr;
};

// Keeps the first text/plain and the first text/html part that is not an attachment; later ones do
// not replace them. In the 10KB mail these are the two parts of the alternative, and the
// octet-stream attachment already fails the text part test.
void FindText(GMimeObject*, GMimeObject* part, gpointer data) {
  auto* found = static_cast<TextParts*>(data);
  if (!GMIME_IS_TEXT_PART(part) || g_mime_part_is_attachment(GMIME_PART(part))) return;
  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (g_mime_content_type_is_type(type, "text", "plain") && !found->plain) found->plain = GMIME_PART(part);
  if (g_mime_content_type_is_type(type, "text", "html") && !found->html) found->html = GMIME_PART(part);
}

void InsertTextGmime(benchmark::State& state) {
  static Started started;
  std::string mail = ReadFile(Samples::Get().Path("10KB"));
  const std::string disclaimer = "This mail was scanned. Confidential: do not forward.";
  for (auto _ : state) {
    GMimeStream* input = g_mime_stream_mem_new_with_buffer(mail.data(), mail.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(input);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    // Made anew for each message: pointers left from the last round would belong to a released
    // message, and FindText would not overwrite them.
    TextParts parts;
    g_mime_message_foreach(message, FindText, &parts);
    for (GMimePart* part : {parts.plain, parts.html}) {
      if (!part) continue;
      // Returns a new string that has to be freed with g_free, or null, which is treated as an
      // empty body. The copy into body lets the text be extended and then set as the part's whole
      // new content.
      char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
      std::string body = text ? text : "";
      g_free(text);
      body += "\r\n" + disclaimer + "\r\n";
      g_mime_text_part_set_text(GMIME_TEXT_PART(part), body.c_str());
    }
    GMimeStream* output = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, output);
    benchmark::DoNotOptimize(output);
    g_object_unref(output);
    g_object_unref(message);
    g_object_unref(parser);
    g_object_unref(input);
  }
  state.SetItemsProcessed(state.iterations());
}

// Declared ahead because the header benchmarks use these before their definitions. All sizes are
// in bytes.
long PeakResident();
long CurrentResident();
void ResetPeak();

// kvmsg: parse, every header field of every entity, write back.
void HeadersKvmsg(benchmark::State& state) {
  static Started started;
  const std::string& path = Samples::Get().Path("50000headers");
  std::string out = Samples::Get().Folder() + "/kvmsg_headers_out.eml";
  // The order matters. Trimming first hands free heap pages of earlier benchmarks back to the
  // system, then the base is read, and the peak is reset last, so that a larger benchmark run
  // before this one does not show up in the counter.
  malloc_trim(0);
  const long base = CurrentResident();
  ResetPeak();
  size_t bytes = 0;
  for (auto _ : state) {
    KvMsgMessage* message = KvMsg_CreateMailMessage(0);
    bool ok = message->Parse(KvMsg_CreateResourceLocator(path.c_str(), KVMSG_RESOURCE_FILE, 0, 0, 0)) == KVMSG_OK;
    for (KvMsgEntity* e = ok ? message->GetRootEntity() : nullptr; e; e = e->GetNextEntity()) {
      // One field object is filled again for each index, and its strings are measured before the
      // next call. The loop runs until the first status other than KVMSG_OK.
      KvMsgHeaderField field;
      for (int i = 0; e->GetHeaderField(i, &field) == KVMSG_OK; ++i)
        bytes += std::strlen(field.name) + std::strlen(field.value);
    }
    KvMsgResourceLocator* output = KvMsg_CreateResourceLocator(out.c_str(), KVMSG_RESOURCE_FILE, 0, 0, 1);
    ok = ok && message->WriteTo(output) == KVMSG_OK;
    KvMsg_DeleteResourceLocator(output);
    KvMsg_DeleteMailMessage(message);
    if (!ok) state.SkipWithError("kvmsg failed");
  }
  // Keeps the sum in use, so the compiler cannot drop the strlen calls that stand for reading the
  // fields.
  benchmark::DoNotOptimize(bytes);
  // The base is taken once before the loop, so memory kept from one iteration to the next counts
  // as well. A base of 20971520 bytes and a peak of 52428800 would give 30.
  state.counters["peak_rss_above_start_MB"] = (PeakResident() - base) / 1048576.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(path)));
}

// GMime alone: the same, through GMime's header lists.
void GmimeHeaders(GMimeObject* object, size_t* bytes) {
  // An object without a header list counts as having no fields, and a field without a value adds
  // only the length of its name.
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  int count = list ? g_mime_header_list_get_count(list) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* value = g_mime_header_get_value(header);
    *bytes += std::strlen(g_mime_header_get_name(header)) + (value ? std::strlen(value) : 0);
  }
}

// Fits GmimeHeaders to the callback form of g_mime_message_foreach; data carries the running byte
// count.
void GmimeEntityHeaders(GMimeObject*, GMimeObject* part, gpointer data) {
  GmimeHeaders(part, static_cast<size_t*>(data));
}

void HeadersGmime(benchmark::State& state) {
  static Started started;
  const std::string& path = Samples::Get().Path("50000headers");
  std::string out = Samples::Get().Folder() + "/gmime_headers_out.eml";
  malloc_trim(0);
  const long base = CurrentResident();
  ResetPeak();
  size_t bytes = 0;
  for (auto _ : state) {
    GMimeStream* input = g_mime_stream_file_open(path.c_str(), "rb", nullptr);
    GMimeParser* parser = g_mime_parser_new_with_stream(input);
    g_mime_parser_set_persist_stream(parser, TRUE);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    bool ok = message != nullptr;
    if (ok) {
      // The walk on the next line hands over the MIME parts but not the message object itself, so
      // the mail's own header section, where the 50,000 fields are, needs this direct call.
      GmimeHeaders(GMIME_OBJECT(message), &bytes);
      g_mime_message_foreach(message, GmimeEntityHeaders, &bytes);
      GMimeStream* output = g_mime_stream_file_open(out.c_str(), "wb", nullptr);
      ok = output && g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, output) >= 0;
      if (output) g_object_unref(output);
      g_object_unref(message);
    }
    g_object_unref(input);
    if (!ok) state.SkipWithError("gmime failed");
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["peak_rss_above_start_MB"] = (PeakResident() - base) / 1048576.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(path)));
}

// Peak resident memory since the last reset, in bytes.
long PeakResident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The rfind at position 0 is a starts-with test. The 6 skips "VmHWM:", atol passes over the
  // blanks and stops before the unit, and the kernel gives kB: "20480 kB" becomes 20971520 bytes.
  // Without such a line the answer is 0.
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  return 0;
}
// Reads the same file as PeakResident, but takes VmRSS, the resident size at this moment, which
// serves as the base of the peak counters.
long CurrentResident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  return 0;
}
// On Linux, writing 5 to clear_refs sets VmHWM back to the current resident size. The temporary
// stream is flushed when the statement ends, so the reset has been sent before the next line runs.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void StreamKvmsg(benchmark::State& state) {
  static Started started;
  const std::string& path = Samples::Get().Path("50MB");
  const size_t kChunk = 2097152;
  std::string out = Samples::Get().Folder() + "/stream_out.eml";
  double peak_mb = 0, largest_memory_mb = 0;
  // Allocated and filled with zeros before the base is read, so this read buffer is part of the
  // base. The stream_buffer made in each iteration is not, and adds up to 2 MB to the peak.
  std::vector<char> chunk(kChunk);
  // Peak above the resident size before the first run (buffers kept by
  // malloc between runs count too).
  malloc_trim(0);
  long base = CurrentResident();
  ResetPeak();
  for (auto _ : state) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    // The memory resource works on this buffer, so it is declared before the resource and lasts
    // for the whole iteration, past the move to a file.
    std::vector<char> stream_buffer(kChunk);
    KvMsgResourceLocator* resource = KvMsg_CreateResourceLocator(stream_buffer.data(), 1, kChunk, 0, 1);
    KvMsgWriter* writer = resource->OpenWriter(0);
    uint64_t total = 0;
    size_t n;
    while ((n = std::fread(chunk.data(), 1, kChunk, in)) > 0) {
      // The first 2 MB chunk fills the memory resource. The second is not taken whole, which leads
      // to the move below; after it, the remaining chunks of the roughly 25 go straight to the
      // file through this same line.
      if (writer->Write(chunk.data(), n) == n) {
        total += n;
        continue;
      }
      // A short write to memory means that it is full. A short write after the move means that the
      // file failed, so reading stops, and the move can happen only once per iteration.
      if (resource->GetKind() != KVMSG_RESOURCE_MEMORY) break;
      largest_memory_mb = std::max(largest_memory_mb, resource->GetSize() / 1048576.0);
      std::string temp = Samples::Get().Folder() + "/stream_tmp.eml";
      KvMsgResourceLocator* file = KvMsg_CreateResourceLocator(temp.c_str(), 0, 0, 0, 1);
      // The memory writer is closed before a reader is opened on the same resource, and the
      // resource is deleted only after its content has been copied to the file.
      resource->CloseWriter(writer);
      KvMsgWriter* file_writer = file->OpenWriter(0);
      KvMsgReader* reader = resource->OpenReader();
      // total counts only chunks that were taken whole. The refused chunk is not in it and is
      // written in full after the switch, so it is neither lost nor counted twice.
      file_writer->Copy(reader, total);
      resource->ReleaseReader(reader);
      KvMsg_DeleteResourceLocator(resource);
      // From here both variables mean the file, so the rest of the loop, the CloseWriter after it
      // and the parse need not know whether a move took place.
      resource = file;
      writer = file_writer;
      total += writer->Write(chunk.data(), n);
    }
    std::fclose(in);
    resource->CloseWriter(writer);
    if (!KvmsgParseWalkWrite(resource, out)) state.SkipWithError("kvmsg stream failed");
    // ResetPeak runs only once, before the loop, and VmHWM does not fall by itself, so each
    // reading covers all iterations so far.
    peak_mb = std::max(peak_mb, (PeakResident() - base) / 1048576.0);
  }
  state.counters["peak_rss_above_start_MB"] = peak_mb;
  state.counters["largest_memory_resource_MB"] = largest_memory_mb;
}

void StreamGmime(benchmark::State& state) {
  static Started started;
  const std::string& path = Samples::Get().Path("50MB");
  std::string out = Samples::Get().Folder() + "/gmime_stream_out.eml";
  double peak_mb = 0;
  // Peak above the resident size before the first run (buffers kept by
  // malloc between runs count too).
  malloc_trim(0);
  long base = CurrentResident();
  ResetPeak();
  for (auto _ : state) {
    // GMime alone: the mail copied to a temporary file, parsed from it.
    std::string temp = Samples::Get().Folder() + "/gmime_stream_tmp.eml";
    std::ifstream src(path, std::ios::binary);
    // Copies through the stream buffers without holding the whole mail in memory, which would
    // spoil the peak figure. The output file is closed at the end of the statement, before GMime
    // opens it.
    std::ofstream(temp, std::ios::binary) << src.rdbuf();
    GMimeStream* input = g_mime_stream_file_open(temp.c_str(), "rb", nullptr);
    if (!GmimeParseWalkWrite(input, out)) state.SkipWithError("gmime stream failed");
    g_object_unref(input);
    // Removed only after the run, since the message reads its bodies from this file until it has
    // been written.
    unlink(temp.c_str());
    peak_mb = std::max(peak_mb, (PeakResident() - base) / 1048576.0);
  }
  state.counters["peak_rss_above_start_MB"] = peak_mb;
}

int Register() {
  // These strings serve both as part of the benchmark name and as the key for Samples::Path, so a
  // new size also needs a Write in the Samples constructor.
  for (const char* size : {"100KB", "1MB", "30MB", "1MB_2000parts"}) {
    std::string name = size;
    // The lambda captures name by value because the benchmarks run long after Register has
    // returned and its local string is gone.
    benchmark::RegisterBenchmark(("parse_walk_write/" + name + "/kvmsg").c_str(), [name](benchmark::State& s) {
      ParseWalkWriteKvmsg(s, name);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("parse_walk_write/" + name + "/gmime").c_str(), [name](benchmark::State& s) {
      ParseWalkWriteGmime(s, name);
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("headers/50000/kvmsg", HeadersKvmsg)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("headers/50000/gmime", HeadersGmime)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("insert_text/10KB/kvmsg", InsertTextKvmsg)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("insert_text/10KB/gmime", InsertTextGmime)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("stream/50MB/kvmsg", StreamKvmsg)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("stream/50MB/gmime", StreamGmime)->Unit(benchmark::kMillisecond);
  return 0;
}
// Initialising this variable is what calls Register, before main starts; its value is not read.
// Registering touches no sample files, so they are written only once a benchmark really runs.
int registered = Register();

}  // namespace

// Struct text throughput (MB/s) on a policy-like struct of about 10 MB: one
// vector of row texts per table, every row itself a struct text with one
// scalar per column, the whole collection carried as one scalar the way
// the serialized policy is stored.
#include <benchmark/benchmark.h>

#include <string>

#include "qfbasic/QFDataStruct.h"

namespace {

using qfbasic::QFDataStruct;
using qfbasic::QFStruct;

// Returns the row as text, not as a struct, so that it can be an element of a table's vector. The
// brackets, caret and backslash in the description give the encoder punctuation to handle beside
// plain words.
std::string buildRow(int table, int row) {
  QFStruct s;
  s.theScalar("id") = std::to_string(row);
  s.theScalar("name") = "rule(" + std::to_string(table) + ")#" + std::to_string(row);
  s.theScalar("description") = "matches <keywords> [and] {patterns} ^ $ * \\ in mail bodies";
  s.theScalar("is_active") = "true";
  s.theScalar("time_created") = "2013-05-07 09:03:01";
  return QFStruct::serialize(s, qfbasic::QF_FORMAT_STRUCT_TEXT);
}

const std::string& policyText() {
  static const std::string text = [] {
    QFStruct collection;
    // Counts the row texts before they are nested, so the final text is not exactly 10,485,760
    // bytes long.
    const size_t target = 10u << 20;
    size_t size = 0;
    for (int row = 0; size < target; ++row) {
      // Rows go to the 50 tables in turn, so table sizes differ by at most one row. Both loops
      // test the size, and filling stops with the row that reaches the target.
      for (int table = 0; table < 50 && size < target; ++table) {
        std::string rowText = buildRow(table, row);
        // The length is read before the next line moves the string away.
        size += rowText.size();
        collection.theVector("qf_table_" + std::to_string(table) + "_cllctn").push_back(std::move(rowText));
      }
    }
    QFStruct stored;
    stored.theScalar("TheDefaultInstanceName") = QFStruct::serialize(collection, qfbasic::QF_FORMAT_STRUCT_TEXT);
    return QFStruct::serialize(stored, qfbasic::QF_FORMAT_STRUCT_TEXT);
  }();
  return text;
}

void BM_StructTextDecode(benchmark::State& state) {
  const std::string& text = policyText();
  for (auto _ : state) {
    QFStruct stored = QFStruct::deserialize(text, qfbasic::QF_FORMAT_STRUCT_TEXT);
    // Decodes the second level from the scalar of the first. The rows inside the vectors stay text
    // and are not decoded.
    QFStruct collection =
        QFStruct::deserialize(stored.theScalar("TheDefaultInstanceName"), qfbasic::QF_FORMAT_STRUCT_TEXT);
    benchmark::DoNotOptimize(collection);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_StructTextEncode(benchmark::State& state) {
  const std::string& text = policyText();
  // The struct to be written is obtained by decoding before the loop, so just the two serialize
  // calls and the outer struct are timed.
  QFStruct stored = QFStruct::deserialize(text, qfbasic::QF_FORMAT_STRUCT_TEXT);
  QFStruct collection =
      QFStruct::deserialize(stored.theScalar("TheDefaultInstanceName"), qfbasic::QF_FORMAT_STRUCT_TEXT);
  for (auto _ : state) {
    QFStruct outer;
    outer.theScalar("TheDefaultInstanceName") = QFStruct::serialize(collection, qfbasic::QF_FORMAT_STRUCT_TEXT);
    std::string written = QFStruct::serialize(outer, qfbasic::QF_FORMAT_STRUCT_TEXT);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_EscapeOnly(benchmark::State& state) {
  const std::string& text = policyText();
  for (auto _ : state) {
    // New strings in each pass, so the time includes growing both buffers.
    std::string escaped;
    QFStruct::encode(text, escaped);
    std::string back;
    QFStruct::decode(escaped, back);
    benchmark::DoNotOptimize(back);
  }
  // Doubled because each pass handles the text twice, once encoding and once decoding.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()) * 2);
}

}  // namespace

BENCHMARK(BM_StructTextDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructTextEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscapeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

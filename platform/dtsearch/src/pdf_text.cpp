// pdf_text.cpp - text of PDF documents through poppler's C++ interface, page
// by page in reading order (the order pdftotext writes), after the
// document's title, subject, keywords and author. A document that needs a
// password to open is reported as encrypted.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>
#include <new>

#include "converters.h"

namespace dtskit {

namespace {

void silentPoppler(const std::string&, void*) {}

// An empty PDF, held open for the kit's life: poppler sets up its global
// tables with the first open document and tears them down with the last, and
// that set-up costs more than reading a page of text.
const char kEmptyPdf[] =
    "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
    "trailer<</Size 3/Root 1 0 R>>\n%%EOF\n";

void quietPopplerOnce() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(silentPoppler, nullptr); });
  static const std::unique_ptr<poppler::document> held(
      poppler::document::load_from_raw_data(kEmptyPdf, static_cast<int>(sizeof kEmptyPdf - 1)));
}

void emitUstring(const poppler::ustring& text, Conversion* conversion) {
  if (text.empty()) return;
  const poppler::byte_array utf8 = text.to_utf8();
  size_t size = utf8.size();
  while (size > 0 && utf8[size - 1] == '\0') --size;
  conversion->Emit(utf8.data(), size);
}

}  // namespace

void ConvertPdf(const Document& document, Conversion* conversion) {
  if (document.size() > static_cast<size_t>(INT_MAX)) {
    conversion->Fail(dtsErTooLarge, "the PDF is larger than the converter reads");
    return;
  }
  quietPopplerOnce();
  try {
    std::unique_ptr<poppler::document> pdf(poppler::document::load_from_raw_data(
        reinterpret_cast<const char*>(document.data()), static_cast<int>(document.size())));
    if (!pdf) {
      conversion->Fail(dtsErDamaged, "the PDF cannot be read");
      return;
    }
    if (pdf->is_locked()) {
      conversion->Fail(dtsErEncrypted, "the PDF is encrypted with a password");
      return;
    }
    if (!conversion->settings().Has(dtsoFfSkipDocumentProperties)) {
      for (const char* key : {"Title", "Subject", "Keywords", "Author"}) {
        emitUstring(pdf->info_key(key), conversion);
        conversion->EndLine();
      }
    }
    const int pages = pdf->pages();
    for (int index = 0; index < pages && !conversion->ShouldStop(); ++index) {
      std::unique_ptr<poppler::page> page(pdf->create_page(index));
      if (!page) continue;
      emitUstring(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout), conversion);
      conversion->EndLine();
    }
  } catch (const std::bad_alloc&) {
    conversion->Fail(dtsErTooLarge, "no memory to convert the PDF");
  } catch (const std::exception& error) {
    conversion->Fail(dtsErInternal, std::string("the PDF converter failed: ") + error.what());
  }
}

}  // namespace dtskit

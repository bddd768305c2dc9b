// XML documents and DTD text: the reader, and the writer over what it read.
#include <cstdint>
#include <string>

#include "fuzz_session.h"
#include "objects/kivobjects.h"
#include "xml/kivxml.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  KIVShell* shell = fuzzSession();
  std::string text(reinterpret_cast<char const*>(data), size);
  auto* cls = dynamic_cast<XmlClassValue*>(shell->rootList->atObj("XmlDocument", false));
  if (!cls) return 0;
  auto* doc = static_cast<XmlClassInstanceValue*>(cls->makeInstance(shell->interpreter, 0, RW_DEFAULT));
  doc->incRef();
  doc->readText(text.c_str(), KivString(""));
  if (doc->root) {
    xmlText(doc->root);
    doc->asString(nullptr, nullptr);
    Value* copy = doc->makeCopy();
    copy->incRef();
    copy->release();
  }
  doc->release();
  KXMLParser dtd(text.c_str(), KivString(""), nullptr, nullptr);
  dtd.parse_dtd(true);
  return 0;
}

// XML documents and DTD text: the reader, and the writer over what it read;
// then the bytes before the first NUL as the DTD of a document class (as
// `read class xml` makes one) and the bytes after it as a document of that
// class, validated against its tables.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_session.h"
#include "objects/kivobjects.h"
#include "xml/kivxml.h"

namespace {

void readAndWrite(XmlClassValue* cls, KivString const& bytes, KIVShell* shell) {
  auto* doc = static_cast<XmlClassInstanceValue*>(cls->makeInstance(shell->interpreter, 0, RW_DEFAULT));
  doc->incRef();
  doc->readText(bytes, KivString(""));
  if (doc->root) {
    xmlText(doc->root);
    doc->asString(nullptr, nullptr);
    Value* copy = doc->makeCopy();
    copy->incRef();
    copy->release();
  }
  doc->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  KIVShell* shell = fuzzSession();
  std::string text(reinterpret_cast<char const*>(data), size);
  auto* cls = dynamic_cast<XmlClassValue*>(shell->rootList->atObj("XmlDocument", false));
  if (!cls) return 0;
  readAndWrite(cls, KivString(text.data(), int(text.size())), shell);
  KXMLParser dtd(text.c_str(), KivString(""), nullptr, nullptr);
  dtd.parse_dtd(true);
  // One document class for the whole run; each input starts it without
  // tables, so that no input depends on the one before.
  static XmlClassValue* dtdClass = new XmlClassValue("", nullptr, false);
  delete dtdClass->elements;
  delete dtdClass->entities;
  dtdClass->elements = nullptr;
  dtdClass->entities = nullptr;
  size_t nul = text.find('\0');
  if (nul != std::string::npos && dtdClass->readDtd(KivString(text.data(), int(nul)), KivString("")))
    readAndWrite(dtdClass, KivString(text.data() + nul + 1, int(text.size() - nul - 1)), shell);
  return 0;
}

// A session with the XML module, documents read from texts, and the
// reader's messages as kivout shows them.
#ifndef KIV_TESTS_XML_FIXTURE_H
#define KIV_TESTS_XML_FIXTURE_H

#include <string>

#include "../session/session_fixture.h"
#include "objects/kivobjects.h"
#include "xml/kivxml.h"

class XmlTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    start({});
    output();
  }

  XmlClassValue* documentClass() {
    return dynamic_cast<XmlClassValue*>(shell->rootList->atObj("XmlDocument", false));
  }

  // A new document of a class (XmlDocument when none is given), held once.
  XmlClassInstanceValue* newDocument(XmlClassValue* cls = nullptr) {
    if (!cls) cls = documentClass();
    auto* doc = static_cast<XmlClassInstanceValue*>(cls->makeInstance(shell->interpreter, 0, RW_DEFAULT));
    doc->incRef();
    return doc;
  }

  struct Read {
    bool ok;
    std::string form;      // the text form of what was read
    std::string messages;  // the reader's messages, one a line
  };

  Read read(char const* text, XmlClassValue* cls = nullptr) {
    XmlClassInstanceValue* doc = newDocument(cls);
    bool ok = doc->readText(text, KivString("mem.xml"));
    std::string form = doc->asString(nullptr, nullptr).c_str();
    doc->release();
    return Read{ok, form, messages()};
  }

  // The messages written since the last call, without the error frame.
  std::string messages() {
    std::string out = output();
    std::string result;
    size_t at = 0;
    while ((at = out.find("XML(line=", at)) != std::string::npos) {
      size_t end = out.find('\n', at);
      std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      size_t frame = line.rfind(" (");
      if (frame != std::string::npos && line.back() == ')') line.erase(frame);
      result += line + "\n";
      at = end == std::string::npos ? out.size() : end;
    }
    return result;
  }
};

#endif

// The web-reader class and the mail handler that sends nothing.
#include "arrays/collectionvalues.h"
#include "session/results.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "io/filevalues.h"
#include "net/http_int.h"
#include "net/kivftp.h"
#include "objects/argaccess.h"
#include "arrays/stringvalues.h"

namespace {

// The field's value when it is a function, else null.
Value* functionField(Value* instance, char const* field, Interpreter* in) {
  Value* f = nullptr;
  return geinar(instance, field, in, "f", &f) && f && f->type == 'f' ? f : nullptr;
}

// Runs a function with held arguments; its result.
Value* runWith(Value* function, std::vector<Value*> args, Interpreter* in) {
  int n = int(args.size());
  for (Value* a : args) a->incRef();
  args.resize(size_t(Interpreter::MAX_CALL_ARGS), nullptr);  // room for the defaults matching appends
  Value* result = function->run(n, args.data(), in);
  for (int i = 0; i < n; ++i) releaseValue(args[size_t(i)]);
  return result;
}

}  // namespace

Value* fHttpServer(int argc, Value** argv, Interpreter* in) {
  KivString host;
  Value* self = netInstance(in);
  if (!self || !gefuar(0, argv, argc, in, "s", &host)) return wrarer("");
  self->set_at("host", new StringValue(host));
  return voidResult(in);
}

Value* fHttpServer_Read(int argc, Value** argv, Interpreter* in) {
  Value* self = netInstance(in);
  Value* argument = argc == 1 ? argValue(argv[0], in) : nullptr;
  if (!self || !argument) return wrarer("");
  std::string base = fieldText(self, "host", in);
  if (base.empty() || base.back() != '/') base += '/';
  Value* filter = functionField(self, "readFilterFunction", in);
  Value* query = functionField(self, "queryFunction", in);
  KivString location;
  if (query) {
    Value* r = runWith(query, {new StringValue(KivString(base.c_str())), argument}, in);
    if (!r || r->type != 's') {
      if (r) r->release();
      return kiv_wrer("Query function should return string\n"), nullptr;
    }
    location = r->asString(nullptr, nullptr);
    r->release();
  } else {
    // A name that is no string is taken by its text.
    location = KivString(base.c_str()) + argument->asString(nullptr, nullptr);
  }
  KivString reply;
  if (!httpGetUrl(KivString("http://") + location, reply)) return nullptr;
  if (!filter) return newString(in, reply);
  Value* result = runWith(filter, {new StringValue(reply)}, in);
  if (result && result->refcount > 0) --result->refcount;  // handed on to the caller
  return result;
}

Value* fSendMailNew(int argc, Value** argv, Interpreter* in) {
  KivString server, body;
  Value *header = nullptr, *attachments = nullptr;
  if (argc != 4 || !gefuar(0, argv, argc, in, "scsc", &server, &header, &body, &attachments)) return wrarer("");
  return voidResult(in);
}

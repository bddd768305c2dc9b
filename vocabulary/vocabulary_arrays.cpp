// The constructors of the string, logical and value arrays and of
// collections, each in its class's section.
#include "vocabulary/vocabulary.h"

#include "builtins/kdfu_arrays.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "session/kivsh.h"

namespace {

// Builds the constructors of the array and collection classes from lists of call forms, where a
// form pairs a handler with its template text. The class's code letter picks the list; a helper
// makes the function with the first form, adds it to the class under the class's own name and
// appends the rest. A class with another code gets no constructor here.
struct Form {
  NamedHandler handler;
  char const* text;
};

// The constructor made with its first form and added to its class; the
// other forms follow in order.
BuildFunctionValue* arrayConstructor(KIVShell* shell, ClassValue* cls, std::initializer_list<Form> forms) {
  KivString name = cls->obj_name(false);
  // The list must hold at least one form, since the first is read without a check.
  Form const* form = forms.begin();
  auto* f = new BuildFunctionValue(name, form->handler, form->text, shell->classes, nullptr, VF_DEFAULT);
  cls->addMethod(name.c_str(), f);
  for (++form; form != forms.end(); ++form) f->addTemplate(form->handler, form->text, shell->classes, nullptr, false, true);
  return f;
}

}  // namespace

void registerArrayConstructor(KIVShell* shell, ClassValue* cls) {
  switch (cls->code) {
    case 'S':
      arrayConstructor(shell, cls, {{NAMED_HANDLER(fSarray_), ""}, {NAMED_HANDLER(fSarray_is), "i_n [s_value]"}});
      break;
    case 'L':
      arrayConstructor(shell, cls,
                       {{NAMED_HANDLER(fLarray), ""}, {NAMED_HANDLER(fLarray), "i_size [l_value]"}, {NAMED_HANDLER(fLarray), "i_size i_nBits"}, {NAMED_HANDLER(fLarray), "s_mask"}});
      break;
    // Later forms are tried first, so a call without arguments passes over the forms that require
    // a value or a type and ends at the empty one.
    case 'Y': {
      BuildFunctionValue* f = arrayConstructor(
          shell, cls,
          {{NAMED_HANDLER(fArray_), ""}, {NAMED_HANDLER(fArray_v), "_value"}, {NAMED_HANDLER(fArray_vi), "_value i_n"}, {NAMED_HANDLER(fArray_c_), "x_type _array"},
           {NAMED_HANDLER(fArray_ci), "x_type [i_n=0]"}});
      f->_addLocalRwords_("default", {453});
      break;
    }
    case 'c': {
      BuildFunctionValue* f = arrayConstructor(shell, cls, {{NAMED_HANDLER(fCollection), ""}});
      f->_addLocalRwords_("crypt", {400});
      f->addTemplate(NAMED_HANDLER(fCollection_i), "i_nof", shell->classes, nullptr, false, true);
      f->addTemplate(NAMED_HANDLER(fCollection_s), "s_url [w_]", shell->classes, nullptr, false, true);
      break;
    }
    default:
      break;
  }
}
